#pragma once

#include <vector>

#include "libNumerics/homography.h"

// The residual shake of a video's input and of its output, range by range, both measured on the
// same motion the same way: the roughness (mean length of the shift's second difference, pixels)
// of the chained path between consecutive frames (see chainOutputPath), for the input from the
// camera's motion alone, for the output from the camera's motion and the warps. Transforms map
// pixel coordinates (x = column, y = row); frames are width x height.
struct RangeShake {
  int first = 0;  // 0-based frames first..last, the second differences centred on them
  int last = 0;
  double input = 0;
  double output = 0;
};

// Shake below this (pixels) is a still camera's or a locked output's, in the input and the output
// alike: a range still in both is not one where the output fails to be steadier.
constexpr double kStillShake = 0.01;

// Whether the output of the range is no steadier than its input, and not still.
bool notSteadier(const RangeShake& range);

// Consecutive ranges of rangeFrames frames (the last may be shorter) covering frameToFirst[t]
// (input frame t to frame 0) and outputToFrame[t] (output pixel to input frame t). Throws a
// std::string when the lists differ in length or rangeFrames is below 1.
std::vector<RangeShake> measureRangeShake(const std::vector<libNumerics::Homography>& frameToFirst,
                                          const std::vector<libNumerics::Homography>& outputToFrame,
                                          int width, int height, int rangeFrames);

// How the camera's motion moves over frames first..last (0-based) of frameToFirst: the second
// differences of the positions of the frame's four corners on frame 0, centred on those frames
// (those with a neighbour on each side). A camera moves smoothly from one frame to the next, even
// when it shakes, so successive second differences are nearly unrelated; errors made anew in
// each frame's registration make them alternate, with a correlation of -2/3 for independent
// errors.
struct MotionJitter {
  double cornerShake = 0;  // mean length of the corners' second differences, pixels
  // Of each second difference with the next, over all corners: the sum of their dot products
  // over the sum of the squared lengths; 0 when there are fewer than two or all vanish.
  double correlation = 0;
};
MotionJitter measureJitter(const std::vector<libNumerics::Homography>& frameToFirst, int width,
                           int height, int first, int last);
