#include "torvex/config/action_stmts.h"

#include "torvex/config/selection.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"

namespace {

// An action belongs to a folder; without one selected it has no home.
void NeedFolder() {
  if (CurrFold == nullptr) Errout("Folder not established.");
}

void EachSpec(ActionKind kind) {
  NeedFolder();
  if (LastTok < 2) Errout("Specification name not given.");
  for (std::uint32_t i = 2; i <= LastTok; ++i) NewAction(kind, i);
}

// MOVE and COPY: spec, then an account (or = for the current one) and the
// folder path in it.
void Transfer(const char* text, ActionKind kind) {
  LogLine(kDetail, text);
  NeedFolder();
  if (LastTok < 2) Errout("Specification name not given.");
  if (LastTok < 4) Errout("Destination folder not given.");
  Action* a = NewAction(kind, 2);
  Account* acct = CurrAcct;
  if (Tokens[3].Kind != kEqual) {
    std::string_view name = TokenName(3);
    acct = FindAccount(name);
    if (acct == nullptr) {
      LogLine(kWarn, "Unknown Account: ", name);
      Errout("Unknown Account Name ");
    }
  }
  a->Target = FindFolder(acct->Folders, 4);
  if (a->Target == CurrFold) Errout("Can't move/copy to same folder.");
}

}  // namespace

void StmtDelete() {
  LogLine(kDetail, "Delete...");
  EachSpec(ActionKind::kDelete);
}

void StmtArchive() { EachSpec(ActionKind::kArchive); }

void StmtMove() { Transfer("Move...", ActionKind::kMove); }

void StmtCopy() { Transfer("Copy...", ActionKind::kCopy); }
