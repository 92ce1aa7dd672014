// Folder re-index: every file of a folder directory through IxMsg into the
// working index FOLDER.TBG, thread numbers written into its subject prefixes,
// and the working index swapped in for FOLDER.BAG through FOLDER.OBG.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/dirlist.h"
#include "support/platform/files.h"
#include "support/queue.h"
#include "support/storage.h"
#include "support/text.h"
#include "torvex/base/globals.h"
#include "torvex/base/log.h"
#include "torvex/base/totals.h"
#include "torvex/indexer/indexer.h"
#include "torvex/indexer/marks.h"
#include "torvex/config/index_option.h"
#include "torvex/store/bagline.h"
#include "torvex/store/indexswap.h"
#include "torvex/store/journal.h"
#include "torvex/store/storenames.h"

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Index lines are gathered and written in large pieces; a line is at most
// 511 characters and its line end. Below 64 KiB: the storage manager keeps
// a freed chunk of that size committed, so a folder costs no page calls.
constexpr std::size_t kOutSize = 32768;
// The thread pass reads the working index in pieces of this size.
constexpr std::size_t kInSize = 65536;
// The part of a working index line that the thread pass looks at.
constexpr std::size_t kLineView = 259;

// A working index being written: its file and the bytes not yet written.
struct TbgOut {
  std::string path;
  sys::File file;
  char* buf = nullptr;
  std::size_t used = 0;
};

void Flush(TbgOut& out) {
  std::size_t done = 0;
  if (out.used > 0) {
    sys::ApiRet rc = sys::Write(out.file.get(), out.buf, out.used, done);
    if (rc == sys::NO_ERROR && done != out.used) rc = sys::ERROR_ACCESS_DENIED;
    if (rc != sys::NO_ERROR) Errout("Re-index bagline write error", FileDetail(out.path, rc));
  }
  out.used = 0;
}

void Put(TbgOut& out, std::string_view text) {
  if (out.used + text.size() > kOutSize) Flush(out);
  std::memcpy(out.buf + out.used, text.data(), text.size());
  out.used += text.size();
}

void LogFileLine(const char* what, sys::ApiRet rc, const std::string& path) {
  LogLine(kWarn, what, ": ", SysError{rc}, " on ", path);
}

// The digits of a thread prefix back into the 32-bit reference: the first
// pair is the least significant byte. False for a character that is not an
// upper-case hexadecimal digit, which no prefix written by IxSubj holds.
bool DecodeRef(const char* digits, std::uint32_t& ref) {
  ref = 0;
  for (int i = 0; i < 8; ++i) {
    char c = digits[i];
    std::uint32_t v;
    if (c >= '0' && c <= '9')
      v = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'A' && c <= 'F')
      v = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return false;
    int byte = i / 2;
    int shift = byte * 8 + (i % 2 == 0 ? 4 : 0);
    ref |= v << shift;
  }
  return true;
}

void InvalidLine(std::string_view text) {
  LogLine(kWarn, "Invalid folder.tbg line: ", text);
}

// One line of the working index, `len` bytes at file offset `at` (its line
// feed not included). Writes the thread number over the 8 digits of the
// subject prefix.
void NumberLine(sys::Handle h, const char* line, std::size_t len, std::uint64_t at) {
  std::size_t textLen = 0;
  while (textLen < len && line[textLen] != kCR && line[textLen] != kLF) ++textLen;
  std::string_view text(line, textLen);
  std::size_t view = textLen < kLineView ? textLen : kLineView;
  std::size_t seps = 0, pos = 0;
  while (pos < view && seps < kFldSubject)
    if (line[pos++] == kFieldSep) ++seps;
  if (seps < kFldSubject) return InvalidLine(text);
  if (pos >= view) return;  // nothing follows the fourth separator
  if (line[pos] != '[' || pos + 9 > textLen) return InvalidLine(text);
  std::uint32_t ref;
  std::uint32_t seq = 0;
  bool valid = DecodeRef(line + pos + 1, ref);
  if (valid && ref != 0) {
    const IdRec* rec = IdDeref(ref);
    if (rec == nullptr)
      valid = false;
    else
      seq = IdSeq(rec);
  }
  if (!valid) {
    LogLine(kWarn, "tbg address content error: ", text);
    Errout("Invalid MsgId address from .tbg file");
  }
  if (seq > 99999999) Errout("unable to convert seqnum");
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + seq % 10);
    seq /= 10;
  }
  std::size_t done = 0;
  if (sys::SeekStart(h, at + pos + 1) != sys::NO_ERROR || sys::Write(h, digits, 8, done) != sys::NO_ERROR ||
      done != 8)
    Errout("Re-index bagline write error");
}

// Only a new index that takes the old one's place counts in the run's
// totals: its messages were indexed, the others left out of it.
void Counted(std::uint32_t indexed, std::uint32_t notIndexed) {
  Totals.indexed += indexed;
  Totals.refused += notIndexed;
}

}  // namespace

const char* TermReason(std::uint32_t termcode) {
  switch (termcode) {
    case kOpenFailed: return "cannot open";
    case kReadFailed: return "cannot read";
    case kNoSender: return "no sender: neither From nor Received";
    case kNoHeaderEnd: return "no end of the header block";
    case kNoDate: return "no readable date";
    default: return "not a message";
  }
}

void IxThread(IxFold* fold, const std::string& path) {
  ThrNumber(fold);
  sys::File tbg;
  if (sys::ApiRet rc =
          tbg.Open(path, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting);
      rc != sys::NO_ERROR)
    Errout("Permanent folder.tbg error - reopen", FileDetail(path, rc));
  const sys::Handle h = tbg.get();
  void* block;
  ALLOCATE(block, kInSize);
  char* buf = static_cast<char*>(block);
  std::uint64_t base = 0;  // file offset of buf[0]
  bool skipping = false;   // inside a line longer than the buffer
  for (;;) {
    std::size_t have = 0;
    sys::ApiRet rc = sys::SeekStart(h, base);
    if (rc == sys::NO_ERROR) rc = sys::Read(h, buf, kInSize, have);
    if (rc != sys::NO_ERROR) Errout("Permanent folder.tbg error - reopen", FileDetail(path, rc));
    if (have == 0) break;
    bool atEnd = have < kInSize;
    std::size_t start = 0;
    if (skipping) {
      const void* lf = std::memchr(buf, kLF, have);
      if (lf == nullptr) {
        base += have;
        if (atEnd) break;
        continue;
      }
      start = static_cast<std::size_t>(static_cast<const char*>(lf) - buf) + 1;
      skipping = false;
    }
    while (start < have) {
      const char* line = buf + start;
      const void* lf = std::memchr(line, kLF, have - start);
      std::size_t len = lf == nullptr ? have - start : static_cast<std::size_t>(static_cast<const char*>(lf) - line);
      if (lf == nullptr && !atEnd) {
        if (start > 0) break;  // read again from this line's start
        skipping = true;       // the line fills the buffer: its start is enough
      }
      // Writes go straight to the file; the buffer is not read again.
      NumberLine(h, line, len, base + start);
      start += len + 1;
    }
    if (atEnd) break;
    base += start < have ? start : have;
  }
  DEALLOCATE(buf, kInSize);
  // Complete on disk before it replaces FOLDER.BAG.
  sys::ApiRet rc = sys::Flush(h);
  if (rc == sys::NO_ERROR) rc = tbg.Close();
  if (rc != sys::NO_ERROR) Errout("Re-index bagline write error", FileDetail(path, rc));
  ThrRelease(fold);
}

void IxDir(std::uint8_t opt, std::string_view folderDir, const std::string* preview) {
  // Whole texts: a directory near the length limit must never lose the end
  // of a working file's name.
  std::string dir(folderDir);
  dir += '\\';
  if (dir.size() >= sizeof(IxFold::Path)) Errout("Folder path too long for re-index: ", folderDir);
  // A preview writes nothing into the store: its working index is a private
  // file outside it, which the caller reads and removes.
  const std::string tbg = preview != nullptr ? *preview : dir + kReindexNew;
  // The folder as it is now. A Run alone may take it from the listing
  // discovery made: with the client stopped, only this run changes the
  // store, and the listing follows its changes.
  if (RunMode != kRun) sys::ForgetListings();
  // A working index left behind by a run that ended early, looked for in
  // the folder's listing, which the file search below reads anyway.
  bool hasBag = false;
  if (preview == nullptr) {
    std::vector<std::vector<std::string>> left;
    const bool listed = sys::CaseVariants(dir, {kReindexNew, kIndexFile}, left) == sys::NO_ERROR;
    if (!listed || !left[0].empty())
      if (sys::Delete(tbg) > sys::ERROR_FILE_NOT_FOUND) Errout("Unable to remove ", tbg);
    hasBag = listed && !left[1].empty();
  }

  // Names only: IxMsg learns each file's size when it opens it.
  DirListBlock* list = DirList::Build(dir + "*.*", sys::FILE_READONLY | sys::FIND_NAMES_ONLY);
  if (list == nullptr) {
    LogLine(kWarn, "Unable to list ", dir);
    Errout("Invalid Path given for DirList Build");
  }

  std::uint32_t files = 0, indexed = 0, notIndexed = 0;
  // A folder whose index stays (no option: its identifiers are only
  // registered) needs no working index, and so nothing journalled.
  const bool writes = preview != nullptr || IxReplaces(opt);
  // A new index takes the old one's marks; a folder left with its index
  // has none to keep.
  const OldMarks marks(IxReplaces(opt) ? dir + kIndexFile : std::string());
  std::uint32_t kept = 0;
  IxFold* fold = nullptr;
  TbgOut out;
  // One pair of work records serves every file of the folder: a pair per
  // file cost the storage manager page calls for each message.
  IxWork* work = nullptr;
  IxItem* item = nullptr;
  while (const sys::FindBuf3* entry = DirList::Next(list)) {
    ++files;
    // The store's own files are no messages: never offered to the indexer.
    if (IsStoreName(std::string_view(entry->achName, entry->cchName))) continue;
    // Nor is a name that the store's paths would read as a path.
    if (HoldsPathSeparator(std::string_view(entry->achName, entry->cchName))) {
      LogLine(kWarn, "Name holds a path separator, skipped: ", dir, std::string_view(entry->achName, entry->cchName));
      continue;
    }
    // Nor a name the runner could not act on: the index names no message
    // that could never be deleted, moved or archived.
    if (const char* why = MsgFileFault(std::string_view(entry->achName, entry->cchName))) {
      LogLine(kWarn, "Name unfit for an index line, skipped: ", dir,
              ShownName(std::string_view(entry->achName, entry->cchName)), " (", why, ")");
      continue;
    }
    if (fold == nullptr) {
      sys::ApiRet made = sys::NO_ERROR;
      if (preview != nullptr) {
        made = out.file.OpenPrivate(tbg);
      } else if (writes) {
        // With FOLDER.BAG there, the swap's record covers the working index
        // too: until FOLDER.BAG is renamed, a repair removes FOLDER.TBG,
        // and it is renamed only once FOLDER.TBG is whole on disk. A folder
        // without an index must not have a part of one put in place.
        if (hasBag) {
          JournalSwap(std::string(folderDir), tbg);
        } else {
          JournalAdd(JournalKind::kTemp, {tbg});
          JournalSync();
        }
        made = out.file.Open(tbg, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace);
      }
      if (made != sys::NO_ERROR) Errout("Unable to create temporary bag", FileDetail(tbg, made));
      out.path = tbg;
      if (writes) ALLOCATE(out.buf, kOutSize);
      QEnt* e;
      fold = NewQEnt<IxFold>(e, IxFolds);
      fold->Opt = opt;
      Mqinit(fold->Roots, 0);
      StrAssign(fold->Path, dir);
      Mqadd(IxFolds, e);
      ALLOCATE(work, sizeof(IxWork));
      ALLOCATE(item, sizeof(IxItem));
    }
    // Find records are packed: fields are read by value.
    item->Size = entry->cbFile;
    std::uint8_t nameLen = entry->cchName;
    StrAssign(item->File, std::string_view(entry->achName, nameLen));
    item->BagLine[0] = '\0';
    work->Item = item;
    work->Fold = fold;
    work->HdrLen = 0;
    std::uint32_t rc = IxMsg(work);
    if (rc == kIndexed) {
      if (const char mark = IxReplaces(opt) ? marks.Find(View(item->File)) : 0; mark != 0) {
        item->BagLine[0] = mark;
        ++kept;
      }
      if (writes) {
        Put(out, View(item->BagLine));
        Put(out, "\r\n");
      }
      ++indexed;
    } else {
      ++notIndexed;
      // No file of the folder leaves the client's view in silence.
      LogLine(kWarn, "File ", View(item->File), " not indexed; termcode = ", rc, " (", TermReason(rc), ")");
    }
  }
  DirList::Delete(list);

  if (fold != nullptr) {
    DEALLOCATE(item, sizeof(IxItem));
    DEALLOCATE(work, sizeof(IxWork));
  }
  if (fold != nullptr && !writes) {
    ThrRelease(fold);  // its cells serve the next folder
  } else if (fold != nullptr) {
    Flush(out);
    DEALLOCATE(out.buf, kOutSize);
    // A working index that replaces FOLDER.BAG is complete on disk first.
    if (IxReplaces(opt) && !IxThreaded(opt))
      if (sys::ApiRet rc = sys::Flush(out.file.get()); rc != sys::NO_ERROR)
        Errout("Re-index bagline write error", FileDetail(tbg, rc));
    if (sys::ApiRet rc = out.file.Close(); rc != sys::NO_ERROR && IxReplaces(opt))
      Errout("Re-index bagline write error", FileDetail(tbg, rc));
    if (IxThreaded(opt))
      IxThread(fold, tbg);
    else
      ThrRelease(fold);  // unnumbered: its cells serve the next folder
    if (preview != nullptr) {
      // Kept for the caller, whose Checkout tells what a Run would do.
      Counted(indexed, notIndexed);
    } else {
      // Announced before the old index is touched (with the working index,
      // when the folder had an index); the working index is whole on disk
      // by now. A failed swap is reported and the run goes on.
      if (!hasBag) JournalSwap(std::string(folderDir), tbg);
      const std::string obg = MovedAsideFor(tbg);
      const SwapOutcome swap = SwapIndex(std::string(folderDir), tbg);
      switch (swap.failed) {
        case SwapStep::kDone: break;
        case SwapStep::kMoveOld:
          LogFileLine("Indexing: Folder.Bag rename error", swap.rc, dir + "FOLDER.BAG to " + obg);
          if (swap.leftover)
            LogLine(kWarn, "FOLDER.OBG in ", folderDir, " is left from an earlier run: compare it with FOLDER.BAG, then remove it.");
          break;
        case SwapStep::kPlaceNew:
          LogFileLine("Indexing: unable to rename .tbg to .bag", swap.rc, tbg + " to " + dir + kIndexFile);
          break;
        case SwapStep::kRemoveOld: LogFileLine("Indexing: unable to delete .obg file", swap.rc, obg); break;
      }
      if (swap.failed == SwapStep::kDone || swap.failed == SwapStep::kRemoveOld) Counted(indexed, notIndexed);
    }
  }

  // The folder's count lines go out in one write.
  if (IxReplaces(opt) && indexed > 0)
    LogLine(kWarn, files, "   files in directory.\n", indexed, "   files indexed.\n", kept,
            "   marks kept from the old index.\n", indexed - kept, "   marks set to ",
            BagStatusWord(static_cast<BagStatus>(IxStatusDigit(opt) - '0')), " (new to the index).");
  else
    LogLine(kWarn, files, "   files in directory.\n", indexed, "   files indexed.");
}
