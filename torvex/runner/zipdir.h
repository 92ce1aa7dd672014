// What the runner reads of a zip archive itself, and the one change it
// makes to one. zip writes and unzip tests the archives; but zip can take a
// member out only by copying the whole archive, so the index member that
// ends an archive is cut off here, and a night then appends in place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform/files.h"

struct ZipMember {
  std::string_view name;  // in ZipDirectory::tail
  std::uint64_t local = 0;  // offset of its local header
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;  // its data's size in the archive
  std::uint64_t size = 0;
  unsigned method = 0;  // 0: stored as it is
  std::size_t entryFrom = 0, entryTo = 0;  // its entry in ZipDirectory::tail
};

struct ZipDirectory {
  ZipDirectory() = default;
  ZipDirectory(const ZipDirectory&) = delete;
  ZipDirectory& operator=(const ZipDirectory&) = delete;

  std::uint64_t length = 0;     // of the archive
  std::uint64_t dirOffset = 0;  // where the central directory starts
  std::uint64_t dirSize = 0;
  std::string tail;  // the archive from dirOffset to its end
  // The members after the first `repeated` entries (see ReadZipDirectory).
  std::vector<ZipMember> members;
  std::size_t repeated = 0;
  // Where the end records start in `tail`; z64 and locator are npos in an
  // archive without zip64 end records.
  std::size_t z64 = std::string::npos, locator = std::string::npos, end = 0;

  const ZipMember* Find(std::string_view name) const;
  // True when no other member's data follows that of `m`.
  bool IsLast(const ZipMember& m) const;
};

// Reads the end records and the central directory of the archive open as
// `h`; false when they are not those of a whole archive on one disk whose
// directory ends where its end records begin. When the directory starts
// with the bytes `known`, which hold `knownCount` whole entries, those are
// not read again: `repeated` says how many were passed over. The members
// refer to the directory's bytes: `dir` is not to be moved or copied.
bool ReadZipDirectory(sys::Handle h, ZipDirectory& dir, std::string_view known = {}, std::size_t knownCount = 0);

// The central directory and end records of the archive without its last
// member `last`: written at last.local, and the archive cut there, they
// make an archive of the other members, every byte before unchanged. The
// directory's entries are the first `DirectoryWithoutEntries` bytes.
std::string DirectoryWithout(const ZipDirectory& dir, const ZipMember& last);
std::size_t DirectoryWithoutEntries(const ZipDirectory& dir, const ZipMember& last);

// The data of a stored member `m`, found in `bytes`, which hold the archive
// from offset `from` on; empty when it is not all there, not stored, or not
// what its CRC says.
std::string_view StoredData(const ZipMember& m, std::string_view bytes, std::uint64_t from);

// A member name as an unzip argument that matches only that name: unzip
// takes its arguments as patterns (a store name never holds a backslash).
std::string UnzipPattern(std::string_view name);
