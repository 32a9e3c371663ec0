#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/OrderedPipeline.h"

namespace {

// What the threads of a test wait for, with a bound on the wait that only a broken pipeline
// reaches: a hang becomes a failure instead of a stuck test.
class Events {
 public:
  template <class Condition>
  void waitFor(std::unique_lock<std::mutex>& lock, const Condition& condition) {
    if (!changed_.wait_for(lock, std::chrono::seconds(30), condition))
      throw std::runtime_error("the pipeline never got there");
  }
  void changed() { changed_.notify_all(); }
  std::mutex mutex;

 private:
  std::condition_variable changed_;
};

// Items 0 .. count - 1, each held by a pointer: the pipeline only moves them.
class Numbers {
 public:
  explicit Numbers(int count) : count_(count) {}
  std::optional<std::unique_ptr<int>> next() {
    if (produced_ == count_) return std::nullopt;
    return std::make_unique<int>(produced_++);
  }

 private:
  int count_;
  int produced_ = 0;
};

// Results come out in the order the items went in, also where the workers finish them in another
// order: within each run of `workers` consecutive items, an item's work waits until the next
// item's is done, so they finish last to first.
TEST(OrderedPipelineTest, ConsumesInProductionOrderWhateverOrderWorkFinishes) {
  struct Row {
    int workers, window, items;
  };
  for (const Row& row : {Row{1, 1, 5}, Row{2, 2, 9}, Row{3, 8, 40}, Row{4, 10, 41}, Row{3, 8, 0}}) {
    Events events;
    std::vector<bool> done(static_cast<size_t>(row.items), false);
    std::vector<int> finished;
    std::vector<std::string> consumed;
    Numbers numbers(row.items);
    runOrderedPipeline(
        {row.workers, row.window}, nullptr, [&] { return numbers.next(); },
        [&](std::unique_ptr<int> item) {
          const int i = *item;
          std::unique_lock<std::mutex> lock(events.mutex);
          const bool lastOfRun = (i + 1) % row.workers == 0 || i + 1 == row.items;
          if (!lastOfRun) events.waitFor(lock, [&] { return done[static_cast<size_t>(i) + 1]; });
          done[static_cast<size_t>(i)] = true;
          finished.push_back(i);
          events.changed();
          return "result " + std::to_string(i);
        },
        [&](const std::string& result) { consumed.push_back(result); });
    std::vector<std::string> expected;
    expected.reserve(static_cast<size_t>(row.items));
    for (int i = 0; i < row.items; ++i) expected.push_back("result " + std::to_string(i));
    EXPECT_EQ(consumed, expected) << row.workers << " workers";
    if (row.workers > 1 && row.items > 1) {
      EXPECT_FALSE(std::is_sorted(finished.begin(), finished.end())) << "work finished in order";
    }
  }
}

// The producer is never more than `window` items ahead of the consumer, and gets that far: the
// consumer holds the first result until the producer has made `window` items.
TEST(OrderedPipelineTest, KeepsAtMostTheWindowInFlight) {
  struct Row {
    int workers, window;
  };
  for (const Row& row : {Row{1, 1}, Row{1, 4}, Row{3, 3}, Row{2, 6}}) {
    Events events;
    int produced = 0;
    int consumed = 0;
    int mostInFlight = 0;
    runOrderedPipeline(
        {row.workers, row.window}, nullptr,
        [&]() -> std::optional<int> {
          std::lock_guard<std::mutex> lock(events.mutex);
          if (produced == 30) return std::nullopt;
          ++produced;
          mostInFlight = std::max(mostInFlight, produced - consumed);
          events.changed();
          return produced - 1;
        },
        [](int item) { return item; },
        [&](int item) {
          std::unique_lock<std::mutex> lock(events.mutex);
          if (item == 0) events.waitFor(lock, [&] { return produced == row.window; });
          ++consumed;
        });
    EXPECT_EQ(consumed, 30);
    EXPECT_EQ(mostInFlight, row.window) << row.workers << " workers, window " << row.window;
  }
}

enum class Role { Producer, Worker, Consumer };

// A failure, wherever it happens, comes out as thrown (a std::string stays one) and ends the run:
// nothing after the failing item is consumed, and the producer stops within a window of it. The
// failing call first waits until the items before it are consumed, so that they all are.
TEST(OrderedPipelineTest, RethrowsAFailureAndStopsTheRest) {
  constexpr int kFailing = 5;
  constexpr int kWindow = 4;
  for (const Role role : {Role::Producer, Role::Worker, Role::Consumer}) {
    Events events;
    int produced = 0;
    std::vector<int> consumed;
    const auto failAt = [&](Role now, int item) {
      if (now != role || item != kFailing) return;
      std::unique_lock<std::mutex> lock(events.mutex);
      events.waitFor(lock, [&] { return consumed.size() == kFailing; });
      throw "item " + std::to_string(item);
    };
    try {
      runOrderedPipeline(
          {3, kWindow}, nullptr,
          [&]() -> std::optional<int> {
            failAt(Role::Producer, produced);
            return produced++;
          },
          [&](int item) {
            failAt(Role::Worker, item);
            return item;
          },
          [&](int item) {
            failAt(Role::Consumer, item);
            std::lock_guard<std::mutex> lock(events.mutex);
            consumed.push_back(item);
            events.changed();
          });
      ADD_FAILURE() << "no failure came out";
    } catch (const std::string& message) {
      EXPECT_EQ(message, "item 5");
    }
    const int failedIn = static_cast<int>(role);
    EXPECT_EQ(consumed, (std::vector<int>{0, 1, 2, 3, 4})) << failedIn;
    EXPECT_LE(produced, kFailing + kWindow) << failedIn;
    if (role == Role::Producer) {
      EXPECT_EQ(produced, kFailing);
    }
  }
}

// A stop ends the run without an error, before the next item is produced or consumed: set before
// the run, by the producer as it makes item 4, or by the consumer as it takes item 2.
TEST(OrderedPipelineTest, StopsWhenAskedWithoutError) {
  constexpr int kWindow = 3;
  struct Row {
    std::optional<Role> setter;  // none: set before the run
    int at;
    int mostProduced;
    int mostConsumed;
  };
  for (const Row& row : {Row{std::nullopt, 0, 0, 0}, Row{Role::Producer, 4, 5, 5},
                         Row{Role::Consumer, 2, 2 + kWindow, 3}}) {
    std::atomic<bool> stop{!row.setter};
    int produced = 0;
    std::vector<int> consumed;
    runOrderedPipeline(
        {2, kWindow}, &stop,
        [&]() -> std::optional<int> {
          if (row.setter == Role::Producer && produced == row.at) stop = true;
          return produced++;
        },
        [](int item) { return item; },
        [&](int item) {
          consumed.push_back(item);
          if (row.setter == Role::Consumer && item == row.at) stop = true;
        });
    EXPECT_LE(produced, row.mostProduced) << row.at;
    if (row.setter == Role::Producer) {
      EXPECT_EQ(produced, row.mostProduced);
    }
    EXPECT_LE(static_cast<int>(consumed.size()), row.mostConsumed);
    if (row.setter == Role::Consumer) {
      EXPECT_EQ(static_cast<int>(consumed.size()), 3);
    }
    for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], static_cast<int>(i));
  }
}

}  // namespace
