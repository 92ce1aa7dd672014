/*
 * Writes a mail store to disk: account directories with a settings file, folder directories with
 * FOLDER.INI and the index FOLDER.BAG, and one file per message. AddMessage is the hub: it picks
 * the file name, has MessageText build the mail, writes that file at once and queues the line from
 * BagLine in the folder. Queued lines reach FOLDER.BAG only when Flush runs, which happens at a
 * size limit, in the destructor or on request, so the index lags behind the message files until
 * then. Generate drives the same builder with data drawn from a seeded generator.
 */
#include "tools/storebuilder.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace storebuilder {
namespace {

namespace fs = std::filesystem;

// Ends each field of an index line, which is why CheckField and CheckFileName refuse this byte.
constexpr char kSep = '\xDE';
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kNull = "(null)";
// Index text is appended to FOLDER.BAG once this much is queued.
constexpr std::size_t kFlushBytes = 4u << 20;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // The year is taken to begin in March, so that the leap day comes last and the month lengths
  // follow one formula.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = static_cast<int>(y - era * 400);
  // Day of that year, 0 for 1 March: January has month index 10, and (153 * 10 + 2) / 5 = 306 days
  // lie before it.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years. For 1 January 1970, y is 1969, era 4 and doe
  // 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = static_cast<int>(z - era * 146097);
  // The three corrections take out the leap days before dividing by 365, so that the last day of a
  // 4-, 100- or 400-year cycle does not spill into the next year. For doe 135080 that gives 134991
  // / 365 = 369.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

// The arguments must match fmt exactly, as they go straight to snprintf. Longer results are cut to
// 127 characters and a failed call gives an empty string, so this is for short pieces only.
std::string Format(const char* fmt, auto... args) {
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  const std::size_t len = n < 0 ? 0 : static_cast<std::size_t>(n);
  return std::string(buf, len < sizeof buf ? len : sizeof buf - 1);
}

void WriteBytes(const fs::path& p, std::string_view bytes, std::ios::openmode extra) {
  std::ofstream out(p, std::ios::binary | std::ios::out | extra);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing before the test flushes the buffer, so a full disk is noticed here; a failed open is
  // caught by the same test.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A line end would start a new header in the mail or split the index line, and 0xDE would shift
// its later fields.
void CheckField(std::string_view what, std::string_view s) {
  if (s.find_first_of(std::string_view("\r\n\xDE", 3)) != std::string_view::npos)
    throw std::invalid_argument(std::string(what) + " holds CR, LF or 0xDE");
}

// splitmix64: small, fast, and the same sequence on every platform (the
// standard distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n (n > 0).
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }
  // Both ends are included: Between(2, 250) is 2 + Below(249). hi must not be below lo.
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }

 private:
  std::uint64_t s_;
};

// 64-bit FNV-1a. The unsigned char keeps bytes above 0x7F from being sign-extended, so the result
// does not depend on the platform's char.
std::uint64_t Hash(std::string_view s) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

constexpr std::array<std::string_view, 48> kWords = {
    "the",      "meeting", "next",     "week",   "we",       "should",  "send",     "report",
    "please",   "find",    "attached", "thanks", "for",      "your",    "message",  "about",
    "schedule", "budget",  "will",     "call",   "tomorrow", "morning", "office",   "printer",
    "driver",   "update",  "let",      "me",     "know",     "if",      "that",     "works",
    "photos",   "weekend", "travel",   "plans",  "invoice",  "order",   "delivery", "list",
    "new",      "version", "and",      "to",     "of",       "in",      "is",       "it"};

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends exactly n bytes of CR LF lines: words, or base64 text.
void AppendFill(std::string& out, std::size_t n, Rng& rng, bool base64) {
  std::string line;
  while (n > 0) {
    if (n == 1) {
      out += '.';
      return;
    }
    // With n = 2 there is no room and the line is empty, so a bare CR LF uses up the rest.
    const std::size_t room = n - 2;  // text bytes that fit before CR LF
    line.clear();
    if (base64) {
      const std::size_t len = room < 76 ? room : 76;
      for (std::size_t i = 0; i < len; ++i) line += kBase64[rng.Below(64)];
    } else {
      const std::size_t limit = room < 72 ? room : 72;
      while (line.size() < limit) {
        std::string_view w = kWords[rng.Below(kWords.size())];
        if (!line.empty()) {
          if (line.size() + 1 + w.size() > limit) break;
          line += ' ';
        }
        line += w.substr(0, limit - line.size());
      }
      // The last line must fill its room exactly.
      if (n <= 74) line.resize(room, '.');
    }
    // Never leave a single byte for the end: it could not hold a line end.
    if (n - line.size() - 2 == 1) line.pop_back();
    // With n = 75 a line of 72 characters would leave 1 byte, so the step above cuts it to 71.
    // That leaves 2, which the next pass uses for an empty line, and the total comes out exact.
    out += line;
    out += kCrLf;
    n -= line.size() + 2;
  }
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A line end that already has its CR stays as it is, so text may mix both forms: "a\nb"
    // becomes "a\r\nb", and "a\r\nb" is unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// A display name with RFC 822 specials goes in double quotes.
std::string AddressHeader(std::string_view name, std::string_view addr) {
  if (name.empty()) return std::string(addr);
  std::string out;
  if (name.find_first_of("()<>@,;:\\\".[]") != std::string_view::npos) {
    out = "\"" + std::string(name) + "\"";
  } else {
    out = std::string(name);
  }
  return out + " <" + std::string(addr) + ">";
}

// The result is a view into addr and must not outlive it. Without an at sign a fixed domain is
// returned, so an empty sender still yields a host and a message id.
std::string_view Domain(std::string_view addr) {
  const auto at = addr.find('@');
  return at == std::string_view::npos ? std::string_view("quillo.invalid") : addr.substr(at + 1);
}

std::string_view Or(std::string_view a, std::string_view b) { return a.empty() ? b : a; }

// text and extraHeaders are left out because they may hold line ends of their own. Both
// MessageText and BagLine call this, so either can be used alone.
void CheckMessage(const Message& m) {
  CheckField("fromName", m.fromName);
  CheckField("fromAddr", m.fromAddr);
  CheckField("toName", m.toName);
  CheckField("toAddr", m.toAddr);
  CheckField("subject", m.subject);
  CheckField("envelopeTo", m.envelopeTo);
  CheckField("inReplyTo", m.inReplyTo);
  if (m.messageId) CheckField("messageId", *m.messageId);
  for (const auto& r : m.references) CheckField("references", r);
}

void CheckFileName(std::string_view name) {
  if (name.empty() || name.size() > 19 || name.find_first_of("/\\") != std::string_view::npos ||
      name.find(kSep) != std::string_view::npos)
    throw std::invalid_argument("bad message file name: " + std::string(name));
}

}  // namespace

std::string DateHeader(const DateTime& d) {
  static constexpr std::array<const char*, 7> kDays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = DaysFromCivil(d.year, d.month, d.day);
  const int wd = static_cast<int>(((days % 7) + 7) % 7);  // 1970-01-01 was a Thursday
  // The sign is printed apart from the digits, so -210 becomes -0330; dividing the negative value
  // would put a minus in both numbers.
  const int zone = d.zoneMinutes < 0 ? -d.zoneMinutes : d.zoneMinutes;
  return Format("%s, %d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[wd], d.day,
                kMonths[(d.month - 1) % 12], d.year, d.hour, d.minute, d.second,
                d.zoneMinutes < 0 ? '-' : '+', zone / 60, zone % 60);
}

// 23:30 at -300 becomes 04:30 of the next day, so day, month and year can all change. BagLine and
// generated message ids use this form.
DateTime ToGreenwich(const DateTime& d) {
  std::int64_t secs = DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 +
                      d.minute * 60 + d.second - d.zoneMinutes * 60;
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest that must borrow
  // one day.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  DateTime g;
  CivilFromDays(days, g.year, g.month, g.day);
  g.hour = static_cast<int>(rest / 3600);
  g.minute = static_cast<int>(rest / 60 % 60);
  g.second = static_cast<int>(rest % 60);
  g.zoneMinutes = 0;
  return g;
}

std::string StoreBuilder::MessageText(const Message& m, std::string_view fileName) {
  CheckMessage(m);
  const std::string date = DateHeader(m.date);
  // The seed depends on the file name and subject alone, so a message's fill does not change with
  // what was built before it.
  const std::uint64_t seed = Hash(fileName) ^ Hash(m.subject);
  Rng rng(seed);

  std::string h;
  h.reserve(1024 + m.bodySize);
  if (m.received) {
    const std::string_view env = Or(m.envelopeTo, m.toAddr);
    const std::string_view host = Domain(env.empty() ? std::string_view("x@example.net") : env);
    h += "Received: from relay.";
    h += Domain(m.fromAddr);
    h += Format(" (relay [192.0.2.%d])", static_cast<int>(rng.Between(2, 250)));
    h += "\r\n\tby mx.";
    h += host;
    h += Format(" (8.12.11/8.12.11) with ESMTP id i%08llX",
                static_cast<unsigned long long>(rng.Next() & 0xFFFFFFFFull));
    if (!env.empty()) {
      h += "\r\n\tfor <";
      h += env;
      h += ">";
    }
    h += "; ";
    h += date;
    h += kCrLf;
  }
  // Three cases: an unset id is generated, an empty one leaves the header out, and any other text
  // is used as given. The file name's stem keeps generated ids apart when two mails share a second
  // and a sender domain.
  if (!m.messageId) {
    const std::string_view stem = fileName.substr(0, fileName.find('.'));
    const DateTime g = ToGreenwich(m.date);
    h += Format("Message-ID: <%04d%02d%02d%02d%02d%02d.", g.year, g.month, g.day, g.hour, g.minute,
                g.second);
    h += stem;
    h += "@";
    h += Domain(m.fromAddr);
    h += ">\r\n";
  } else if (!m.messageId->empty()) {
    h += "Message-ID: <" + *m.messageId + ">\r\n";
  }
  h += "Date: " + date + "\r\n";
  if (!m.fromAddr.empty()) h += "From: " + AddressHeader(m.fromName, m.fromAddr) + "\r\n";
  if (!m.toAddr.empty()) h += "To: " + AddressHeader(m.toName, m.toAddr) + "\r\n";
  if (!m.subject.empty()) h += "Subject: " + m.subject + "\r\n";
  if (!m.inReplyTo.empty()) h += "In-Reply-To: <" + m.inReplyTo + ">\r\n";
  if (!m.references.empty()) {
    h += "References:";
    for (const auto& r : m.references) h += " <" + r + ">";
    h += kCrLf;
  }
  h += "MIME-Version: 1.0\r\n";
  const std::string boundary =
      Format("----=_NextPart_000_%04llX", static_cast<unsigned long long>(seed & 0xFFFF));
  if (m.multipart) {
    h += "Content-Type: multipart/mixed;\r\n\tboundary=\"" + boundary + "\"\r\n";
  } else {
    h += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n";
    h += "Content-Transfer-Encoding: 7bit\r\n";
  }
  h += "X-Mailer: QUILLO 2.10\r\n";
  // These lines must bring their own final line end, because the empty line that closes the
  // headers follows directly.
  h += WithCrLf(m.extraHeaders);
  h += kCrLf;

  const std::size_t bodyStart = h.size();
  const std::string text = WithCrLf(m.text);
  if (!m.multipart) {
    h += text;
    // bodySize is a lower limit for plain mail: a longer text is kept whole.
    if (m.bodySize > text.size()) AppendFill(h, m.bodySize - text.size(), rng, false);
    return h;
  }
  static constexpr std::array<std::string_view, 5> kAttachments = {
      "photos.zip", "report.pdf", "drawings.zip", "scan0001.jpg", "minutes.doc"};
  const std::string_view attachment = kAttachments[seed % kAttachments.size()];
  h += "This is a multi-part message in MIME format.\r\n\r\n--" + boundary + "\r\n";
  h += "Content-Type: text/plain; charset=\"iso-8859-1\"\r\n";
  h += "Content-Transfer-Encoding: 7bit\r\n\r\n";
  if (text.empty()) {
    AppendFill(h, 200, rng, false);
  } else {
    h += text;
  }
  h += "\r\n--" + boundary + "\r\n";
  h += "Content-Type: application/octet-stream;\r\n\tname=\"" + std::string(attachment) + "\"\r\n";
  h += "Content-Transfer-Encoding: base64\r\n";
  h += "Content-Disposition: attachment;\r\n\tfilename=\"" + std::string(attachment) + "\"\r\n\r\n";
  const std::string close = "\r\n--" + boundary + "--\r\n";
  // Counts what is written so far plus the closing boundary, so the fill can make the body exactly
  // bodySize long. The lower limit of 78 is one full base64 line with its CR LF; a small bodySize
  // is therefore exceeded.
  const std::size_t used = h.size() - bodyStart + close.size();
  AppendFill(h, m.bodySize > used + 78 ? m.bodySize - used : 78, rng, true);
  h += close;
  return h;
}

// Eleven fields, each ended by 0xDE, then CR LF. The order is fixed and a missing value is written
// as (null) rather than skipped, so positions do not shift.
std::string StoreBuilder::BagLine(const Message& m, std::string_view fileName,
                                  std::uint64_t fileSize) {
  CheckMessage(m);
  const DateTime g = ToGreenwich(m.date);
  // The envelope recipient of the Received header wins over To; an address
  // without a display name stands for the name too.
  const std::string_view rcptAddr =
      Or(m.received ? Or(m.envelopeTo, m.toAddr) : std::string_view(m.toAddr), kNull);
  const std::string_view rcptName = Or(m.toName, Or(m.toAddr, rcptAddr));
  const std::string_view fromAddr = Or(m.fromAddr, kNull);
  const std::string_view fromName = m.fromAddr.empty() ? kNull : Or(m.fromName, m.fromAddr);
  // Rounds down but never shows 0: 500 and 2047 bytes both give 1k, 2048 gives 2k.
  const std::uint64_t k = fileSize / 1024 == 0 ? 1 : fileSize / 1024;

  std::string line;
  line.reserve(160);
  auto field = [&line](std::string_view s) {
    line += s;
    line += kSep;
  };
  field(std::string_view(&m.status, 1));
  field(m.multipart ? "1" : "0");
  field(Format("%04d-%02d-%02d", g.year, g.month, g.day));
  field(Format("%02d:%02d:%02d", g.hour, g.minute, g.second));
  field(Or(m.subject, kNull));
  field(rcptAddr);
  field(rcptName);
  field(fromAddr);
  field(fromName);
  field(Format("%lluk", static_cast<unsigned long long>(k)));
  field(fileName);
  line += kCrLf;
  return line;
}

StoreBuilder::StoreBuilder(std::filesystem::path root) : root_(std::move(root)) {
  fs::create_directories(root_);
}

StoreBuilder::~StoreBuilder() {
  try {
    Flush();
  } catch (...) {
    // A destructor must not throw; an explicit Flush() reports the failure.
  }
}

Account& StoreBuilder::AddAccount(std::string_view dirName, std::string_view displayName,
                                  SettingsKind kind, std::string_view valuePrefix) {
  Account& a = accounts_.emplace_back();
  a.path = root_ / dirName;
  a.dir = std::string(dirName);
  a.name = std::string(displayName);
  fs::create_directories(a.path);

  // The prefix goes into the settings value only; a.name keeps the plain display name. The NUL is
  // made part of the value because both file forms need it.
  std::string value = std::string(valuePrefix) + std::string(displayName);
  value += '\0';
  if (kind == SettingsKind::kCfg) {
    // Text entries "KEY=value", each ended by NUL and a line end.
    std::string cfg = "VERSION=3";
    // The explicit length keeps the embedded NUL; a plain literal would end there and append
    // nothing.
    cfg += std::string_view("\0\r\n", 3);
    cfg += "USERNAME=Mail user";
    cfg += std::string_view("\0\r\n", 3);
    cfg += "ACCTNAME=" + value + "\r\n";
    cfg += "POPSERVR=pop.example.net";
    cfg += std::string_view("\0\r\n", 3);
    cfg += "SMTPSERV=smtp.example.net";
    cfg += std::string_view("\0\r\n", 3);
    WriteBytes(a.path / "ACCT.CFG", cfg, std::ios::trunc);
    return a;
  }
  // Binary profile: a file header, then entries of an 8-byte key, a 119-byte
  // descriptor (type, maximum length, prompt text) and the value area, so
  // that a value starts 127 bytes after its key.
  auto entry = [](std::string_view key, std::string_view prompt, std::string_view v) {
    std::string e(key);
    e.resize(8, '\0');
    std::string desc;
    desc += '\x01';
    desc += '\0';
    desc += '\x7F';
    desc += '\0';
    desc += prompt;
    desc.resize(119, '\0');
    e += desc;
    e += v;
    // A short value is padded so that the entry is 255 bytes; 128 bytes or more make it longer,
    // which moves the entries after it.
    if (v.size() < 128) e.resize(8 + 119 + 128, '\0');
    return e;
  };
  // With this 16-byte header and a 255-byte USERNAME entry, the ACCTNAME key is at offset 271 and
  // its value at 398.
  std::string ini("QPRF\x1A\x02\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00", 16);
  ini += entry("USERNAME", "Your name as others see it", std::string_view("Mail user\0", 10));
  ini += entry("ACCTNAME", "Name of this account in the folder list", value);
  ini += entry("POPSERVR", "Incoming mail server", std::string_view("pop.example.net\0", 16));
  ini += entry("SMTPSERV", "Outgoing mail server", std::string_view("smtp.example.net\0", 17));
  ini += entry("LEAVEMSG", "Leave messages on the server", std::string_view("0\0", 2));
  WriteBytes(a.path / "ACCT.INI", ini, std::ios::trunc);
  return a;
}

Folder& StoreBuilder::AddFolder(Node& parent, std::string_view dirName,
                                std::string_view displayName) {
  Folder& f = folders_.emplace_back();
  f.path = parent.path / dirName;
  f.dir = parent.dir + "\\" + std::string(dirName);
  f.name = std::string(displayName);
  fs::create_directories(f.path);
  // Display name, then sort column, sort order and preview pane.
  std::string ini = f.name;
  ini += kSep;
  ini += "2";
  ini += kSep;
  ini += "1";
  ini += kSep;
  ini += "0";
  ini += kSep;
  ini += kCrLf;
  WriteBytes(f.path / "FOLDER.INI", ini, std::ios::trunc);
  // An empty index is made at once, so a folder without mail has one too, and Flush can simply
  // append.
  WriteBytes(f.path / "FOLDER.BAG", "", std::ios::trunc);
  return f;
}

std::string StoreBuilder::AddMessage(Folder& folder, const Message& m) {
  std::string name = m.fileName;
  // The counter runs through the whole store, so generated names do not repeat between folders; a
  // given name leaves it unchanged.
  if (name.empty()) name = Format("M%07u.MSG", nextFile_++);
  CheckFileName(name);
  // The message is checked while its text is built, before a file is opened, so a refused one
  // leaves neither file nor index line.
  const std::string text = MessageText(m, name);
  WriteBytes(folder.path / name, text, std::ios::trunc);
  AddBagBytes(folder, BagLine(m, name, text.size()));
  return name;
}

void StoreBuilder::AddBagBytes(Folder& folder, std::string_view bytes) {
  folder.pending_ += bytes;
  pendingBytes_ += bytes.size();
  if (pendingBytes_ >= kFlushBytes) Flush();
}

void StoreBuilder::WriteFile(const Node& where, std::string_view name, std::string_view bytes) {
  WriteBytes(where.path / name, bytes, std::ios::trunc);
}

void StoreBuilder::WriteFile(std::string_view name, std::string_view bytes) {
  WriteBytes(root_ / name, bytes, std::ios::trunc);
}

void StoreBuilder::WriteClientExe() {
  std::string exe("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF\x00\x00", 16);
  exe += "QUILLO mail client stand-in for tests; never run.\r\n";
  exe.resize(512, '\0');
  WriteFile("QUILLO.EXE", exe);
}

void StoreBuilder::Flush() {
  for (Folder& f : folders_) {
    if (f.pending_.empty()) continue;
    // A folder's queue is cleared only after its write succeeded, so lines that failed stay
    // queued. A second Flush with nothing queued writes nothing.
    WriteBytes(f.path / "FOLDER.BAG", f.pending_, std::ios::app);
    f.pending_.clear();
  }
  pendingBytes_ = 0;
}

namespace {

struct Person {
  std::string_view name, addr;
};

constexpr std::array<Person, 12> kContacts = {{
    {"Peter Novak", "pnovak@example.net"},
    {"Grace Chen", "grace.chen@example.com"},
    {"Linda Park", "lpark@example.org"},
    {"Tom Marsh", "tom.marsh@example.org"},
    {"Dr. Raj Patel", "r.patel@clinic.example.com"},
    {"J\x81rgen Wei\xE1", "jweiss@example.de"},  // code page 850
    {"Sarah Kelly", "sarah_kelly@example.co.uk"},
    {"", "mike@example.com"},
    {"Smith, Anne", "anne.smith@example.net"},
    {"Help Desk", "helpdesk@example.com"},
    {"OS/2 Users", "os2-users@lists.example.org"},
    {"Carlos Ruiz", "cruiz@example.es"},
}};

constexpr std::array<Person, 3> kAdvertisers = {{
    {"Mega Deals", "offers@megadeals.example.com"},
    {"Travel Club", "news@travelclub.example.org"},
    {"Shop Direct", "offers@shopdirect.example.net"},
}};

constexpr std::array<std::string_view, 24> kSubjects = {
    "Meeting on Thursday",
    "Quarterly figures",
    "Photos from the weekend",
    "New phone number",
    "Printer driver for Warp 4",
    "Invoice 2002-117",
    "Book club: next title",
    "Travel plans for August",
    "Minutes of the board meeting",
    "Server maintenance Saturday",
    "Question about the budget",
    "Happy birthday!",
    "Dinner on Friday?",
    "Draft contract",
    "Lost keys",
    "Timesheets due Friday",
    "Fixpak 17 installed",
    "Garden party",
    "Welcome to the team",
    "Your order has shipped",
    "Car insurance renewal",
    "School reunion",
    "Flight confirmation",
    "Weekly status report",
};

constexpr std::array<std::string_view, 5> kAdSubjects = {
    "Special offer: 40% off all printers", "Your SPECIAL OFFER for winter flights",
    "Last chance: free shipping ends Sunday", "Members only: special offer inside",
    "New catalogue out now"};

constexpr std::array<int, 9> kZones = {-480, -300, -240, 0, 60, 120, 330, 600, -210};

constexpr std::array<std::string_view, 6> kAccountNames = {"Home",   "Work Mail", "Club",
                                                           "Family", "Shop",      "Support"};
constexpr std::array<std::string_view, 10> kFolderNames = {
    "Family",  "Projects", "Receipts", "Travel", "Newsletters",
    "Archive", "Friends",  "Club",     "Taxes",  "Recipes"};

struct Sent {
  std::string subject, id;
  std::vector<std::string> refs;
  std::int64_t minute;  // minutes since 1970, Greenwich
};

// Inverse of ToGreenwich: minute 1500 at zone -300 is local minute 1200, thus 20:00 on the first
// day. The local minute must not be negative, as % would then give negative hours; Generate starts
// in 1998.
DateTime FromMinute(std::int64_t minute, int second, int zone) {
  const std::int64_t local = minute + zone;
  DateTime d;
  CivilFromDays(local / 1440, d.year, d.month, d.day);
  d.hour = static_cast<int>(local % 1440 / 60);
  d.minute = static_cast<int>(local % 60);
  d.second = second;
  d.zoneMinutes = zone;
  return d;
}

// Takes off repeated prefixes, so a reply to a reply carries "Re: " once. The match is exact in
// case and blank.
std::string Stripped(std::string_view subject) {
  while (subject.substr(0, 4) == "Re: ") subject.remove_prefix(4);
  return std::string(subject);
}

}  // namespace

// The random choices come from one generator, so an added or removed draw changes the rest of the
// store. With 0 for a count the loop for it does not run. The result is the number of messages
// written.
std::uint64_t Generate(const std::filesystem::path& root, int accounts, int foldersPerAccount,
                       int messagesPerFolder, std::uint64_t seed) {
  StoreBuilder b(root);
  b.WriteClientExe();
  Rng rng(seed ^ 0x51C1110D5EEDull);
  const std::int64_t first = DaysFromCivil(1998, 1, 1) * 1440;
  const std::int64_t last = DaysFromCivil(2026, 11, 30) * 1440;
  std::uint64_t count = 0;
  std::vector<Sent> recent;

  for (int a = 0; a < accounts; ++a) {
    const std::string display = a < static_cast<int>(kAccountNames.size())
                                    ? std::string(kAccountNames[a])
                                    : Format("Account %d", a + 1);
    Account& acct = b.AddAccount(Format("ACCT%04d.ACT", a + 1), display,
                                 a % 2 ? SettingsKind::kCfg : SettingsKind::kIni);
    const std::string owner = Format("user%d@example.net", a + 1);
    const std::string ownerName = Format("Mail User %d", a + 1);

    std::vector<Folder*> folders;
    for (int j = 0; j < foldersPerAccount; ++j) {
      static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kFixed = {
          {{"INBOX.FLD", "Inbox"},
           {"SENT.FLD", "Sent Mail"},
           {"TRASH.FLD", "Trash"},
           {"OLDMAIL.FLD", "Old Mail"}}};
      Node* parent = &acct;
      std::string dir, name;
      if (j < 4) {
        dir = kFixed[j].first;
        name = kFixed[j].second;
      } else {
        dir = Format("FLD%05d.FLD", j + 1);
        const int k = j - 4;
        name = std::string(kFolderNames[k % kFolderNames.size()]);
        if (k >= static_cast<int>(kFolderNames.size())) name += Format(" %d", k + 1);
        // Every later folder but one in three is a sub-folder of the one
        // before it, so the tree nests up to three levels deep.
        if (j >= 5 && j % 3 != 1) parent = folders.back();
      }
      // Folders at j = 4 and 7 lie directly in the account, 5 lies in 4 and 6 in 5.
      folders.push_back(&b.AddFolder(*parent, dir, name));
    }

    for (int j = 0; j < foldersPerAccount; ++j) {
      const bool sent = j == 1;
      // Cleared per folder, so a reply and its parent are in the same folder.
      recent.clear();
      for (int k = 0; k < messagesPerFolder; ++k) {
        Message m;
        std::int64_t minute;
        // The first mail of a folder has nothing to answer; the test also keeps Below from being
        // called with 0 when the parent is picked.
        const bool reply = !recent.empty() && rng.Below(4) == 0;
        const bool ad = !reply && !sent && rng.Below(12) == 0;
        Person other = ad ? kAdvertisers[rng.Below(kAdvertisers.size())]
                          : kContacts[rng.Below(kContacts.size())];
        if (reply) {
          const Sent& orig = recent[rng.Below(recent.size())];
          m.subject = "Re: " + Stripped(orig.subject);
          m.inReplyTo = orig.id;
          m.references = orig.refs;
          m.references.push_back(orig.id);
          // At most one id is added per reply, so dropping the single oldest entry holds the list
          // at three.
          if (m.references.size() > 3) m.references.erase(m.references.begin());
          minute = orig.minute + static_cast<std::int64_t>(rng.Between(20, 5 * 1440));
        } else {
          m.subject = std::string(ad ? kAdSubjects[rng.Below(kAdSubjects.size())]
                                     : kSubjects[rng.Below(kSubjects.size())]);
          minute = first +
                   static_cast<std::int64_t>(rng.Below(static_cast<std::uint64_t>(last - first)));
        }
        m.date =
            FromMinute(minute, static_cast<int>(rng.Below(60)), kZones[rng.Below(kZones.size())]);
        // The running count keeps the ids distinct even if the random part repeats.
        m.messageId = Format("%016llX.%u@", static_cast<unsigned long long>(rng.Next()),
                             static_cast<unsigned>(count + 1)) +
                      std::string(Domain(sent ? std::string_view(owner) : other.addr));
        if (sent) {
          m.fromName = ownerName;
          m.fromAddr = owner;
          m.toName = std::string(other.name);
          m.toAddr = std::string(other.addr);
          m.status = '3';
          m.received = false;
        } else {
          m.fromName = std::string(other.name);
          m.fromAddr = std::string(other.addr);
          m.toName = ownerName;
          m.toAddr = owner;
          const auto s = rng.Below(10);
          m.status = s < 3 ? '0' : s < 8 ? '1' : '2';
        }
        // Of 1000 draws, on average 1 gives a large attachment, 79 a small one and 920 plain text.
        const auto shape = rng.Below(1000);
        if (shape < 1) {
          m.multipart = true;
          m.bodySize = rng.Between(60000, 260000);
        } else if (shape < 80) {
          m.multipart = true;
          m.bodySize = rng.Between(2000, 16000);
        } else {
          m.bodySize = rng.Between(150, 2500);
        }
        b.AddMessage(*folders[j], m);
        ++count;
        Sent s{m.subject, *m.messageId, m.references, minute};
        // The list holds 32; after that a new message replaces a random one, so memory stays
        // bounded and old threads can still go on.
        if (recent.size() < 32) {
          recent.push_back(std::move(s));
        } else {
          recent[rng.Below(recent.size())] = std::move(s);
        }
      }
    }
  }
  // An explicit call, so that a write error leaves Generate as an exception.
  b.Flush();
  return count;
}

}  // namespace storebuilder
