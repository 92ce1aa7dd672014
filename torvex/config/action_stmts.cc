#include "torvex/config/action_stmts.h"

#include "torvex/config/selection.h"
#include "torvex/config/stmt_reader.h"
#include "torvex/config/tree.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"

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

// A folder that restores and archives: what RESTORE brings back, ARCHIVE
// may take again the next night. Said once a folder.
void WarnRestoreAndArchive() {
  bool restores = false, archives = false;
  for (QEnt* e = QFirst(CurrFold->Actions); e != nullptr; e = QNext(e)) {
    restores |= QData<Action>(e)->Kind == ActionKind::kRestore;
    archives |= QData<Action>(e)->Kind == ActionKind::kArchive;
  }
  if (!restores || !archives || CurrFold->RestoreWarned) return;
  CurrFold->RestoreWarned = true;
  LogLine(kWarn, "Folder ", CurrFold->Dir, " has RESTORE and ARCHIVE: restored mail that ARCHIVE selects is archived "
                 "again by the next night's run.");
}

}  // namespace

void StmtDelete() {
  LogLine(kDetail, "Delete...");
  EachSpec(ActionKind::kDelete);
}

void StmtArchive() {
  EachSpec(ActionKind::kArchive);
  WarnRestoreAndArchive();
}

void StmtRestore() {
  EachSpec(ActionKind::kRestore);
  Totals.restoreAsked = true;
  WarnRestoreAndArchive();
}

void StmtMove() { Transfer("Move...", ActionKind::kMove); }

void StmtCopy() { Transfer("Copy...", ActionKind::kCopy); }
