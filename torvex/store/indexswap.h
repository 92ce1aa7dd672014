// Replacing a folder's index FOLDER.BAG by a new one: the one way the
// runner's rewrite (NewBag), the re-index (IxDir) and the repair do it.
//
// The new index `fresh` is a file of the folder: NewBag's TMPRVEXn.BAG or
// the re-index's FOLDER.TBG. While the swap runs the old index is kept
// under the name that goes with it (MovedAsideFor): DELETE.BAG or
// FOLDER.OBG. A swap is journalled by one record, kSwap with the folder and
// `fresh` (JournalSwap); FOLDER.BAG is renamed only once `fresh` is whole
// on disk.
//
// One policy for every failure: the folder never loses the index it had,
// and nothing is guessed. A file under the moved-aside name while no swap
// of this run put it there stops the swap before anything changes. When
// the new index cannot take its name, the old one gets its name back and
// the new one goes; what cannot be put right now is left for the next
// run's repair (JournalKeep). The caller learns which step failed, says
// so in its own words, and decides whether the run goes on.
#pragma once
#include <string>

#include "support/platform/errors.h"

// DELETE.BAG for a TMPRVEXn.BAG, FOLDER.OBG for a FOLDER.TBG (a path in
// the same folder).
std::string MovedAsideFor(const std::string& fresh);

// Journals the swap of `dir`'s index by `fresh` and flushes the journal.
void JournalSwap(const std::string& dir, const std::string& fresh);

enum class SwapStep {
  kDone,
  kMoveOld,    // the old index could not be moved aside, or a leftover
               // holds its place (nothing changed; `fresh` removed)
  kPlaceNew,   // `fresh` could not take the index's name (the old index
               // put back, `fresh` removed, when they could be)
  kRemoveOld,  // the new index is in place; the old one stays under its
               // moved-aside name for the repair
};
struct SwapOutcome {
  SwapStep failed = SwapStep::kDone;
  sys::ApiRet rc = sys::NO_ERROR;  // of the step that failed
  bool hadOld = false;             // the folder had an index
  bool leftover = false;           // kMoveOld: the moved-aside name was taken
};

// The swap itself, journalled before; the folder's directory is flushed
// whatever happened.
SwapOutcome SwapIndex(const std::string& dir, const std::string& fresh);

// The repair's half: the last swap of a folder finished or undone from the
// files as they are. With FOLDER.BAG there the swap was done or never
// begun, and what is left over goes; without, the whole new index takes its
// place, else the old one gets its name back.
enum class SwapRepair { kNothingLeft, kLeftoversRemoved, kNewPlaced, kOldBack, kNoIndex, kRenameFailed };
// `failed`: the file a failed rename came from (kRenameFailed).
SwapRepair FinishIndexSwap(const std::string& dir, const std::string& fresh, std::string& failed);
