// The action statements: each selection named becomes an action of the
// current folder.
#pragma once

void StmtDelete();
void StmtArchive();
// RESTORE = SEL...: the folder's archived messages that a named selection
// selects (on the archive's TORVEX.BAG) come back into the folder.
void StmtRestore();
void StmtMove();
void StmtCopy();
