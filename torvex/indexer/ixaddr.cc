// IxAddr: the address and the display name of a To or From header value.
//
// The value is unfolded (no line ends in it) and read as RFC 5322 writes a
// list of mailboxes: the first mailbox that holds an address counts. A
// group's name (up to its colon) is no part of a mailbox, and a mailbox
// without an at sign is passed over.
//
// The address is the whole addr-spec: a dot-atom or quoted local part, "@"
// and the domain, bracketed ("<...>", blanks, comments and a source route
// left out) or bare. The name is what stands before it: the words of the
// phrase joined by one blank, a quoted word as written between its quotes,
// the text of a comment among the words, and with a bare address (the
// obsolete "Name user@host") the words before its local part. Without
// such words, a comment after the address names it, else the address.
#include <cstddef>
#include <cstring>

#include "torvex/indexer/indexer.h"

namespace {

constexpr std::size_t kMaxText = 127;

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
  void Cut(std::size_t n) {
    if (n < len_) len_ = n;
    buf_[len_] = '\0';
  }
  bool Empty() const { return len_ == 0; }
  std::size_t Len() const { return len_; }
  char* Data() { return buf_; }

 private:
  char* buf_;
  std::size_t len_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 5322's atext, and the dot of a dot-atom. Bytes above 0x7F count as
// well: unencoded 8-bit names are common in real mail.
bool IsAtom(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 0x80) return true;
  if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')) return true;
  return b != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~.", b) != nullptr;
}

// The words of a mailbox's phrase, kept in one text with one blank between
// them; `last` is where the latest word starts, so that a bare address's
// local part can be taken back out of it.
struct Phrase {
  Text& text;
  std::size_t last = 0;
  bool gap = false;  // white space or a comment since the latest word

  void Word() {
    if (!text.Empty()) text.Add(' ');
    last = text.Len();
    gap = false;
  }
  void Reset() {
    text.Clear();
    last = 0;
    gap = false;
  }
};

// A comment from its "(": its text (nested parentheses dropped, quoted
// pairs as their character) goes to `out` when there is one. Returns the
// position after its ")", or `end` when it is not closed.
const char* Comment(const char* p, const char* end, Text* out) {
  int depth = 0;
  for (; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) {
      if (out != nullptr) out->Add(*++p);
    } else if (*p == '(') {
      ++depth;
    } else if (*p == ')') {
      if (--depth == 0) return p + 1;
    } else if (out != nullptr) {
      out->Add(*p);
    }
  }
  return end;
}

// A quoted string from its opening quote: its text to `out`, quoted pairs
// as their character. Returns the position after the closing quote.
const char* Quoted(const char* p, const char* end, Text* out) {
  for (++p; p < end; ++p) {
    if (*p == '\\' && p + 1 < end) {
      ++p;
    } else if (*p == '"') {
      return p + 1;
    }
    if (out != nullptr) out->Add(*p);
  }
  return end;
}

// The contents of "<...>" from after the "<": the address without blanks
// and comments, and without a source route ("@a,@b:"). Returns the position
// after the ">"; `at` tells whether an at sign was seen.
const char* Bracketed(const char* p, const char* end, Text& addr, bool& at) {
  at = false;
  while (p < end && *p != '>') {
    if (*p == '(') {
      p = Comment(p, end, nullptr);
    } else if (*p == '"') {
      addr.Add('"');
      p = Quoted(p, end, &addr);
      addr.Add('"');
    } else {
      if (*p == ':' && addr.Data()[0] == '@') {
        addr.Clear();  // the route ends here
        at = false;
      } else if (!IsBlank(*p)) {
        if (*p == '@') at = true;
        addr.Add(*p);
      }
      ++p;
    }
  }
  return p < end ? p + 1 : end;
}

// The domain after a bare address's at sign: a dot-atom or a literal in
// square brackets, after optional blanks.
const char* Domain(const char* p, const char* end, Text& addr) {
  while (p < end && IsBlank(*p)) ++p;
  if (p < end && *p == '[') {
    for (; p < end && *p != ']'; ++p)
      if (!IsBlank(*p)) addr.Add(*p);
    if (p < end) addr.Add(*p++);
    return p;
  }
  for (; p < end && IsAtom(*p); ++p) addr.Add(*p);
  return p;
}

// The mailbox's own comment after its address, up to the next mailbox: its
// text names it. Empty when there is none.
void CommentAfter(const char* p, const char* end, Text& name) {
  for (; p < end && *p != ','; ++p) {
    if (*p == '"') {
      p = Quoted(p, end, nullptr) - 1;
    } else if (*p == '(') {
      Comment(p, end, &name);
      return;
    }
  }
}

// Does the text hold an RFC 2047 encoded word, =?charset?B|Q?text?= ?
bool HasEncodedWord(const char* s) {
  for (const char* p = std::strstr(s, "=?"); p != nullptr; p = std::strstr(p + 2, "=?")) {
    const char* q = p + 2;
    while (*q != '\0' && *q != '?' && !IsBlank(*q)) ++q;
    if (q == p + 2 || *q != '?') continue;
    const char enc = q[1];
    if ((enc != 'B' && enc != 'b' && enc != 'Q' && enc != 'q') || q[2] != '?') continue;
    const char* r = q + 3;
    while (*r != '\0' && *r != '?' && !IsBlank(*r)) ++r;
    if (r[0] == '?' && r[1] == '=') return true;
  }
  return false;
}

// A name written before its address loses enclosing apostrophes; an encoded
// word is not decoded here, so the address takes its place.
void CleanName(Text& addr, Text& name) {
  if (name.Data()[0] == '\'') {
    char inner[128];
    std::size_t n = name.Len() - 1;
    std::memcpy(inner, name.Data() + 1, n);
    if (n > 0 && inner[n - 1] == '\'') --n;
    inner[n] = '\0';
    name.Set(inner);
  }
  if (HasEncodedWord(name.Data())) name.Set(addr.Data());
}

void TrimBlanks(Text& t) {
  std::size_t n = t.Len();
  while (n > 0 && IsBlank(t.Data()[n - 1])) --n;
  t.Cut(n);
}

}  // namespace

void IxAddr(const char* value, const char* end, char (&addr)[128], char (&name)[128]) {
  Text a(addr);
  Text n(name);
  Phrase phrase{n};
  const char* p = value;
  while (p < end) {
    const char c = *p;
    if (IsBlank(c) || c == '\r' || c == '\n') {
      phrase.gap = true;
      ++p;
    } else if (c == '(') {
      // Among the words, a comment's text is part of the name.
      phrase.Word();
      const std::size_t at = n.Len();
      p = Comment(p, end, &n);
      if (n.Len() == at) n.Cut(at == 0 ? 0 : at - 1);
      phrase.gap = true;
    } else if (c == '"') {
      phrase.Word();
      p = Quoted(p, end, &n);
    } else if (c == '<') {
      bool at = false;
      p = Bracketed(p + 1, end, a, at);
      if (at) break;
      a.Clear();
      phrase.Reset();
      // No address here: on to the next mailbox.
      while (p < end && *p != ',') ++p;
    } else if (c == '@') {
      // A bare address: its local part is the latest word, which leaves the
      // phrase; a quoted local part keeps its quotes.
      const bool quotedLocal = phrase.last < n.Len() && p > value && p[-1] == '"';
      if (!phrase.gap && !n.Empty()) {
        if (quotedLocal) a.Add('"');
        for (std::size_t i = phrase.last; i < n.Len(); ++i) a.Add(n.Data()[i]);
        if (quotedLocal) a.Add('"');
        n.Cut(phrase.last == 0 ? 0 : phrase.last - 1);
      }
      if (a.Empty()) {
        // "@host" with no local part, or one written apart from it.
        phrase.Reset();
        ++p;
        continue;
      }
      a.Add('@');
      p = Domain(p + 1, end, a);
      break;
    } else if (c == ':' || c == ',' || c == ';') {
      // A group's name, or a mailbox without an address: neither names the
      // next mailbox.
      phrase.Reset();
      ++p;
    } else if (IsAtom(c)) {
      if (phrase.gap || n.Empty()) phrase.Word();
      for (; p < end && IsAtom(*p); ++p) n.Add(*p);
    } else {
      ++p;  // a stray ">", "[", "]", "\" or control byte
    }
  }
  if (a.Empty()) {
    n.Clear();
    return;
  }
  TrimBlanks(n);
  if (n.Empty()) {
    CommentAfter(p, end, n);
    TrimBlanks(n);
    if (n.Empty()) n.Set(a.Data());
  } else {
    CleanName(a, n);
  }
}
