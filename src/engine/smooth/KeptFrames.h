#pragma once

#include <cstddef>
#include <deque>

#include "engine/common/FramePipeline.h"

// The last frames one pass over a video decoded, up to a bound in bytes, kept for the pass after
// it: that pass decodes the frames before them, then takes these instead of decoding them again.
class KeptFrames {
 public:
  explicit KeptFrames(std::size_t byteBound) : byteBound_(byteBound) {}

  // Keeps `frame`, the one after the last kept, and lets go of the earliest kept frames that no
  // longer fit in the bound (a frame larger than the bound is not kept).
  void keep(int number, FramePtr frame);
  // The number of the earliest frame kept; 0 when none is.
  int first() const { return frames_.empty() ? 0 : frames_.front().number; }
  // The earliest frame kept, no longer kept.
  DecodedFrame takeFirst();
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t byteBound_;
  std::size_t bytes_ = 0;
  std::deque<DecodedFrame> frames_;
};

// The bytes a decoded frame holds in its buffers.
std::size_t frameBytes(const AVFrame& frame);
