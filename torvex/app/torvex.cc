#include "torvex/app/torvex.h"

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
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/app/startup.h"
#include "torvex/base/strstore.h"
#include "torvex/base/totals.h"
#include "torvex/runner/archive.h"
#include "torvex/runner/repair.h"
#include "torvex/runner/treerun.h"
#include "torvex/runner/verify.h"
#include "torvex/store/journal.h"

namespace {

ExcepRegistration xcpt;

// Held until the configuration has set the log mode: a silent run that
// succeeds writes nothing, while anything written before it (usage, a fatal
// line) still comes after the header.
void LogHeader() {
  char date[20];
  char time[20];
  DateToStr(RunDate, 1, date);
  TimeToStr(RunTime, time);
  OutHold(std::string("TORVEX: $Revision: " TORVEX_VERSION " $") + "  " + date + "  " + time);
}

void UsageLines() {
  OutStr("Usage:  torvex config_file <run_mode>");
  OutLn();
  OutStr("               config_file mandatory");
  OutLn();
  OutStr("        run_mode optional Checkout/Run/Force/Verify");
  OutLn();
}

[[noreturn]] void Usage() {
  UsageLines();
  DeRegExcep();
  sys::ExitProgram(1);
}

// `--help` and `--version` only as the one argument: a configuration file of
// that name is still reached as ./--help.
void AnswerQuestion(int argc, char** argv) {
  if (argc != 2) return;
  const std::string_view arg = argv[1];
  if (arg == "--help") {
    UsageLines();
    OutStr("        torvex --help | --version");
    OutLn();
    OutStr("Verify checks the whole store and changes nothing (exit 4: a problem found).");
    OutLn();
    OutStr("RESTORE = SPEC brings a folder's archived messages that SPEC selects back.");
    OutLn();
    OutStr("See torvex(1) and torvex.cfg(5).");
    OutLn();
  } else if (arg == "--version") {
    OutStr("torvex " TORVEX_VERSION);
    OutLn();
  } else {
    return;
  }
  sys::ExitProgram(0);
}

void LogRunMode() {
  LogLn(kAudit);
  LogLine(kAudit, "Base Directory: ", Basedir);
  LogAdd(kAudit, "Run mode selected: ");
  switch (RunMode) {
    case kVerify: LogAdd(kAudit, "Verify (check only)"); break;
    case kCheckout: LogAdd(kAudit, "Check Out"); break;
    case kRun: LogAdd(kAudit, "Run (execute)"); break;
    default: LogAdd(kWarn, "Forced Execution"); break;
  }
  LogLn(kAudit);
}

// Only a client program that could be opened exclusively, and that no
// running process executes, counts as free. It may be installed as a link.
// Run mode stops on anything else; Checkout and Force only say what they
// found, so that a wrong BASE shows even there.
void GuardClient() {
  const std::string path = std::string(View(Basedir)) + "\\QUILLO.EXE";
  const std::uint32_t state = DirList::FileInUse(path, DirList::Links::kFollow);
  if (state == DirList::kFree && !sys::FileBeingExecuted(path)) return;
  const bool stop = RunMode == kRun;
  const unsigned level = stop ? kFailure : kWarn;
  const std::string_view outcome = stop ? "; no action will be taken." : "";
  if (state == DirList::kNotFound)
    LogLine(level, "QUILLO.EXE not found in the base directory ", Basedir, outcome);
  else if (state == DirList::kAccessDenied)
    LogLine(level, "QUILLO.EXE in the base directory cannot be read: ", path, outcome);
  else if (stop)
    LogLine(kFailure, "QUILLO is running; no action will be taken.");
  if (!stop) return;
  DeRegExcep();
  sys::ExitProgram(3);
}

// One run changes a store at a time: the lock is held to the program's end.
void LockStore() {
  // Others who may write the base directory could put there, or take away,
  // what the run is about to use.
  if (sys::OthersMayWrite(Basedir)) {
    LogLine(kFailure, "The base directory ", Basedir,
            " is another user's, or writable by all without the sticky bit; nothing was changed.");
    Errout("Base directory open to others.");
  }
  static sys::Handle lock = sys::kNoHandle;
  sys::ApiRet rc = sys::LockDirectory(Basedir, lock);
  if (rc == sys::NO_ERROR) return;
  if (rc == sys::ERROR_SHARING_VIOLATION)
    LogLine(kFailure, "Another run of TORVEX is changing the store ", Basedir, "; nothing was changed.");
  else
    LogLine(kFailure, "Unable to lock the store ", Basedir, " code: ", SysError{rc});
  Errout("Store in use.");
}

}  // namespace

void TorvexMain(int argc, char** argv) {
  StartModules();
  AnswerQuestion(argc, argv);
  RegExcep(xcpt);
  LogHeader();
  LocateZipTools();
  std::uint32_t args = argc > 0 ? static_cast<std::uint32_t>(argc - 1) : 0;
  if (args < 1 || args > 2) Usage();
  CompCfg(std::string_view(argv[1]).substr(0, 256));
  if (args == 2) ModeArg(argv[2]);
  if (LogMode < kSilent) OutRelease();
  if (Basedir[0] == '\0') {
    LogLine(kFailure, "Basedir QUILLO.EXE directory not specified.");
    DeRegExcep();
    sys::ExitProgram(2);
  }
  LogRunMode();
  if (RunMode == kVerify) {
    const std::uint32_t code = VerifyStore();
    Free_Str();
    ResetDir();
    DeRegExcep();
    sys::ExitProgram(code);
  }
  GuardClient();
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
  LogSummary();
  Free_Str();
  if (Basedir[0] != '\0') ResetDir();
  DeRegExcep();
  sys::ExitProgram(0);
}
