/*
 * Checks the store against itself and logs each mismatch with a suggested fix, which is left to
 * the user. For each folder of each account, CheckFolder has CheckIndex read FOLDER.BAG into a
 * table of names, marks the names that the directory listing shows, and reports what is left over
 * on either side. If there is an archive, its members are then compared with its own index lines
 * and with the folder's files. Findings go through Report into a shared tally, from which
 * VerifyStore makes the summary and its return value.
 */
#include "torvex/runner/verify.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/queue.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/config/tree.h"
#include "torvex/runner/archive.h"
#include "torvex/runner/bagfile.h"
#include "torvex/runner/zipdir.h"
#include "torvex/store/bagline.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

// The values index Tally::problems and kProblemWords, so a new kind goes in before kProblems and
// its words at the same place in the table. With too few words the table would end in a null
// pointer, which the summary in VerifyStore would append to a string.
enum Problem : std::size_t {
  kUnindexed,
  kNoFile,
  kTwice,
  kUnreadableLine,
  kRefusedName,
  kTwoSpellings,
  kLeftover,
  kJournal,
  kBadArchive,
  kNoLine,
  kNoMember,
  kBoth,
  kProblems
};
constexpr std::array<const char*, kProblems> kProblemWords = {
    "messages without an index line", "index lines without their file", "lines twice", "unreadable lines",
    "names refused",                  "files in two spellings",         "leftover working files", "journals",
    "unreadable archives",            "archived messages without a line", "archive lines without their message",
    "messages both in a folder and its archive"};

struct Tally {
  std::uint32_t folders = 0, messages = 0, archived = 0;
  std::array<std::uint32_t, kProblems> problems{};
};

Tally tally;

void Report(Problem p, const std::string& where, std::string_view what, std::string_view fix) {
  ++tally.problems[p];
  LogLine(kWarn, "Verify: ", where, ": ", what, "; ", fix);
}

// The leftover's fix, or null when `name` is no working file of a run.
const char* LeftoverFix(std::string_view name) {
  // Asked of every file of every folder: compared as names are, no copy.
  const auto is = [name](std::string_view store) { return SameFileName(name, store); };
  if (is(kSwappedIndex) || is(kReindexOld))
    return "an old index of a swap that did not finish; compare it with FOLDER.BAG, then remove it (or rename it to "
           "FOLDER.BAG when there is none)";
  if (IsTempIndexName(name) || is(kReindexNew)) return "a new index that was never put in place; remove it";
  if (is(kArchiveIndex)) return "archiving cut short; check its lines against the archive's TORVEX.BAG, then remove it";
  if (is(kArchiveBackup))
    return "what an archiving night kept of TORVEX.ZIP; keep the archive that unzip -t finds whole, then remove it";
  constexpr std::string_view kCopy = ".torvex-copy-";
  if (name.size() > kCopy.size() && SameFileName(name.substr(0, kCopy.size()), kCopy))
    return "a copy that did not finish; remove it";
  return nullptr;
}

// The index's names, found by their hash: the lines of a folder, each
// once, and whether the folder has its file.
class IndexNames {
 public:
  // `name` points into the text that CheckIndex filled, so that string must stay unchanged for as
  // long as the table is used. `line` is the first line with the name, counted from 1.
  struct Name {
    std::string_view name;  // in the index's text
    std::uint64_t hash;
    std::uint32_t line;
    bool found;
  };
  // The slots are a power of two and more than twice the lines, so at least half stay free and the
  // probe in Slot comes to an end. 10 lines ask for 21 and get 32; 3 lines ask for 7 and get the
  // least, 16. No more than `lines` names may be added.
  explicit IndexNames(std::size_t lines) : slots_(std::max<std::size_t>(16, std::bit_ceil(2 * lines + 1)), kFree) {
    names_.reserve(lines);
  }
  // The name's earlier entry, or null when it is new (and is added).
  const Name* Add(std::string_view name, std::uint32_t line) {
    const std::uint64_t h = FileNameHash(name);
    std::size_t i = Slot(name, h);
    if (slots_[i] != kFree) return &names_[slots_[i]];
    slots_[i] = static_cast<std::uint32_t>(names_.size());
    names_.push_back(Name{name, h, line, false});
    return nullptr;
  }
  // Marks the name found; false when the index has no line for it.
  bool Find(std::string_view name) {
    const std::size_t i = Slot(name, FileNameHash(name));
    if (slots_[i] == kFree) return false;
    names_[slots_[i]].found = true;
    return true;
  }
  const std::vector<Name>& names() const { return names_; }

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  // Gives the slot that holds the name, or the free one where it would go; Add and Find tell the
  // two apart by kFree. The lowest bit of a name hash is always set, so it is shifted out: kept,
  // it would leave half the starting slots unused. A taken slot leads to the next and the last to
  // 0, as 15 does among 16. SameFileName settles two names that share a hash.
  std::size_t Slot(std::string_view name, std::uint64_t h) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h >> 1) & mask;
    while (slots_[i] != kFree && !(names_[slots_[i]].hash == h && SameFileName(names_[slots_[i]].name, name)))
      i = (i + 1) & mask;
    return i;
  }
  std::vector<Name> names_;
  std::vector<std::uint32_t> slots_;
};

// Reads the index into `text` and its names into `names`, reporting what is
// wrong with its lines.
void CheckIndex(const std::string& dir, std::string& text, std::unique_ptr<IndexNames>& names) {
  const std::string path = InFolder(dir, kIndexFile);
  // An index that cannot be read counts as empty, so each message file of the folder is then
  // reported as unindexed.
  if (sys::ReadWholeFile(path, text) != sys::NO_ERROR) text.clear();
  // One more than the line feeds, for a last line that has none.
  names = std::make_unique<IndexNames>(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::uint32_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    const char* line = text.data() + pos;
    const char* end = text.data() + lf;
    pos = lf + 1;
    ++number;
    bool ended = false;
    const std::string_view name = MsgFileField(line, end, &ended);
    if (!ended) {
      Report(kUnreadableLine, path + " line " + std::to_string(number), "the line has too few fields",
             "remove it, or re-index the folder (REINDEX)");
    } else if (const char* why = MsgFileFault(name)) {
      // A refused name stays out of the table, so it is not reported a second time as a line
      // without its file.
      Report(kRefusedName, path + " line " + std::to_string(number),
             "its file name " + ShownName(name) + " is refused (" + why + ")",
             "rename the message file and re-index the folder (REINDEX)");
    } else if (const IndexNames::Name* first = names->Add(name, number)) {
      Report(kTwice, path + " line " + std::to_string(number),
             UpperName(name) + " has a line already (line " + std::to_string(first->line) + ")",
             "remove the second line, or re-index the folder (REINDEX)");
    }
  }
}

bool Holds(const std::vector<std::string>& sorted, const std::string& upper) {
  return std::binary_search(sorted.begin(), sorted.end(), upper);
}

void CheckFolder(const Folder* f) {
  ++tally.folders;
  const std::string dir = f->Dir;
  std::string text;
  std::unique_ptr<IndexNames> indexed;
  CheckIndex(dir, text, indexed);
  // The folder's files, as the client would see them, each looked for in
  // the index; kept only for a folder with an archive, to be looked for in
  // it too.
  const std::string zip = InFolder(dir, kArchiveFile);
  const bool hasArchive = sys::WhatIsAt(zip) != sys::Placed::kNothing;
  std::vector<std::string> files;
  if (DirListBlock* list = DirList::Build(InFolder(dir, "*.*"), sys::FILE_READONLY | sys::FILE_HIDDEN | sys::FIND_NAMES_ONLY)) {
    while (const sys::FindBuf3* e = DirList::Next(list)) {
      const std::string_view name(e->achName, e->cchName);
      // Asked before names with a leading dot are skipped, since the name of an unfinished copy
      // starts with one.
      if (const char* fix = LeftoverFix(name)) {
        Report(kLeftover, InFolder(dir, name), "a run's working file", fix);
        continue;
      }
      if (name.starts_with('.') || IsStoreName(name) || HoldsPathSeparator(name)) continue;
      ++tally.messages;
      if (!indexed->Find(name))
        Report(kUnindexed, InFolder(dir, name), "a message file without an index line: the client does not show it",
               "re-index the folder (REINDEX) to give it one");
      if (hasArchive) files.emplace_back(name);
    }
    DirList::Delete(list);
  }
  // The marks are final only now that the whole listing has been passed. A name on two lines is in
  // the table once, so its missing file is reported once.
  for (const IndexNames::Name& n : indexed->names())
    if (!n.found)
      Report(kNoFile, InFolder(dir, kIndexFile), "a line names " + UpperName(n.name) + ", which is not in the folder",
             "remove the line, or re-index the folder (REINDEX)");
  std::vector<std::string> clashes;
  if (SpellingClashes(dir, clashes) == sys::NO_ERROR)
    for (const std::string& c : clashes)
      Report(kTwoSpellings, dir, "a store file in two spellings: " + c, "keep the one the client uses, remove the other");

  if (!hasArchive) return;
  std::vector<std::string> members;
  std::string bag;
  bool bagRead = true;
  if (!ArchiveTestsWhole(dir) || !ArchiveContents(dir, members, bag, bagRead)) {
    Report(kBadArchive, zip, "unzip -t does not find the archive whole, or it cannot be read",
           "restore it from a backup; unzip -t names the damaged members");
    return;
  }
  // The folder's files by their upper-cased names.
  std::vector<std::pair<std::string, std::string>> byUpper;
  for (const std::string& name : files) byUpper.emplace_back(UpperName(name), name);
  std::sort(byUpper.begin(), byUpper.end());
  std::vector<std::string> archived, lines;
  // The archive's own index is a member too but no message, so it takes no part in the count or
  // the comparisons.
  for (const std::string& m : members)
    if (m != kArchiveIndex) archived.push_back(UpperName(m));
  std::sort(archived.begin(), archived.end());
  tally.archived += static_cast<std::uint32_t>(archived.size());
  // Logged without Report, so it is no problem in the summary and does not change the return
  // value. The members are already counted, but none is compared with the folder's files.
  if (!bagRead) {
    LogLine(kWarn, "Verify: ", zip, ": its TORVEX.BAG is deflated and TMP is not set; its lines were not checked.");
    return;
  }
  for (std::size_t pos = 0; pos < bag.size();) {
    std::size_t lf = bag.find('\n', pos);
    if (lf == std::string::npos) lf = bag.size();
    const std::string_view name = MsgFileOfLine(bag.data() + pos, bag.data() + lf);
    if (!name.empty()) lines.push_back(UpperName(name));
    pos = lf + 1;
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& m : archived) {
    if (!Holds(lines, m))
      Report(kNoLine, zip, "the member " + m + " has no line in the archive's TORVEX.BAG",
             "extract it and put it back into the folder, then re-index the folder (REINDEX)");
    // The empty second half sorts before any spelling, so the search lands on the first file with
    // this upper-cased name. For a member A.MSG and a file a.msg, the key (A.MSG, empty) comes
    // just before (A.MSG, a.msg).
    auto it = std::lower_bound(byUpper.begin(), byUpper.end(), std::make_pair(m, std::string()));
    if (it != byUpper.end() && it->first == m)
      Report(kBoth, InFolder(dir, it->second), "the message is in the folder and in its archive",
             "compare the two; keep one");
  }
  // Equal names are neighbours after the sort, and only the first of them is looked up: for A, A,
  // B with just B archived, A is reported once.
  for (std::size_t k = 0; k < lines.size(); ++k)
    if ((k == 0 || lines[k] != lines[k - 1]) && !Holds(archived, lines[k]))
      Report(kNoMember, zip, "the archive's TORVEX.BAG has a line for " + lines[k] + ", which the archive does not hold",
             "remove the line from TORVEX.BAG");
}

// A folder comes before its sub-folders, and one marked LeftAlone is checked like the others.
void CheckTree(const QHead& folders) {
  for (QEnt* e = QFirst(folders); e != nullptr; e = QNext(e)) {
    const Folder* f = QData<Folder>(e);
    CheckFolder(f);
    CheckTree(f->Folders);
  }
}

}  // namespace

std::uint32_t VerifyStore() {
  // Never a running run's working files taken for problems.
  if (sys::DirectoryLocked(Basedir)) {
    LogLine(kFailure, "A run of TORVEX is changing the store ", Basedir, "; nothing was checked.");
    Errout("Store in use.");
  }
  // Starts from zero, so that a second call in one process does not carry over the counts of the
  // first.
  tally = Tally{};
  for (const char* name : {kJournalName, kZipWorkDir})
    if (sys::WhatIsAt(name) != sys::Placed::kNothing) {
      if (std::string_view(name) == kJournalName)
        Report(kJournal, name, "an interrupted run left its journal", "the next Run or Force repairs the store");
      else
        Report(kLeftover, name, "zip's work directory of an interrupted run", "the next Run or Force removes it");
    }
  for (QEnt* e = QFirst(Accts); e != nullptr; e = QNext(e)) CheckTree(QData<Account>(e)->Folders);
  std::uint32_t total = 0;
  std::string kinds;
  for (std::size_t p = 0; p < kProblems; ++p) {
    total += tally.problems[p];
    // Only kinds that occurred are listed, the first after a colon: two unindexed files and one
    // journal give "3 problems: 2 messages without an index line, 1 journals."
    if (tally.problems[p] > 0) kinds += (kinds.empty() ? ": " : ", ") + std::to_string(tally.problems[p]) + " " + kProblemWords[p];
  }
  LogLine(kFailure, "Verify: ", tally.folders, " folders, ", tally.messages, " messages, ", tally.archived,
          " archived messages; ", total, total == 1 ? " problem" : " problems", kinds, ".");
  return total == 0 ? 0 : 4;
}
