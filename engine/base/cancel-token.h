// The flag that stops work, apart from the process runner that polls it, so
// deciding code can take one without reaching the runner.
#pragma once

#include <atomic>

namespace corvanite {

// Shared flag a caller sets to stop work; runners poll it.
struct CancelToken {
  std::atomic<bool> cancelled{false};
  void cancel() { cancelled.store(true); }
  bool isCancelled() const { return cancelled.load(); }
};

}  // namespace corvanite
