#include "engine/base/fd-write.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace corvanite {
namespace {

// A buffer far larger than a pipe holds arrives whole while the reader drains
// it; a pipe whose reader is gone answers EPIPE instead of a short write.
TEST(FdWrite, WholeBufferOrTheErrnoThatStoppedIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::string sent(3 << 20, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[8192];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(writeAll(fds[1], sent), 0);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_EQ(got, sent);

  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(writeAll(fds[1], "lost"), EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace corvanite
