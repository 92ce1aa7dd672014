// Internal to the platform layer: path spelling and errno mapping.
#pragma once
#include <string>

#include "support/platform/errors.h"

namespace sys {

// '\' becomes '/'.
std::string ToSystemPath(const std::string& path);
// The error number for a failed call on `path` (a system path).
ApiRet ErrorFromErrno(int err, const std::string& path);

}  // namespace sys
