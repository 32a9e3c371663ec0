#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineOptions.h"
#include "platform/ErrorMessage.h"
#include "registration/FrameAligner.h"
#include "video/Libav.h"
#include "video/VideoInput.h"

// The streaming frame pipeline every mode of the engine runs: the calling thread decodes, worker
// threads process frames, one thread writes them in frame order.

struct DecodedFrame {
  int number = 0;
  FramePtr frame;
};

struct StabilizedFrame {
  FramePtr frame;
  FrameAlignment alignment;
  std::optional<double> correlation;  // with the reference, measured for the report only
};

// Frames flow from the decoding thread through the workers to the writing thread; at most
// `window` frames are between decoding and writing at any time, which bounds the memory.
class FrameFlow {
 public:
  FrameFlow(int window, const std::atomic<bool>& stop) : window_(window), stop_(stop) {}

  // Waits for room, then hands a decoded frame to the workers; false once the run is failing.
  bool push(DecodedFrame frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] { return frame.number - nextToWrite_ < window_; });
    if (failed_) return false;
    decoded_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
  }
  void endInput(int lastNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastNumber_ = lastNumber;
    changed_.notify_all();
  }
  // A worker's next frame, or false when there is none left.
  bool take(DecodedFrame& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] { return !decoded_.empty() || lastNumber_ >= 0; });
    if (failed_ || decoded_.empty()) return false;
    frame = std::move(decoded_.front());
    decoded_.pop_front();
    return true;
  }
  void done(int number, StabilizedFrame frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.emplace(number, std::move(frame));
    changed_.notify_all();
  }
  // The writer's next frame in order, or false after the last (or when the run is failing).
  bool next(int& number, StabilizedFrame& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] {
      return finished_.count(nextToWrite_) || (lastNumber_ >= 0 && nextToWrite_ > lastNumber_);
    });
    const auto found = finished_.find(nextToWrite_);
    if (failed_ || found == finished_.end()) return false;
    number = nextToWrite_;
    frame = std::move(found->second);
    finished_.erase(found);
    return true;
  }
  void written() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++nextToWrite_;
    changed_.notify_all();
  }
  void startAt(int number) { nextToWrite_ = number; }

  void fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) error_ = message;
    failed_ = true;
    changed_.notify_all();
  }
  // Rethrows the first failure once every thread has stopped.
  void rethrowFailure() const {
    if (failed_) throw error_;
  }

 private:
  // Waits for the condition, a failure or a stop request (checked a few times a second, since a
  // signal cannot notify).
  template <class Condition>
  void waitFor(std::unique_lock<std::mutex>& lock, const Condition& condition) {
    while (!failed_ && !condition()) {
      if (stop_.load()) {
        error_ = "stopped";
        failed_ = true;
        changed_.notify_all();
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  const int window_;
  const std::atomic<bool>& stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DecodedFrame> decoded_;
  std::map<int, StabilizedFrame> finished_;
  int nextToWrite_ = 1;
  int lastNumber_ = -1;
  bool failed_ = false;
  std::string error_;
};

// Runs `body`, turning whatever it throws into the flow's failure.
template <class Body>
void guarded(FrameFlow& flow, const Body& body) {
  try {
    body();
  } catch (...) {
    flow.fail(errorMessage(std::current_exception()));
  }
}

// Every processor, at most 256.
int processorCount();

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

// Timestamps as decoded, with a missing or repeated one replaced by the next tick after its
// predecessor, so the encoder sees strictly increasing times.
class Timeline {
 public:
  explicit Timeline(std::int64_t tick) : tick_(tick < 1 ? 1 : tick) {}
  std::int64_t place(std::int64_t decoded);

 private:
  std::int64_t tick_;
  std::int64_t last_ = 0;
  bool started_ = false;
};

// Which frames of the video a run writes and how decoded frames are numbered.
class FrameNumbering {
 public:
  // Frames first to last (0: to the end); the presentation times of every frame when known
  // (always for a range that does not start at frame 1).
  FrameNumbering(int first, int last, std::vector<std::int64_t> times);
  // The run's frames: --frames A:B, or all of them.
  FrameNumbering(const EngineOptions& options, std::vector<std::int64_t> times);
  int first() const { return first_; }
  bool ranged() const { return first_ > 1 || last_ > 0; }
  int total() const { return static_cast<int>(times_.size()); }
  std::int64_t timeOf(int number) const { return times_[static_cast<size_t>(number - 1)]; }
  // The number of the frame shown at pts (decoded after `previous`): its place among the
  // presentation times when known, else the next number.
  int numberOf(std::int64_t pts, int previous) const;
  bool beyond(int number) const { return last_ > 0 && number > last_; }

 private:
  int first_;
  int last_;
  std::vector<std::int64_t> times_;
};

// The frames of a numbered range, in order: a range that starts after frame 1 is reached by a
// seek to the keyframe before it. `taken`: frames from the start the caller has decoded already
// (0 or 1).
class RangeDecoder {
 public:
  RangeDecoder(VideoInput& input, const FrameNumbering& numbering, const std::string& path,
               int taken = 0);
  // The next frame of the range, or null after its last.
  FramePtr next(int& number);

 private:
  VideoInput& input_;
  const FrameNumbering& numbering_;
  std::string path_;
  int last_ = 0;
};

// The presentation times of the input's frames; empty for a whole video whose frames do not all
// carry one, or when no progress line is shown (a whole video is numbered as decoded).
std::vector<std::int64_t> timesIfKnown(const EngineOptions& options);

// The run's mask of excluded pixels (127 allowed, 0 excluded) at the frame's size: from --mask,
// or nothing excluded.
CImageNdg maskFor(const EngineOptions& options, int height, int width);

// Runs `threads` workers that call process() on every frame the calling thread's decode()
// pushes into the flow, and one writer that calls write() on the processed frames in frame
// order; decode() returns the number of the last frame it pushed. Rethrows the first failure
// once every thread has stopped.
void runPipeline(FrameFlow& flow, int threads,
                 const std::function<void(DecodedFrame&, StabilizedFrame&)>& process,
                 const std::function<void(int, StabilizedFrame&)>& write,
                 const std::function<int()>& decode);
