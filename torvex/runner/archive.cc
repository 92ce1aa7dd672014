#include "torvex/runner/archive.h"

#include <cstring>

#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/queue.h"
#include "support/text.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/log.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/bagrec.h"
#include "torvex/runner/operations.h"

namespace {

// unzip's exit code when no member matched.
constexpr std::uint32_t kUnzipNoMatch = 11;

char ZipPath[260];
char UnzipPath[260];
char ListPath[260];
sys::File list;
sys::Handle savedStdin = sys::kNoHandle;

void Locate(const char* name, const char* shown, char (&path)[260]) {
  std::string found;
  if (sys::SearchPath("PATH", name, found) != sys::NO_ERROR || found.size() > 259) {
    LogLine(kWarn, "Unable to locate path to: ", shown, " ");
    Errout("Info-ZIP and UNZIP required for operation.");
  }
  StrAssign(path, found);
}

// After a write or close: the failure, if any, is logged.
bool WrCheck(sys::ApiRet rc, const std::string& path) {
  if (rc == sys::NO_ERROR) return true;
  LogLine(kWarn, "Write Error ", rc, " on ", path);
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

struct Archived {
  const char* text;
  char msgFile[20];
};

// zip failed on the list: messages it did not take are still in the folder.
// Their lines leave TORVEX.BAG and return to the folder's index, so that no
// message is left in the folder with its line only in the archive. A
// TORVEX.BAG that cannot be read whole is not rewritten, but the lines still
// return: a message keeps its line in the folder above all.
void Reclaim(Folder* folder, const std::string& bagPath, const std::vector<Archived>& archived) {
  std::string dir(folder->Dir);
  sys::File bag;
  std::uint64_t size = 0;
  std::string old;
  std::size_t done = 0;
  bool readable =
      bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting) ==
          sys::NO_ERROR &&
      sys::FileSize(bag.get(), size) == sys::NO_ERROR;
  if (readable) {
    old.resize(size);
    readable = sys::Read(bag.get(), old.data(), old.size(), done) == sys::NO_ERROR && done == size;
  }
  if (!readable) LogLine(kWarn, "Unable to read ", bagPath);
  // The lines of this run are at the end of TORVEX.BAG, in queue order.
  std::size_t ours = 0;
  for (const Archived& a : archived) ours += std::strlen(a.text);
  std::string kept = old.substr(0, old.size() >= ours ? old.size() - ours : 0);
  for (const Archived& a : archived) {
    if (!sys::IsFile(dir + "\\" + a.msgFile)) {
      kept += a.text;
      continue;
    }
    QEnt* e;
    BagRec* rec = NewQEnt<BagRec>(e, folder->Incoming);
    rec->Text = a.text;
    rec->Purpose = BagPurpose::kAppend;
    std::memcpy(rec->MsgFile, a.msgFile, sizeof rec->MsgFile);
    Mqadd(folder->Incoming, e);
  }
  if (!readable) return;
  WrCheck(sys::SeekStart(bag.get(), 0), bagPath) && WrCheck(WriteAll(bag.get(), kept), bagPath) &&
      WrCheck(sys::SetSize(bag.get(), kept.size()), bagPath);
  WrCheck(bag.Close(), bagPath);
}

}  // namespace

void ArchiveInit() {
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
  if (RunMode < kRun) return false;
  action->Target = CurrFold;
  QueueLine(BagPurpose::kArchive, action);
  return true;
}

bool ZipListOpen() {
  std::string tmp;
  std::string path = sys::GetEnv("TMP", tmp) ? tmp + "\\TORVEZIP.LST" : "TORVEZIP.LST";
  StrAssign(ListPath, path);
  sys::ApiRet rc = list.OpenPrivate(path);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to open ", path, " retcode: ", rc);
    Errout("Unable to open zip list file");
  }
  if (sys::DupNew(0, savedStdin) != sys::NO_ERROR) savedStdin = sys::kNoHandle;
  rc = sys::DupHandle(list.get(), 0);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "DosDupHandle Failure: ", path, " retcode: ", rc);
    return false;
  }
  return true;
}

void ZipListClose() {
  sys::Close(0);
  if (savedStdin != sys::kNoHandle) {
    sys::DupHandle(savedStdin, 0);
    sys::Close(savedStdin);
    savedStdin = sys::kNoHandle;
  }
  if (!WrCheck(list.Close(), ListPath)) return;
  sys::ApiRet rc = sys::Delete(ListPath);
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Zip list file delete error: ", rc);
}

void ZipFold(Folder* folder) {
  std::string dir(folder->Dir);
  std::string zipPath = dir + "\\TORVEX.ZIP";
  std::string bagPath = dir + "\\TORVEX.BAG";
  if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to reset ", ListPath);
    return;
  }
  if (sys::IsFile(bagPath)) {
    // An earlier run did not finish here: the entries stay queued and their
    // lines return to FOLDER.BAG at the end of the run.
    LogLine(kWarn, "Detected TORVEX.BAG in directory ", dir);
    LogLine(kWarn, "No archive actions will be taken.");
    return;
  }
  std::string zipArg = Arg(zipPath);
  sys::File bag;
  sys::ApiRet rc;
  if (sys::IsFile(zipPath)) {
    std::uint32_t r = RunPgm({zipArg, "TORVEX.BAG", "-d", Arg(dir)}, UnzipPath);
    if (r == kUnzipNoMatch) {  // the archive's first TORVEX.BAG
      rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
    } else if (r == 0) {
      rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting);
      if (rc == sys::NO_ERROR) rc = sys::SeekEnd(bag.get());
    } else {
      LogLine(kWarn, "Unzip Failure, code: ", r, " zparm: ", zipPath + " TORVEX.BAG -d " + dir);
      return;
    }
  } else {
    rc = bag.Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
  }
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to open ", bagPath);
    return;
  }
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<Archived> archived;
  QEnt* next;
  for (QEnt* e = QFirst(folder->Incoming); e != nullptr; e = next) {
    next = QNext(e);
    BagRec* rec = QData<BagRec>(e);
    if (rec->Purpose != BagPurpose::kArchive) continue;
    if (!WrCheck(WriteAll(bag.get(), rec->Text), bagPath)) return;
    // zip reads every byte of a line as the name: a bare line feed ends it.
    std::string name = sys::ResolvePath(dir + "\\" + rec->MsgFile) + "\n";
    if (!WrCheck(WriteAll(list.get(), name), ListPath)) return;
    bytes += name.size();
    ++files;
    Archived a{rec->Text, {}};
    std::memcpy(a.msgFile, rec->MsgFile, sizeof a.msgFile);
    archived.push_back(a);
    // Entries live to the end of the run like every record; freeing them
    // oldest first would cost a walk of the allocator's list each.
    Mqrem(e);
  }
  if (!WrCheck(bag.Close(), bagPath)) return;
  LogLine(kDetail, files, " files to be zipped.");
  if (files > 0) {
    rc = sys::SetSize(list.get(), bytes);
    if (rc != sys::NO_ERROR) LogLine(kWarn, "Zip list file truncate error: ", rc);
    if (sys::SeekStart(list.get(), 0) != sys::NO_ERROR) {
      LogLine(kWarn, "Unable to reset ", ListPath);
      return;
    }
    std::uint32_t r = RunPgm({zipArg, "-m", "-j", "-@"}, ZipPath);
    if (r != 0) {
      LogLine(kWarn, "DosExecPgm Failure: ", ZipPath, " retcode: ", r);
      Reclaim(folder, bagPath, archived);
    }
  }
  std::uint32_t r = RunPgm({zipArg, "-m", "-j", Arg(bagPath)}, ZipPath);
  if (r != 0) LogLine(kWarn, "Zip Failure, code: ", r, " zparm: ", zipPath + " -m -j " + bagPath);
}
