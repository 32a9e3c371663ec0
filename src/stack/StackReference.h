#pragma once

#include <string>
#include <vector>

#include "libNumerics/homography.h"
#include "stack/Frame.h"

// Reference images made from aligned frames of one format. NaN samples (the NaN border of a
// warp) are left out pixel by pixel; a pixel with no other sample is NaN. Results are float
// frames: a mean or an even-count median is rarely a whole number.

// Per-pixel mean, accumulated frame by frame in double precision: holds one sum and one count
// per pixel, whatever the number of frames.
class MeanAccumulator {
 public:
  // Adds a frame; throws "ERROR : mean: ..." if its format differs from the first frame's.
  void add(const Frame& frame);
  int frameCount() const { return frames_; }
  // The mean of the frames added so far; throws if none was.
  Frame mean() const;

 private:
  FrameFormat format_;
  int frames_ = 0;
  std::vector<double> sums_;
  std::vector<int> counts_;
};

// Per-pixel median (the mean of the two middle values for an even count). It holds every frame
// added, so memory is frames x pixels x 4 bytes; past kMaxMedianSamples samples in all (4 GiB)
// add() refuses the frame.
class MedianAccumulator {
 public:
  static constexpr long long kMaxMedianSamples = 1LL << 30;

  // Adds a frame; throws "ERROR : median: ..." if its format differs from the first frame's or
  // the bound would be passed.
  void add(const Frame& frame);
  int frameCount() const { return static_cast<int>(frames_.size()); }
  // The median of the frames added so far; throws if none was.
  Frame median() const;

 private:
  std::vector<Frame> frames_;
};

// An axis-aligned rectangle of output pixels: columns left .. left + width - 1, rows top ..
// top + height - 1. Empty when width or height is 0.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// The largest rectangle of output pixels that every frame covers (for a crop border): output
// pixel (x, y) is covered by a frame when outputToFrame maps it to a sampleable position of a
// frame of width x height (isSampleable in stack/Warp.h, the rule the warp uses). Computed
// exactly: an AND of the frames' coverage masks, then the largest rectangle of ones, row by row
// with a stack of column heights. Of rectangles of equal area, the one whose bottom row is
// highest wins, then the leftmost. Empty when no pixel is covered by all, or no frame is given.
PixelRect commonArea(const std::vector<libNumerics::Homography>& outputToFrame, int width,
                     int height);
