// The repair of a store after an interrupted run, from the journal it left.
#pragma once

// With the store locked (Run and Force mode), before anything else changes:
// finishes or undoes what the journal announced, looking at the files as
// they are, logs what it did, and removes the journal. Nothing when there
// is no journal. Ends the program, leaving everything as it is, when it
// cannot decide.
void RepairStore();
