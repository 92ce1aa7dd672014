#include "torvex/config/settings.h"

#include <cstdint>

#include <string>

#include "support/charstuff.h"
#include "support/platform/files.h"
#include "support/textio.h"
#include "torvex/config/tree.h"
#include "torvex/config/value_words.h"
#include "support/text.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/texthelp.h"

namespace {

// Token 2 looked up in a table of value words; false when absent or unknown.
template <std::size_t N>
bool TokenValue(const ValueWord (&table)[N], std::uint8_t& code) {
  return LastTok >= 2 && FindValueWord(table, TokenText(2), code);
}

}  // namespace

void StmtBase() {
  if (Basedir[0] != '\0') Errout("Only one BASE statement is allowed.");
  if (LastTok < 2) Errout("Base directory not given.");
  // An unquoted '/' or blank splits a path into several tokens.
  if (LastTok > 2) Errout("Base directory must be one token; quote a path with '/' or blanks.");
  std::string_view path = TokenName(2);
  if (path.empty() || path.size() > 259) Errout("Invalid base directory: ", path);
  StrAssign(Basedir, path);
  if (sys::QueryCurrentDisk(orig_drv) != sys::NO_ERROR) Errout("Unable to obtain current disk.");
  std::string cwd;
  if (sys::QueryCurrentDir(cwd) != sys::NO_ERROR || cwd.size() > 259) Errout("Unable to obtain current directory.");
  StrAssign(orig_dir, cwd);
  if (Basedir[1] == ':') {
    char letter = Basedir[0];
    std::uint32_t drive = static_cast<std::uint32_t>((letter & ~0x20) - 'A' + 1);
    if (sys::SetDefaultDisk(drive) != sys::NO_ERROR) Errout("Unable to set default disk.");
  }
  if (sys::ApiRet rc = sys::SetCurrentDir(Basedir); rc != sys::NO_ERROR)
    Errout("Unable to change to Base directory.", FileDetail(View(Basedir), rc));
  // Kept absolute: the client's program is looked for below it after the
  // configuration, and the log names it.
  if (Basedir[0] != '/' && Basedir[0] != '\\') {
    std::string here;
    if (sys::QueryCurrentDir(here) != sys::NO_ERROR || here.size() + 1 > 259) Errout("Unable to obtain current directory.");
    StrAssign(Basedir, "/" + here);
  }
  // A log line like any other, so that a silent run stays silent.
  if (BuildAccts() == 0) LogAdd(kAudit, "Assuming a single account.");
}

void StmtMode() {
  if (!TokenValue(kModeWords, RunMode))
    Errout("Invalid Mode Spec.", ": " + std::string(LastTok >= 2 ? TokenText(2) : "nothing") + "; use CHECKOUT, RUN, FORCE or VERIFY");
}

void StmtLogMode() {
  LogLine(kDetail, "Logmode...");
  if (!TokenValue(kLogModeWords, LogMode)) Errout("Invalid Logmode Spec.");
}

void StmtMessageIndex() {
  LogLine(kDetail, "...Message-Index..");
  MsgIdx = 1;
}

void ModeArg(std::string_view text) {
  static char arg[257];
  StrAssign(arg, text.substr(0, 256));
  Upper(arg);
  Tokens[2] = {arg, static_cast<std::uint32_t>(StrLen(arg)), kWord};
  LastTok = 2;
  if (!TokenValue(kModeWords, RunMode)) {
    // The word is the command line's: no statement of the file is at fault.
    nstmt = 0;
    Errout("Invalid Mode Spec.", ": " + std::string(text) + " on the command line; use Checkout, Run, Force or Verify");
  }
}
