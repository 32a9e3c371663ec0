#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

// A stream of items worked on in parallel and finished in order: the calling thread produces the
// items, `workers` threads turn each into a result, and one more thread hands the results to the
// consumer strictly in the order the items were produced. An item counts against the window from
// its production to the end of its result's consumption; the producer waits while `window` items
// are in flight, which bounds the memory (a window of twice the workers and two more keeps every
// worker busy while the producer and the consumer work on one each).
struct PipelineShape {
  int workers = 1;
  int window = 1;
};

// produce() returns std::optional<Item>, empty after the last item; work(Item&&) returns the
// result; consume(Result&&) is called on each result in order. The first exception any of them
// throws stops the others (the producer is not called again, nothing more is consumed) and is
// rethrown once every thread has ended. When `stop` (may be null) turns true the run ends the same
// way but returns normally: the caller sees the flag. A stop set by a signal handler cannot wake
// a waiting thread, so waits look at it a few times a second.
template <class Produce, class Work, class Consume>
void runOrderedPipeline(PipelineShape shape, const std::atomic<bool>* stop, Produce&& produce,
                        Work&& work, Consume&& consume);

// The pipeline behind runOrderedPipeline(), one object per run.
template <class Item, class Result>
class OrderedPipeline {
 public:
  OrderedPipeline(PipelineShape shape, const std::atomic<bool>* stop)
      : workers_(std::max(shape.workers, 1)),
        window_(static_cast<std::size_t>(std::max(shape.window, 1))),
        stop_(stop),
        results_(window_) {}

  template <class Produce, class Work, class Consume>
  void run(Produce& produce, Work& work, Consume& consume) {
    std::vector<std::thread> threads;
    guarded([&] {
      threads.reserve(static_cast<std::size_t>(workers_) + 1);
      for (int t = 0; t < workers_; ++t)
        threads.emplace_back([&] { guarded([&] { runWorker(work); }); });
      threads.emplace_back([&] { guarded([&] { runConsumer(consume); }); });
      runProducer(produce);
    });
    for (std::thread& thread : threads) thread.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::chrono::milliseconds kStopCheck{100};

  template <class Produce>
  void runProducer(Produce& produce) {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!waitUntil(lock, [&] { return produced_ - consumed_ < window_; })) return;
      }
      std::optional<Item> item = produce();
      std::lock_guard<std::mutex> lock(mutex_);
      if (!item) {
        inputEnded_ = true;
        changed_.notify_all();
        return;
      }
      waiting_.emplace_back(produced_++, std::move(*item));
      changed_.notify_all();
    }
  }

  template <class Work>
  void runWorker(Work& work) {
    for (;;) {
      std::optional<Item> item;
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!waitUntil(lock, [&] { return !waiting_.empty() || inputEnded_; }) || waiting_.empty())
          return;
        index = waiting_.front().first;
        item.emplace(std::move(waiting_.front().second));
        waiting_.pop_front();
      }
      Result result = work(std::move(*item));
      item.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      results_[index % window_].emplace(std::move(result));
      changed_.notify_all();
    }
  }

  template <class Consume>
  void runConsumer(Consume& consume) {
    for (;;) {
      std::optional<Result> result;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Result>& slot = results_[consumed_ % window_];
        if (!waitUntil(lock, [&] { return slot || (inputEnded_ && consumed_ == produced_); }) ||
            !slot)
          return;
        result = std::exchange(slot, std::nullopt);
      }
      consume(std::move(*result));
      result.reset();  // freed before its place in the window is given back
      std::lock_guard<std::mutex> lock(mutex_);
      ++consumed_;
      changed_.notify_all();
    }
  }

  // Waits for the condition; false once the run has failed or is asked to stop.
  template <class Condition>
  bool waitUntil(std::unique_lock<std::mutex>& lock, const Condition& condition) {
    for (;;) {
      if (stop_ && stop_->load()) halt();
      if (halted_) return false;
      if (condition()) return true;
      if (stop_)
        changed_.wait_for(lock, kStopCheck);
      else
        changed_.wait(lock);
    }
  }

  void halt() {
    halted_ = true;
    changed_.notify_all();
  }

  // Runs `body`; what it throws halts the run, and is kept if it is the first failure.
  template <class Body>
  void guarded(const Body& body) {
    try {
      body();
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!halted_) error_ = std::current_exception();
      halt();
    }
  }

  const int workers_;
  const std::size_t window_;
  const std::atomic<bool>* const stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<std::size_t, Item>> waiting_;  // produced, no worker on it yet
  std::vector<std::optional<Result>> results_;        // by production index modulo the window
  std::size_t produced_ = 0;
  std::size_t consumed_ = 0;
  bool inputEnded_ = false;
  bool halted_ = false;
  std::exception_ptr error_;
};

template <class Produce, class Work, class Consume>
void runOrderedPipeline(PipelineShape shape, const std::atomic<bool>* stop, Produce&& produce,
                        Work&& work, Consume&& consume) {
  using Item = typename std::invoke_result_t<Produce&>::value_type;
  using Result = std::decay_t<std::invoke_result_t<Work&, Item&&>>;
  OrderedPipeline<Item, Result>(shape, stop).run(produce, work, consume);
}
