// The action statements: each specification named becomes an action of the
// current folder.
#pragma once

void StmtDelete();
void StmtArchive();
// RESTORE = SPEC...: the folder's archived messages that a specification
// selects (on the archive's TORVEX.BAG) come back into the folder.
void StmtRestore();
void StmtMove();
void StmtCopy();
