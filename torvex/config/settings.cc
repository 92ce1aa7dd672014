#include "torvex/config/settings.h"

#include <cstdint>

#include "support/charstuff.h"
#include "support/text.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/driver/globals.h"
#include "torvex/driver/log.h"
#include "torvex/driver/texthelp.h"

namespace {

struct Word {
  char Text[20];
  std::uint32_t Len;
  std::uint8_t Code;
};

// Token 2 looked up in a table of value words; false when absent or unknown.
template <std::size_t N>
bool ValueWord(const Word (&table)[N], std::uint8_t& code) {
  if (LastTok < 2) return false;
  for (const Word& w : table) {
    if (w.Len == Tokens[2].Len && KwComp(w.Text, w.Len, Tokens[2].Ptr)) {
      code = w.Code;
      return true;
    }
  }
  return false;
}

constexpr Word kModes[] = {{"CHECKOUT", 8, kCheckout}, {"RUN", 3, kRun}, {"FORCE", 5, kForce}};
constexpr Word kLogModes[] = {{"DEBUG", 5, 0}, {"AUDIT", 5, 1}, {"WARN", 4, 2}, {"SILENT", 6, 3}};

}  // namespace

void StmtMode() {
  if (!ValueWord(kModes, RunMode)) Errout("Invalid Mode Spec.");
}

void StmtLogMode() {
  LogAdd(kDetail, "Logmode...");
  LogLn(kDetail);
  if (!ValueWord(kLogModes, LogMode)) Errout("Invalid Logmode Spec.");
}

void StmtMessageIndex() {
  LogAdd(kDetail, "...Message-Index..");
  LogLn(kDetail);
  MsgIdx = 1;
}

void ModeArg(std::string_view text) {
  static char arg[257];
  StrAssign(arg, text.substr(0, 256));
  Upper(arg);
  Tokens[2] = {arg, static_cast<std::uint32_t>(StrLen(arg)), kWord};
  LastTok = 2;
  StmtMode();
}
