#include "python/ThreadedFrames.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the workers share with the calling thread.
struct WorkerState {
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::mutex mutex;
  std::condition_variable finished;
  int running = 0;
  std::exception_ptr failure;
};

void workOn(int count, std::atomic<bool>& stop, const std::function<void(int)>& work,
            WorkerState& state) {
  try {
    for (int index = state.next++; index < count && !stop.load(); index = state.next++) {
      work(index);
      ++state.done;
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.failure) state.failure = std::current_exception();
    stop.store(true);
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  --state.running;
  state.finished.notify_all();
}

}  // namespace

void runOnFrames(int count, int threads, std::atomic<bool>& stop,
                 const std::function<void(int)>& work, const std::function<void(int)>& poll) {
  WorkerState state;
  state.running = threads;
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t) workers.emplace_back([&] { workOn(count, stop, work, state); });
  const auto joinAll = [&] {
    for (std::thread& worker : workers) worker.join();
  };
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(state.mutex);
        if (state.finished.wait_for(lock, std::chrono::milliseconds(100),
                                    [&] { return state.running == 0; }))
          break;
      }
      poll(state.done.load());
    }
  } catch (...) {
    stop.store(true);
    joinAll();
    throw;
  }
  joinAll();
  if (state.failure) std::rethrow_exception(state.failure);
  poll(state.done.load());
}
