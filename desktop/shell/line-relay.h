// Passes one run's engine lines on to the window, thinned as
// `ProgressCoalescer` decides: a held progress line is passed by a thread of
// the relay's own when it falls due, so it never waits for the engine's next
// line. Lines reach `pass` one at a time and in order, from either thread.
//
// `take` is called from the thread reading the engine; `finish` passes what
// is still held and stops the relay (call it once the run has ended, before
// the run settles). An exception thrown by `pass` propagates from `take` or
// `finish`; thrown on the relay's own thread, it is kept and thrown by the
// next `take` or by `finish`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/shell/progress-coalescer.h"

namespace corvanite::shell {

class LineRelay {
 public:
  explicit LineRelay(std::function<void(const std::string& line)> pass, std::int64_t gapMs = kProgressGapMs);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  void take(std::string line);
  void finish();

 private:
  void passDue();
  void stop();

  std::function<void(const std::string&)> pass_;
  std::mutex mutex_;  // held while passing, so lines leave in order
  std::condition_variable wake_;
  ProgressCoalescer coalescer_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace corvanite::shell
