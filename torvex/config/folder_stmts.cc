#include "torvex/config/folder_stmts.h"

#include <cstdint>

#include "support/diag.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/config/tree.h"
#include "torvex/config/value_words.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"

namespace {

// REINDEX and THREADSUBJ: the status word, READ by default.
void IndexOption(const char* text, std::uint8_t base) {
  LogLine(kDetail, text);
  MsgIdx = 1;
  if (CurrFold == nullptr) return;
  CurrFold->IxOpt = IxOption(base, kStatusRead);
  if (LastTok < 2) return;
  std::uint8_t status;
  if (!FindValueWord(kStatusWords, TokenText(2), status)) Errout("Invalid Index Option");
  CurrFold->IxOpt = IxOption(base, static_cast<BagStatus>(status));
}

}  // namespace

void StmtAccount() {
  if (LastTok < 2) Errout("Account-name not given.");
  std::string_view name = TokenName(2);
  if (LogMode == kDetail) {
    LogLine(kDetail, "Account-name: ");
    SnapDump(name.data(), name.size());
    LogLn(kDetail);
  }
  Account* a = FindAccount(name);
  if (a == nullptr) Errout("Unknown Account: ", name);
  CurrAcct = a;
  CurrFold = nullptr;
}

void StmtFolder() {
  LogLine(kDetail, "Folder...");
  if (LastTok < 2) Errout("Folder-name not given.");
  if (CurrAcct == nullptr) Errout("Account not established.");
  CurrFold = FindFolder(CurrAcct->Folders, 2);
  CurrFold->IxOpt = kIxNone;
}

void StmtReindex() { IndexOption("...ReIndex...", kIxReindex); }

void StmtThreadSubj() { IndexOption("...ThreadSubj..", kIxThreads); }
