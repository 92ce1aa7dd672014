/*
 * Defines the state shared by the whole run, gives it its start-up defaults, and takes the process
 * back to the saved drive and directory when it ends.
 */
#include "torvex/base/globals.h"

#include <string>

#include "support/platform/files.h"
#include "support/text.h"
#include "support/textio.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/base/strstore.h"

std::uint8_t LogMode;
std::uint8_t RunMode;
DateSerial RunDate;
TimeSerial RunTime;
std::uint8_t MsgIdx;
QHead Specs;
QHead Accts;
Account* CurrAcct;
Folder* CurrFold;
char Basedir[260];
std::uint32_t orig_drv;
char orig_dir[260];
std::uint32_t nstmt;

void GlobalsInit() {
  RunMode = kCheckout;
  LogMode = kAudit;
  RunDate = DateNow();
  RunTime = TimeNow();
  MsgIdx = 0;
  nstmt = 0;
  CurrAcct = nullptr;
  CurrFold = nullptr;
  // Empty means no BASE yet: TorvexMain stops on it, and Errout then skips ResetDir.
  Basedir[0] = '\0';
  StrStoreInit();
  TotalsInit();
}

void ResetDir() {
  // An orig_dir of "A\B" becomes "\A\B"; an empty one gives the root.
  std::string path = "\\" + std::string(View(orig_dir));
  std::uint32_t drive = 0;
  // There is one drive only; it needs making current only if it changed.
  bool ok = sys::QueryCurrentDisk(drive) == sys::NO_ERROR &&
            (drive == orig_drv || sys::SetDefaultDisk(orig_drv) == sys::NO_ERROR) &&
            sys::SetCurrentDir(path) == sys::NO_ERROR;
  // Only reported: Errout itself calls ResetDir, so ending through it here would come back.
  if (!ok) {
    OutStr("Unable to reset to original directory");
    OutLn();
  }
}
