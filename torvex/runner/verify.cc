#include "torvex/runner/verify.h"

#include <array>
#include <map>
#include <set>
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

// The index's message names (upper-cased) and what is wrong with its lines.
std::set<std::string> CheckIndex(const std::string& dir) {
  std::set<std::string> names;
  const std::string path = InFolder(dir, kIndexFile);
  std::string text;
  if (sys::ReadWholeFile(path, text) != sys::NO_ERROR) return names;
  std::map<std::string, std::uint32_t> first;
  std::uint32_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) lf = text.size();
    const char* line = text.data() + pos;
    const char* end = text.data() + lf;
    pos = lf + 1;
    ++number;
    const std::string at = path + " line " + std::to_string(number);
    bool ended = false;
    const std::string_view name = MsgFileField(line, end, &ended);
    if (!ended) {
      Report(kUnreadableLine, at, "the line has too few fields", "remove it, or re-index the folder (REINDEX)");
      continue;
    }
    if (const char* why = MsgFileFault(name)) {
      Report(kRefusedName, at, "its file name " + Shown(name) + " is refused (" + why + ")",
             "rename the message file and re-index the folder (REINDEX)");
      continue;
    }
    const std::string upper = UpperName(name);
    if (auto [it, fresh] = first.emplace(upper, number); !fresh) {
      Report(kTwice, at, std::string(name) + " has a line already (line " + std::to_string(it->second) + ")",
             "remove the second line, or re-index the folder (REINDEX)");
      continue;
    }
    names.insert(upper);
  }
  return names;
}

void CheckFolder(const Folder* f) {
  ++tally.folders;
  const std::string dir = f->Dir;
  const std::set<std::string> indexed = CheckIndex(dir);
  // The folder's files, as the client would see them.
  std::map<std::string, std::string> files;  // upper-cased -> as on disk
  if (DirListBlock* list = DirList::Build(InFolder(dir, "*.*"), sys::FILE_READONLY | sys::FILE_HIDDEN | sys::FIND_NAMES_ONLY)) {
    while (const sys::FindBuf3* e = DirList::Next(list)) {
      const std::string_view name(e->achName, e->cchName);
      if (const char* fix = LeftoverFix(name)) {
        Report(kLeftover, InFolder(dir, name), "a run's working file", fix);
        continue;
      }
      if (IsStoreName(name) || HoldsPathSeparator(name) || name.starts_with('.')) continue;
      files.emplace(UpperName(name), std::string(name));
    }
    DirList::Delete(list);
  }
  tally.messages += static_cast<std::uint32_t>(files.size());
  for (const auto& [upper, name] : files)
    if (indexed.count(upper) == 0)
      Report(kUnindexed, InFolder(dir, name), "a message file without an index line: the client does not show it",
             "re-index the folder (REINDEX) to give it one");
  for (const std::string& upper : indexed)
    if (files.count(upper) == 0)
      Report(kNoFile, InFolder(dir, kIndexFile), "a line names " + upper + ", which is not in the folder",
             "remove the line, or re-index the folder (REINDEX)");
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
  std::set<std::string> archived, lines;
  for (const std::string& m : members)
    if (m != kArchiveIndex) archived.insert(UpperName(m));
  tally.archived += static_cast<std::uint32_t>(archived.size());
  if (!bagRead) {
    LogLine(kWarn, "Verify: ", zip, ": its TORVEX.BAG is deflated and TMP is not set; its lines were not checked.");
    return;
  }
  for (std::size_t pos = 0; pos < bag.size();) {
    std::size_t lf = bag.find('\n', pos);
    if (lf == std::string::npos) lf = bag.size();
    const std::string_view name = MsgFileOfLine(bag.data() + pos, bag.data() + lf);
    if (!name.empty()) lines.insert(UpperName(name));
    pos = lf + 1;
  }
  for (const std::string& m : archived) {
    if (lines.count(m) == 0)
      Report(kNoLine, zip, "the member " + m + " has no line in the archive's TORVEX.BAG",
             "extract it and put it back into the folder, then re-index the folder (REINDEX)");
    if (files.count(m) > 0)
      Report(kBoth, InFolder(dir, files.at(m)), "the message is in the folder and in its archive",
             "compare the two; keep one");
  }
  for (const std::string& l : lines)
    if (archived.count(l) == 0)
      Report(kNoMember, zip, "the archive's TORVEX.BAG has a line for " + l + ", which the archive does not hold",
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
