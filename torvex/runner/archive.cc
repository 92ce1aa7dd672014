#include "torvex/runner/archive.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/queue.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/log.h"
#include "torvex/driver/totals.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/bagrec.h"
#include "torvex/runner/operations.h"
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

// zip's exit code alone is not trusted (a write that fails while zip
// copies the old members can still end in 0, and so does a name it did not
// find): every member must test whole, every name sent must be in the
// archive, and its TORVEX.BAG must be the one just written (an old one of
// the same name would pass a test of names).
bool ArchiveHolds(const std::string& dir, std::vector<std::string> wanted, const std::string& bagPath) {
  const std::string zipArg = Arg(dir + "\\TORVEX.ZIP");
  if (RunPgm({"-tqq", zipArg}, UnzipPath) != 0) return false;
  std::vector<std::string> members;
  if (!ListMembers(zipArg, members)) return false;
  std::sort(members.begin(), members.end());
  for (const std::string& w : wanted)
    if (!std::binary_search(members.begin(), members.end(), w)) return false;
  std::string archived, written;
  return ArchiveIndex(dir, archived) && sys::ReadWholeFile(bagPath, written) == sys::NO_ERROR && archived == written;
}

// True when a removal failed for another reason than the file being gone.
bool Failed(sys::ApiRet rc) { return rc != sys::NO_ERROR && rc != sys::ERROR_FILE_NOT_FOUND; }

// Puts the archive back as it was before this run's zip, and takes away the
// extracted index lines: every message and line stays where it was.
void Restore(const std::string& dir, bool had) {
  std::string zipPath = dir + "\\TORVEX.ZIP";
  std::string backup = dir + "\\" + kBackup;
  // What cannot be put right now is the next run's repair to put right.
  if (Failed(sys::Delete(dir + "\\TORVEX.BAG"))) JournalKeep();
  // Without its second name the old archive never left its own.
  if (had && !sys::IsFile(backup)) return;
  sys::ApiRet rc = sys::Delete(zipPath);
  if (had && (rc == sys::NO_ERROR || rc == sys::ERROR_FILE_NOT_FOUND)) rc = sys::Move(backup, zipPath);
  if (Failed(rc)) {
    LogLine(kWarn, "Unable to restore ", zipPath, " code: ", SysError{rc}, "; the next run does.");
    JournalKeep();
  }
  sys::FlushDirOf(zipPath);
}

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
  return ListMembers(Arg(dir + "\\TORVEX.ZIP"), names);
}

bool ArchiveIndex(const std::string& dir, std::string& text) {
  if (OutPath.empty()) SetWorkPaths();
  return UnzipOutput({"-p", Arg(dir + "\\TORVEX.ZIP"), "TORVEX.BAG"}, text);
}

bool ReplaceArchiveIndex(const std::string& dir, std::string_view text) {
  if (OutPath.empty()) SetWorkPaths();
  const std::string zipPath = dir + "\\TORVEX.ZIP";
  const std::string bagPath = dir + "\\TORVEX.BAG";
  sys::File bag;
  sys::ApiRet rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
  if (rc == sys::NO_ERROR) rc = WriteAll(bag.get(), text);
  if (rc == sys::NO_ERROR) rc = sys::Flush(bag.get());
  sys::ApiRet closed = bag.Close();
  bool ok = rc == sys::NO_ERROR && closed == sys::NO_ERROR && sys::MakeDir(WorkDir) == sys::NO_ERROR;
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
bool ExArchive(Action* action) {
  std::string dir(CurrFold->Dir);
  LogLine(kAudit, "Queueing: ", dir + "\\" + action->MsgFile, " for zip into ", dir + "\\TORVEX.ZIP");
  if (RunMode < kRun) {
    ++Totals.archived;
    return false;
  }
  action->Target = CurrFold;
  QueueLine(BagPurpose::kArchive, action);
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

void ZipFold(Folder* folder) {
  std::string dir(folder->Dir);
  std::string zipPath = dir + "\\TORVEX.ZIP";
  std::string bagPath = dir + "\\TORVEX.BAG";
  std::string backup = dir + "\\" + kBackup;
  if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to reset ", ListPath);
    return;
  }
  // Left by something other than a journalled run (a repair removes those),
  // or put there as a link or a FIFO: the entries stay queued and their
  // lines return to FOLDER.BAG.
  if (sys::WhatIsAt(bagPath) != sys::Placed::kNothing) {
    LogLine(kWarn, "Detected TORVEX.BAG in directory ", dir);
    LogLine(kWarn, "No archive actions will be taken.");
    LogLine(kWarn, "Check its lines against the archive's TORVEX.BAG, then remove it: ", bagPath);
    return;
  }
  if (sys::WhatIsAt(backup) != sys::Placed::kNothing) {
    LogLine(kWarn, "Detected ", kBackup, " in directory ", dir);
    LogLine(kWarn, "No archive actions will be taken.");
    LogLine(kWarn, "It is an earlier copy of TORVEX.ZIP; keep the archive that unzip -t finds whole, then remove it: ",
            backup);
    return;
  }
  // Only messages that are there and free go to zip: a missing one takes its
  // line with it, one in use keeps it.
  std::vector<QEnt*> taken;
  QEnt* next;
  for (QEnt* e = QFirst(folder->Incoming); e != nullptr; e = next) {
    next = QNext(e);
    BagRec* rec = QData<BagRec>(e);
    if (rec->Purpose != BagPurpose::kArchive) continue;
    std::string msg = dir + "\\" + rec->MsgFile;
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
  if (taken.empty()) return;
  // zip and unzip open the archive as it stands: through a link they would
  // work outside the store, and a FIFO or a device would never end.
  const sys::Placed archive = sys::WhatIsAt(zipPath);
  if (archive == sys::Placed::kOther) {
    LogLine(kWarn, "TORVEX.ZIP in ", dir, " is no regular file of this user; no archive actions will be taken.");
    LogLine(kWarn, "Remove it, or put the folder's archive in its place: ", zipPath);
    return;
  }
  const bool had = archive == sys::Placed::kOwnFile;
  if (sys::ApiRet rc = sys::MakeDir(WorkDir); rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to make ", WorkDir, " code: ", SysError{rc});
    return;
  }
  JournalAdd(JournalKind::kZip, {dir, had ? "1" : "0"});
  JournalSync();
  std::string zipArg = Arg(zipPath);
  std::string oldArg = Arg(backup);
  if (had) {
    sys::ApiRet rc = sys::Move(zipPath, backup);
    if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(backup);
    if (rc != sys::NO_ERROR) {
      LogLine(kWarn, "Unable to rename ", zipPath, " to ", backup, " code: ", SysError{rc});
      return Restore(dir, had);
    }
  }
  sys::File bag;
  sys::ApiRet rc;
  if (had) {
    std::vector<std::string> unzipArgs{oldArg, "TORVEX.BAG", "-d", Arg(dir)};
    if (Quiet()) unzipArgs.insert(unzipArgs.begin(), "-q");
    std::uint32_t r = RunPgm(unzipArgs, UnzipPath);
    if (r == kUnzipNoMatch) {
      rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
    } else if (r == 0) {
      rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting);
      if (rc == sys::NO_ERROR) rc = sys::SeekEnd(bag.get());
    } else {
      LogLine(kWarn, "Unzip Failure, code: ", r, " zparm: ", zipPath + " TORVEX.BAG -d " + dir);
      return Restore(dir, had);
    }
  } else {
    rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
  }
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to open ", bagPath, " code: ", SysError{rc});
    return Restore(dir, had);
  }
  std::uint64_t bytes = 0;
  std::vector<std::string> names;
  for (QEnt* e : taken) {
    const BagRec* rec = QData<BagRec>(e);
    // zip reads every byte of a line as the name: a bare line feed ends it.
    std::string onDisk = sys::ResolvePath(dir + "\\" + rec->MsgFile);
    std::string name = onDisk + "\n";
    if (!WrCheck(WriteAll(bag.get(), std::string_view(rec->Text, rec->Len)), bagPath) ||
        !WrCheck(WriteAll(list.get(), name), ListPath)) {
      bag.Close();
      return Restore(dir, had);
    }
    bytes += name.size();
    // zip stores the name as it is on disk (-j: without its directory).
    names.push_back(onDisk.substr(onDisk.find_last_of('/') + 1));
  }
  std::string bagName = sys::ResolvePath(bagPath) + "\n";
  rc = WriteAll(list.get(), bagName);
  if (rc == sys::NO_ERROR) rc = sys::Flush(bag.get());
  sys::ApiRet closed = bag.Close();
  if (!WrCheck(rc, bagPath) || !WrCheck(closed, bagPath)) return Restore(dir, had);
  bytes += bagName.size();
  names.push_back("TORVEX.BAG");
  LogLine(kDetail, taken.size(), " files to be zipped.");
  rc = sys::SetSize(list.get(), bytes);
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Zip list file truncate error: ", SysError{rc}, " on ", ListPath);
  if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to reset ", ListPath);
    return Restore(dir, had);
  }
  // The messages and their lines go in together; nothing leaves the folder
  // before the new archive has been tested.
  // -nw: a name from the list is taken as it is, never as a pattern.
  std::vector<std::string> args{had ? oldArg : zipArg, "-b", Arg(WorkDir), "-j", "-nw", "-@"};
  if (Quiet()) args.insert(args.begin(), "-q");
  if (had) {
    args.push_back("--out");
    args.push_back(zipArg);
  }
  std::uint32_t r = RunPgm(args, ZipPath);
  if (r != 0) {
    LogLine(kWarn, "DosExecPgm Failure: ", ZipPath, " retcode: ", r, " for ", zipPath, "; nothing was archived.");
    return Restore(dir, had);
  }
  if (!ArchiveHolds(dir, names, bagPath)) {
    LogLine(kWarn, "Archive test failed: ", zipPath, "; the archive is as it was and nothing was archived.");
    return Restore(dir, had);
  }
  // zip never flushes what it writes, and the test read it back from
  // memory: the new archive is on disk before the messages it holds, and
  // the old archive, go.
  rc = sys::FlushFile(zipPath);
  if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(zipPath);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to flush ", zipPath, " code: ", SysError{rc}, "; the archive is as it was and nothing was archived.");
    return Restore(dir, had);
  }
  JournalAdd(JournalKind::kZipped, {dir});
  JournalSync();
  for (QEnt* e : taken) {
    const BagRec* rec = QData<BagRec>(e);
    std::string msg = dir + "\\" + rec->MsgFile;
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
  if (Failed(sys::Delete(bagPath)) || (had && Failed(sys::Delete(backup)))) JournalKeep();
  sys::FlushDirOf(zipPath);
}
