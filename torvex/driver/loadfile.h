// Reads a whole file into one block of memory.
#pragma once
#include <cstdint>
#include <string_view>

enum class LoadAccess {
  kExclusive,  // read and write, denied to every other opener
  kReadOnly,   // read, others may read too (a configuration file)
};

// On success `buffer` holds the file and `length` its size; the caller frees
// it with BufFree(buffer, length). Otherwise `buffer` is null and `length`
// tells why: 2 the open failed, 0 the file is empty or its length unknown,
// 3 the read failed or fell short, any other value memory was short.
void LoadFile(std::string_view name, char*& buffer, std::uint32_t& length,
              LoadAccess access = LoadAccess::kExclusive);
