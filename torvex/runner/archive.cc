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

bool ArchiveFlag = false;

namespace {

char ZipPath[260];
char UnzipPath[260];
char ListPath[260];
sys::Handle list = sys::kNoHandle;
sys::Handle savedStdin = sys::kNoHandle;

void Locate(const char* name, const char* shown, char (&path)[260]) {
  std::string found;
  if (sys::SearchPath("PATH", name, found) != sys::NO_ERROR || found.size() > 259) {
    LogAdd(kWarn, "Unable to locate path to: ");
    LogAdd(kWarn, shown);
    LogAdd(kWarn, " ");
    LogLn(kWarn);
    Errout("Info-ZIP and UNZIP required for operation.");
  }
  StrAssign(path, found);
}

// After a write or close: the failure, if any, is logged.
bool WrCheck(sys::ApiRet rc, const std::string& path) {
  if (rc == sys::NO_ERROR) return true;
  LogAdd(kWarn, "Write Error ");
  LogNum(kWarn, rc);
  LogAdd(kWarn, " on ");
  LogAdd(kWarn, path);
  LogLn(kWarn);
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
// message is left in the folder with its line only in the archive.
void Reclaim(Folder* folder, const std::string& bagPath, const std::vector<Archived>& archived) {
  std::string dir(folder->Dir);
  sys::Handle h;
  if (sys::Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting, h) !=
      sys::NO_ERROR)
    return;
  std::uint64_t size = 0;
  sys::FileSize(h, size);
  std::string old(size, '\0');
  std::size_t done = 0;
  sys::Read(h, old.data(), old.size(), done);
  old.resize(done);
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
    rec->Purpose = 0;
    std::memcpy(rec->MsgFile, a.msgFile, sizeof rec->MsgFile);
    Mqadd(folder->Incoming, e);
  }
  sys::SeekStart(h, 0);
  WrCheck(WriteAll(h, kept), bagPath);
  WrCheck(sys::SetSize(h, kept.size()), bagPath);
  WrCheck(sys::Close(h), bagPath);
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
  LogAdd(kAudit, "Queueing: ");
  LogAdd(kAudit, dir + "\\" + action->MsgFile);
  LogAdd(kAudit, " for zip into ");
  LogAdd(kAudit, dir + "\\TORVEX.ZIP");
  LogLn(kAudit);
  if (RunMode < kRun) return false;
  action->Target = CurrFold;
  QueueLine(2, action);
  ArchiveFlag = true;
  return true;
}

bool ZipListOpen() {
  std::string tmp;
  std::string path = sys::GetEnv("TMP", tmp) ? tmp + "\\TORVEZIP.LST" : "TORVEZIP.LST";
  StrAssign(ListPath, path);
  sys::ApiRet rc = sys::OpenPrivate(path, list);
  if (rc != sys::NO_ERROR) {
    LogAdd(kWarn, "Unable to open ");
    LogAdd(kWarn, path);
    LogAdd(kWarn, " retcode: ");
    LogNum(kWarn, rc);
    LogLn(kWarn);
    Errout("Unable to open zip list file");
  }
  if (sys::DupNew(0, savedStdin) != sys::NO_ERROR) savedStdin = sys::kNoHandle;
  rc = sys::DupHandle(list, 0);
  if (rc != sys::NO_ERROR) {
    LogAdd(kWarn, "DosDupHandle Failure: ");
    LogAdd(kWarn, path);
    LogAdd(kWarn, " retcode: ");
    LogNum(kWarn, rc);
    LogLn(kWarn);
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
  sys::ApiRet rc = sys::Close(list);
  list = sys::kNoHandle;
  if (!WrCheck(rc, ListPath)) return;
  rc = sys::Delete(ListPath);
  if (rc != sys::NO_ERROR) {
    LogAdd(kWarn, "Zip list file delete error: ");
    LogNum(kWarn, rc);
    LogLn(kWarn);
  }
}

void ZipFold(Folder* folder) {
  std::string dir(folder->Dir);
  std::string zipPath = dir + "\\TORVEX.ZIP";
  std::string bagPath = dir + "\\TORVEX.BAG";
  sys::SeekStart(list, 0);
  if (sys::IsFile(bagPath)) {
    // An earlier run did not finish here: the entries stay queued and their
    // lines return to FOLDER.BAG at the end of the run.
    LogAdd(kWarn, "Detected TORVEX.BAG in directory ");
    LogAdd(kWarn, dir);
    LogLn(kWarn);
    LogAdd(kWarn, "No archive actions will be taken.");
    LogLn(kWarn);
    return;
  }
  std::string zipArg = Arg(zipPath);
  sys::Handle bag;
  sys::ApiRet rc;
  if (sys::IsFile(zipPath)) {
    std::uint32_t r = RunPgm({zipArg, "TORVEX.BAG", "-d", Arg(dir)}, UnzipPath);
    if (r == 11) {
      rc = sys::Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace,
                     bag);
    } else if (r == 0) {
      rc = sys::Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting,
                     bag);
      if (rc == sys::NO_ERROR) sys::SeekEnd(bag);
    } else {
      LogAdd(kWarn, "Unzip Failure, code: ");
      LogNum(kWarn, r);
      LogAdd(kWarn, " zparm: ");
      LogAdd(kWarn, zipPath + " TORVEX.BAG -d " + dir);
      LogLn(kWarn);
      return;
    }
  } else {
    rc = sys::Open(bagPath, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace,
                   bag);
  }
  if (rc != sys::NO_ERROR) {
    LogAdd(kWarn, "Unable to open ");
    LogAdd(kWarn, bagPath);
    LogLn(kWarn);
    return;
  }
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<Archived> archived;
  QEnt* next;
  for (QEnt* e = QFirst(folder->Incoming); e != nullptr; e = next) {
    next = QNext(e);
    BagRec* rec = QData<BagRec>(e);
    if (rec->Purpose != 2) continue;
    if (!WrCheck(WriteAll(bag, rec->Text), bagPath)) return;
    // zip reads every byte of a line as the name: a bare line feed ends it.
    std::string name = sys::ResolvePath(dir + "\\" + rec->MsgFile) + "\n";
    if (!WrCheck(WriteAll(list, name), ListPath)) return;
    bytes += name.size();
    ++files;
    Archived a{rec->Text, {}};
    std::memcpy(a.msgFile, rec->MsgFile, sizeof a.msgFile);
    archived.push_back(a);
    // Entries live to the end of the run like every record; freeing them
    // oldest first would cost a walk of the allocator's list each.
    Mqrem(e);
  }
  if (!WrCheck(sys::Close(bag), bagPath)) return;
  LogNum(kDetail, files);
  LogAdd(kDetail, " files to be zipped.");
  LogLn(kDetail);
  if (files > 0) {
    rc = sys::SetSize(list, bytes);
    if (rc != sys::NO_ERROR) {
      LogAdd(kWarn, "Zip list file truncate error: ");
      LogNum(kWarn, rc);
      LogLn(kWarn);
    }
    if (sys::SeekStart(list, 0) != sys::NO_ERROR) {
      LogAdd(kWarn, "Unable to reset ");
      LogAdd(kWarn, ListPath);
      LogLn(kWarn);
      return;
    }
    std::uint32_t r = RunPgm({zipArg, "-m", "-j", "-@"}, ZipPath);
    if (r != 0) {
      LogAdd(kWarn, "DosExecPgm Failure: ");
      LogAdd(kWarn, ZipPath);
      LogAdd(kWarn, " retcode: ");
      LogNum(kWarn, r);
      LogLn(kWarn);
      Reclaim(folder, bagPath, archived);
    }
  }
  std::uint32_t r = RunPgm({zipArg, "-m", "-j", Arg(bagPath)}, ZipPath);
  if (r != 0) {
    LogAdd(kWarn, "Zip Failure, code: ");
    LogNum(kWarn, r);
    LogAdd(kWarn, " zparm: ");
    LogAdd(kWarn, zipPath + " -m -j " + bagPath);
    LogLn(kWarn);
  }
}
