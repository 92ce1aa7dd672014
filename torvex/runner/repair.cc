// Repair rules, each decided from the files as they are:
// - an index swap (FOLDER.BAG through DELETE.BAG, or through FOLDER.OBG) is
//   finished when the new index is whole on disk, else undone;
// - an archive that zip was rewriting is put back from TORVEX.ZBK unless its
//   test had passed; the extracted TORVEX.BAG goes;
// - a message the run deleted, moved, copied or archived gets exactly one
//   line in the index of each folder where its file is, and none in a folder
//   of the record where it is not; an archived message whose archive passed
//   its test and holds it leaves the folder;
// - the run's working files go.
#include "torvex/runner/repair.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/dirlist.h"
#include "support/platform/files.h"
#include "torvex/base/log.h"
#include "torvex/runner/archive.h"
#include "torvex/runner/bagfile.h"
#include "torvex/store/bagline.h"
#include "torvex/store/indexswap.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

[[noreturn]] void Undecided(const std::string& what) {
  LogLine(kFailure, "Repair: ", what);
  LogLine(kFailure, "Nothing more was changed; ", kJournalName,
          " stays in the base directory. Put the file back, or remove the journal once the folder has been checked.");
  Errout("Unable to repair the store after an interrupted run.");
}

// The message file named by an index line (field 10), or empty.
std::string NameOf(std::string_view line) {
  if (line.empty() || line.back() != '\n') return {};
  return std::string(MsgFileOfLine(line.data(), line.data() + line.size()));
}

// Finishes or undoes the last index swap of a folder, `fresh` its new
// index (FinishIndexSwap), and says what it did.
void FinishSwap(const std::string& dir, const std::string& fresh) {
  std::string failed;
  switch (FinishIndexSwap(dir, fresh, failed)) {
    case SwapRepair::kNothingLeft: break;
    case SwapRepair::kLeftoversRemoved: LogLine(kWarn, "Repair: ", dir, ": working index files removed"); break;
    case SwapRepair::kNewPlaced: LogLine(kWarn, "Repair: ", dir, ": new FOLDER.BAG put in place"); break;
    case SwapRepair::kOldBack: LogLine(kWarn, "Repair: ", dir, ": old FOLDER.BAG put back"); break;
    case SwapRepair::kNoIndex: Undecided("no FOLDER.BAG in " + dir + " and no copy of it to put back");
    case SwapRepair::kRenameFailed: Undecided("unable to rename " + failed + " to FOLDER.BAG");
  }
}

// The archive of a night: kept when its test passed, else put back (from
// the copy in TORVEX.ZBK, or by writing back the end it keeps).
void FinishZip(const std::string& dir, const JournalRecord& r, bool tested) {
  const std::string zip = InFolder(dir, kArchiveFile);
  const std::string backup = InFolder(dir, kArchiveBackup);
  const std::string& mode = r.fields[1];
  sys::Delete(InFolder(dir, kArchiveIndex));
  if (tested) {
    sys::Delete(backup);
  } else if (mode == "2") {
    if (sys::WhatIsAt(zip) != sys::Placed::kOwnFile) Undecided("no TORVEX.ZIP in " + dir + " to put its end back");
    bool restored = false;
    if (!RestoreArchiveEnd(dir, std::stoull(r.fields[2]), std::stoull(r.fields[3]),
                           static_cast<std::uint32_t>(std::stoul(r.fields[4])), restored))
      Undecided("unable to put back the end of " + zip);
    if (restored) LogLine(kWarn, "Repair: ", dir, ": TORVEX.ZIP put back as it was");
    sys::Delete(backup);
  } else if (sys::IsFile(backup)) {
    sys::Delete(zip);
    if (sys::Move(backup, zip) != sys::NO_ERROR) Undecided("unable to rename " + backup + " to TORVEX.ZIP");
    LogLine(kWarn, "Repair: ", dir, ": TORVEX.ZIP put back as it was");
  } else if (mode == "0" && sys::IsFile(zip)) {
    sys::Delete(zip);
    LogLine(kWarn, "Repair: ", dir, ": untested TORVEX.ZIP removed");
  }
  sys::FlushDirOf(zip);
}

// An archive that passed its test but whose TORVEX.BAG names one member on
// two lines (an earlier run archived one message twice) keeps the first.
void OneLineAMember(const std::string& dir) {
  const std::string zip = InFolder(dir, kArchiveFile);
  if (sys::WhatIsAt(zip) != sys::Placed::kOwnFile) return;
  // An archive without TORVEX.BAG (a RESTORE took every line) has none twice.
  std::vector<std::string> members;
  std::string text;
  bool bagRead = true;
  if (!ArchiveContents(dir, members, text, bagRead)) Undecided("unable to read " + zip);
  if (std::find(members.begin(), members.end(), kArchiveIndex) == members.end()) return;
  if (!bagRead && !ArchiveIndex(dir, text)) Undecided("unable to read TORVEX.BAG of " + zip);
  std::string kept;
  std::set<std::string> seen;
  unsigned removed = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + pos, end - pos);
    pos = end;
    std::string name = UpperName(NameOf(line));
    if (!name.empty() && !seen.insert(name).second) {
      ++removed;
      continue;
    }
    kept += line;
  }
  if (removed == 0) return;
  JournalAdd(JournalKind::kTemp, {kZipWorkDir});
  JournalSync();
  if (!ReplaceArchiveIndex(dir, kept)) Undecided("unable to rewrite TORVEX.BAG in " + zip);
  LogLine(kWarn, "Repair: ", dir, ": ", removed, " second lines of TORVEX.BAG removed");
}

// Copies are written under a temporary name in the target folder first.
void RemoveCopyTemps(const std::string& dir) {
  DirListBlock* list = DirList::Build(InFolder(dir, ".torvex-copy-*"), sys::FILE_HIDDEN | sys::FILE_READONLY);
  if (list == nullptr) return;
  while (const sys::FindBuf3* e = DirList::Next(list)) {
    std::string name(e->achName, e->cchName);
    if (HoldsPathSeparator(name)) continue;  // a name, never a path
    sys::Delete(InFolder(dir, name));
    LogLine(kWarn, "Repair: ", dir, ": unfinished copy ", name, " removed");
  }
  DirList::Delete(list);
}


// A folder directory as a run writes it: relative to the base directory,
// '\\'-separated names, none empty, "." or "..", nor holding '/', ':' or a
// control byte, and no link on the way.
bool StorePath(std::string_view dir) {
  if (dir.empty() || dir.size() > 259) return false;
  std::string prefix;
  for (std::size_t pos = 0; pos <= dir.size();) {
    std::size_t end = std::min(dir.find('\\', pos), dir.size());
    std::string_view name = dir.substr(pos, end - pos);
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/:") != std::string_view::npos) return false;
    for (char c : name)
      if (static_cast<unsigned char>(c) < 0x20) return false;
    if (!prefix.empty()) prefix += '\\';
    prefix += name;
    if (sys::IsLink(prefix)) return false;
    pos = end + 1;
  }
  return true;
}

// The name after a folder directory `dir`, or empty when `path` is none of
// its files.
std::string_view FileIn(std::string_view path, std::string_view& dir) {
  std::size_t sep = path.rfind('\\');
  if (sep == std::string_view::npos) return {};
  dir = path.substr(0, sep);
  return path.substr(sep + 1);
}

// A working file as a run names it: zip's work directory, the zip list or
// unzip's listing (in TMP, wherever that was, or the base directory), a
// folder's temporary or re-index working index.
bool WorkingFile(std::string_view path) {
  if (path == kZipWorkDir || path == "TORVEZIP.LST" || path == "TORVEZIP.OUT") return true;
  std::string_view dir;
  std::string_view name = FileIn(path, dir);
  if (name == "TORVEZIP.LST" || name == "TORVEZIP.OUT") {
    // TMP as it was: any directory, but no way up out of it.
    for (std::size_t pos = 0; pos <= dir.size();) {
      std::size_t end = std::min(dir.find_first_of("/\\", pos), dir.size());
      if (dir.substr(pos, end - pos) == "..") return false;
      pos = end + 1;
    }
    return true;
  }
  return (IsTempIndexName(name) || name == kReindexNew) && StorePath(dir);
}

// Digits only, at most `most` of them.
bool Decimal(std::string_view s, std::size_t most) {
  return !s.empty() && s.size() <= most && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The journal is outside input like anything in the store: each record must
// be one a run writes, naming only what a run changes.
bool RecordOk(const JournalRecord& r) {
  const std::vector<std::string>& f = r.fields;
  switch (r.kind) {
    case JournalKind::kDelete:
    case JournalKind::kArchive:
    case JournalKind::kRestore: return f.size() == 2 && StorePath(f[0]);
    case JournalKind::kMove:
    case JournalKind::kCopy: return f.size() == 3 && StorePath(f[0]) && StorePath(f[1]);
    case JournalKind::kSwap: {
      std::string_view dir;
      if (f.size() != 2 || !StorePath(f[0])) return false;
      const std::string_view name = FileIn(f[1], dir);
      return (IsTempIndexName(name) || name == kReindexNew) && dir == f[0];
    }
    case JournalKind::kReindex:
    case JournalKind::kZipped: return f.size() == 1 && StorePath(f[0]);
    case JournalKind::kZip:
      if (f.size() == 5 && f[1] == "2")
        return StorePath(f[0]) && Decimal(f[2], 19) && Decimal(f[3], 19) && Decimal(f[4], 10) &&
               std::stoull(f[2]) <= std::stoull(f[3]) && std::stoull(f[4]) <= 0xFFFFFFFFu;
      return f.size() == 2 && StorePath(f[0]) && (f[1] == "0" || f[1] == "1");
    case JournalKind::kTemp: return f.size() == 1 && WorkingFile(f[0]);
  }
  return false;
}

// What the index of one folder must say about the messages of the journal:
// by upper-cased file name, the line to have (one) or none.
struct Wanted {
  std::map<std::string, std::string> lines;  // name -> the line to keep
  std::set<std::string> none;
};

void Want(std::map<std::string, Wanted>& wanted, const std::string& dir, const std::string& name,
          std::string_view line) {
  Wanted& w = wanted[dir];
  w.none.erase(UpperName(name));
  w.lines[UpperName(name)] = std::string(line);
}

void WantNone(std::map<std::string, Wanted>& wanted, const std::string& dir, const std::string& name) {
  Wanted& w = wanted[dir];
  w.lines.erase(UpperName(name));
  w.none.insert(UpperName(name));
}

// Rewrites the folder's index as `w` says, when that changes it.
void FixIndex(const std::string& dir, const Wanted& w) {
  const std::string path = InFolder(dir, kIndexFile);
  std::string text;
  sys::ApiRet rc = sys::ReadWholeFile(path, text);
  if (rc == sys::ERROR_FILE_NOT_FOUND && !sys::IsDirectory(dir)) {
    Undecided("the folder directory " + dir + " is gone");
  } else if (rc == sys::ERROR_FILE_NOT_FOUND) {
    rc = sys::NO_ERROR;
  }
  if (rc != sys::NO_ERROR) Undecided("unable to read " + path);
  if (!text.empty() && text.back() != '\n') text += "\r\n";
  std::string out;
  std::set<std::string> seen;
  unsigned added = 0, removed = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos) + 1;
    std::string_view line(text.data() + pos, end - pos);
    pos = end;
    std::string name = UpperName(NameOf(line));
    if (!name.empty() && (w.none.count(name) > 0 || (w.lines.count(name) > 0 && !seen.insert(name).second))) {
      ++removed;
      continue;
    }
    out += line;
  }
  for (const auto& [name, line] : w.lines)
    if (seen.count(name) == 0) {
      out += line;
      ++added;
    }
  if (added == 0 && removed == 0) return;
  NewBag(static_cast<std::uint32_t>(out.size()), out.data(), dir.c_str());
  LogLine(kWarn, "Repair: ", dir, ": ", added, " index lines added, ", removed, " removed");
}

}  // namespace

void RepairStore() {
  std::vector<JournalRecord> records;
  if (!JournalRead(records)) return;
  LogLine(kWarn, "Repairing the store after an interrupted run (", kJournalName, ")");
  for (const JournalRecord& r : records)
    if (!RecordOk(r)) {
      std::string shown(1, static_cast<char>(r.kind));
      for (const std::string& f : r.fields) shown += " " + f;
      Undecided("a record of the journal names what no run writes: " + shown);
    }
  // The repair's own index swaps are journalled too: a repair that stops is
  // taken up again by the next run.
  JournalResume();

  // The last swap of each folder is the only one that can be unfinished.
  std::map<std::string, const JournalRecord*> swaps;
  std::map<std::string, const JournalRecord*> zips;
  std::set<std::string> tested, copyTargets;
  for (const JournalRecord& r : records) {
    if (r.fields.empty()) continue;
    const std::string& dir = r.fields[0];
    switch (r.kind) {
      case JournalKind::kSwap:
      case JournalKind::kReindex: swaps[dir] = &r; break;
      // A V answers the Z before it: a folder's archive may change twice in
      // one run (a RESTORE, then a night).
      case JournalKind::kZip:
        zips[dir] = &r;
        tested.erase(dir);
        break;
      case JournalKind::kZipped: tested.insert(dir); break;
      case JournalKind::kMove:
      case JournalKind::kCopy:
        if (r.fields.size() > 1) copyTargets.insert(r.fields[1]);
        break;
      default: break;
    }
  }
  for (const auto& [dir, r] : swaps) {
    if (r->kind == JournalKind::kSwap && r->fields.size() > 1)
      FinishSwap(dir, r->fields[1]);
    else if (r->kind == JournalKind::kReindex)  // a re-index's swap, as older runs journalled it
      FinishSwap(dir, InFolder(dir, kReindexNew));
  }
  for (const auto& [dir, r] : zips) FinishZip(dir, *r, tested.count(dir) > 0);
  for (const std::string& dir : tested) OneLineAMember(dir);
  for (const std::string& dir : copyTargets) RemoveCopyTemps(dir);
  // After the swaps: a whole new index may have been one of them.
  for (const JournalRecord& r : records)
    if (r.kind == JournalKind::kTemp && !r.fields.empty()) RemoveWorkingFile(r.fields[0]);

  std::map<std::string, Wanted> wanted;
  std::map<std::string, std::vector<std::string>> members;  // of tested archives
  for (const JournalRecord& r : records) {
    const std::size_t n = r.fields.size();
    switch (r.kind) {
      case JournalKind::kDelete:
      case JournalKind::kArchive: {
        if (n != 2) break;
        const std::string& dir = r.fields[0];
        std::string name = NameOf(r.fields[1]);
        if (name.empty()) break;
        bool here = sys::IsFile(InFolder(dir, name));
        if (here && r.kind == JournalKind::kArchive && tested.count(dir) > 0) {
          // unzip would follow a link, or wait on a FIFO for ever.
          if (members.count(dir) == 0 && (sys::WhatIsAt(InFolder(dir, kArchiveFile)) != sys::Placed::kOwnFile ||
                                          !ArchiveMembers(dir, members[dir])))
            Undecided("unable to list " + InFolder(dir, kArchiveFile));
          const std::vector<std::string>& m = members[dir];
          // zip keeps the name's spelling on disk.
          if (std::any_of(m.begin(), m.end(), [&](const std::string& s) { return UpperName(s) == UpperName(name); })) {
            // Archived and tested: the copy in the folder goes.
            if (sys::Delete(InFolder(dir, name)) != sys::NO_ERROR) Undecided("unable to delete " + InFolder(dir, name));
            LogLine(kWarn, "Repair: ", dir, ": archived message ", name, " removed from the folder");
            here = false;
          }
        }
        if (here)
          Want(wanted, dir, name, r.fields[1]);
        else
          WantNone(wanted, dir, name);
        break;
      }
      case JournalKind::kRestore: {
        // Back in the folder once its archive no longer holds it; else the
        // copy taken out goes, and the archive keeps it with its line.
        if (n != 2) break;
        const std::string& dir = r.fields[0];
        std::string name = NameOf(r.fields[1]);
        if (name.empty()) break;
        if (members.count(dir) == 0 && sys::WhatIsAt(InFolder(dir, kArchiveFile)) == sys::Placed::kOwnFile &&
            !ArchiveMembers(dir, members[dir]))
          Undecided("unable to list " + InFolder(dir, kArchiveFile));
        const std::vector<std::string>& m = members[dir];
        const bool archived = std::any_of(m.begin(), m.end(), [&](const std::string& s) { return s == name; });
        if (archived) {
          if (sys::ApiRet rc = sys::Delete(InFolder(dir, name)); rc != sys::NO_ERROR && rc != sys::ERROR_FILE_NOT_FOUND)
            Undecided("unable to delete " + InFolder(dir, name));
          WantNone(wanted, dir, name);
        } else if (sys::IsFile(InFolder(dir, name))) {
          Want(wanted, dir, name, r.fields[1]);
        } else {
          WantNone(wanted, dir, name);
        }
        break;
      }
      case JournalKind::kMove:
      case JournalKind::kCopy: {
        if (n != 3) break;
        const std::string &src = r.fields[0], &dst = r.fields[1];
        std::string name = NameOf(r.fields[2]);
        if (name.empty()) break;
        bool inSrc = sys::IsFile(InFolder(src, name)), inDst = sys::IsFile(InFolder(dst, name));
        if (inSrc) Want(wanted, src, name, r.fields[2]);
        if (inDst && (r.kind == JournalKind::kCopy || !inSrc)) Want(wanted, dst, name, r.fields[2]);
        if (!inSrc && r.kind == JournalKind::kMove) WantNone(wanted, src, name);
        if (!inDst && r.kind == JournalKind::kMove) WantNone(wanted, dst, name);
        break;
      }
      default: break;
    }
  }
  for (const auto& [dir, w] : wanted) FixIndex(dir, w);
  JournalEnd();
  LogLine(kWarn, "Repair complete; ", kJournalName, " removed.");
}
