// Error numbers of the platform layer. The program tests a handful of the
// OS/2 numbers by value; every other failure carries the POSIX errno.
#pragma once
#include <cstdint>
#include <string_view>

namespace sys {

using ApiRet = std::uint32_t;

inline constexpr ApiRet NO_ERROR = 0;
inline constexpr ApiRet ERROR_FILE_NOT_FOUND = 2;
inline constexpr ApiRet ERROR_PATH_NOT_FOUND = 3;
inline constexpr ApiRet ERROR_ACCESS_DENIED = 5;
inline constexpr ApiRet ERROR_INVALID_DRIVE = 15;
inline constexpr ApiRet ERROR_NOT_SAME_DEVICE = 17;
inline constexpr ApiRet ERROR_NO_MORE_FILES = 18;
inline constexpr ApiRet ERROR_SHARING_VIOLATION = 32;
inline constexpr ApiRet ERROR_OPEN_FAILED = 110;
inline constexpr ApiRet ERROR_BUFFER_OVERFLOW = 111;

// What a code means, in words for the log: the numbers above by what the
// layer maps to them, any other by the system's own text for that errno.
std::string_view ErrorText(ApiRet rc);

}  // namespace sys
