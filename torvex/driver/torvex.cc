#include "torvex/driver/torvex.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "support/diag.h"
#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/platform/process.h"
#include "support/text.h"
#include "support/textio.h"
#include "support/timedate.h"
#include "torvex/config/settings.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/log.h"
#include "torvex/driver/startup.h"
#include "torvex/driver/strstore.h"
#include "torvex/runner/repair.h"
#include "torvex/runner/treerun.h"
#include "torvex/store/journal.h"

namespace {

ExcepRegistration xcpt;

void LogHeader() {
  char date[20];
  char time[20];
  DateToStr(RunDate, 1, date);
  TimeToStr(RunTime, time);
  LogLine(kWarn, "TORVEX: $Revision: 1.11 $", "  ", date, "  ", time);
}

[[noreturn]] void Usage() {
  OutStr("Usage:  torvex config_file <run_mode>");
  OutLn();
  OutStr("               config_file mandatory");
  OutLn();
  OutStr("        run_mode optional Checkout/Run/Force");
  OutLn();
  DeRegExcep();
  sys::ExitProgram(1);
}

void LogRunMode() {
  LogLn(kAudit);
  LogLine(kAudit, "Base Directory: ", Basedir);
  LogAdd(kAudit, "Run mode selected: ");
  switch (RunMode) {
    case kCheckout: LogAdd(kAudit, "Check Out"); break;
    case kRun: LogAdd(kAudit, "Run (execute)"); break;
    default: LogAdd(kWarn, "Forced Execution"); break;
  }
  LogLn(kAudit);
}

// Only a client program that could be opened exclusively, and that no
// running process executes, counts as free. It may be installed as a link.
bool ClientFree() {
  const std::string path = std::string(View(Basedir)) + "\\QUILLO.EXE";
  return DirList::FileInUse(path, DirList::Links::kFollow) == DirList::kFree && !sys::FileBeingExecuted(path);
}

// One run changes a store at a time: the lock is held to the program's end.
void LockStore() {
  static sys::Handle lock = sys::kNoHandle;
  sys::ApiRet rc = sys::LockDirectory(Basedir, lock);
  if (rc == sys::NO_ERROR) return;
  if (rc == sys::ERROR_SHARING_VIOLATION)
    LogLine(kWarn, "Another run of TORVEX is changing the store ", Basedir, "; nothing was changed.");
  else
    LogLine(kWarn, "Unable to lock the store ", Basedir, " code: ", rc);
  Errout("Store in use.");
}

}  // namespace

void TorvexMain(int argc, char** argv) {
  StartModules();
  RegExcep(xcpt);
  LogHeader();
  std::uint32_t args = argc > 0 ? static_cast<std::uint32_t>(argc - 1) : 0;
  if (args < 1 || args > 2) Usage();
  CompCfg(std::string_view(argv[1]).substr(0, 256));
  if (args == 2) ModeArg(argv[2]);
  if (Basedir[0] == '\0') {
    LogLine(kWarn, "Basedir QUILLO.EXE directory not specified.");
    DeRegExcep();
    sys::ExitProgram(2);
  }
  LogRunMode();
  if (!ClientFree() && RunMode == kRun) {
    LogLine(kWarn, "QUILLO is running; no action will be taken.");
    DeRegExcep();
    sys::ExitProgram(3);
  }
  if (RunMode >= kRun) {
    LockStore();
    RepairStore();
    JournalBegin();
  } else if (sys::IsFile(kJournalName)) {
    LogLine(kWarn, "An interrupted run left ", kJournalName, "; the next Run or Force repairs the store.");
  }
  RunTree();
  FoldTree();
  // Only a run that ended normally leaves no journal behind.
  JournalEnd();
  Free_Str();
  if (Basedir[0] != '\0') ResetDir();
  DeRegExcep();
  sys::ExitProgram(0);
}
