#include "torvex/runner/bagfile.h"

#include <cstring>
#include <string>

#include "support/platform/files.h"
#include "support/queue.h"
#include "support/storage.h"
#include "torvex/driver/log.h"
#include "torvex/driver/strstore.h"
#include "torvex/config/selection.h"
#include "torvex/config/tree.h"
#include "torvex/runner/bagrec.h"

namespace {

constexpr char kLF = '\n';
constexpr char kCR = '\r';

// Level-2 line "<what><code> on <name>", then the fatal message.
[[noreturn]] void FileFault(const char* what, sys::ApiRet code, const std::string& name, const char* fatal) {
  LogLine(kWarn, what, code, " on ", name);
  Errout(fatal);
}

}  // namespace

void SkipFld(std::uint32_t n, const char*& pos) {
  while (n > 0 && *pos != kLF && *pos != kCR) {
    if (*pos == kFieldSep) --n;
    if (n > 0) ++pos;
  }
  if (n > 0) Errout("Corrupt folder.bag.");
  ++pos;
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

bool MsgFileOf(const char* line, char (&name)[20]) {
  const char* p = line;
  SkipFld(kFldMsgFile, p);
  std::size_t n = 0;
  while (p[n] != kFieldSep && p[n] != kLF && p[n] != kCR && n < sizeof name) ++n;
  name[0] = '\0';
  if (p[n] != kFieldSep || n == 0 || n >= sizeof name) return false;
  std::string_view s(p, n);
  if (s == "." || s == ".." || s.find_first_of("/\\:") != std::string_view::npos) return false;
  std::memcpy(name, p, n);
  name[n] = '\0';
  return true;
}

void QueueLine(BagPurpose purpose, Action* action) {
  const char* end = std::strchr(action->Line, kLF);
  std::size_t length = static_cast<std::size_t>(end - action->Line) + 1;
  const char* copy = Str_Store(action->Line, length);
  QEnt* e;
  BagRec* rec = NewQEnt<BagRec>(e, action->Target->Incoming);
  rec->Text = copy;
  if (!MsgFileOf(copy, rec->MsgFile)) Errout("Corrupt folder.bag.");
  rec->Purpose = purpose;
  Mqadd(action->Target->Incoming, e);
}

void NewBag(std::uint32_t length, const char* content, const char* dir) {
  if (length >= 1 && length <= 9) {
    LogLine(kWarn, "Error in FOLDER.BAG contents.");
    Errout("Fatal Error copying folder.bag");
  }
  std::string base(dir);
  std::string temp = base + "\\TMPRVEX0.BAG";
  char& digit = temp[temp.size() - 5];
  sys::File file;
  for (;;) {
    if (file.Open(temp, sys::Access::kRead, sys::Share::kDenyNone, sys::OpenAction::kOpenExisting) != sys::NO_ERROR)
      break;
    file.Close();
    LogLine(kWarn, "Duplicate temp folder.bag ", temp);
    if (digit == '9') Errout("Unable to update folder.bag");
    ++digit;
  }
  if (file.Open(temp, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kCreateOrReplace) !=
      sys::NO_ERROR)
    Errout("Fatal open error on temp folder.bag");
  std::size_t done = 0;
  sys::ApiRet rc = sys::Write(file.get(), content, length, done);
  if (rc == sys::NO_ERROR && done != length) rc = sys::ERROR_ACCESS_DENIED;
  // The new index is on disk before the old one is touched.
  if (rc == sys::NO_ERROR) rc = sys::Flush(file.get());
  if (rc != sys::NO_ERROR) FileFault("DosWrite error: ", rc, temp, "Fatal error writing temp new folder.bag");
  rc = file.Close();
  if (rc != sys::NO_ERROR) FileFault("Close error: ", rc, temp, "Unable to close new folder.bag.");
  // The new index takes the old one's spelling on disk.
  std::string bag = sys::ResolvePath(base + "\\FOLDER.BAG");
  std::string old = base + "\\DELETE.BAG";
  rc = sys::Move(bag, old);
  if (rc != sys::NO_ERROR) FileFault("DosMove error: ", rc, base + "\\FOLDER.BAG", "Rename failure on folder.bag.");
  rc = sys::Move(temp, bag);
  if (rc != sys::NO_ERROR) FileFault("DosMove error: ", rc, temp, "Rename failure on folder.bag.");
  rc = sys::Delete(old);
  if (rc != sys::NO_ERROR) FileFault("DosDelete error: ", rc, old, "Delete failure on delete.bag.");
  sys::FlushDirOf(bag);
}

void AppendPend(Folder* folder) {
  std::string path = std::string(folder->Dir) + "\\FOLDER.BAG";
  sys::File file;
  sys::ApiRet rc = file.Open(path, sys::Access::kReadWrite, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenOrCreate);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Unable to open ", path, " res: ", rc);
    Errout("Fatal file error.");
  }
  const sys::Handle h = file.get();
  auto fail = [&] {
    LogLine(kWarn, "Unable to write to ", path);
    Errout("Fatal file error.");
  };
  if (sys::SeekEnd(h) != sys::NO_ERROR) fail();
  // Lines are gathered into one buffer and written in large pieces.
  constexpr std::size_t kChunk = 65536;
  char* chunk = static_cast<char*>(BufAlloc(kChunk));
  std::size_t used = 0;
  auto flush = [&] {
    std::size_t done = 0;
    if (used > 0 && (sys::Write(h, chunk, used, done) != sys::NO_ERROR || done != used)) fail();
    used = 0;
  };
  while (folder->Incoming.count > 0) {
    QEnt* e = Mqpop(folder->Incoming);
    if (e == nullptr) Errout("Bag rec chaining error.");
    const char* text = QData<BagRec>(e)->Text;
    std::size_t n = std::strlen(text);
    if (used + n > kChunk) flush();
    if (n > kChunk) {
      std::size_t done = 0;
      if (sys::Write(h, text, n, done) != sys::NO_ERROR || done != n) fail();
    } else {
      std::memcpy(chunk + used, text, n);
      used += n;
    }
    // The entry is not freed: records live to the end of the run, and
    // freeing the oldest first would walk the allocator's list each time.
  }
  flush();
  BufFree(chunk, kChunk);
  if (sys::Flush(h) != sys::NO_ERROR) fail();
}
