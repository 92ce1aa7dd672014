// IxMsg: one message file into one index line.
//
// Only the first bytes of the file are read (at most kHdrSize). The header
// block is found, the headers the index needs are located by reference into
// the buffer, and each field is built into its own buffer; the line is put
// together at the end, so that a line that would pass 511 characters can be
// shortened while keeping all eleven fields. Every scan stays inside the
// bytes read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/platform/files.h"
#include "support/text.h"
#include "torvex/driver/log.h"
#include "torvex/indexer/indexer.h"
#include "torvex/config/index_option.h"
#include "torvex/store/bagline.h"

namespace {

constexpr std::size_t kLineMax = 511;
constexpr char kNull[] = "(null)";
constexpr char kMultipart[] = "multipart";

unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }

// References to the first character of each header's name in the buffer.
struct Headers {
  char* To = nullptr;
  char* From = nullptr;
  char* Date = nullptr;
  char* Subject = nullptr;
  char* Received = nullptr;
  char* MsgId = nullptr;
  char* InReplyTo = nullptr;
  char Multipart = '0';
};

template <std::size_t N>
bool WordIs(const char* word, const char (&name)[N]) {
  return std::memcmp(word, name, NameLen(name)) == 0;
}

// A colon at hdr[colon]: the word written right before it may name a header.
void Recognise(char* hdr, std::size_t colon, std::size_t n, Headers& h) {
  std::size_t start = colon;
  while (start > 0 && Byte(hdr + start - 1) > 0x20 && Byte(hdr + start - 1) <= 'z') --start;
  char* word = hdr + start;
  static_assert(NameLen(kHdrFrom) == NameLen(kHdrDate));
  switch (colon - start) {
    case NameLen(kHdrTo):
      if (WordIs(word, kHdrTo)) h.To = word;
      break;
    case NameLen(kHdrFrom):
      if (WordIs(word, kHdrFrom)) {
        h.From = word;
      } else if (WordIs(word, kHdrDate)) {
        h.Date = word;
      }
      break;
    case NameLen(kHdrSubject):
      if (WordIs(word, kHdrSubject)) h.Subject = word;
      break;
    case NameLen(kHdrReceived):
      if (WordIs(word, kHdrReceived) && h.Received == nullptr) h.Received = word;
      break;
    case NameLen(kHdrMessageId): {
      // "ID" may be written in either case.
      constexpr std::size_t id = NameLen(kHdrMessageId) - 2;
      if (std::memcmp(word, kHdrMessageId, id) == 0 && (word[id] == 'I' || word[id] == 'i') &&
          (word[id + 1] == 'D' || word[id + 1] == 'd'))
        h.MsgId = word;
      break;
    }
    case NameLen(kHdrInReplyTo):
      if (WordIs(word, kHdrInReplyTo)) h.InReplyTo = word;
      break;
    case NameLen(kHdrContentType):
      if (WordIs(word, kHdrContentType) && start + ValueAt(kHdrContentType) + NameLen(kMultipart) <= n &&
          WordIs(word + ValueAt(kHdrContentType), kMultipart))
        h.Multipart = '1';
      break;
    default:
      break;
  }
}

// The header block ends at the first empty line written as CR LF (a line
// of carriage returns only, after a line feed); a file with bare line feeds
// never ends it. False when the bytes end first. Lines and colons are found
// with memchr: the block is read for every message of a folder.
bool ScanHeaders(char* hdr, std::size_t n, Headers& h) {
  bool afterLF = false;
  for (std::size_t i = 0; i < n;) {
    const char* lf = static_cast<const char*>(std::memchr(hdr + i, '\n', n - i));
    const std::size_t e = lf == nullptr ? n : static_cast<std::size_t>(lf - hdr);
    for (std::size_t c = i; c < e; ++c) {
      const char* colon = static_cast<const char*>(std::memchr(hdr + c, ':', e - c));
      if (colon == nullptr) break;
      c = static_cast<std::size_t>(colon - hdr);
      Recognise(hdr, c, n, h);
    }
    if (lf == nullptr) return false;
    if (afterLF && e > i) {
      std::size_t k = i;
      while (k < e && hdr[k] == '\r') ++k;
      if (k == e) return true;
    }
    afterLF = true;
    i = e + 1;
  }
  return false;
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

// The subject field: one line of the Subject value (which starts right after
// the colon) or "(null)", without leading white space and trailing blanks.
// In thread mode `prefix` gets the thread prefix and a prefix already in the
// subject is dropped.
void IxSubj(const char* value, const char* end, bool thread, std::uint32_t ref, char (&prefix)[11],
            char (&subject)[kLineMax + 1]) {
  prefix[0] = '\0';
  if (thread) ThreadPrefix(ref, prefix);
  if (value == nullptr) {
    value = kNull;
    end = kNull + sizeof kNull - 1;
  }
  const char* p = value;
  while (p < end && Byte(p) <= 0x20) ++p;
  if (thread && end - p > 9 && p[0] == '[' && p[9] == ']') p += 10;
  std::size_t n = 0;
  for (; p < end && n < kLineMax && *p != '\0' && *p != '\r' && *p != '\n'; ++p)
    subject[n++] = *p == kFieldSep ? ' ' : *p;
  while (n > 0 && subject[n - 1] == ' ') --n;
  subject[n] = '\0';
}

// The envelope recipient of the topmost Received header: its "for" clause,
// which may stand on a continuation line. The value is unfolded in place.
void Envelope(char* value, char* end, char (&rcpt)[128]) {
  rcpt[0] = '\0';
  char* p = value;
  for (;;) {
    // On to the line's end, its first CR or LF: memchr, as every message
    // comes here.
    char* stop = static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (stop == nullptr) stop = end;
    char* cr = static_cast<char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
    p = cr != nullptr ? cr : stop;
    if (end - p >= 3 && p[0] == '\r' && p[1] == '\n' && Byte(p + 2) <= 0x20) {
      p[0] = p[1] = p[2] = ' ';
      p += 3;
    } else if (end - p >= 2 && p[0] == '\n' && Byte(p + 1) <= 0x20) {
      p[0] = p[1] = ' ';
      p += 2;
    } else {
      break;
    }
  }
  // The byte before the value is the blank after the colon, so p[-1] is
  // always inside the buffer.
  const char* lf = static_cast<const char*>(std::memchr(value, '\n', static_cast<std::size_t>(end - value)));
  const char* const stop = lf != nullptr ? lf : end;
  for (p = value; p < stop; ++p) {
    // (c | 0x20) == 'f' takes 'f' and 'F' and no other byte.
    if ((*p | 0x20) == 'f' && Byte(p - 1) <= 0x20 && end - p >= 4 && (p[1] | 0x20) == 'o' && (p[2] | 0x20) == 'r' &&
        p[3] == ' ')
      break;
  }
  if (p >= stop) return;
  const char* open = p + 4;
  while (open < end && *open != '\n' && *open != '<') ++open;
  if (open >= end || *open != '<') return;
  const char* close = open + 1;
  while (close < end && *close != '\n' && *close != '>') ++close;
  if (close >= end || *close != '>') return;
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

void Recipient(const Headers& h, char* end, AddrFields& f) {
  char rcpt[128] = "";
  if (h.Received != nullptr) Envelope(h.Received + ValueAt(kHdrReceived), end, rcpt);
  char addr[128] = "";
  char name[128] = "";
  if (h.To != nullptr) IxAddr(h.To + ValueAt(kHdrTo), end, addr, name);
  SetText(f.RcptAddr, rcpt[0] != '\0' ? rcpt : addr[0] != '\0' ? addr : kNull);
  SetText(f.RcptName, name[0] != '\0' ? name : f.RcptAddr);
}

void Sender(const Headers& h, const char* end, AddrFields& f) {
  char addr[128] = "";
  char name[128] = "";
  if (h.From != nullptr) IxAddr(h.From + ValueAt(kHdrFrom), end, addr, name);
  SetText(f.SendAddr, addr[0] != '\0' ? addr : kNull);
  SetText(f.SendName, name[0] != '\0' ? name : f.SendAddr);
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
  if (readRc == sys::NO_ERROR && item->Size == 0) {
    std::uint64_t size = done;
    if (done == kHdrSize) readRc = sys::FileSize(msg.get(), size);
    item->Size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  }
  if (readRc != sys::NO_ERROR) {
    LogLine(kWarn, "Message File header read failed - ", path);
    return kReadFailed;
  }
  work->HdrLen = static_cast<std::uint32_t>(done);
  char* const end = work->Hdr + work->HdrLen;

  const std::uint8_t opt = fold->Opt;
  const char status = IxStatusDigit(opt);

  Headers hd;
  if (!ScanHeaders(work->Hdr, work->HdrLen, hd)) return kNoHeaderEnd;
  if (hd.From == nullptr && hd.Received == nullptr) return kNoSender;

  char date[11];
  char time[9];
  if (hd.Date == nullptr || !IxDate(hd.Date + ValueAt(kHdrDate), end, date, time)) {
    // A message without a readable date is dated by its file.
    char fileDate[11] = "";
    char fileTime[9] = "";
    if (sys::ModifiedUtc(msg.get(), fileDate, fileTime) != sys::NO_ERROR) return kNoDate;
    StrAssign(date, View(fileDate));
    StrAssign(time, View(fileTime));
    LogLine(kWarn, "File ", View(item->File), hd.Date == nullptr ? ": no Date header" : ": unreadable Date header",
            "; date taken from the file time.");
  }
  msg.Close();

  IdRec* rec = nullptr;
  if (hd.MsgId != nullptr) {
    rec = IdReg(hd.MsgId, hd.InReplyTo, end, item, fold);
    if (rec == nullptr) LogFileLine("Hash error for msg ", item->File);
  } else {
    LogFileLine("No message id found for ", item->File);
  }

  char prefix[11];
  char subject[kLineMax + 1];
  IxSubj(hd.Subject != nullptr ? hd.Subject + AfterColon(kHdrSubject) : nullptr, end, IxThreaded(opt), rec != nullptr ? IdRef(rec) : 0, prefix,
         subject);

  AddrFields af;
  Recipient(hd, end, af);
  Sender(hd, end, af);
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
