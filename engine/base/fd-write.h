// Writing a whole buffer to a file descriptor: `write` until every byte is
// out, again after an interrupted call. Answers 0, or the errno of the write
// that failed (EPIPE once a pipe's reader is gone, ENOSPC, ...).
#pragma once

#include <string_view>

namespace corvanite {

int writeAll(int fd, std::string_view bytes);

}  // namespace corvanite
