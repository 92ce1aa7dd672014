#include "torvex/indexer/marks.h"

#include <cstring>

#include "support/platform/casemap.h"
#include "support/platform/files.h"
#include "support/storage.h"
#include "torvex/store/bagline.h"

namespace {

// Field 10 of the line at `line` (up to `end`): the message file's name;
// empty when the line has fewer fields.
std::string_view FileField(const char* line, const char* end) {
  const char* p = line;
  for (std::uint32_t seps = 0; seps < kFldMsgFile; ++p) {
    if (p >= end || *p == '\n') return {};
    if (*p == kFieldSep) ++seps;
  }
  const char* q = p;
  while (q < end && *q != kFieldSep && *q != '\r' && *q != '\n') ++q;
  return std::string_view(p, static_cast<std::size_t>(q - p));
}

std::uint32_t NameHash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ sys::MapUpper(static_cast<unsigned char>(c))) * 16777619u;
  return h;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (sys::MapUpper(static_cast<unsigned char>(a[i])) != sys::MapUpper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool IsMark(char c) { return c >= '0' && c <= static_cast<char>('0' + kStatusSent); }

}  // namespace

OldMarks::OldMarks(const std::string& bag) {
  if (bag.empty()) return;
  // One open: a folder without an index is no error, and every other
  // failure leaves the marks to the option (the swap then says what failed).
  sys::File file;
  if (file.Open(bag, sys::Access::kRead, sys::Share::kDenyReadWrite, sys::OpenAction::kOpenExisting) != sys::NO_ERROR)
    return;
  std::uint64_t bytes = 0;
  if (sys::FileSize(file.get(), bytes) != sys::NO_ERROR || bytes == 0 || bytes > 0xFFFFFFFFu) return;
  length_ = static_cast<std::uint32_t>(bytes);
  text_ = static_cast<char*>(BufAlloc(length_));
  std::size_t done = 0;
  if (text_ == nullptr || sys::Read(file.get(), text_, length_, done) != sys::NO_ERROR || done != length_) {
    if (text_ != nullptr) BufFree(text_, length_);
    text_ = nullptr;
    return;
  }
  const char* const end = text_ + length_;
  std::uint32_t lines = 1;
  for (const char* p = text_; (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) != nullptr; ++p)
    ++lines;
  std::uint32_t size = 16;
  while (size < 2 * lines) size *= 2;
  slots_ = static_cast<std::uint32_t*>(BufAlloc(size * sizeof(std::uint32_t)));
  if (slots_ == nullptr) return;
  std::memset(slots_, 0, size * sizeof(std::uint32_t));
  mask_ = size - 1;
  for (const char* line = text_; line < end;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* next = lf != nullptr ? lf + 1 : end;
    const std::string_view name = FileField(line, next);
    if (!name.empty() && IsMark(line[0])) {
      std::uint32_t i = NameHash(name) & mask_;
      bool seen = false;
      for (; slots_[i] != 0; i = (i + 1) & mask_) {
        const char* other = text_ + slots_[i] - 1;
        if (SameName(FileField(other, end), name)) {
          seen = true;  // the first line of a name counts
          break;
        }
      }
      if (!seen) slots_[i] = static_cast<std::uint32_t>(line - text_) + 1;
    }
    line = next;
  }
}

OldMarks::~OldMarks() {
  if (slots_ != nullptr) BufFree(slots_, (mask_ + 1) * sizeof(std::uint32_t));
  if (text_ != nullptr) BufFree(text_, length_);
}

char OldMarks::Find(std::string_view file) const {
  if (slots_ == nullptr) return 0;
  for (std::uint32_t i = NameHash(file) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    const char* line = text_ + slots_[i] - 1;
    if (SameName(FileField(line, text_ + length_), file)) return line[0];
  }
  return 0;
}
