// The words the configuration takes as values, each with its code: the run
// modes of MODE and of the command line, the log modes of LOGMODE, and the
// status words of STATUS conditions, REINDEX and THREADSUBJ. The statements
// look their words up here, and the manual page's test reads the same
// tables, so that a word added here is documented or the test fails.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/store/bagline.h"

struct ValueWord {
  std::string_view Text;  // upper case, as the statement reader leaves a word
  std::uint8_t Code;
};

inline constexpr ValueWord kModeWords[] = {
    {"CHECKOUT", kCheckout}, {"RUN", kRun}, {"FORCE", kForce}, {"VERIFY", kVerify}};
inline constexpr ValueWord kLogModeWords[] = {
    {"DEBUG", kDetail}, {"AUDIT", kAudit}, {"WARN", kWarn}, {"SILENT", kSilent}};
inline constexpr ValueWord kStatusWords[] = {{BagStatusWord(kStatusUnread), kStatusUnread},
                                             {BagStatusWord(kStatusRead), kStatusRead},
                                             {BagStatusWord(kStatusReplied), kStatusReplied},
                                             {BagStatusWord(kStatusSent), kStatusSent}};

// The code of `word` in `table`, compared exactly (a quoted token keeps its
// quote mark and so is no word of a table); false when the table lacks it.
template <std::size_t N>
bool FindValueWord(const ValueWord (&table)[N], std::string_view word, std::uint8_t& code) {
  for (const ValueWord& w : table) {
    if (w.Text == word) {
      code = w.Code;
      return true;
    }
  }
  return false;
}
