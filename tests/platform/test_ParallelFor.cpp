#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/ParallelFor.h"

namespace {

// Every index exactly once, whether there are more threads than indices or fewer.
TEST(ParallelForTest, RunsEveryIndexOnce) {
  struct Row {
    size_t count;
    int threads;
  };
  for (const Row& row : {Row{0, 3}, Row{1, 4}, Row{5, 1}, Row{3, 8}, Row{200, 3}}) {
    std::vector<std::atomic<int>> runs(row.count);
    parallelFor(row.count, row.threads, [&](size_t i) { ++runs[i]; });
    for (size_t i = 0; i < row.count; ++i)
      EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << row.count;
  }
}

// The failure comes out as thrown; on one thread, no index after the failing one runs.
TEST(ParallelForTest, RethrowsAFailureAndStopsHandingOutIndices) {
  for (const int threads : {1, 3}) {
    std::vector<std::atomic<int>> runs(100);
    try {
      parallelFor(runs.size(), threads, [&](size_t i) {
        ++runs[i];
        if (i == 7) throw std::string("index 7");
      });
      ADD_FAILURE() << "no failure came out";
    } catch (const std::string& message) {
      EXPECT_EQ(message, "index 7");
    }
    if (threads == 1) {
      for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), i <= 7 ? 1 : 0) << i;
    }
  }
}

}  // namespace
