/*
 * Checks that OrderedPool hands results back by item index whatever order they finish in, respects
 * its width, and stops starting items after a failure.
 */
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/worker/worker-pool.h"

namespace corvanite::worker {
namespace {

using namespace std::chrono_literals;

TEST(OrderedPool, ResultsComeInItemOrderWithAtMostWidthRunning) {
  std::atomic<int> running{0}, most{0};
  // Later items finish first.
  OrderedPool<int> pool(6, 3, [&](std::size_t i) {
    const int now = ++running;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // seen is at least now.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    // Item 0 sleeps 60 ms and item 5 sleeps 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * (6 - static_cast<int>(i))));
    --running;
    return static_cast<int>(i * i);
  });
  std::vector<int> taken;
  for (std::size_t i = 0; i < 6; ++i) taken.push_back(pool.take(i));
  EXPECT_EQ(taken, (std::vector<int>{0, 1, 4, 9, 16, 25}));
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2) << "items ran one after another";
}

TEST(OrderedPool, AFailedItemStartsNoFurtherItemAndThrowsWhereItIsTaken) {
  std::atomic<int> started{0};
  OrderedPool<int> pool(
      5, 1,
      [&](std::size_t i) {
        ++started;
        if (i == 2) throw std::runtime_error("item 2 broke");
        return i == 1 ? -1 : static_cast<int>(i);
      },
      [](const int& r) { return r < 0; });
  EXPECT_EQ(pool.take(0), 0);
  EXPECT_EQ(pool.take(1), -1);  // reported as failed: nothing after it starts
  // Item 2 would throw runtime_error; logic_error shows it never ran. Width 1 makes the count of
  // started items exact.
  EXPECT_THROW(pool.take(2), std::logic_error);
  EXPECT_EQ(started.load(), 2);
}

TEST(OrderedPool, AnExceptionOfWorkIsThrownByTake) {
  OrderedPool<int> pool(2, 2, [](std::size_t i) -> int {
    if (i == 0) throw std::runtime_error("first broke");
    return 7;
  });
  // The exception crosses from the worker to the caller with its type kept.
  EXPECT_THROW(pool.take(0), std::runtime_error);
}

}  // namespace
}  // namespace corvanite::worker
