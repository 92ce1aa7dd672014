#include "torvex/config/keywords.h"

#include "torvex/config/settings.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/driver/log.h"
#include "torvex/driver/texthelp.h"

// Searched in this order. Statements whose handler is not in this build yet
// are refused rather than ignored, so that no configuration half-applies.
const Keyword KeywordTable[kKeywordCount] = {
    {"ACCOUNT", 7, nullptr},
    {"BASE", 4, nullptr},
    {"MODE", 4, StmtMode},
    {"FOLDER", 6, nullptr},
    {"ARCHIVE", 7, nullptr},
    {"LOGMODE", 7, StmtLogMode},
    {"DELETE", 6, nullptr},
    {"MOVE", 4, nullptr},
    {"THREADSUBJ", 10, nullptr},
    {"REINDEX", 7, nullptr},
    {"MESSAGEINDEX", 12, StmtMessageIndex},
    {"COPY", 4, nullptr},
};

void Dispatch() {
  for (const Keyword& k : KeywordTable) {
    if (k.Len == Tokens[0].Len && KwComp(k.Word, k.Len, Tokens[0].Ptr)) {
      if (k.Handler == nullptr) Errout("Statement not supported in this build: ", TokenText(0));
      k.Handler();
      return;
    }
  }
  Errout("Statement not supported in this build: ", TokenText(0));
}
