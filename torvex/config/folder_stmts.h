// The statements that select the account and folder the following
// statements apply to, and the index options of the current folder.
#pragma once

void StmtAccount();
void StmtFolder();
void StmtReindex();
void StmtThreadSubj();
