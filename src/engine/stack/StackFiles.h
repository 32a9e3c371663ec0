#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "stack/FrameSource.h"

// IN and OUT of a stack run, whatever they are: stacks (a multi-page TIFF, a folder or pattern of
// frame files) or videos.

// Opens IN: a stack path through openFrameSource, any other file as a video whose frames are
// its 8-bit luma planes (decoded with `threads` threads). Lines for the user about a video
// (depth reduced, colour left out) go to `notices` when it is not null.
std::unique_ptr<FrameSource> openStackInput(const std::string& path, int threads,
                                            const std::atomic<bool>& stop,
                                            std::vector<std::string>* notices);

// Where the frames of a run go, in order; nothing is at OUT (or, for a frame pattern, no file
// of this run is left) unless finish() is reached.
class StackOutput {
 public:
  virtual ~StackOutput() = default;
  virtual void write(const Frame& frame) = 0;
  virtual void finish() = 0;
};

// The output OUT's name asks for, for frames of `format`: a .tif/.tiff stack or a frame pattern
// keeping the sample type, else a video (8-bit grey frames at 25 per second, with a warning when
// the frames have more depth). Throws for a type the files cannot hold; an existing OUT is
// replaced (the caller checks --overwrite before any work).
std::unique_ptr<StackOutput> createStackOutput(const RunOptions& run,
                                               const EncodingOptions& encoding,
                                               const FrameFormat& format, int frameCount,
                                               const std::atomic<bool>& stop);

// The levels a video's 8-bit frame gets for a frame of more depth: [lowest, highest] stretched
// linearly onto 0 .. 255, rounded and clamped; NaN is 0.
class EightBitLevels {
 public:
  EightBitLevels(double lowest, double highest) : lowest_(lowest), highest_(highest) {}
  // The finite range of `frame` (0 .. 1 for a frame without two distinct finite values).
  static EightBitLevels of(const Frame& frame);
  unsigned char level(float sample) const;
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }

 private:
  double lowest_;
  double highest_;
};
