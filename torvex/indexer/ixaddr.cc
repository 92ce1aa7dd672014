// IxAddr: the address and the display name of a To or From header value.
//
// The value is read in place in the header buffer. Every scan ends at the
// value's line feed or at `end`, whichever comes first; the end of the bytes
// read counts as a line end.
#include <cstddef>
#include <cstring>

#include "torvex/indexer/indexer.h"

namespace {

constexpr std::size_t kMaxText = 127;
constexpr char kNull[] = "(null)";

// Texts of at most 127 characters, always terminated; longer ones are cut.
class Text {
 public:
  explicit Text(char (&buf)[128]) : buf_(buf) { Clear(); }
  void Clear() {
    len_ = 0;
    buf_[0] = '\0';
  }
  void Add(char c) {
    if (len_ == kMaxText) return;
    buf_[len_++] = c;
    buf_[len_] = '\0';
  }
  void Set(const char* s) {
    Clear();
    for (; *s != '\0'; ++s) Add(*s);
  }
  void TrimBlanks() {
    while (len_ > 0 && buf_[len_ - 1] == ' ') --len_;
    buf_[len_] = '\0';
  }
  bool Empty() const { return len_ == 0; }
  std::size_t Len() const { return len_; }
  char* Data() { return buf_; }

 private:
  char* buf_;
  std::size_t len_ = 0;
};

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// Phase 1: the display name written before the address. Returns the address's
// at sign, or null when the line ends first.
const char* NameBefore(const char* value, const char* end, Text& name) {
  bool collecting = false;
  bool quoted = false;
  int depth = 0;
  for (const char* p = value; p < end; ++p) {
    const char c = *p;
    if (c == '(') {
      if (!quoted) ++depth;
    } else if (c == '"') {
      quoted = !quoted;
      collecting = quoted;
    } else if (c == ')') {
      if (!quoted) --depth;
    } else if (c == '\n') {
      return nullptr;
    } else if (c == '@') {
      if (!quoted && depth == 0) {
        // What was being collected up to here was the address itself.
        if (collecting) name.Clear();
        return p;
      }
      if (collecting) name.Add(c);
    } else if (collecting) {
      if (c == '<') {
        collecting = false;
      } else {
        name.Add(c);
      }
    } else if (Byte(p) > 0x20 && name.Empty()) {
      collecting = true;
      name.Add(c);
    }
  }
  return nullptr;
}

// Phase 2: the address around the at sign. Returns where the copy stopped.
const char* AddressAt(const char* value, const char* end, const char* at, Text& addr) {
  std::ptrdiff_t i = at - value;
  while (i >= 0 && Byte(value + i) >= '-' && value[i] != '<') --i;
  const char* p = value + (i < 0 ? 0 : i);
  const bool bracketed = i >= 0 && *p == '<';
  if (bracketed) ++p;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\n' || c == '>') break;
    if (!bracketed && (c == ' ' || c == ',' || c == '\r')) break;
    if (c != ' ') addr.Add(c);
  }
  return p;
}

// Phase 3: a comment in parentheses after the address names it; without
// one the address stands for the name.
void NameAfter(const char* p, const char* end, Text& addr, Text& name) {
  if (p < end && *p == '>') ++p;
  bool quoted = false;
  int depth = 0;
  for (; p < end; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') break;
    if (c == '(' && !quoted) {
      ++depth;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ')' && !quoted) {
      if (--depth == 0) return;
    } else if (quoted || depth > 0) {
      name.Add(c);
    }
  }
  name.Set(addr.Data());
}

// Phase 4: the name loses enclosing apostrophes; an encoded word is not
// decoded here, so the address takes its place.
void CleanName(Text& addr, Text& name) {
  if (name.Data()[0] == '\'') {
    char inner[128];
    std::size_t n = name.Len() - 1;
    std::memcpy(inner, name.Data() + 1, n);
    if (n > 0 && inner[n - 1] == '\'') --n;
    inner[n] = '\0';
    name.Set(inner);
  }
  if (std::strpbrk(name.Data(), "?=") != nullptr) name.Set(addr.Data());
}

}  // namespace

void IxAddr(const char* value, const char* end, char (&addr)[128], char (&name)[128]) {
  Text a(addr);
  Text n(name);
  const char* at = NameBefore(value, end, n);
  if (at == nullptr) {
    a.Set(kNull);
    n.Set(kNull);
    return;
  }
  n.TrimBlanks();
  const char* stop = AddressAt(value, end, at, a);
  if (n.Empty()) {
    NameAfter(stop, end, a, n);
  } else {
    CleanName(a, n);
  }
}
