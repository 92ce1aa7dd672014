// The action statements: each specification named becomes an action of the
// current folder.
#pragma once

void StmtDelete();
void StmtArchive();
void StmtMove();
void StmtCopy();
