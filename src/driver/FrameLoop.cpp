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
    if (end != ompNumThreads && requested > 0 && requested <= 1024)
      return static_cast<int>(requested);
  }
  int team = processors / 2 - 1;
  return team < 1 ? 1 : team;
}

int chunkSize(int frames, int team) {
  int chunk = frames / team;
  return chunk < 1 ? 1 : chunk;
}

Progress::Progress(int frameCount)
    : share_(std::floor((1.0f / static_cast<float>(frameCount)) * 100.0f)) {}

void Progress::frameDone(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ += share_;
  std::cout << total_ << " " << fileName << " OK" << std::endl;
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
  std::string firstError;
  auto recordError = [&](const std::string& message) {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (!failed.exchange(true)) firstError = message;
  };

#pragma omp parallel for num_threads(team) schedule(static, chunk)
  for (int index = first; index <= last; ++index) {
    if (failed.load()) continue;
    try {
      processFrame(index);
    } catch (const std::string& message) {
      recordError(message);
    } catch (const std::exception& error) {
      recordError(std::string("ERROR : ") + error.what());
    }
  }
  if (failed.load()) throw firstError;
}
