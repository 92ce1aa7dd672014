// The runner's operations, named by actions: each acts on the action's
// current line and tells whether the line leaves the folder's index.
#pragma once

struct Action;

// Weak until the runner defines them (see conditions.h).
[[gnu::weak]] bool ExDelete(Action* action);
[[gnu::weak]] bool ExMove(Action* action);
[[gnu::weak]] bool ExCopy(Action* action);
[[gnu::weak]] bool ExArchive(Action* action);
