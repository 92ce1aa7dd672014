#include "torvex/config/keywords.h"

#include "torvex/config/action_stmts.h"
#include "torvex/config/folder_stmts.h"
#include "torvex/config/selection.h"
#include "torvex/config/settings.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/base/texthelp.h"

// Searched in this order.
const Keyword KeywordTable[kKeywordCount] = {
    {"ACCOUNT", 7, StmtAccount},     {"BASE", 4, StmtBase},
    {"MODE", 4, StmtMode},           {"FOLDER", 6, StmtFolder},
    {"ARCHIVE", 7, StmtArchive},     {"LOGMODE", 7, StmtLogMode},
    {"DELETE", 6, StmtDelete},       {"MOVE", 4, StmtMove},
    {"THREADSUBJ", 10, StmtThreadSubj}, {"REINDEX", 7, StmtReindex},
    {"MESSAGEINDEX", 12, StmtMessageIndex}, {"COPY", 4, StmtCopy},
    {"RESTORE", 7, StmtRestore},
};

void Dispatch() {
  for (const Keyword& k : KeywordTable) {
    if (k.Len == Tokens[0].Len && KwComp(k.Word, k.Len, Tokens[0].Ptr)) {
      k.Handler();
      return;
    }
  }
  SpecDef();
}
