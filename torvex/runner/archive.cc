#include "torvex/runner/archive.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <cstring>
#include <string>
#include <vector>

#include "support/crc32.h"
#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/queue.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/bagrec.h"
#include "torvex/runner/operations.h"
#include "torvex/runner/zipdir.h"
#include "torvex/store/journal.h"

namespace {

// unzip's exit code when no member matched.
constexpr std::uint32_t kUnzipNoMatch = 11;

char ZipPath[260];
char UnzipPath[260];
std::string ListPath;
sys::File list;
sys::Handle savedStdin = sys::kNoHandle;

void Locate(const char* name, const char* shown, char (&path)[260]) {
  std::string found;
  if (sys::SearchPath("PATH", name, found) != sys::NO_ERROR || found.size() > 259) {
    LogLine(kFailure, "Unable to locate path to: ", shown, " ");
    Errout("Info-ZIP and UNZIP required for operation.");
  }
  StrAssign(path, found);
}

// Below AUDIT the log shows no progress, so neither do zip and unzip: a
// quiet night prints nothing. Their errors still show.
bool Quiet() { return LogMode > kAudit; }

// After a write or close: the failure, if any, is logged.
bool WrCheck(sys::ApiRet rc, const std::string& path) {
  if (rc == sys::NO_ERROR) return true;
  LogLine(kWarn, "Write Error ", SysError{rc}, " on ", path);
  return false;
}

sys::ApiRet WriteAll(sys::Handle h, std::string_view bytes) {
  std::size_t done = 0;
  sys::ApiRet rc = sys::Write(h, bytes.data(), bytes.size(), done);
  return rc == sys::NO_ERROR && done != bytes.size() ? sys::ERROR_ACCESS_DENIED : rc;
}

// A working file of the folder made anew with `parts`, flushed when asked.
sys::ApiRet WriteWhole(const std::string& path, std::initializer_list<std::string_view> parts, bool flush) {
  sys::File file;
  sys::ApiRet rc = file.Open(path, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
  for (std::string_view part : parts)
    if (rc == sys::NO_ERROR) rc = WriteAll(file.get(), part);
  if (rc == sys::NO_ERROR && flush) rc = sys::Flush(file.get());
  const sys::ApiRet closed = file.Close();
  return rc == sys::NO_ERROR ? closed : rc;
}

// A path handed to zip or unzip as it is on disk; one that starts with '-'
// is no option.
std::string Arg(const std::string& path) {
  std::string p = sys::ResolvePath(path);
  return !p.empty() && p[0] == '-' ? "./" + p : p;
}

// While zip works, the archive as it was keeps its own name: zip reads it
// and writes the new one beside it (--out), so that no kill inside zip can
// take the old archive with it.
constexpr const char* kBackup = kArchiveBackup;

std::string OutPath;  // unzip's member listing
char WorkDir[260];  // zip's temporary files, so that none is left in a folder

// What unzip with `args` writes on its standard output; false when it fails.
bool UnzipOutput(const std::vector<std::string>& args, std::string& text) {
  sys::File out;
  if (out.OpenPrivate(OutPath) != sys::NO_ERROR) return false;
  std::uint32_t code = 0;
  sys::ApiRet rc = sys::ExecPgm(UnzipPath, args, code, out.get());
  bool ok = rc == sys::NO_ERROR && code == 0 && sys::ReadAll(out.get(), text) == sys::NO_ERROR;
  out.Close();
  sys::Delete(OutPath);
  return ok;
}

// Names the member listing of `zipArg` holds, one a line.
bool ListMembers(const std::string& zipArg, std::vector<std::string>& names) {
  std::string text;
  bool ok = UnzipOutput({"-Z1", zipArg}, text);
  for (std::size_t pos = 0; ok && pos < text.size();) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    names.push_back(text.substr(pos, lf - pos));
    pos = lf + 1;
  }
  return ok;
}

// True when a removal failed for another reason than the file being gone.
bool Failed(sys::ApiRet rc) { return rc != sys::NO_ERROR && rc != sys::ERROR_FILE_NOT_FOUND; }

}  // namespace

// The run's working files: in TMP, else in the base directory.
void SetWorkPaths() {
  std::string tmp;
  const bool inTmp = sys::GetEnv("TMP", tmp);
  ListPath = inTmp ? tmp + "\\TORVEZIP.LST" : "TORVEZIP.LST";
  OutPath = inTmp ? tmp + "\\TORVEZIP.OUT" : "TORVEZIP.OUT";
  StrAssign(WorkDir, kZipWorkDir);
}

bool ArchiveMembers(const std::string& dir, std::vector<std::string>& names) {
  if (OutPath.empty()) SetWorkPaths();
  return ListMembers(Arg(InFolder(dir, kArchiveFile)), names);
}

bool ArchiveIndex(const std::string& dir, std::string& text) {
  if (OutPath.empty()) SetWorkPaths();
  return UnzipOutput({"-p", Arg(InFolder(dir, kArchiveFile)), "TORVEX.BAG"}, text);
}

bool ReplaceArchiveIndex(const std::string& dir, std::string_view text) {
  if (OutPath.empty()) SetWorkPaths();
  const std::string zipPath = InFolder(dir, kArchiveFile);
  const std::string bagPath = InFolder(dir, kArchiveIndex);
  bool ok = WriteWhole(bagPath, {text}, true) == sys::NO_ERROR && sys::MakeDir(WorkDir) == sys::NO_ERROR;
  // zip writes the archive anew in its work directory and renames it into
  // place: a stop leaves the old archive or the new one.
  ok = ok && RunPgm({"-q", Arg(zipPath), "-b", Arg(WorkDir), "-j", "-nw", Arg(bagPath)}, ZipPath) == 0;
  std::string now;
  ok = ok && RunPgm({"-tqq", Arg(zipPath)}, UnzipPath) == 0 && ArchiveIndex(dir, now) && now == text;
  ok = ok && sys::FlushFile(zipPath) == sys::NO_ERROR && sys::FlushDirOf(zipPath) == sys::NO_ERROR;
  sys::RemoveDir(WorkDir);
  if (Failed(sys::Delete(bagPath))) ok = false;
  return ok;
}

namespace {

// A run stopped inside the tree walk still has the zip list as standard
// input: the list is closed and standard input given back.
void ArchiveExit() {
  if (savedStdin != sys::kNoHandle) {
    sys::DupHandle(savedStdin, 0);
    sys::Close(savedStdin);
    savedStdin = sys::kNoHandle;
  }
  list.Close();
}

}  // namespace

void ArchiveInit() {
  ZipPath[0] = '\0';
  UnzipPath[0] = '\0';
  sys::AddExitProc(ArchiveExit, kStorageExitOrder - 1);
}

void LocateZipTools() {
  Locate("zip", "zip.exe", ZipPath);
  Locate("unzip", "unzip.exe", UnzipPath);
}

std::uint32_t RunPgm(const std::vector<std::string>& args, const std::string& program) {
  std::uint32_t code = 0;
  sys::ApiRet rc = sys::ExecPgm(program, args, code);
  return rc != sys::NO_ERROR ? rc : code;
}

// Only queues: the line leaves the index now and the message is archived
// with the others of its folder once the index is rewritten. Entries that
// are not archived return to the folder's index at the end of the run.
bool ExArchive(const Action&, const MessageAt& msg) {
  std::string dir(msg.folder->Dir);
  LogLine(kAudit, "Queueing: ", InFolder(dir, msg.name), " for zip into ", InFolder(dir, kArchiveFile));
  if (RunMode < kRun) {
    ++Totals.archived;
    return false;
  }
  QueueLine(BagPurpose::kArchive, msg.folder, msg.line);
  return true;
}

bool ZipListOpen() {
  SetWorkPaths();
  const std::string& path = ListPath;
  // Working files of the run: a repair removes them.
  JournalAdd(JournalKind::kTemp, {ListPath});
  JournalAdd(JournalKind::kTemp, {OutPath});
  JournalAdd(JournalKind::kTemp, {WorkDir});
  JournalSync();
  sys::ApiRet rc = list.OpenPrivate(path);
  if (rc != sys::NO_ERROR) {
    LogLine(kFailure, "Unable to open ", path, " retcode: ", SysError{rc});
    Errout("Unable to open zip list file");
  }
  if (sys::DupNew(0, savedStdin) != sys::NO_ERROR) savedStdin = sys::kNoHandle;
  rc = sys::DupHandle(list.get(), 0);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "DosDupHandle Failure: ", path, " retcode: ", SysError{rc});
    ZipListClose();
    return false;
  }
  return true;
}

void ZipListClose() {
  if (!list.IsOpen()) return;
  sys::Close(0);
  if (savedStdin != sys::kNoHandle) {
    sys::DupHandle(savedStdin, 0);
    sys::Close(savedStdin);
    savedStdin = sys::kNoHandle;
  }
  // Working files that cannot go now are the next run's repair to remove.
  sys::ApiRet dir = sys::RemoveDir(WorkDir);
  if (dir != sys::NO_ERROR && dir != sys::ERROR_FILE_NOT_FOUND && dir != sys::ERROR_PATH_NOT_FOUND) JournalKeep();
  sys::ApiRet out = sys::DeletePrivate(OutPath);  // another's file is left alone
  if (Failed(out) && out != sys::ERROR_ACCESS_DENIED) JournalKeep();
  if (!WrCheck(list.Close(), ListPath)) {
    JournalKeep();
    return;
  }
  sys::ApiRet rc = sys::Delete(ListPath);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Zip list file delete error: ", SysError{rc}, " on ", ListPath);
    JournalKeep();
  }
}

namespace {

// How a night changes a folder's archive, and what it keeps to undo it.
enum class NightKind {
  kNew,     // no archive yet: zip makes one; undone by removing it
  kAppend,  // zip appends in place; TORVEX.ZBK keeps the end that it and
            // the cut of TORVEX.BAG overwrite (undone by writing it back)
  kCopy,    // the archive becomes TORVEX.ZBK and zip writes a new one: for
            // an archive whose TORVEX.BAG is not its last member, or one
            // whose directory the runner cannot read
};

// Bytes before the old end kept as well: zip stopped by a signal may write
// a stale buffer just before where it had begun to append.
constexpr std::uint64_t kMargin = 256 * 1024;

struct Night {
  std::string dir, zipPath, bagPath, backup;
  NightKind kind = NightKind::kNew;
  ZipDirectory old;                   // kAppend, and kCopy when readable
  bool oldRead = false;
  bool oldBag = false;                // the old archive has a TORVEX.BAG
  std::string_view oldLines;          // its lines, when stored (in `before`)
  std::uint64_t cut = 0;              // kAppend: where zip's members begin
  // kAppend: TORVEX.ZBK is the archive from savedFrom on: `before`, the
  // bytes up to the old directory, then the directory and end records.
  std::uint64_t savedFrom = 0;
  std::string before;
  bool setAside = false;              // TORVEX.ZBK is whole on disk
  std::vector<std::string> names;     // the members zip adds, TORVEX.BAG last
  std::uint32_t bagCrc = 0;           // of the whole new TORVEX.BAG
  std::uint64_t bagSize = 0;
};

// Puts back the archive's end that TORVEX.ZBK keeps and cuts the archive to
// its old length.
bool PutBackEnd(const std::string& zipPath, std::uint64_t from, std::uint64_t length,
                std::initializer_list<std::string_view> bytes) {
  sys::File zip;
  sys::ApiRet rc = zip.Open(zipPath, sys::Access::kReadWrite, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting);
  if (rc == sys::NO_ERROR) rc = sys::SeekStart(zip.get(), from);
  for (std::string_view b : bytes)
    if (rc == sys::NO_ERROR) rc = WriteAll(zip.get(), b);
  if (rc == sys::NO_ERROR) rc = sys::SetSize(zip.get(), length);
  if (rc == sys::NO_ERROR) rc = sys::Flush(zip.get());
  sys::ApiRet closed = zip.Close();
  if (rc == sys::NO_ERROR) rc = closed;
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Unable to restore ", zipPath, " code: ", SysError{rc}, "; the next run does.");
  return rc == sys::NO_ERROR;
}

// Puts the archive back as it was before this night, and takes away the
// extracted index lines: every message and line stays where it was. What
// cannot be put right now is the next run's repair to put right.
void Undo(const Night& n) {
  if (Failed(sys::Delete(n.bagPath))) JournalKeep();
  switch (n.kind) {
    case NightKind::kNew:
      if (Failed(sys::Delete(n.zipPath))) JournalKeep();
      break;
    case NightKind::kAppend:
      // Before TORVEX.ZBK was whole the archive was not touched.
      if (n.setAside && !PutBackEnd(n.zipPath, n.savedFrom, n.old.length, {n.before, n.old.tail})) JournalKeep();
      else if (Failed(sys::Delete(n.backup))) JournalKeep();
      break;
    case NightKind::kCopy: {
      // Without its second name the old archive never left its own.
      if (!sys::IsFile(n.backup)) break;
      sys::ApiRet rc = sys::Delete(n.zipPath);
      if (rc == sys::NO_ERROR || rc == sys::ERROR_FILE_NOT_FOUND) rc = sys::Move(n.backup, n.zipPath);
      if (Failed(rc)) {
        LogLine(kWarn, "Unable to restore ", n.zipPath, " code: ", SysError{rc}, "; the next run does.");
        JournalKeep();
      }
      break;
    }
  }
  sys::FlushDirOf(n.zipPath);
}

// Only messages that are there and free go to zip: a missing one takes its
// line with it, one in use keeps it.
std::vector<QEnt*> Choose(Folder* folder, const std::string& dir) {
  std::vector<QEnt*> taken;
  QEnt* next;
  for (QEnt* e = QFirst(folder->Incoming); e != nullptr; e = next) {
    next = QNext(e);
    BagRec* rec = QData<BagRec>(e);
    if (rec->Purpose != BagPurpose::kArchive) continue;
    std::string msg = InFolder(dir, rec->Name());
    std::uint32_t state = DirList::FileInUse(msg);
    if (state == DirList::kNotFound) {
      LogLine(kWarn, "Archive source missing: ", msg);
      Mqrem(e);
    } else if (MessageUsable(state, msg, "Unavailable for archive: ")) {
      // zip reads its list a line a name: such a name would reach it as two.
      if (msg.find_first_of("\r\n") != std::string::npos)
        LogLine(kWarn, "Name unfit for the zip list, not archived: ", msg);
      else
        taken.push_back(e);
    }
  }
  return taken;
}

// Reads the old archive's directory and decides how the night goes: in
// place when its TORVEX.BAG, if any, is its last member.
void Plan(Night& n, bool had) {
  if (!had) return;
  n.kind = NightKind::kCopy;
  sys::File zip;
  if (zip.Open(n.zipPath, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting) != sys::NO_ERROR ||
      !ReadZipDirectory(zip.get(), n.old))
    return;
  n.oldRead = true;
  const ZipMember* bag = n.old.Find(kArchiveIndex);
  n.oldBag = bag != nullptr;
  if (bag != nullptr && !n.old.IsLast(*bag)) return;
  n.cut = bag != nullptr ? bag->local : n.old.dirOffset;
  n.savedFrom = n.cut > kMargin ? n.cut - kMargin : 0;
  std::size_t done = 0;
  n.before.resize(static_cast<std::size_t>(n.old.dirOffset - n.savedFrom));
  if (sys::SeekStart(zip.get(), n.savedFrom) != sys::NO_ERROR ||
      sys::Read(zip.get(), n.before.data(), n.before.size(), done) != sys::NO_ERROR || done != n.before.size())
    return;
  n.kind = NightKind::kAppend;
  // A stored TORVEX.BAG is read here; one deflated (by an earlier version)
  // is taken out by unzip, and goes back stored.
  if (bag != nullptr && bag->size > 0) n.oldLines = StoredData(*bag, n.before, n.savedFrom);
}

// Journals the night and sets aside what undoes it: false when that failed
// (the archive is as it was).
bool SetAside(Night& n) {
  if (n.kind == NightKind::kAppend) {
    const std::uint32_t crc = Crc32(Crc32(0, n.before), n.old.tail);
    JournalAdd(JournalKind::kZip, {n.dir, "2", std::to_string(n.savedFrom), std::to_string(n.old.length),
                                   std::to_string(crc)});
  } else {
    JournalAdd(JournalKind::kZip, {n.dir, n.kind == NightKind::kCopy ? "1" : "0"});
  }
  JournalSync();
  if (n.kind == NightKind::kCopy) {
    sys::ApiRet rc = sys::Move(n.zipPath, n.backup);
    if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(n.backup);
    if (rc != sys::NO_ERROR) LogLine(kWarn, "Unable to rename ", n.zipPath, " to ", n.backup, " code: ", SysError{rc});
    return rc == sys::NO_ERROR;
  }
  if (n.kind != NightKind::kAppend) return true;
  // TORVEX.ZBK is on disk before the archive changes: a stop at any point
  // after finds the end to put back.
  sys::ApiRet rc = WriteWhole(n.backup, {n.before, n.old.tail}, true);
  if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(n.backup);
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Unable to write ", n.backup, " code: ", SysError{rc});
  n.setAside = rc == sys::NO_ERROR;
  return n.setAside;
}

// Opens TORVEX.BAG with the archive's old lines in it, if any, positioned
// at its end; the night's CRC and size of it start from what it holds.
// False on a failure (logged).
bool OpenBag(Night& n, sys::File& bag) {
  auto opened = [&](sys::ApiRet rc) {
    if (rc != sys::NO_ERROR) LogLine(kWarn, "Unable to open ", n.bagPath, " code: ", SysError{rc});
    return rc == sys::NO_ERROR;
  };
  auto create = [&] {
    return opened(bag.Open(n.bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace));
  };
  if (!n.oldLines.empty()) {
    n.bagCrc = n.old.Find(kArchiveIndex)->crc;
    n.bagSize = n.oldLines.size();
    return create() && WrCheck(WriteAll(bag.get(), n.oldLines), n.bagPath);
  }
  if (!n.oldBag && n.kind != NightKind::kCopy) return create();
  const std::string from = n.kind == NightKind::kCopy ? n.backup : n.zipPath;
  std::vector<std::string> unzipArgs{Arg(from), kArchiveIndex, "-d", Arg(n.dir)};
  if (Quiet()) unzipArgs.insert(unzipArgs.begin(), "-q");
  std::uint32_t r = RunPgm(unzipArgs, UnzipPath);
  if (r == kUnzipNoMatch && n.kind == NightKind::kCopy) {
    n.oldBag = false;
    return create();
  }
  if (r != 0) {
    LogLine(kWarn, "Unzip Failure, code: ", r, " zparm: ", n.zipPath + " TORVEX.BAG -d " + n.dir);
    return false;
  }
  n.oldBag = true;
  if (!opened(bag.Open(n.bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting)))
    return false;
  sys::ApiRet rc = sys::NO_ERROR;
  if (const ZipMember* m = n.oldRead ? n.old.Find(kArchiveIndex) : nullptr) {
    // unzip checked the lines against the member's CRC.
    n.bagCrc = m->crc;
    n.bagSize = m->size;
    std::uint64_t size = 0;
    rc = sys::FileSize(bag.get(), size);
    if (rc == sys::NO_ERROR && size != n.bagSize) {
      LogLine(kWarn, "Unzip Failure: TORVEX.BAG of ", from, " came out at another length than the archive gives");
      return false;
    }
  } else {
    std::string text;
    rc = sys::ReadAll(bag.get(), text);
    n.bagCrc = Crc32(0, text);
    n.bagSize = text.size();
  }
  if (rc == sys::NO_ERROR) rc = sys::SeekEnd(bag.get());
  return WrCheck(rc, n.bagPath);
}

// Writes the queued lines after TORVEX.BAG's old ones and the names for zip
// into the list; false on a failure (logged).
bool WriteLists(Night& n, const std::vector<QEnt*>& taken) {
  sys::File bag;
  if (!OpenBag(n, bag)) return false;
  std::uint64_t bytes = 0;
  for (QEnt* e : taken) {
    const BagRec* rec = QData<BagRec>(e);
    // zip reads every byte of a line as the name: a bare line feed ends it.
    std::string onDisk = sys::ResolvePath(InFolder(n.dir, rec->Name()));
    std::string name = onDisk + "\n";
    const std::string_view line(rec->Text, rec->Len);
    if (!WrCheck(WriteAll(bag.get(), line), n.bagPath) || !WrCheck(WriteAll(list.get(), name), ListPath)) return false;
    n.bagCrc = Crc32(n.bagCrc, line);
    n.bagSize += line.size();
    bytes += name.size();
    // zip stores the name as it is on disk (-j: without its directory).
    n.names.push_back(onDisk.substr(onDisk.find_last_of('/') + 1));
  }
  std::string bagName = sys::ResolvePath(n.bagPath) + "\n";
  // TORVEX.BAG needs no flush: only zip reads it, and the archive it goes
  // into is flushed before anything relies on it.
  sys::ApiRet rc = WriteAll(list.get(), bagName);
  sys::ApiRet closed = bag.Close();
  if (!WrCheck(rc, n.bagPath) || !WrCheck(closed, n.bagPath)) return false;
  bytes += bagName.size();
  n.names.push_back(kArchiveIndex);
  LogLine(kDetail, taken.size(), " files to be zipped.");
  rc = sys::SetSize(list.get(), bytes);
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Zip list file truncate error: ", SysError{rc}, " on ", ListPath);
  if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to reset ", ListPath);
    return false;
  }
  return true;
}

// Takes the old TORVEX.BAG off the end of the archive, so that zip adds the
// new one beside the messages without copying the archive.
bool CutOldBag(const Night& n) {
  const ZipMember* bag = n.old.Find(kArchiveIndex);
  if (bag == nullptr) return true;
  const std::string rest = DirectoryWithout(n.old, *bag);
  sys::File zip;
  sys::ApiRet rc = zip.Open(n.zipPath, sys::Access::kReadWrite, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting);
  if (rc == sys::NO_ERROR) rc = sys::SeekStart(zip.get(), bag->local);
  if (rc == sys::NO_ERROR) rc = WriteAll(zip.get(), rest);
  if (rc == sys::NO_ERROR) rc = sys::SetSize(zip.get(), bag->local + rest.size());
  sys::ApiRet closed = zip.Close();
  if (rc == sys::NO_ERROR) rc = closed;
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Write Error ", SysError{rc}, " on ", n.zipPath);
  return rc == sys::NO_ERROR;
}

// Runs zip on the list: in place for kAppend and kNew; for kCopy into a new
// archive beside TORVEX.ZBK, without the old TORVEX.BAG.
bool RunZip(const Night& n) {
  const std::string zipArg = Arg(n.zipPath);
  // TORVEX.BAG is stored as it is (-n): the next night reads its lines
  // straight from the archive, and zip does not deflate every line again.
  std::vector<std::string> args{zipArg, "-b", Arg(WorkDir), "-j", "-nw", "-n", ".BAG", "-@"};
  if (n.kind == NightKind::kAppend) args.insert(args.begin() + 1, "-g");
  if (n.kind == NightKind::kCopy) {
    std::vector<std::string> copy{Arg(n.backup), "-b", Arg(WorkDir), "-nw"};
    if (n.oldBag) {
      copy.insert(copy.end(), {"-d", kArchiveIndex, "--out", zipArg});
      if (Quiet()) copy.insert(copy.begin(), "-q");
      std::uint32_t r = RunPgm(copy, ZipPath);
      if (r != 0) {
        LogLine(kWarn, "DosExecPgm Failure: ", ZipPath, " retcode: ", r, " for ", n.zipPath, "; nothing was archived.");
        return false;
      }
      args.insert(args.begin() + 1, "-g");
    } else {
      args = {Arg(n.backup), "-b", Arg(WorkDir), "-j", "-nw", "-n", ".BAG", "-@", "--out", zipArg};
    }
  }
  if (Quiet()) args.insert(args.begin(), "-q");
  std::uint32_t r = RunPgm(args, ZipPath);
  if (r != 0)
    LogLine(kWarn, "DosExecPgm Failure: ", ZipPath, " retcode: ", r, " for ", n.zipPath, "; nothing was archived.");
  return r == 0;
}

// zip's exit code alone is not trusted (a write that fails while zip
// copies can still end in 0, and so does a name it did not find). The new
// directory must hold the old members unchanged (in place: their entries
// byte for byte, so at the same offsets) and exactly the names sent, added
// after the old ones; the new TORVEX.BAG must be the lines just written,
// and the added members (after a copy, every member) must test whole. In
// place, the bytes just before the append must be as they were.
bool Verify(const Night& n) {
  // The old entries before the old TORVEX.BAG's are expected again as
  // they were, and are not read again.
  std::string_view known;
  std::size_t knownCount = 0;
  if (n.kind == NightKind::kAppend) {
    const ZipMember* bag = n.old.Find(kArchiveIndex);
    known = std::string_view(n.old.tail).substr(0, bag != nullptr ? bag->entryFrom : n.old.dirSize);
    knownCount = bag != nullptr ? static_cast<std::size_t>(bag - n.old.members.data()) : n.old.members.size();
  }
  ZipDirectory now;
  {
    sys::File zip;
    if (zip.Open(n.zipPath, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting) != sys::NO_ERROR ||
        !ReadZipDirectory(zip.get(), now, known, knownCount))
      return false;
    if (n.kind == NightKind::kAppend) {
      std::string before(static_cast<std::size_t>(n.cut - n.savedFrom), '\0');
      std::size_t done = 0;
      if (sys::SeekStart(zip.get(), n.savedFrom) != sys::NO_ERROR ||
          sys::Read(zip.get(), before.data(), before.size(), done) != sys::NO_ERROR || done != before.size() ||
          std::string_view(n.before).substr(0, before.size()) != before)
        return false;
    }
  }
  std::map<std::string_view, const ZipMember*> members;
  for (const ZipMember& m : now.members)
    if (!members.emplace(m.name, &m).second) return false;
  std::size_t kept = now.repeated;
  if (n.oldRead) {
    for (std::size_t i = now.repeated; i < n.old.members.size(); ++i) {
      const ZipMember& o = n.old.members[i];
      if (o.name == kArchiveIndex) continue;
      auto it = members.find(o.name);
      if (it == members.end()) return false;
      const ZipMember& m = *it->second;
      if (m.crc != o.crc || m.size != o.size || m.packed != o.packed ||
          (n.kind == NightKind::kAppend && m.local != o.local))
        return false;
      ++kept;
    }
  }
  for (const std::string& name : n.names) {
    auto it = members.find(name);
    if (it == members.end() || (n.kind == NightKind::kAppend && it->second->local < n.cut)) return false;
  }
  const std::size_t total = now.repeated + now.members.size();
  if (n.oldRead ? total != kept + n.names.size() : total < n.names.size()) return false;
  const ZipMember* bag = members.at(kArchiveIndex);
  if (bag->crc != n.bagCrc || bag->size != n.bagSize) return false;
  std::vector<std::string> args{"-tqq", Arg(n.zipPath)};
  if (n.kind == NightKind::kAppend) {
    std::size_t bytes = 0;
    for (const std::string& name : n.names) bytes += name.size() + 8;
    // A night of very many messages tests the whole archive rather than
    // pass more than a command line holds.
    if (bytes < 512 * 1024)
      for (const std::string& name : n.names) args.push_back(UnzipPattern(name));
  }
  return RunPgm(args, UnzipPath) == 0;
}

}  // namespace

void ZipFold(Folder* folder) {
  Night n;
  n.dir = folder->Dir;
  n.zipPath = InFolder(n.dir, kArchiveFile);
  n.bagPath = InFolder(n.dir, kArchiveIndex);
  n.backup = InFolder(n.dir, kBackup);
  if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to reset ", ListPath);
    return;
  }
  // Left by something other than a journalled run (a repair removes those),
  // or put there as a link or a FIFO: the entries stay queued and their
  // lines return to FOLDER.BAG.
  if (sys::WhatIsAt(n.bagPath) != sys::Placed::kNothing) {
    LogLine(kWarn, "Detected TORVEX.BAG in directory ", n.dir);
    LogLine(kWarn, "No archive actions will be taken.");
    LogLine(kWarn, "Check its lines against the archive's TORVEX.BAG, then remove it: ", n.bagPath);
    return;
  }
  if (sys::WhatIsAt(n.backup) != sys::Placed::kNothing) {
    LogLine(kWarn, "Detected ", kBackup, " in directory ", n.dir);
    LogLine(kWarn, "No archive actions will be taken.");
    LogLine(kWarn, "It is an earlier copy of TORVEX.ZIP or of its end; keep the archive that unzip -t finds whole, "
            "then remove it: ", n.backup);
    return;
  }
  std::vector<QEnt*> taken = Choose(folder, n.dir);
  if (taken.empty()) return;
  // zip and unzip open the archive as it stands: through a link they would
  // work outside the store, and a FIFO or a device would never end.
  const sys::Placed archive = sys::WhatIsAt(n.zipPath);
  if (archive == sys::Placed::kOther) {
    LogLine(kWarn, "TORVEX.ZIP in ", n.dir, " is no regular file of this user; no archive actions will be taken.");
    LogLine(kWarn, "Remove it, or put the folder's archive in its place: ", n.zipPath);
    return;
  }
  if (sys::ApiRet rc = sys::MakeDir(WorkDir); rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to make ", WorkDir, " code: ", SysError{rc});
    return;
  }
  Plan(n, archive == sys::Placed::kOwnFile);
  // The messages and their lines go in together; nothing leaves the folder
  // before the new archive has been tested.
  if (!SetAside(n) || !WriteLists(n, taken) || (n.kind == NightKind::kAppend && !CutOldBag(n)) || !RunZip(n))
    return Undo(n);
  if (!Verify(n)) {
    LogLine(kWarn, "Archive test failed: ", n.zipPath, "; the archive is as it was and nothing was archived.");
    return Undo(n);
  }
  // zip never flushes what it writes, and the test read it back from
  // memory: the new archive is on disk before the messages it holds, and
  // what undoes it, go.
  sys::ApiRet rc = sys::FlushFile(n.zipPath);
  if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(n.zipPath);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to flush ", n.zipPath, " code: ", SysError{rc}, "; the archive is as it was and nothing was archived.");
    return Undo(n);
  }
  JournalAdd(JournalKind::kZipped, {n.dir});
  JournalSync();
  for (QEnt* e : taken) {
    const BagRec* rec = QData<BagRec>(e);
    std::string msg = InFolder(n.dir, rec->Name());
    sys::ApiRet del = sys::Delete(msg);
    if (del != sys::NO_ERROR) {
      // In the tested archive and still here: the journal stays, and the
      // next run's repair takes it out of the folder.
      LogLine(kWarn, "DosDelete failure: ", msg, " code: ", SysError{del}, "; the next run removes it.");
      JournalKeep();
    }
  }
  // Their lines are in the archive now.
  for (QEnt* e : taken) Mqrem(e);
  Totals.archived += static_cast<std::uint32_t>(taken.size());
  // What cannot be removed now is the next run's repair to remove.
  if (Failed(sys::Delete(n.bagPath)) || (n.kind != NightKind::kNew && Failed(sys::Delete(n.backup)))) JournalKeep();
  sys::FlushDirOf(n.zipPath);
}

bool RestoreArchiveEnd(const std::string& dir, std::uint64_t from, std::uint64_t length, std::uint32_t crc,
                       bool& restored) {
  const std::string backup = InFolder(dir, kBackup);
  std::string saved;
  restored = false;
  // Not whole: the archive was not touched (it changes only once
  // TORVEX.ZBK is on disk).
  if (sys::ReadWholeFile(backup, saved) != sys::NO_ERROR || from > length || saved.size() != length - from ||
      Crc32(0, saved) != crc)
    return true;
  restored = PutBackEnd(InFolder(dir, kArchiveFile), from, length, {saved});
  return restored;
}

bool ArchiveTestsWhole(const std::string& dir) {
  return RunPgm({"-tqq", Arg(InFolder(dir, kArchiveFile))}, UnzipPath) == 0;
}

bool ArchiveContents(const std::string& dir, std::vector<std::string>& members, std::string& bag, bool& bagRead) {
  const std::string zipPath = InFolder(dir, kArchiveFile);
  bag.clear();
  bagRead = true;
  sys::File zip;
  ZipDirectory d;
  if (zip.Open(zipPath, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting) != sys::NO_ERROR ||
      !ReadZipDirectory(zip.get(), d))
    return false;
  for (const ZipMember& m : d.members) members.emplace_back(m.name);
  const ZipMember* index = d.Find(kArchiveIndex);
  if (index == nullptr) return true;
  // A stored TORVEX.BAG is read straight from the archive.
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(d.dirOffset - index->local, index->size + 65600)), '\0');
  std::size_t done = 0;
  if (sys::SeekStart(zip.get(), index->local) == sys::NO_ERROR &&
      sys::Read(zip.get(), bytes.data(), bytes.size(), done) == sys::NO_ERROR && done == bytes.size()) {
    const std::string_view lines = StoredData(*index, bytes, index->local);
    if (!lines.empty() || index->size == 0) {
      bag.assign(lines);
      return true;
    }
  }
  std::string tmp;
  if (!sys::GetEnv("TMP", tmp)) {
    bagRead = false;
    return true;
  }
  return ArchiveIndex(dir, bag);
}

bool ExtractMembers(const std::string& dir, const std::vector<std::string>& names) {
  // -n: a file of the folder is never replaced.
  std::vector<std::string> args{"-n", Arg(InFolder(dir, kArchiveFile))};
  if (Quiet()) args.insert(args.begin(), "-q");
  for (const std::string& n : names) args.push_back(UnzipPattern(n));
  args.push_back("-d");
  args.push_back(Arg(dir));
  bool ok = RunPgm(args, UnzipPath) == 0;
  // Each on disk before the archive lets it go.
  for (std::size_t i = 0; ok && i < names.size(); ++i) ok = sys::FlushFile(InFolder(dir, names[i])) == sys::NO_ERROR;
  if (ok) ok = sys::FlushDirOf(InFolder(dir, kIndexFile)) == sys::NO_ERROR;
  if (!ok) {
    LogLine(kWarn, "Unzip Failure: the messages to restore could not be taken out of ", InFolder(dir, kArchiveFile),
            "; they stay archived.");
    for (const std::string& n : names)
      if (Failed(sys::Delete(InFolder(dir, n)))) JournalKeep();
  }
  return ok;
}

bool RemoveMembers(const std::string& dir, const std::vector<std::string>& names, std::string_view bag) {
  Night n;
  n.dir = dir;
  n.zipPath = InFolder(dir, kArchiveFile);
  n.bagPath = InFolder(dir, kArchiveIndex);
  n.backup = InFolder(dir, kBackup);
  n.kind = NightKind::kCopy;
  if (sys::WhatIsAt(n.backup) != sys::Placed::kNothing || sys::WhatIsAt(n.bagPath) != sys::Placed::kNothing) {
    LogLine(kWarn, "Detected ", kBackup, " or TORVEX.BAG in directory ", dir, "; nothing was restored.");
    return false;
  }
  sys::File zip;
  if (zip.Open(n.zipPath, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting) != sys::NO_ERROR ||
      !ReadZipDirectory(zip.get(), n.old))
    return false;
  zip.Close();
  n.oldRead = true;
  std::size_t left = 0;
  for (const ZipMember& m : n.old.members)
    if (m.name != kArchiveIndex && std::find(names.begin(), names.end(), m.name) == names.end()) ++left;
  if (sys::MakeDir(WorkDir) != sys::NO_ERROR) return false;
  if (!SetAside(n)) {
    Undo(n);
    sys::RemoveDir(WorkDir);
    return false;
  }
  bool ok = true;
  auto failed = [&](const char* what) {
    LogLine(kWarn, what, n.zipPath, "; nothing was restored.");
    ok = false;
  };
  if (left > 0) {
    std::vector<std::string> copy{Arg(n.backup), "-b", Arg(WorkDir), "-nw", "-d"};
    if (Quiet()) copy.insert(copy.begin(), "-q");
    for (const std::string& name : names) copy.push_back(name);
    if (n.old.Find(kArchiveIndex) != nullptr) copy.push_back(kArchiveIndex);
    copy.push_back("--out");
    copy.push_back(Arg(n.zipPath));
    if (RunPgm(copy, ZipPath) != 0) failed("DosExecPgm Failure: zip could not write ");
    if (ok && !bag.empty()) {
      // Only zip reads it, and the archive it goes into is flushed.
      const sys::ApiRet rc = WriteWhole(n.bagPath, {bag}, false);
      std::vector<std::string> add{Arg(n.zipPath), "-g", "-b", Arg(WorkDir), "-j", "-nw", "-n", ".BAG", Arg(n.bagPath)};
      if (Quiet()) add.insert(add.begin(), "-q");
      if (rc != sys::NO_ERROR || RunPgm(add, ZipPath) != 0) failed("DosExecPgm Failure: zip could not write ");
    }
    // Every member but those restored, unchanged, and the lines written.
    if (ok) {
      ZipDirectory now;
      sys::File check;
      ok = check.Open(n.zipPath, sys::Access::kRead, sys::Share::kDenyWrite, sys::OpenAction::kOpenExisting) == sys::NO_ERROR &&
           ReadZipDirectory(check.get(), now) && now.members.size() == left + (bag.empty() ? 0 : 1);
      for (const ZipMember& m : ok ? now.members : std::vector<ZipMember>{}) {
        const ZipMember* o = n.old.Find(m.name);
        if (m.name == kArchiveIndex) {
          ok = ok && m.size == bag.size() && m.crc == Crc32(0, bag);
        } else if (o == nullptr || o->crc != m.crc || o->size != m.size ||
                   std::find(names.begin(), names.end(), m.name) != names.end()) {
          ok = false;
        }
      }
      ok = ok && RunPgm({"-tqq", Arg(n.zipPath)}, UnzipPath) == 0;
      if (!ok) LogLine(kWarn, "Archive test failed: ", n.zipPath, "; the archive is as it was and nothing was restored.");
    }
    if (ok) ok = sys::FlushFile(n.zipPath) == sys::NO_ERROR && sys::FlushDirOf(n.zipPath) == sys::NO_ERROR;
  }
  if (!ok) {
    Undo(n);
    sys::RemoveDir(WorkDir);
    return false;
  }
  JournalAdd(JournalKind::kZipped, {dir});
  JournalSync();
  if (Failed(sys::Delete(n.bagPath)) || Failed(sys::Delete(n.backup))) JournalKeep();
  sys::RemoveDir(WorkDir);
  sys::FlushDirOf(n.zipPath);
  return true;
}