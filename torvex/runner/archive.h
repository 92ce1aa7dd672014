// Archiving into each folder's zip archive TORVEX.ZIP, whose member
// TORVEX.BAG keeps the index lines of the archived messages, through
// Info-ZIP's zip and unzip.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "torvex/store/storenames.h"

struct Action;
struct Folder;

// Start-up: the exit procedure that gives standard input back.
void ArchiveInit();
// Finds zip and unzip on the PATH, or ends the program. Called once the log
// header is out, so that its failure follows the header.
void LocateZipTools();

// Before the tree walk: creates the zip list and makes it standard input.
// False when standard input could not be redirected (the walk is skipped).
bool ZipListOpen();
// After the walk: restores standard input and deletes the list.
void ZipListClose();

// Moves the folder's queued messages into its archive and their lines into
// the archive's TORVEX.BAG (Run and Force mode, after the index rewrite).
void ZipFold(Folder* folder);

// The member names of the folder's TORVEX.ZIP; false when unzip cannot list
// them.
bool ArchiveMembers(const std::string& dir, std::vector<std::string>& names);
// The text of the TORVEX.BAG member of the folder's TORVEX.ZIP; false when
// unzip cannot give it.
bool ArchiveIndex(const std::string& dir, std::string& text);
// Puts `text` in place of that member (zip writes the archive anew and
// renames it into place), tests the archive, and flushes it; false on any
// failure.
bool ReplaceArchiveIndex(const std::string& dir, std::string_view text);

// The repair's undo of a night that appended in place and did not pass its
// test: TORVEX.ZBK, when whole (its length and CRC as journalled), is
// written back at `from` and the archive cut to `length` (`restored`).
// False when that failed; true also when TORVEX.ZBK is not whole, as the
// archive was then never touched.
bool RestoreArchiveEnd(const std::string& dir, std::uint64_t from, std::uint64_t length, std::uint32_t crc,
                       bool& restored);

// Verify's reading of a folder's archive, which writes nothing into the
// store: true when unzip -t finds every member whole.
bool ArchiveTestsWhole(const std::string& dir);
// The member names of the archive and the text of its TORVEX.BAG (empty
// when it has none), read from the archive's directory; a deflated
// TORVEX.BAG is taken out by unzip into TMP only (`bagRead` false when TMP
// is not set). False when the archive cannot be read.
bool ArchiveContents(const std::string& dir, std::vector<std::string>& members, std::string& bag, bool& bagRead);

// RESTORE's two steps on a folder's archive. ExtractMembers takes the named
// members out into the folder (never over a file there) and flushes them;
// false, with what it took out removed again, on any failure.
bool ExtractMembers(const std::string& dir, const std::vector<std::string>& names);
// RemoveMembers writes the archive anew without the named members, its
// TORVEX.BAG made `bag` (none when empty; no archive at all when nothing is
// left), tests and flushes it, journalled as a copy (Z 1, then V); false,
// with the archive as it was, on any failure.
bool RemoveMembers(const std::string& dir, const std::vector<std::string>& names, std::string_view bag);

// Runs a program with its arguments (each one argument, no shell) and waits
// for it: its exit code, or the system's error code when it did not start.
std::uint32_t RunPgm(const std::vector<std::string>& args, const std::string& program);
