// Blocks of samples from one stage of a pipeline to the next: at most
// `limit` wait at once, so an earlier stage is held back rather than piling
// up a whole recording in memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace corvanite {

class BlockQueue {
 public:
  explicit BlockQueue(std::size_t limit) : limit_(limit) {}
  // False once the taker has stopped.
  bool put(std::vector<float> block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return blocks_.size() < limit_ || stopped_; });
    if (stopped_) return false;
    blocks_.push_back(std::move(block));
    changed_.notify_all();
    return true;
  }
  // Nothing once the queue is closed and empty (or stopped).
  std::optional<std::vector<float>> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !blocks_.empty() || closed_ || stopped_; });
    if (stopped_ || blocks_.empty()) return std::nullopt;
    std::vector<float> block = std::move(blocks_.front());
    blocks_.pop_front();
    changed_.notify_all();
    return block;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<float>> blocks_;
  std::size_t limit_;
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace corvanite
