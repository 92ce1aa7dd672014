// Unbuffered writes to the standard handles. Failed writes are ignored.
#pragma once
#include <cstddef>

namespace sys {

inline constexpr int kStdOut = 1;
inline constexpr int kStdErr = 2;
// The platform's line end.
inline constexpr char kLineEnd[] = "\n";

void WriteStd(int fd, const char* text, std::size_t length);

}  // namespace sys
