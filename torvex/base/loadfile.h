// Reads a whole file into one block of memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sys {
class ReusedBuffer;
}

enum class LoadAccess {
  kExclusive,  // read, denied to every other opener (needs no write
               // permission, so a read-only store can be read)
  kReadOnly,   // read, others may read too (a configuration file)
};

// Why LoadFile gave no buffer, in `length`; any value not named here means
// memory was short (the file's size, so kLoadTiny for a one-byte file).
inline constexpr std::uint32_t kLoadEmpty = 0;       // empty, or its length unknown
inline constexpr std::uint32_t kLoadTiny = 1;        // no memory for a one-byte file
inline constexpr std::uint32_t kLoadOpenFailed = 2;
inline constexpr std::uint32_t kLoadReadFailed = 3;  // or read short

// On success `buffer` holds the file and `length` its size; the caller frees
// it with BufFree(buffer, length). Otherwise `buffer` is null and `length`
// tells why, as above, and `code` (when given) gets the system's code of a
// failed open or read (0 for none).
void LoadFile(std::string_view name, char*& buffer, std::uint32_t& length,
              LoadAccess access = LoadAccess::kExclusive, std::uint32_t* code = nullptr);

// As LoadFile, but into `into`, which the caller keeps for the next file
// (one mapping for every index of a run): `buffer` points into it, with room
// for `extra` bytes past the file, and is not freed.
void LoadFileInto(sys::ReusedBuffer& into, std::size_t extra, std::string_view name, char*& buffer,
                  std::uint32_t& length, LoadAccess access = LoadAccess::kExclusive);
