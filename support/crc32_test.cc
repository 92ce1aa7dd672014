#include "support/crc32.h"

#include <gtest/gtest.h>

#include <string>

// The check value of the CRC-32 that zip uses, and the property the archive
// night relies on: the CRC of a file that grew follows from the old CRC and
// the new bytes alone.
TEST(Crc32Test, KnownValuesAndContinuation) {
  EXPECT_EQ(Crc32(0, ""), 0u);
  EXPECT_EQ(Crc32(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, "The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7 + 3);
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u})
    EXPECT_EQ(Crc32(Crc32(0, text.substr(0, cut)), text.substr(cut)), Crc32(0, text)) << cut;
}
