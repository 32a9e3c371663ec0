/*
 * Runs the work from a helper thread while the calling thread polls, and brings an exception from
 * either side back to the caller. The mutex guards finished; failure is read only after the join.
 */
#include "python/ThreadedFrames.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/ParallelFor.h"

void runOnFrames(int count, int threads, std::atomic<bool>& stop,
                 const std::function<void(int)>& work, const std::function<void(int)>& poll) {
  std::atomic<int> done{0};
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  // The frames are worked on off the calling thread, which stays free to poll: Python sees its
  // signals on that thread only.
  std::thread workers([&] {
    try {
      parallelFor(static_cast<std::size_t>(count), threads, [&](std::size_t index) {
        // Skipped indices are not counted, so done can end below count.
        if (stop.load()) return;
        work(static_cast<int>(index));
        ++done;
      });
    } catch (...) {
      failure = std::current_exception();
      stop.store(true);
    }
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    ended.notify_all();
  });
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        if (ended.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; })) break;
      }
      poll(done.load());
    }
  } catch (...) {
    stop.store(true);
    // The workers use this function's locals by reference, so they must end before the exception
    // leaves it.
    workers.join();
    throw;
  }
  workers.join();
  if (failure) std::rethrow_exception(failure);
  poll(done.load());
}
