#include "engine/base/line-writer.h"

#include <cerrno>
#include <cstdlib>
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
      // Nobody can read our answer any more (the reader is gone or the output
      // is broken): going on would finish work nobody learns of and end as
      // success, so end now with the error status.
      std::_Exit(kOutputLostExitCode);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace corvanite
