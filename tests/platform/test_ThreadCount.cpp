#include <gtest/gtest.h>
#include <sched.h>

#include "platform/ThreadCount.h"

namespace {

// A run confined to some processors (taskset, a batch scheduler's allocation) starts a thread
// for each of those, not for every processor of the machine.
TEST(ThreadCountTest, EveryProcessorMeansEveryOneTheRunMayUse) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(processorCount(), CPU_COUNT(&saved));
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(processorCount(), 1);
  EXPECT_EQ(threadCount(0), 1);
  EXPECT_EQ(threadCount(3), 3);  // a count asked for is kept
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
