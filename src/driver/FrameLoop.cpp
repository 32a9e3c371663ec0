/*
 * Supplies the parallel loop over frames, the sizing of its team and chunks, and the progress
 * lines its workers share. Output goes through one mutex and the first error through another, with
 * an atomic flag that the other workers poll without locking.
 */
#include "driver/FrameLoop.h"

#include <omp.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

int teamSize(int processors, const char* ompNumThreads) {
  if (ompNumThreads) {
    char* end = nullptr;
    long requested = std::strtol(ompNumThreads, &end, 10);
    // Text without leading digits leaves end at the start and falls through to the rule below, as
    // do zero and negative values; "4,2" is read as 4.
    if (end != ompNumThreads && requested > 0 && requested <= 1024)
      return static_cast<int>(requested);
  }
  // With 8 processors the team is 3; with 2 the result is 0 and is raised to 1.
  int team = processors / 2 - 1;
  return team < 1 ? 1 : team;
}

int chunkSize(int frames, int team) {
  int chunk = frames / team;
  return chunk < 1 ? 1 : chunk;
}

Progress::Progress(int frameCount, std::ostream& out)
    : share_(std::floor((1.0f / static_cast<float>(frameCount)) * 100.0f)), out_(out) {}

void Progress::frameDone(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ += share_;
  out_ << total_ << " " << fileName << " OK" << std::endl;
}

void Progress::warning(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::cerr << line << std::endl;
}

void runFrameLoop(int first, int last, int team, const std::function<void(int)>& processFrame) {
  if (last < first) return;
  const int chunk = chunkSize(last - first + 1, team);
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  // Kept as thrown: copying an exception_ptr allocates nothing, even after a failed allocation.
  std::exception_ptr firstError;

#pragma omp parallel for num_threads(team) schedule(static, chunk)
  for (int index = first; index <= last; ++index) {
    // An OpenMP loop cannot be left with break, so after a failure the remaining indices are
    // passed over one by one.
    if (failed.load()) continue;
    // Nothing may leave an OpenMP region by an exception: the process would be terminated.
    try {
      processFrame(index);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!failed.exchange(true)) firstError = std::current_exception();
    }
  }
  if (failed.load()) std::rethrow_exception(firstError);
}
