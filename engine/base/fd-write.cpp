/*
 * Hands a buffer to POSIX write piece by piece, dropping from the view what each call accepted.
 */
#include "engine/base/fd-write.h"

#include <unistd.h>

#include <cerrno>

namespace corvanite {

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Nothing would be removed from the view, so going on could loop forever.
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace corvanite
