#include "engine/base/line-writer.h"

#include <cerrno>
#include <unistd.h>

namespace corvanite {

void LineWriter::write(const Json& line) {
  const std::string text = toJsonText(line) + "\n";
  std::lock_guard lock(mutex_);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace corvanite
