#include "torvex/indexer/marks.h"

#include <cstring>

#include "support/platform/files.h"
#include "support/storage.h"
#include "torvex/store/bagline.h"
#include "torvex/store/storenames.h"

namespace {

// The lowest bit of a file name hash is always set.
std::uint32_t NameHash(std::string_view name) { return static_cast<std::uint32_t>(FileNameHash(name) >> 1); }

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
  slots_ = static_cast<Slot*>(BufAlloc(size * sizeof(Slot)));
  if (slots_ == nullptr) return;
  std::memset(slots_, 0, size * sizeof(Slot));
  mask_ = size - 1;
  for (const char* line = text_; line < end;) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    const char* next = lf != nullptr ? lf + 1 : end;
    const std::string_view name = MsgFileField(line, lf != nullptr ? lf : end);
    if (!name.empty() && IsMark(line[0])) {
      const std::uint32_t hash = NameHash(name);
      std::uint32_t i = hash & mask_;
      bool seen = false;
      for (; slots_[i].at != 0; i = (i + 1) & mask_) {
        if (slots_[i].hash == hash && SameFileName(NameOf(slots_[i]), name)) {
          seen = true;  // the first line of a name counts
          break;
        }
      }
      if (!seen) {
        slots_[i].at = static_cast<std::uint32_t>(name.data() - text_) + 1;
        slots_[i].len = static_cast<std::uint32_t>(name.size());
        slots_[i].hash = hash;
        slots_[i].mark = line[0];
      }
    }
    line = next;
  }
}

OldMarks::~OldMarks() {
  if (slots_ != nullptr) BufFree(slots_, (mask_ + 1) * sizeof(Slot));
  if (text_ != nullptr) BufFree(text_, length_);
}

char OldMarks::Find(std::string_view file) const {
  if (slots_ == nullptr) return 0;
  const std::uint32_t hash = NameHash(file);
  for (std::uint32_t i = hash & mask_; slots_[i].at != 0; i = (i + 1) & mask_)
    if (slots_[i].hash == hash && SameFileName(NameOf(slots_[i]), file)) return slots_[i].mark;
  return 0;
}
