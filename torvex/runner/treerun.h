// The maintenance pass over the account and folder tree.
#pragma once

struct Action;

// Walks every account and folder: lists the tree, applies each folder's
// actions to its index lines and rewrites the index without the lines of
// the messages that left it (Run and Force mode).
void RunTree();
// Appends the lines queued for each folder (moved and copied messages, and
// archive entries that were not archived) to its index; Run and Force mode.
void FoldTree();

// True when the folder directory may be re-indexed (not SENT.FLD or
// TRASH.FLD); logs the refusal.
bool IdxAllowed(const char* dir);
// Offers the line to one action; true when the action's selection took it.
bool ApplySpec(const char* dir, Action* action, const char* line);
