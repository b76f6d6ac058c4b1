// The engine's one pool of threads for work side by side (header only).
//
// `forEach(n, workers, work)` runs `work(i)` once for each i in 0..n-1 on up
// to `workers` threads, the calling thread among them, each taking the next
// index not yet started. `work` writes only what belongs to its own i, so
// results never depend on which thread ran what. An exception from `work`
// starts no further item; the first one is thrown once every thread is
// joined. A thread the system refuses leaves its share to the others.
//
// `inOrder(n, workers, work, take)` runs `work(i)` for i in 0..n-1 on up to
// `workers` threads (each item once, started in index order) and calls
// `take(i, result)` on the calling thread for i = 0, 1, ... as each result is
// ready, so whatever `take` records comes out exactly as a one-at-a-time loop
// would record it. `take` answering false stops the run: no further item is
// started, the items already running finish and are dropped. An exception
// from `work(i)` is thrown where `take(i)` would have been called, and one
// from `take` passed on, each after the threads are joined. The form with
// `before` calls `before(i)` on the calling thread before it waits for item i
// (a line that says item i is under way comes when a one-at-a-time loop
// would write it).
//
// `poolWorkers()` is how many threads the engine's work side by side uses:
// every core but one, or the number in CORVANITE_WORKERS, or what
// `setPoolWorkers` set (0 goes back to the default). Results never depend
// on it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace corvanite {

namespace detail {
inline std::atomic<std::size_t>& poolWorkersSetting() {
  static std::atomic<std::size_t> setting{0};
  return setting;
}
}  // namespace detail

inline void setPoolWorkers(std::size_t n) { detail::poolWorkersSetting() = n; }

inline std::size_t poolWorkers() {
  if (const std::size_t set = detail::poolWorkersSetting()) return set;
  static const std::size_t fromEnvironment = [] {
    const char* text = std::getenv("CORVANITE_WORKERS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{0};
  }();
  if (fromEnvironment) return fromEnvironment;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

template <class Work>
void forEach(std::size_t n, std::size_t workers, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr first;
  std::mutex mutex;
  auto run = [&] {
    for (std::size_t i = next++; i < n && !stop; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!first) first = std::current_exception();
        stop = true;
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t count = std::min(std::max<std::size_t>(workers, 1), n);
  for (std::size_t w = 1; w < count; ++w) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;
    }
  }
  run();
  for (std::thread& t : helpers) t.join();
  if (first) std::rethrow_exception(first);
}

template <class Work, class Take, class Before>
void inOrder(std::size_t n, std::size_t workers, Work&& work, Take&& take, Before&& before) {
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
      before(i);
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

template <class Work, class Take>
void inOrder(std::size_t n, std::size_t workers, Work&& work, Take&& take) {
  inOrder(n, workers, std::forward<Work>(work), std::forward<Take>(take), [](std::size_t) {});
}

}  // namespace corvanite
