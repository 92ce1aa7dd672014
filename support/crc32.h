// The CRC-32 of zip archives (ISO 3309, reflected, as zip stores it).
#pragma once
#include <cstdint>
#include <string_view>

// The CRC of `bytes` following data whose CRC was `crc` (0 for none), so
// that Crc32(Crc32(0, a), b) is the CRC of a followed by b.
std::uint32_t Crc32(std::uint32_t crc, std::string_view bytes);
