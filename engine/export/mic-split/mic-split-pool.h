// Work over a small pool of threads whose results are taken in order.
//
// `inOrder(n, workers, work, take)` runs `work(i)` for i in 0..n-1 on up to
// `workers` threads (each item once, started in index order) and calls
// `take(i, result)` on the calling thread for i = 0, 1, ... as each result is
// ready, so whatever `take` records comes out exactly as a one-at-a-time loop
// would record it. `take` answering false stops the run: no further item is
// started, the items already running finish and are dropped. An exception
// from `work(i)` is thrown where `take(i)` would have been called, and one
// from `take` passed on, each after the threads are joined.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace corvanite::mic_split {

template <class Work, class Take>
void inOrder(std::size_t n, std::size_t workers, Work&& work, Take&& take) {
  using Result = decltype(work(std::size_t{}));
  std::vector<std::optional<Result>> results(n);
  std::vector<std::exception_ptr> errors(n);
  std::vector<char> done(n, 0);
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  auto run = [&] {
    for (std::size_t i = next++; i < n && !stop; i = next++) {
      std::optional<Result> r;
      std::exception_ptr error;
      try {
        r.emplace(work(i));
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      results[i] = std::move(r);
      errors[i] = error;
      done[i] = 1;
      ready.notify_all();
    }
  };
  std::vector<std::thread> pool;
  const std::size_t count = std::min(std::max<std::size_t>(workers, 1), n);
  for (std::size_t w = 0; w < count; ++w) pool.emplace_back(run);
  auto finish = [&] {
    stop = true;
    for (std::thread& t : pool) t.join();
  };
  try {
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<Result> r;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return done[i] != 0; });
        if (errors[i]) std::rethrow_exception(errors[i]);
        r = std::move(results[i]);
      }
      if (!take(i, *r)) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace corvanite::mic_split
