/*
 * Counts finished frames, passes each count to the registered observer, and redraws a terminal
 * line at most every 250 ms.
 */
#include "engine/common/ProgressLine.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<ProgressObserver> progressObserver{nullptr};
}  // namespace

void setProgressObserver(ProgressObserver observer) { progressObserver.store(observer); }

ProgressLine::ProgressLine(int total) : total_(total), shown_(isatty(STDERR_FILENO)) {}

ProgressLine::~ProgressLine() {
  // The progress text ends without a newline, so one is added here, but only if something was
  // printed.
  if (shown_ && printed_) std::fputc('\n', stderr);
}

void ProgressLine::frameDone() {
  ++done_;
  if (const ProgressObserver observer = progressObserver.load()) observer(done_, total_);
  const auto now = std::chrono::steady_clock::now();
  // last_ begins at the start time, so a run shorter than 250 ms prints nothing.
  if (!shown_ || now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  // With 50 of 200 frames done in 5 s, the rate is 10 frames/s and 150 / 10 = 15 s are left.
  if (total_ > 0 && rate > 0)
    std::fprintf(stderr, "\r%d / %d frames, %.1f frames/s, %.0f s left  ", done_, total_, rate,
                 (total_ - done_) / rate);
  else
    std::fprintf(stderr, "\r%d frames, %.1f frames/s  ", done_, rate);
  printed_ = true;
}
