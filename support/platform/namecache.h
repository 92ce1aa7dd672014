// Internal to the platform layer: the case-ignoring look-ups of names in a
// directory, served from one listing of it.
//
// A name that does not exist in its exact spelling is looked for among the
// directory's entries ignoring case. A large folder asked for several such
// names (a working file, each move's target) would be listed in full each
// time; the listing is kept instead, for the few directories most recently
// asked about, and kept true by this program's own creates, renames and
// removals. Anything else that may change a directory (another program run,
// a change of the current directory, the start of a folder's pass) forgets
// every listing: ForgetListings in files.h.
#pragma once
#include <string>
#include <vector>

#include "support/platform/errors.h"

namespace sys {

// The entry of directory `dir` (a system path, "" for the current one) that
// matches `name` ignoring case; false when there is none or the directory
// cannot be listed. Among several, the first listed.
bool CachedVariant(const std::string& dir, const std::string& name, std::string& found);
// The entries of `dir` in directory order, as kept: for each a type byte
// (a DT_ value of <dirent.h>; DT_UNKNOWN when the directory did not tell, or
// for an entry this program made), the name and a NUL; a removed entry's
// name is empty. Listed now unless a listing is held.
ApiRet ListedEntries(const std::string& dir, std::string& entries);
// Whether a listing of `dir` is held: it was there, in that spelling, when
// it was read, and nothing this program did since removed it.
bool ListingHeld(const std::string& dir);
// When a listing of the directory of `path` (a system path) is held: true,
// and `spelled` is the entry a look-up of its last name finds (the spelling
// given, else the first other), or empty when none matches. False, and
// nothing looked up, when no listing is held.
bool HeldSpelling(const std::string& path, std::string& spelled);
// ::open(path, flags), but relative to the directory of `path` when that
// directory was the last listed, or the last open before it named a file
// in it too: the directory is then held open, and a folder's files are
// opened without the walk of the whole path each time. Forgotten with the
// listings, and when the directory is removed or renamed.
int OpenInHeldDir(const std::string& path, int flags);
// This program made, or removed, the entry `path` (a system path).
void NoteCreated(const std::string& path);
void NoteRemoved(const std::string& path);

}  // namespace sys
