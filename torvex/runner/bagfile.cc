#include "torvex/runner/bagfile.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/charstuff.h"
#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/base/strstore.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/runner/bagrec.h"
#include "torvex/store/indexswap.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';

// Level-2 line "<what><code> on <name>", then the fatal message.
[[noreturn]] void FileFault(const char* what, sys::ApiRet code, const std::string& name, const char* fatal) {
  LogLine(kFailure, what, SysError{code}, " on ", name);
  Errout(fatal);
}

struct {
  std::string path;
  const char* text = nullptr;
  std::uint32_t size = 0;
} inView;

}  // namespace

IndexInView::IndexInView(const std::string& path, const char* text, std::uint32_t size) {
  inView.path = path;
  inView.text = text;
  inView.size = size;
}

IndexInView::~IndexInView() {
  inView.path.clear();
  inView.text = nullptr;
  inView.size = 0;
}

namespace {

// Bytes of `w` equal to the byte repeated in `pattern`, marked by their top
// bit and by nothing else (no borrow carries between bytes).
inline std::uint64_t BytesEqual(std::uint64_t w, std::uint64_t pattern) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = w ^ pattern;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

// Eight bytes at a time, the separators and CRs in order: the walk is most
// of what selecting a line costs.
void LineFields::Walk() const {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kSeps = kOnes * static_cast<unsigned char>(kFieldSep);
  constexpr std::uint64_t kCRs = kOnes * static_cast<unsigned char>(kCR);
  const char* p = line_;
  const char* const lf = end_;
  count_ = 0;
  // One byte seen: true when the walk is over.
  const auto see = [&](const char* at) {
    if (*at == kCR) {
      end_ = at;
      return true;
    }
    start_[++count_] = at + 1;
    return count_ == kKept;
  };
  bool done = false;
  for (; !done && lf - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    for (std::uint64_t hits = BytesEqual(w, kSeps) | BytesEqual(w, kCRs); hits != 0 && !done; hits &= hits - 1)
      done = see(p + std::countr_zero(hits) / 8);
  }
  for (; !done && p < lf; ++p)
    if (*p == kFieldSep || *p == kCR) done = see(p);
  walked_ = true;
}

bool LineFields::Find(std::uint32_t n, const char*& pos) const {
  pos = line_;
  // No line end known: the plain walk.
  if (end_ == nullptr || n == 0) return FindFld(n, pos);
  if (!walked_) Walk();
  if (n <= count_) {
    pos = start_[n];
    return true;
  }
  if (count_ < kKept) {
    pos = end_;
    return false;
  }
  // Beyond the fields kept: on from the last of them.
  pos = start_[kKept];
  return FindFld(n - kKept, pos);
}

const char* LineFields::Skip(std::uint32_t n) const {
  const char* pos;
  if (Find(n, pos)) return pos;
  pos = line_;
  SkipFld(n, pos);  // says which line, and ends the run
  return pos;
}

bool FindFld(std::uint32_t n, const char*& pos) {
  while (n > 0 && *pos != kLF && *pos != kCR) {
    if (*pos == kFieldSep) --n;
    if (n > 0) ++pos;
  }
  if (n > 0) return false;
  ++pos;
  return true;
}

void SkipFld(std::uint32_t n, const char*& pos) {
  const char* line = pos;
  if (FindFld(n, pos)) return;
  if (inView.text == nullptr || line < inView.text || line >= inView.text + inView.size) Errout("Corrupt folder.bag.");
  // Counted only on the way out: the run never pays for it.
  const std::uint32_t number =
      1 + static_cast<std::uint32_t>(std::count(inView.text, line, kLF));
  Errout("Corrupt folder.bag.", " " + inView.path + " line " + std::to_string(number) + ": too few fields");
}

void CopyLine(std::uint32_t& outLen, std::uint32_t& remaining, char*& out, const char*& in) {
  const void* lf = std::memchr(in, kLF, remaining);
  std::uint32_t n = lf == nullptr ? remaining : static_cast<std::uint32_t>(static_cast<const char*>(lf) - in) + 1;
  if (out != nullptr) {
    std::memcpy(out, in, n);
    out += n;
    outLen += n;
  }
  in += n;
  remaining -= n;
}

std::string_view MsgFileOf(const char* line) {
  const char* p = line;
  SkipFld(kFldMsgFile, p);
  return MsgFileOfField(p, line + LineLength(line));
}

std::string_view MsgFileIn(const char* line) {
  const char* p = line;
  return FindFld(kFldMsgFile, p) ? MsgFileOfField(p, line + LineLength(line)) : std::string_view();
}

bool MessageUsable(std::uint32_t state, const std::string& path, const char* unavailable) {
  if (state == DirList::kFree) return true;
  if (state == DirList::kAccessDenied && sys::IsLink(path))
    LogLine(kWarn, "Symbolic link not followed, line kept: ", path);
  else if (state == DirList::kAccessDenied && !sys::IsFile(path))
    LogLine(kWarn, "Not a message file, line kept: ", path);
  else
    LogLine(kWarn, unavailable, path);
  return false;
}

std::string UpperName(std::string_view name) {
  std::string u(name);
  Upper(u.data(), u.size());
  return u;
}

std::uint32_t LineLength(const char* line) {
  // The line lies in a buffer that ends with a line feed.
  const char* p = line;
  while (*p != kLF) ++p;
  return static_cast<std::uint32_t>(p - line) + 1;
}

void QueueLine(BagPurpose purpose, Folder* into, const char* line) {
  std::size_t length = LineLength(line);
  const char* copy = Str_Store(line, length);
  QEnt* e;
  BagRec* rec = NewQEnt<BagRec>(e, into->Incoming);
  rec->Text = copy;
  const std::string_view name = MsgFileOf(copy);
  if (name.empty()) Errout("Corrupt folder.bag.");
  rec->NameAt = static_cast<std::uint32_t>(name.data() - copy);
  rec->NameLen = static_cast<std::uint16_t>(name.size());
  rec->Purpose = purpose;
  rec->Len = static_cast<std::uint32_t>(length);
  Mqadd(into->Incoming, e);
}

void NewBag(std::uint32_t length, const char* content, const char* dir) {
  if (length >= 1 && length <= 9) {
    LogLine(kFailure, "Error in FOLDER.BAG contents: ", length, " bytes for ", dir, "\\FOLDER.BAG");
    Errout("Fatal Error copying folder.bag");
  }
  std::string base(dir);
  std::string temp = base + "\\TMPRVEX0.BAG";
  char& digit = temp[temp.size() - 5];
  sys::File file;
  // Anything at the name is passed over, a link or a FIFO as well.
  for (;;) {
    if (sys::WhatIsAt(temp) == sys::Placed::kNothing) break;
    LogLine(kWarn, "Duplicate temp folder.bag ", temp);
    if (digit == '9') {
      LogLine(kWarn, "TMPRVEX0.BAG to TMPRVEX9.BAG in ", dir, " are left from earlier runs: remove them.");
      Errout("Unable to update folder.bag");
    }
    ++digit;
  }
  // A temporary index cut short by a kill is the journal's to remove.
  JournalAdd(JournalKind::kTemp, {temp});
  JournalSync();
  if (sys::ApiRet rc =
          file.Open(temp, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
      rc != sys::NO_ERROR)
    Errout("Fatal open error on temp folder.bag", FileDetail(temp, rc));
  std::size_t done = 0;
  sys::ApiRet rc = sys::Write(file.get(), content, length, done);
  if (rc == sys::NO_ERROR && done != length) rc = sys::ERROR_ACCESS_DENIED;
  // The new index is on disk before the old one is touched.
  if (rc == sys::NO_ERROR) rc = sys::Flush(file.get());
  sys::ApiRet closed = file.Close();
  // A temporary file that will never replace the index is not left behind.
  if (rc != sys::NO_ERROR || closed != sys::NO_ERROR) sys::Delete(temp);
  if (rc != sys::NO_ERROR) FileFault("DosWrite error: ", rc, temp, "Fatal error writing temp new folder.bag");
  if (closed != sys::NO_ERROR) FileFault("Close error: ", closed, temp, "Unable to close new folder.bag.");
  // Announced before the old index is touched: a run that stops from here on
  // is finished by the next one. Any failure of the swap ends the run.
  JournalSwap(base, temp);
  const SwapOutcome swap = SwapIndex(base, temp);
  switch (swap.failed) {
    case SwapStep::kDone: return;
    case SwapStep::kMoveOld:
      if (swap.leftover)
        LogLine(kWarn, "DELETE.BAG in ", dir, " is left from an earlier run: compare it with FOLDER.BAG, then remove it.");
      FileFault("DosMove error: ", swap.rc, InFolder(base, kIndexFile), "Rename failure on folder.bag.");
    case SwapStep::kPlaceNew: FileFault("DosMove error: ", swap.rc, temp, "Rename failure on folder.bag.");
    case SwapStep::kRemoveOld:
      FileFault("DosDelete error: ", swap.rc, MovedAsideFor(temp), "Delete failure on delete.bag.");
  }
}

// The queued lines join the index through a whole new index, so that a
// failure or a kill leaves either the old index or the new one, never a
// line in part.
void AppendPend(Folder* folder) {
  std::string path = InFolder(folder->Dir, kIndexFile);
  std::string content;
  sys::ApiRet rc = sys::ReadWholeFile(path, content);
  if (rc == sys::ERROR_FILE_NOT_FOUND && !sys::IsFile(std::string(folder->Dir) + "\\DELETE.BAG"))
    rc = sys::NO_ERROR;  // made by the rewrite
  if (rc != sys::NO_ERROR) {
    LogLine(kFailure, "Unable to open ", path, " res: ", SysError{rc});
    Errout("Fatal file error.");
  }
  // A last line without its line end is kept whole, as the runner reads it.
  if (!content.empty() && content.back() != kLF) content += "\r\n";
  for (QEnt* e = QFirst(folder->Incoming); e != nullptr; e = QNext(e)) {
    const BagRec* rec = QData<BagRec>(e);
    content.append(rec->Text, rec->Len);
    // An archive entry back in its folder's index was not archived.
    if (rec->Purpose == BagPurpose::kArchive) ++Totals.refused;
  }
  NewBag(static_cast<std::uint32_t>(content.size()), content.data(), folder->Dir);
  // Entries leave the queue only once their lines are in the index. They are
  // not freed: records live to the end of the run, and freeing the oldest
  // first would walk the allocator's list each time.
  while (folder->Incoming.count > 0)
    if (Mqpop(folder->Incoming) == nullptr) Errout("Bag rec chaining error.");
}
