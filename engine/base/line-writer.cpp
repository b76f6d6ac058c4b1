#include "engine/base/line-writer.h"

#include <cstdlib>

#include "engine/base/fd-write.h"

namespace corvanite {

void LineWriter::write(const Json& line) {
  const std::string text = toJsonText(line) + "\n";
  std::lock_guard lock(mutex_);
  // Nobody can read our answer any more (the reader is gone or the output is
  // broken): going on would finish work nobody learns of and end as success,
  // so end now with the error status.
  if (writeAll(fd_, text) != 0) std::_Exit(kOutputLostExitCode);
}

}  // namespace corvanite
