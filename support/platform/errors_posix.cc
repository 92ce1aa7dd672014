#include "support/platform/errors.h"

#include <cstring>

namespace sys {

std::string_view ErrorText(ApiRet rc) {
  switch (rc) {
    case NO_ERROR: return "No error";
    case ERROR_FILE_NOT_FOUND: return "No such file or directory";
    case ERROR_PATH_NOT_FOUND: return "No such directory";
    // What the layer reports for EACCES, EPERM, EROFS, EISDIR, EEXIST, and
    // for a file that is a link or not a plain file.
    case ERROR_ACCESS_DENIED: return "Access denied";
    case ERROR_INVALID_DRIVE: return "No such drive";
    case ERROR_NOT_SAME_DEVICE: return "Not on the same file system";
    case ERROR_NO_MORE_FILES: return "No more files";
    case ERROR_SHARING_VIOLATION: return "Held by another program";
    case ERROR_OPEN_FAILED: return "Open failed";
    case ERROR_BUFFER_OVERFLOW: return "Buffer too small";
    default: return std::strerror(static_cast<int>(rc));
  }
}

}  // namespace sys
