/*
 * Finds a zip archive's central directory from its end records, lists the members, and builds the
 * directory the archive has once its last member is cut off. ReadZipDirectory works backwards from
 * the end of the file: the end record, zip64 records if present, then the directory, whose bytes
 * are kept in `tail`. Member names and entry positions refer to those bytes, so `tail` must not
 * change while they are in use. DirectoryWithout returns the new bytes; writing them and cutting
 * the archive is left to the caller.
 */
#include "torvex/runner/zipdir.h"

#include <algorithm>

#include "support/crc32.h"

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kLocatorSig = 0x07064b50;
constexpr std::uint32_t kEntrySig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kZip64EndSize = 56, kEntrySize = 46;
// The comment's length is a 16-bit field, so an end record starts within the last 22 + 65,535 =
// 65,557 bytes of the file.
constexpr std::size_t kMaxComment = 0xFFFF;

// Little-endian: the bytes 50 4B 05 06 give 0x06054b50. The cast keeps bytes from 0x80 on from
// being sign-extended. The range is not checked here; callers first make sure that it lies inside
// `b`.
std::uint64_t Get(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

void Put(std::string& b, std::size_t at, int bytes, std::uint64_t v) {
  for (int i = 0; i < bytes; ++i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
}

bool ReadAt(sys::Handle h, std::uint64_t at, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  return sys::SeekStart(h, at) == sys::NO_ERROR && sys::Read(h, out.data(), size, done) == sys::NO_ERROR &&
         done == size;
}

// The entries of the directory, each checked to lie inside it; the zip64
// extra field stands in for the fields that overflowed.
bool ReadEntries(ZipDirectory& d, std::uint64_t count, std::string_view known, std::size_t knownCount) {
  std::string_view t(d.tail);
  std::size_t at = 0;
  d.members.clear();
  d.repeated = 0;
  // The known entries are skipped when the directory starts with exactly these bytes; otherwise
  // reading begins at the first entry and `repeated` stays 0.
  if (!known.empty() && knownCount <= count && known.size() <= d.dirSize && t.substr(0, known.size()) == known) {
    at = known.size();
    d.repeated = knownCount;
  }
  // The count comes from the file, so the reservation is also bounded by how many 46-byte entries
  // the directory could hold.
  d.members.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count - d.repeated, d.dirSize / kEntrySize)));
  for (std::uint64_t i = d.repeated; i < count; ++i) {
    if (d.dirSize - at < kEntrySize || Get(t, at, 4) != kEntrySig) return false;
    const std::size_t nameLen = Get(t, at + 28, 2), extraLen = Get(t, at + 30, 2), commentLen = Get(t, at + 32, 2);
    const std::size_t next = at + kEntrySize + nameLen + extraLen + commentLen;
    if (next > d.dirSize || Get(t, at + 34, 2) != 0) return false;
    ZipMember m;
    m.name = t.substr(at + kEntrySize, nameLen);
    m.method = static_cast<unsigned>(Get(t, at + 10, 2));
    m.crc = static_cast<std::uint32_t>(Get(t, at + 16, 4));
    m.packed = Get(t, at + 20, 4);
    m.size = Get(t, at + 24, 4);
    m.local = Get(t, at + 42, 4);
    for (std::size_t x = at + kEntrySize + nameLen, xEnd = x + extraLen; x + 4 <= xEnd;) {
      const std::size_t id = Get(t, x, 2), len = Get(t, x + 2, 2);
      if (x + 4 + len > xEnd) return false;
      if (id == 1) {
        std::size_t f = x + 4;
        // The extra field holds just the overflowed values, in this fixed order: when `local`
        // alone is 0xFFFFFFFF, its value is the first 8 bytes.
        for (std::uint64_t* v : {&m.size, &m.packed, &m.local}) {
          if (*v != 0xFFFFFFFF) continue;
          if (f + 8 > x + 4 + len) return false;
          *v = Get(t, f, 8);
          f += 8;
        }
      }
      x += 4 + len;
    }
    if (m.local >= d.dirOffset) return false;
    m.entryFrom = at;
    m.entryTo = next;
    d.members.push_back(std::move(m));
    at = next;
  }
  return at == d.dirSize;
}

}  // namespace

const ZipMember* ZipDirectory::Find(std::string_view name) const {
  for (const ZipMember& m : members)
    if (m.name == name) return &m;
  return nullptr;
}

// Compares addresses, so `m` must be an element of `members`, not a copy. Entries passed over as
// known are not looked at.
bool ZipDirectory::IsLast(const ZipMember& m) const {
  return std::none_of(members.begin(), members.end(), [&](const ZipMember& o) { return &o != &m && o.local >= m.local; });
}

bool ReadZipDirectory(sys::Handle h, ZipDirectory& d, std::string_view known, std::size_t knownCount) {
  if (sys::FileSize(h, d.length) != sys::NO_ERROR || d.length < kEndSize) return false;
  const std::size_t back = static_cast<std::size_t>(std::min<std::uint64_t>(d.length, kEndSize + kMaxComment));
  std::string last;
  if (!ReadAt(h, d.length - back, back, last)) return false;
  // The end record is the one whose comment runs to the end of the file.
  std::size_t e = std::string::npos;
  // Runs from the last possible position down to 0; a file of just 22 bytes is tried once, at 0.
  for (std::size_t i = back - kEndSize + 1; i-- > 0;)
    if (Get(last, i, 4) == kEndSig && i + kEndSize + Get(last, i + 20, 2) == back) {
      e = i;
      break;
    }
  if (e == std::string::npos) return false;
  const std::uint64_t endAt = d.length - back + e;
  std::uint64_t count = Get(last, e + 10, 2);
  d.dirSize = Get(last, e + 12, 4);
  d.dirOffset = Get(last, e + 16, 4);
  if (Get(last, e + 4, 2) != 0 || Get(last, e + 6, 2) != 0 || Get(last, e + 8, 2) != count) return false;
  std::uint64_t recordsAt = endAt;
  if (endAt >= kLocatorSize + kZip64EndSize) {
    std::string loc;
    if (!ReadAt(h, endAt - kLocatorSize, kLocatorSize, loc)) return false;
    if (Get(loc, 0, 4) == kLocatorSig) {
      const std::uint64_t z64At = Get(loc, 8, 8);
      std::string z;
      // The record's size field leaves out its first 12 bytes: a 56-byte record holds 44 there,
      // and must end where the locator starts.
      if (Get(loc, 4, 4) != 0 || Get(loc, 16, 4) != 1 || z64At + kZip64EndSize > endAt - kLocatorSize ||
          !ReadAt(h, z64At, kZip64EndSize, z) || Get(z, 0, 4) != kZip64EndSig ||
          z64At + 12 + Get(z, 4, 8) != endAt - kLocatorSize || Get(z, 16, 4) != 0 || Get(z, 20, 4) != 0 ||
          Get(z, 24, 8) != Get(z, 32, 8))
        return false;
      count = Get(z, 32, 8);
      d.dirSize = Get(z, 40, 8);
      d.dirOffset = Get(z, 48, 8);
      recordsAt = z64At;
    }
  }
  if (d.dirOffset > recordsAt || recordsAt - d.dirOffset != d.dirSize) return false;
  if (!ReadAt(h, d.dirOffset, static_cast<std::size_t>(d.length - d.dirOffset), d.tail)) return false;
  d.end = static_cast<std::size_t>(endAt - d.dirOffset);
  if (recordsAt != endAt) {
    d.z64 = static_cast<std::size_t>(recordsAt - d.dirOffset);
    d.locator = d.end - kLocatorSize;
  } else {
    d.z64 = d.locator = std::string::npos;
  }
  return ReadEntries(d, count, known, knownCount);
}

std::size_t DirectoryWithoutEntries(const ZipDirectory& d, const ZipMember& last) {
  return static_cast<std::size_t>(d.dirSize) - (last.entryTo - last.entryFrom);
}

std::string DirectoryWithout(const ZipDirectory& d, const ZipMember& last) {
  // The entry is cut out wherever it stands, since entries need not be in the order of the data.
  std::string out = d.tail.substr(0, last.entryFrom);
  out.append(d.tail, last.entryTo, static_cast<std::size_t>(d.dirSize) - last.entryTo);
  const std::uint64_t count = d.repeated + d.members.size() - 1;
  const std::uint64_t size = out.size();
  const std::uint64_t offset = last.local;
  if (d.z64 != std::string::npos) {
    const std::size_t z = out.size();
    out.append(d.tail, d.z64, d.end - d.z64);  // zip64 end record and locator
    Put(out, z + 24, 8, count);
    Put(out, z + 32, 8, count);
    Put(out, z + 40, 8, size);
    Put(out, z + 48, 8, offset);
    // The zip64 end record follows the directory: with 200 bytes of entries at offset 1000, it
    // stands at 1200.
    Put(out, z + (d.locator - d.z64) + 8, 8, offset + size);
  }
  const std::size_t e = out.size();
  out.append(d.tail, d.end, std::string::npos);
  // Put drops the bytes that do not fit, so values are capped at all ones: 70,000 members uncapped
  // would be stored as 4,464.
  Put(out, e + 8, 2, std::min<std::uint64_t>(count, 0xFFFF));
  Put(out, e + 10, 2, std::min<std::uint64_t>(count, 0xFFFF));
  Put(out, e + 12, 4, std::min<std::uint64_t>(size, 0xFFFFFFFF));
  Put(out, e + 16, 4, std::min<std::uint64_t>(offset, 0xFFFFFFFF));
  return out;
}

std::string_view StoredData(const ZipMember& m, std::string_view bytes, std::uint64_t from) {
  if (m.method != 0 || m.packed != m.size || m.local < from || m.local - from + kLocalSize > bytes.size()) return {};
  const std::size_t at = static_cast<std::size_t>(m.local - from);
  if (Get(bytes, at, 4) != kLocalSig) return {};
  // The local header has its own name and extra lengths, which can differ from the directory's. A
  // header at 200 with a 10-byte name and 28 extra bytes puts the data at 268.
  const std::size_t data = at + kLocalSize + Get(bytes, at + 26, 2) + Get(bytes, at + 28, 2);
  if (data > bytes.size() || bytes.size() - data < m.size) return {};
  std::string_view d = bytes.substr(data, static_cast<std::size_t>(m.size));
  return Crc32(0, d) == m.crc ? d : std::string_view();
}

// Brackets make a wildcard literal: A[1].MSG becomes A[[]1].MSG. A lone ']' needs none, as no set
// is open before it.
std::string UnzipPattern(std::string_view name) {
  std::string p;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}
