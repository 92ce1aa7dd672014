// The run journal TORVEX.JNL in the base directory: what a Run or Force is
// about to change, written and flushed before the change, so that the next
// run can repair the store after a kill, a crash or a full disk. The client
// never reads it. It exists only while a run changes the store.
//
// A record is a kind letter, its fields, each written " <length>:<bytes>",
// and a line feed; fields may hold any byte. A record cut short by a crash
// is ignored when read back: nothing it announced had begun.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kJournalName[] = "TORVEX.JNL";

enum class JournalKind : char {
  kDelete = 'D',   // folder, index line: the message is deleted
  kMove = 'M',     // source folder, target folder, index line
  kCopy = 'C',     // source folder, target folder, index line
  kArchive = 'A',  // folder, index line: the message goes to TORVEX.ZIP
  kSwap = 'S',     // folder, new index (TMPRVEXn.BAG or FOLDER.TBG): it
                   // replaces FOLDER.BAG (store/indexswap.h)
  kReindex = 'X',  // folder: FOLDER.TBG replaces FOLDER.BAG through FOLDER.OBG
                   // (written by earlier versions; read, never written)
  kZip = 'Z',      // folder, how: "0" no archive was there, "1" it is copied
                   // into a new one, "2" zip appends in place (then: from,
                   // length and CRC of the end kept in TORVEX.ZBK)
  kZipped = 'V',   // folder: the new archive passed its test
  kTemp = 'T',     // path of a working file of the run
  kRestore = 'R',  // folder, index line: the message comes back from TORVEX.ZIP
};

struct JournalRecord {
  JournalKind kind;
  std::vector<std::string> fields;
};

// Creates an empty journal; called once the store is locked and repaired.
void JournalBegin();
bool JournalActive();
// Adds a record to what the next JournalSync writes (nothing outside a
// journalled run).
void JournalAdd(JournalKind kind, std::initializer_list<std::string_view> fields);
// Writes the records added so far and flushes them to disk; the changes
// they announce may begin only after this returns. Ends the program when
// the journal cannot be written (nothing announced has begun).
void JournalSync();
// Something is left for the next run's repair: JournalEnd keeps the journal.
void JournalKeep();
// The run ended: the journal is removed, the store being whole, unless
// JournalKeep was called.
void JournalEnd();

// A fatal stop whose clean-up ran to its end: the journal goes, as at a
// normal end, when nothing is left for a repair (no working file of a swap
// or an archive, every swapped folder with its index); else it stays. The
// run's working files go as a repair would remove them.
void JournalEndStopped();

// Removes a working file named by a T record, or zip's working directory
// with what is in it; never anything that is not the program's own (a
// link, another user's file).
void RemoveWorkingFile(const std::string& path);

// Reads a journal left by an interrupted run: false when there is none.
// Records after the first one cut short are not returned.
bool JournalRead(std::vector<JournalRecord>& records);
// Opens the journal read last to add records to it (a repair's own).
void JournalResume();
// Removes the journal after a repair.
void JournalRemove();
