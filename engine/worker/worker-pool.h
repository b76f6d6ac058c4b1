// Work items run side by side on a few threads; their results are taken in
// item order.
//
//   OrderedPool<R> pool(count, width, work);   // work(i) for i = 0 ... count-1
//   for (i ...) use(pool.take(i));              // blocks until item i is done
//
// At most `width` items run at once (at least one), started in item order.
// An exception thrown by work(i) is thrown again by take(i). `stop()` (also
// called by the destructor, and at once when `failed` says an item failed)
// starts no further item; the destructor waits for the running ones, so no
// item outlives the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvanite::worker {

template <class R>
class OrderedPool {
 public:
  OrderedPool(std::size_t count, std::size_t width, std::function<R(std::size_t)> work,
              std::function<bool(const R&)> failed = {})
      : work_(std::move(work)), failed_(std::move(failed)), results_(count), errors_(count), done_(count, false) {
    const std::size_t threads = std::min(count, std::max<std::size_t>(1, width));
    threads_.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { loop(); });
  }
  ~OrderedPool() {
    stop();
    for (auto& thread : threads_) thread.join();
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Item `index`'s result, once it is done; an item never started (after a
  // stop) throws std::logic_error.
  R take(std::size_t index) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_[index] || (stopped_ && index >= next_); });
    if (!done_[index]) throw std::logic_error("work item not started");
    if (errors_[index]) std::rethrow_exception(errors_[index]);
    return std::move(*results_[index]);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    finished_.notify_all();
  }

 private:
  void loop() {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || next_ >= results_.size()) return;
        index = next_++;
      }
      std::optional<R> result;
      std::exception_ptr error;
      try {
        result.emplace(work_(index));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      if (error || (failed_ && failed_(*result))) stopped_ = true;
      results_[index] = std::move(result);
      errors_[index] = error;
      done_[index] = true;
      finished_.notify_all();
    }
  }

  std::function<R(std::size_t)> work_;
  std::function<bool(const R&)> failed_;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::optional<R>> results_;
  std::vector<std::exception_ptr> errors_;
  std::vector<bool> done_;
  std::size_t next_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvanite::worker
