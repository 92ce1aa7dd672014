// IxMsg: one message file into one index line.
//
// Only the first bytes of the file are read (at most kHdrSize). The header
// block is read as RFC 5322 writes it: each header line and its
// continuation lines, ended by CR LF or LF alone. The headers the index
// needs are kept as spans of the buffer, unfolded in place, and each field
// is built into its own buffer; the line is put together at the end, so
// that a line that would pass 511 characters can be shortened while
// keeping all eleven fields. Every scan stays inside the bytes read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "support/platform/casemap.h"
#include "support/platform/files.h"
#include "support/text.h"
#include "torvex/base/log.h"
#include "torvex/indexer/indexer.h"
#include "torvex/config/index_option.h"
#include "torvex/store/bagline.h"

namespace {

constexpr std::size_t kLineMax = 511;
constexpr char kNull[] = "(null)";
constexpr char kMultipart[] = "multipart";

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// A header's value: from right after its colon to the end of its last
// line, the line end left out; unfolded in place once the block is read.
struct Field {
  char* begin = nullptr;
  char* end = nullptr;
  bool Seen() const { return begin != nullptr; }
};

// The headers the index reads: the last of each (the first Received).
struct Headers {
  Field To, From, Date, Subject, Received, MsgId, InReplyTo, References;
  Field ContentType;  // the one being read; each is tested when it ends
  char Multipart = '0';
};

// Header names match ignoring case, as RFC 5322 has them, through the one
// case map.
template <std::size_t N>
bool NameIs(const char* word, const char (&name)[N]) {
  for (std::size_t i = 0; i < NameLen(name); ++i)
    if (sys::MapUpper(Byte(word + i)) != sys::MapUpper(Byte(name + i))) return false;
  return true;
}

// A header line from `line` to `e` (its line end left out): the name before
// its colon may be one the index reads. Returns the field its value and
// continuation lines go to, or null.
Field* Recognise(char* line, char* e, Headers& h) {
  char* colon = static_cast<char*>(std::memchr(line, ':', static_cast<std::size_t>(e - line)));
  if (colon == nullptr) return nullptr;
  // RFC 5322's obsolete syntax allows blanks before the colon.
  char* nameEnd = colon;
  while (nameEnd > line && (nameEnd[-1] == ' ' || nameEnd[-1] == '\t')) --nameEnd;
  Field* f = nullptr;
  static_assert(NameLen(kHdrFrom) == NameLen(kHdrDate) && NameLen(kHdrMessageId) == NameLen(kHdrReferences));
  switch (nameEnd - line) {
    case NameLen(kHdrTo):
      if (NameIs(line, kHdrTo)) f = &h.To;
      break;
    case NameLen(kHdrFrom):
      if (NameIs(line, kHdrFrom)) {
        f = &h.From;
      } else if (NameIs(line, kHdrDate)) {
        f = &h.Date;
      }
      break;
    case NameLen(kHdrSubject):
      if (NameIs(line, kHdrSubject)) f = &h.Subject;
      break;
    case NameLen(kHdrReceived):
      if (NameIs(line, kHdrReceived) && !h.Received.Seen()) f = &h.Received;
      break;
    case NameLen(kHdrMessageId):
      if (NameIs(line, kHdrMessageId)) {
        f = &h.MsgId;
      } else if (NameIs(line, kHdrReferences)) {
        f = &h.References;
      }
      break;
    case NameLen(kHdrInReplyTo):
      if (NameIs(line, kHdrInReplyTo)) f = &h.InReplyTo;
      break;
    case NameLen(kHdrContentType):
      if (NameIs(line, kHdrContentType)) f = &h.ContentType;
      break;
    default:
      break;
  }
  if (f != nullptr) {
    f->begin = colon + 1;
    f->end = e;
  }
  return f;
}

// A Content-Type whose type, past white space, is "multipart" in any case.
void TestMultipart(Headers& h) {
  const char* p = h.ContentType.begin;
  const char* const end = h.ContentType.end;
  while (p < end && Byte(p) <= 0x20) ++p;
  if (end - p < static_cast<std::ptrdiff_t>(NameLen(kMultipart)) || !NameIs(p, kMultipart)) return;
  p += NameLen(kMultipart);
  while (p < end && Byte(p) <= 0x20) ++p;
  if (p < end && *p == '/') h.Multipart = '1';
}

// The header block: lines that begin with a name and a colon, each followed
// by the continuation lines that begin with a blank or a tab. A line feed
// ends a line, with or without a carriage return before it; the block ends
// at the first empty line (or one of carriage returns only), one at the
// very start excepted, or, when the bytes are the `whole` file, at its end:
// a message may have no body. False when the bytes end first.
bool ScanHeaders(char* hdr, std::size_t n, bool whole, Headers& h) {
  Field* open = nullptr;
  bool first = true;
  for (std::size_t i = 0; i < n;) {
    char* const line = hdr + i;
    char* lf = static_cast<char*>(std::memchr(line, '\n', n - i));
    if (lf == nullptr) {
      if (!whole) return false;
      lf = hdr + n;
    }
    char* e = lf;
    while (e > line && e[-1] == '\r') --e;
    const bool isFirst = first;
    first = false;
    i = static_cast<std::size_t>(lf - hdr) + 1;
    if (e == line) {
      if (isFirst) continue;
      if (open == &h.ContentType) TestMultipart(h);
      return true;
    }
    if (*line == ' ' || *line == '\t') {
      if (open != nullptr) open->end = e;
      continue;
    }
    if (open == &h.ContentType) TestMultipart(h);
    open = Recognise(line, e, h);
  }
  if (!whole || n == 0) return false;
  if (open == &h.ContentType) TestMultipart(h);
  return true;
}

// Unfolding: the line ends inside a value go, the white space after them
// stays.
void Unfold(Field& f) {
  if (!f.Seen() || std::memchr(f.begin, '\n', static_cast<std::size_t>(f.end - f.begin)) == nullptr) return;
  char* out = f.begin;
  for (const char* p = f.begin; p < f.end; ++p)
    if (*p != '\r' && *p != '\n') *out++ = *p;
  f.end = out;
}

// A field separator or a line end inside a header value would break the
// line into wrong fields.
void BlankBreaks(char* s) {
  for (; *s != '\0'; ++s)
    if (*s == kFieldSep || *s == '\r' || *s == '\n') *s = ' ';
}

void SetText(char (&dst)[128], const char* src) {
  std::size_t n = std::strlen(src);
  if (n > 127) n = 127;
  std::memmove(dst, src, n);
  dst[n] = '\0';
}

// The thread prefix carries the record's reference as 8 hex digits, least
// significant byte first, each byte high digit first.
void ThreadPrefix(std::uint32_t ref, char (&prefix)[11]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  prefix[0] = '[';
  for (int b = 0; b < 4; ++b) {
    const unsigned byte = (ref >> (8 * b)) & 0xFFu;
    prefix[1 + 2 * b] = kHex[byte >> 4];
    prefix[2 + 2 * b] = kHex[byte & 0xFu];
  }
  prefix[9] = ']';
  prefix[10] = '\0';
}

// The subject field: the Subject value without leading white space and
// trailing blanks, or "(null)" when there is none or it is empty. In thread
// mode `prefix` gets the thread prefix and a prefix already in the subject
// is dropped.
void IxSubj(const Field& value, bool thread, std::uint32_t ref, char (&prefix)[11], char (&subject)[kLineMax + 1]) {
  prefix[0] = '\0';
  if (thread) ThreadPrefix(ref, prefix);
  const char* p = value.begin;
  const char* end = value.end;
  while (p < end && Byte(p) <= 0x20) ++p;
  if (p >= end) {
    p = kNull;
    end = kNull + sizeof kNull - 1;
  }
  if (thread && end - p > 9 && p[0] == '[' && p[9] == ']') p += 10;
  std::size_t n = 0;
  for (; p < end && n < kLineMax && *p != '\0' && *p != '\r' && *p != '\n'; ++p)
    subject[n++] = *p == kFieldSep ? ' ' : *p;
  while (n > 0 && subject[n - 1] == ' ') --n;
  subject[n] = '\0';
}

// The envelope recipient of the topmost Received header (unfolded): the
// address in brackets after its first word "for" in any case.
void Envelope(const Field& received, char (&rcpt)[128]) {
  rcpt[0] = '\0';
  const char* const value = received.begin;
  const char* const end = received.end;
  const char* p = value;
  for (; p < end; ++p) {
    // (c | 0x20) == 'f' takes 'f' and 'F' and no other byte; the value's
    // start counts as a blank before it.
    if ((*p | 0x20) == 'f' && (p == value || Byte(p - 1) <= 0x20) && end - p >= 4 && (p[1] | 0x20) == 'o' &&
        (p[2] | 0x20) == 'r' && p[3] == ' ')
      break;
  }
  if (p >= end) return;
  const char* open = p + 4;
  while (open < end && *open != '<') ++open;
  if (open >= end) return;
  const char* close = open + 1;
  while (close < end && *close != '>') ++close;
  if (close >= end) return;
  std::size_t n = static_cast<std::size_t>(close - open - 1);
  if (n > 127) n = 127;
  std::memcpy(rcpt, open + 1, n);
  rcpt[n] = '\0';
}

struct AddrFields {
  char RcptAddr[128];
  char RcptName[128];
  char SendAddr[128];
  char SendName[128];
};

void Recipient(const Headers& h, AddrFields& f) {
  char rcpt[128] = "";
  if (h.Received.Seen()) Envelope(h.Received, rcpt);
  char addr[128] = "";
  char name[128] = "";
  if (h.To.Seen()) IxAddr(h.To.begin, h.To.end, addr, name);
  SetText(f.RcptAddr, rcpt[0] != '\0' ? rcpt : addr[0] != '\0' ? addr : kNull);
  SetText(f.RcptName, name[0] != '\0' ? name : f.RcptAddr);
}

void Sender(const Headers& h, AddrFields& f) {
  char addr[128] = "";
  char name[128] = "";
  if (h.From.Seen()) IxAddr(h.From.begin, h.From.end, addr, name);
  SetText(f.SendAddr, addr[0] != '\0' ? addr : kNull);
  SetText(f.SendName, name[0] != '\0' ? name : f.SendAddr);
}

std::string_view View(const Field& f) {
  return f.Seen() ? std::string_view(f.begin, static_cast<std::size_t>(f.end - f.begin)) : std::string_view();
}

// Takes `excess` characters off the texts of a group, always from the longest
// one, so that the texts are cut as evenly as possible. Returns what is left.
std::size_t CutLongest(char* const* texts, std::size_t count, std::size_t excess) {
  std::size_t len[4];
  for (std::size_t i = 0; i < count; ++i) len[i] = std::strlen(texts[i]);
  while (excess > 0) {
    std::size_t longest = 0;
    for (std::size_t i = 1; i < count; ++i)
      if (len[i] > len[longest]) longest = i;
    if (len[longest] == 0) break;
    texts[longest][--len[longest]] = '\0';
    --excess;
  }
  return excess;
}

void Append(char* line, std::size_t& len, const char* text) {
  const std::size_t n = std::strlen(text);
  std::memcpy(line + len, text, n);
  len += n;
  line[len++] = kFieldSep;
}

void LogFileLine(const char* text, const char (&file)[260]) {
  LogLine(kWarn, text, file);
}

}  // namespace

std::uint32_t IxMsg(IxWork* work) {
  IxItem* item = work->Item;
  IxFold* fold = work->Fold;

  char path[sizeof fold->Path + sizeof item->File];
  StrAssign(path, View(fold->Path));
  StrAppend(path, View(item->File));
  sys::File msg;
  // Read only: a Checkout's preview indexes a store it may not write. The
  // folder's listing named a regular file, so the file is not looked at
  // again: a size the listing did not give is what the read finds when it
  // does not fill the header buffer, and asked for only when it does.
  const sys::ApiRet rc = msg.Open(std::string(View(path)), sys::Access::kRead, sys::Share::kDenyReadWrite,
                                  sys::OpenAction::kOpenListed);
  if (rc != sys::NO_ERROR) {
    LogLine(kWarn, "Message file error - ", SysError{rc}, " - ", path);
    return kOpenFailed;
  }
  std::size_t done = 0;
  const std::size_t want = item->Size != 0 && item->Size < kHdrSize ? item->Size : kHdrSize;
  sys::ApiRet readRc = sys::ReadOnce(msg.get(), work->Hdr, want, done);
  // The read came short of what it asked for, or the file is as long as
  // what was read: the bytes are the whole file.
  bool whole = done < want;
  if (readRc == sys::NO_ERROR && item->Size == 0) {
    std::uint64_t size = done;
    if (done == kHdrSize) readRc = sys::FileSize(msg.get(), size);
    item->Size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    whole = size == done;
  }
  if (readRc != sys::NO_ERROR) {
    LogLine(kWarn, "Message File header read failed - ", path);
    return kReadFailed;
  }
  work->HdrLen = static_cast<std::uint32_t>(done);

  const std::uint8_t opt = fold->Opt;
  const char status = IxStatusDigit(opt);

  Headers hd;
  if (!ScanHeaders(work->Hdr, work->HdrLen, whole, hd)) return kNoHeaderEnd;
  if (!hd.From.Seen() && !hd.Received.Seen()) return kNoSender;
  for (Field* f : {&hd.To, &hd.From, &hd.Date, &hd.Subject, &hd.Received, &hd.MsgId, &hd.InReplyTo, &hd.References})
    Unfold(*f);

  char date[11];
  char time[9];
  if (!hd.Date.Seen() || !IxDate(hd.Date.begin, hd.Date.end, date, time)) {
    // A message without a readable date is dated by its file.
    char fileDate[11] = "";
    char fileTime[9] = "";
    if (sys::ModifiedUtc(msg.get(), fileDate, fileTime) != sys::NO_ERROR) return kNoDate;
    StrAssign(date, View(fileDate));
    StrAssign(time, View(fileTime));
    LogLine(kWarn, "File ", View(item->File), !hd.Date.Seen() ? ": no Date header" : ": unreadable Date header",
            "; date taken from the file time.");
  }
  msg.Close();

  IdRec* rec = nullptr;
  if (hd.MsgId.Seen()) {
    rec = IdReg(View(hd.MsgId), ParentId(View(hd.InReplyTo), View(hd.References)), item, fold);
    if (rec == nullptr) LogFileLine("Hash error for msg ", item->File);
  } else {
    LogFileLine("No message id found for ", item->File);
  }

  char prefix[11];
  char subject[kLineMax + 1];
  IxSubj(hd.Subject, IxThreaded(opt), rec != nullptr ? IdRef(rec) : 0, prefix, subject);

  AddrFields af;
  Recipient(hd, af);
  Sender(hd, af);
  BlankBreaks(af.RcptAddr);
  BlankBreaks(af.RcptName);
  BlankBreaks(af.SendAddr);
  BlankBreaks(af.SendName);

  const std::uint32_t kb = item->Size / 1024;
  char size[12];
  CardToStr(kb == 0 ? 1 : kb, size);
  StrAppend(size, "k");

  // Everything but the subject and the four address fields has a bounded
  // length (the file name at most 260), so cutting those always fits the line.
  char file[sizeof item->File + 1];
  StrAssign(file, View(item->File));
  BlankBreaks(file);
  const std::size_t fixed = 1 + 1 + std::strlen(date) + std::strlen(time) + std::strlen(prefix) + std::strlen(size) +
                            std::strlen(file) + 11;
  std::size_t total = fixed + std::strlen(subject) + std::strlen(af.RcptAddr) + std::strlen(af.RcptName) +
                      std::strlen(af.SendAddr) + std::strlen(af.SendName);
  if (total > kLineMax) {
    char* subj[] = {subject};
    char* names[] = {af.RcptName, af.SendName};
    char* addrs[] = {af.RcptAddr, af.SendAddr};
    std::size_t excess = CutLongest(subj, 1, total - kLineMax);
    excess = CutLongest(names, 2, excess);
    CutLongest(addrs, 2, excess);
  }

  char* line = item->BagLine;
  std::size_t len = 0;
  const char statusText[2] = {status, '\0'};
  const char multipart[2] = {hd.Multipart, '\0'};
  Append(line, len, statusText);
  Append(line, len, multipart);
  Append(line, len, date);
  Append(line, len, time);
  const std::size_t prefixLen = std::strlen(prefix);
  std::memcpy(line + len, prefix, prefixLen);
  len += prefixLen;
  Append(line, len, subject);
  Append(line, len, af.RcptAddr);
  Append(line, len, af.RcptName);
  Append(line, len, af.SendAddr);
  Append(line, len, af.SendName);
  Append(line, len, size);
  Append(line, len, file);
  line[len] = '\0';
  return kIndexed;
}
