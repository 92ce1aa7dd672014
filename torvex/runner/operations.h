// The runner's operations, named by actions: each acts on the action's
// current line (Line, MsgFile, and CurrFold for the folder) and tells
// whether the line leaves the folder's index.
#pragma once

struct Action;

bool ExDelete(Action* action);
bool ExMove(Action* action);
bool ExCopy(Action* action);
// Queues the message for its folder's archive (archive.cc); true only when
// it did, and the tree run then archives the folder.
bool ExArchive(Action* action);
