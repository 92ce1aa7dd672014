#include "torvex/runner/verify.h"

#include <algorithm>
#include <array>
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

// A name as the log may show it: a control byte as '?'.
std::string Shown(std::string_view name) {
  std::string s(name);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s;
}

// The leftover's fix, or null when `name` is no working file of a run.
const char* LeftoverFix(std::string_view name) {
  const std::string upper = UpperName(name);
  if (upper == kSwappedIndex || upper == kReindexOld)
    return "an old index of a swap that did not finish; compare it with FOLDER.BAG, then remove it (or rename it to "
           "FOLDER.BAG when there is none)";
  if (IsTempIndexName(upper) || upper == kReindexNew) return "a new index that was never put in place; remove it";
  if (upper == kArchiveIndex) return "archiving cut short; check its lines against the archive's TORVEX.BAG, then remove it";
  if (upper == kArchiveBackup)
    return "what an archiving night kept of TORVEX.ZIP; keep the archive that unzip -t finds whole, then remove it";
  if (upper.rfind(".TORVEX-COPY-", 0) == 0) return "a copy that did not finish; remove it";
  return nullptr;
}

// A name upper-cased, and where it was found (a line number, or 0).
struct Named {
  std::string upper;
  std::uint32_t line;
  bool operator<(const Named& o) const { return upper != o.upper ? upper < o.upper : line < o.line; }
};

// The index's message names (upper-cased, sorted, each once) and what is
// wrong with its lines.
std::vector<std::string> CheckIndex(const std::string& dir) {
  const std::string path = InFolder(dir, kIndexFile);
  std::string text;
  std::vector<Named> found;
  if (sys::ReadWholeFile(path, text) != sys::NO_ERROR) return {};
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
      Report(kRefusedName, path + " line " + std::to_string(number),
             "its file name " + Shown(name) + " is refused (" + why + ")",
             "rename the message file and re-index the folder (REINDEX)");
    } else {
      found.push_back(Named{UpperName(name), number});
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && found[i].upper == found[i - 1].upper) {
      std::size_t first = i - 1;
      while (first > 0 && found[first - 1].upper == found[i].upper) --first;
      Report(kTwice, path + " line " + std::to_string(found[i].line),
             found[i].upper + " has a line already (line " + std::to_string(found[first].line) + ")",
             "remove the second line, or re-index the folder (REINDEX)");
      continue;
    }
    names.push_back(found[i].upper);
  }
  return names;
}

bool Holds(const std::vector<std::string>& sorted, const std::string& upper) {
  return std::binary_search(sorted.begin(), sorted.end(), upper);
}

void CheckFolder(const Folder* f) {
  ++tally.folders;
  const std::string dir = f->Dir;
  const std::vector<std::string> indexed = CheckIndex(dir);
  // The folder's files, as the client would see them: upper-cased, sorted,
  // each with its name on disk.
  std::vector<std::pair<std::string, std::string>> files;
  if (DirListBlock* list = DirList::Build(InFolder(dir, "*.*"), sys::FILE_READONLY | sys::FILE_HIDDEN | sys::FIND_NAMES_ONLY)) {
    while (const sys::FindBuf3* e = DirList::Next(list)) {
      const std::string_view name(e->achName, e->cchName);
      if (const char* fix = LeftoverFix(name)) {
        Report(kLeftover, InFolder(dir, name), "a run's working file", fix);
        continue;
      }
      if (IsStoreName(name) || HoldsPathSeparator(name) || name.starts_with('.')) continue;
      files.emplace_back(UpperName(name), std::string(name));
    }
    DirList::Delete(list);
  }
  std::sort(files.begin(), files.end());
  tally.messages += static_cast<std::uint32_t>(files.size());
  // Both sorted: one walk finds what either lacks.
  for (std::size_t i = 0, j = 0; i < files.size() || j < indexed.size();) {
    if (j == indexed.size() || (i < files.size() && files[i].first < indexed[j])) {
      Report(kUnindexed, InFolder(dir, files[i].second), "a message file without an index line: the client does not show it",
             "re-index the folder (REINDEX) to give it one");
      ++i;
    } else if (i == files.size() || indexed[j] < files[i].first) {
      Report(kNoFile, InFolder(dir, kIndexFile), "a line names " + indexed[j] + ", which is not in the folder",
             "remove the line, or re-index the folder (REINDEX)");
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  std::vector<std::string> clashes;
  if (SpellingClashes(dir, clashes) == sys::NO_ERROR)
    for (const std::string& c : clashes)
      Report(kTwoSpellings, dir, "a store file in two spellings: " + c, "keep the one the client uses, remove the other");

  const std::string zip = InFolder(dir, kArchiveFile);
  if (sys::WhatIsAt(zip) == sys::Placed::kNothing) return;
  std::vector<std::string> members;
  std::string bag;
  bool bagRead = true;
  if (!ArchiveTestsWhole(dir) || !ArchiveContents(dir, members, bag, bagRead)) {
    Report(kBadArchive, zip, "unzip -t does not find the archive whole, or it cannot be read",
           "restore it from a backup; unzip -t names the damaged members");
    return;
  }
  std::vector<std::string> archived, lines;
  for (const std::string& m : members)
    if (m != kArchiveIndex) archived.push_back(UpperName(m));
  std::sort(archived.begin(), archived.end());
  tally.archived += static_cast<std::uint32_t>(archived.size());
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
    auto it = std::lower_bound(files.begin(), files.end(), std::make_pair(m, std::string()));
    if (it != files.end() && it->first == m)
      Report(kBoth, InFolder(dir, it->second), "the message is in the folder and in its archive",
             "compare the two; keep one");
  }
  for (std::size_t k = 0; k < lines.size(); ++k)
    if ((k == 0 || lines[k] != lines[k - 1]) && !Holds(archived, lines[k]))
      Report(kNoMember, zip, "the archive's TORVEX.BAG has a line for " + lines[k] + ", which the archive does not hold",
             "remove the line from TORVEX.BAG");
}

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
    if (tally.problems[p] > 0) kinds += (kinds.empty() ? ": " : ", ") + std::to_string(tally.problems[p]) + " " + kProblemWords[p];
  }
  LogLine(kFailure, "Verify: ", tally.folders, " folders, ", tally.messages, " messages, ", tally.archived,
          " archived messages; ", total, total == 1 ? " problem" : " problems", kinds, ".");
  return total == 0 ? 0 : 4;
}
