#include "torvex/store/journal.h"

#include <cstring>
#include <set>

#include "support/platform/files.h"
#include "support/platform/process.h"
#include "torvex/base/log.h"
#include "torvex/store/indexswap.h"
#include "torvex/store/storenames.h"

namespace {

sys::File journal;
std::string pending;     // records added since the last sync
std::uint64_t written = 0;  // bytes of the journal on disk
constexpr std::size_t kPendingMax = 1 << 20;
bool unsynced = false;  // written since the last flush
bool keep = false;      // the next run has a repair to make
// On the exit list: nothing there depends on the journal.
constexpr unsigned kExitOrder = 100;
std::uint64_t wholeBytes = 0;  // of the journal read last, up to its last whole record
// What a repair would look at for the records added: the working files of
// index swaps and archives (left over only by a change that did not end),
// each swapped folder's index (which must be there), and the T files.
std::set<std::string> leftovers, indexes, temps;
// Folders whose restored messages may be in the folder and still in the
// archive: from their R records to the archive's V.
std::set<std::string> restoring;

void Remember(JournalKind kind, std::initializer_list<std::string_view> fields) {
  const std::string_view* f = fields.begin();
  if (fields.size() == 0) return;
  switch (kind) {
    case JournalKind::kTemp: temps.emplace(f[0]); break;
    case JournalKind::kRestore: restoring.emplace(f[0]); break;
    case JournalKind::kZipped: restoring.erase(std::string(f[0])); break;
    case JournalKind::kSwap:
      indexes.insert(InFolder(f[0], kIndexFile));
      if (fields.size() > 1) {
        leftovers.emplace(f[1]);
        leftovers.insert(MovedAsideFor(std::string(f[1])));
      }
      break;
    case JournalKind::kReindex:
      indexes.insert(InFolder(f[0], kIndexFile));
      leftovers.insert(InFolder(f[0], kReindexNew));
      leftovers.insert(InFolder(f[0], kReindexOld));
      break;
    case JournalKind::kZip:
      leftovers.insert(InFolder(f[0], kArchiveBackup));
      leftovers.insert(InFolder(f[0], kArchiveIndex));
      break;
    default: break;
  }
}

void Field(std::string& out, std::string_view f) {
  out += ' ';
  out += std::to_string(f.size());
  out += ':';
  out += f;
}

[[noreturn]] void Fail(const char* what, sys::ApiRet rc) {
  LogLine(kFailure, what, kJournalName, " error: ", SysError{rc});
  Errout("Unable to write the run journal; nothing more was changed.");
}

// A run stopped by a fatal error leaves the journal for the next run; the
// file is closed and what was not written dropped.
void JournalExit() {
  journal.Close();
  pending.clear();
  unsynced = false;
  keep = false;
  leftovers.clear();
  indexes.clear();
  temps.clear();
  restoring.clear();
}

}  // namespace

void JournalBegin() {
  // The user's alone (0600): it holds index lines.
  sys::ApiRet rc = journal.OpenPrivate(kJournalName);
  if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(kJournalName);
  if (rc != sys::NO_ERROR) Fail("Create ", rc);
  sys::AddExitProc(JournalExit, kExitOrder);
  pending.clear();
  written = 0;
  unsynced = false;
  keep = false;
  leftovers.clear();
  indexes.clear();
  temps.clear();
  restoring.clear();
}

bool JournalActive() { return journal.IsOpen(); }

namespace {

// Writes what is pending, not yet flushed.
void WritePending() {
  std::size_t done = 0;
  sys::ApiRet rc = sys::Write(journal.get(), pending.data(), pending.size(), done);
  if (rc == sys::NO_ERROR && done != pending.size()) rc = sys::ERROR_ACCESS_DENIED;
  if (rc != sys::NO_ERROR) {
    // A record cut short would be ignored anyway; the file keeps only whole
    // ones where it can.
    if (sys::SetSize(journal.get(), written) == sys::NO_ERROR) sys::SeekStart(journal.get(), written);
    Fail("Write ", rc);
  }
  written += pending.size();
  pending.clear();
  unsynced = true;
}

}  // namespace

void JournalAdd(JournalKind kind, std::initializer_list<std::string_view> fields) {
  if (!journal.IsOpen()) return;
  Remember(kind, fields);
  pending += static_cast<char>(kind);
  for (std::string_view f : fields) Field(pending, f);
  pending += '\n';
  // A large folder's records go out in pieces; only the sync makes them count.
  if (pending.size() >= kPendingMax) WritePending();
}

void JournalSync() {
  if (!journal.IsOpen()) return;
  if (!pending.empty()) WritePending();
  if (!unsynced) return;
  sys::ApiRet rc = sys::Flush(journal.get());
  if (rc != sys::NO_ERROR) Fail("Flush ", rc);
  unsynced = false;
}

void JournalKeep() { keep = true; }

void JournalEnd() {
  if (!journal.IsOpen()) return;
  if (keep) {
    JournalSync();
    journal.Close();
    return;
  }
  pending.clear();
  journal.Close();
  JournalRemove();
}

void RemoveWorkingFile(const std::string& path) {
  if (path == kZipWorkDir)
    sys::RemovePrivateDir(path);
  else
    sys::DeletePrivate(path);
}

void JournalEndStopped() {
  if (!journal.IsOpen()) return;
  bool whole = !keep && restoring.empty();
  for (const std::string& path : leftovers) whole = whole && sys::WhatIsAt(path) == sys::Placed::kNothing;
  for (const std::string& path : indexes) whole = whole && sys::IsFile(path);
  // The run's own working files go as a repair would take them.
  if (whole)
    for (const std::string& path : temps) RemoveWorkingFile(path);
  else
    JournalKeep();
  JournalEnd();
}

bool JournalRead(std::vector<JournalRecord>& records) {
  records.clear();
  // Only the program's own journal is read, and later cut back: never a
  // link's target, a FIFO, or another user's file.
  switch (sys::WhatIsAt(kJournalName)) {
    case sys::Placed::kNothing: return false;
    case sys::Placed::kOwnFile: break;
    case sys::Placed::kOther:
      LogLine(kFailure, kJournalName, " in the base directory is no regular file of this user; nothing was changed.");
      LogLine(kFailure, "Remove it once you know where it came from: ", kJournalName);
      Errout("Unable to read the run journal");
  }
  std::string text;
  sys::ApiRet rc = sys::ReadWholeFile(kJournalName, text);
  if (rc == sys::ERROR_FILE_NOT_FOUND) return false;
  if (rc != sys::NO_ERROR) Errout("Unable to read the run journal", FileDetail(kJournalName, rc));
  std::size_t pos = 0;
  while (pos < text.size()) {
    JournalRecord r{static_cast<JournalKind>(text[pos]), {}};
    std::size_t p = pos + 1;
    bool whole = false;
    while (p < text.size()) {
      if (text[p] == '\n') {
        whole = true;
        break;
      }
      if (text[p] != ' ') break;
      std::size_t len = 0, q = p + 1;
      while (q < text.size() && text[q] >= '0' && text[q] <= '9' && len < (1u << 30))
        len = len * 10 + static_cast<std::size_t>(text[q++] - '0');
      if (q >= text.size() || text[q] != ':' || text.size() - q - 1 < len) break;
      r.fields.emplace_back(text, q + 1, len);
      p = q + 1 + len;
    }
    if (!whole) break;  // cut short: it and anything after it never took effect
    records.push_back(std::move(r));
    pos = p + 1;
  }
  wholeBytes = pos;
  return true;
}

void JournalResume() {
  sys::ApiRet rc =
      journal.Open(kJournalName, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenPlain);
  // A record cut short at the end would hide the ones added after it.
  if (rc == sys::NO_ERROR) rc = sys::SetSize(journal.get(), wholeBytes);
  if (rc == sys::NO_ERROR) rc = sys::SeekEnd(journal.get());
  if (rc != sys::NO_ERROR) Fail("Open ", rc);
  pending.clear();
  written = wholeBytes;
  unsynced = false;
}

void JournalRemove() {
  // Every change the journal covers is on disk before it goes: a machine
  // stop must not undo a change that no record explains any more.
  if (sys::ApiRet rc = sys::FlushChangedDirs(); rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to flush the store's directories, error: ", SysError{rc}, "; ", kJournalName,
            " stays for the next run.");
    return;
  }
  // One left behind only makes the next run repair again, which changes
  // nothing on a whole store.
  sys::ApiRet rc = sys::Delete(kJournalName);
  if (rc == sys::NO_ERROR) rc = sys::FlushDirOf(kJournalName);
  if (rc != sys::NO_ERROR) LogLine(kWarn, "Unable to remove ", kJournalName, " error: ", SysError{rc});
}
