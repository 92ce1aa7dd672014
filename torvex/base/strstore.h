// The string store: texts that live until the end of the run, stored one
// after the other in large blocks and never freed singly.
#pragma once
#include <cstddef>
#include <cstdint>

// The size of one block; a text takes its length + 1 bytes of a block.
inline constexpr std::size_t kStrBlock = 524288;

void StrStoreInit();
// Stores the first n characters of text and a NUL; returns the copy.
char* Str_Store(const char* text, std::size_t n);
// Returns every block to the storage manager.
void Free_Str();
// Bytes in use in the current block.
std::uint32_t StrUsed();
