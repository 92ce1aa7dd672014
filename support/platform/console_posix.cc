/*
 * Repeats write(2) until all bytes are taken or an error drops the rest.
 */
#include "support/platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace sys {

void WriteStd(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      // A signal came before any byte was written.
      if (errno == EINTR) continue;
      return;
    }
    // Short writes resume here.
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace sys
