// A model of what a machine stop keeps of a store, for the crash tests: a
// file system that keeps only flushed data. Installed in torvex_faulty as the
// platform's trace hook, it follows the run's flushes, renames and removals:
//
// - after each flush it writes the store as a stop then would leave it into
//   `out`/state-NNNN: each directory as it was at its last flush, each file
//   as at its last flush (empty when it never was). A rename across two
//   directories counts as one change, on disk with the flush of either (as
//   journalling file systems commit it); a file that existed before the run
//   is on disk as it was.
// - before each removal and after each rename it checks that what the store
//   then relies on is on disk, and writes each fault to `out`/faults, one a
//   line:
//     a renamed file's data;
//     before a message or TORVEX.ZBK goes, the folder's TORVEX.ZIP (data and
//     entry); before TORVEX.ZIP goes, the TORVEX.ZBK that replaces it;
//     before DELETE.BAG or FOLDER.OBG goes, the data of FOLDER.BAG;
//     before anything of the store goes, the data of the journal;
//     before the journal goes, the whole store (every entry and every file).
#pragma once
#include <string>

// `store`: the base directory (the run's current directory); `out`: an
// empty directory beside it, on the same file system (removed files are
// linked there, so that their inodes are not reused).
void InstallDurableModel(const std::string& store, const std::string& out);
