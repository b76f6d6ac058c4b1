/*
 * Two threads share the coalescer, the pending failure and the stop flag, all under one mutex: the
 * caller's, which offers lines, and the relay's own, which sleeps until a held line is due.
 * `pass_` runs with that mutex held, so it must not call back into the relay.
 */
#include "desktop/shell/line-relay.h"

#include <chrono>
#include <utility>

namespace corvanite::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

LineRelay::LineRelay(std::function<void(const std::string&)> pass, std::int64_t gapMs)
    : pass_(std::move(pass)), coalescer_(gapMs) {
  timer_ = std::thread([this] { passDue(); });
}

LineRelay::~LineRelay() { stop(); }

void LineRelay::take(std::string line) {
  std::unique_lock lock(mutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  for (const std::string& out : coalescer_.offer(std::move(line), nowMs())) pass_(out);
  if (coalescer_.dueAtMs()) wake_.notify_one();
}

void LineRelay::finish() {
  // Joined before the lock is taken, since the relay's thread needs the mutex to leave its loop.
  stop();
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  if (auto held = coalescer_.flush()) pass_(*held);
}

void LineRelay::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (timer_.joinable()) timer_.join();
}

void LineRelay::passDue() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::optional<std::int64_t> dueAt = coalescer_.dueAtMs();
    if (!dueAt) {
      wake_.wait(lock);
      continue;
    }
    const auto wait = std::chrono::milliseconds(*dueAt - nowMs());
    if (wait.count() > 0) {
      wake_.wait_for(lock, wait);
      continue;
    }
    std::optional<std::string> held = coalescer_.due(nowMs());
    // While a failure waits to be collected, lines that fall due are taken and dropped.
    if (!held || failure_) continue;
    try {
      pass_(*held);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }
}

}  // namespace corvanite::shell
