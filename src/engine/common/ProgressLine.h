#pragma once

#include <chrono>

// A front end's own display of progress (the Python module's callback): called by every
// ProgressLine with the frames done and the total (0 when unknown), on the counting thread.
using ProgressObserver = void (*)(int done, int total);
void setProgressObserver(ProgressObserver observer);

// Frames done, frames per second and time left, on one line of a terminal; nothing elsewhere.
class ProgressLine {
 public:
  explicit ProgressLine(int total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  void frameDone();

 private:
  int total_;
  bool shown_;
  bool printed_ = false;
  int done_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};
