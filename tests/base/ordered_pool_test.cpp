// The engine's pool: every item once, whatever the worker count, and a
// failing item stops the run with its exception.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/base/ordered-pool.h"

namespace corvanite {
namespace {

TEST(OrderedPool, ForEachRunsEveryItemOnceOnAnyWorkerCount) {
  struct Case {
    std::size_t items, workers;
  };
  for (const Case c : std::vector<Case>{{0, 4}, {1, 4}, {5, 1}, {100, 3}, {7, 0}, {3, 16}}) {
    SCOPED_TRACE(std::to_string(c.items) + " items on " + std::to_string(c.workers) + " workers");
    std::vector<std::atomic<int>> runs(c.items);
    forEach(c.items, c.workers, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < c.items; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(OrderedPool, ForEachThrowsTheFailureAndStartsNoMoreItems) {
  for (std::size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int>> runs(1000);
    EXPECT_THROW(forEach(runs.size(), workers,
                         [&](std::size_t i) {
                           ++runs[i];
                           if (i == 2) throw std::runtime_error("item 2");
                         }),
                 std::runtime_error);
    for (const auto& r : runs) EXPECT_LE(r.load(), 1);
    // On one thread nothing after the failing item starts (on several, the
    // items the others had already claimed finish).
    if (workers == 1) {
      EXPECT_EQ(runs[3].load(), 0);
    }
  }
}

TEST(OrderedPool, WorkerCountIsSetForTestsAndGoesBackToTheDefault) {
  const std::size_t usual = poolWorkers();
  EXPECT_GE(usual, 1u);
  setPoolWorkers(3);
  EXPECT_EQ(poolWorkers(), 3u);
  setPoolWorkers(0);
  EXPECT_EQ(poolWorkers(), usual);
}

}  // namespace
}  // namespace corvanite
