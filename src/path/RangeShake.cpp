/*
 * Measures how much a clip shakes, in two separate ways. One combines the camera transforms with
 * the output warps, chains input and output into paths over the whole clip, and averages second
 * differences range by range, so both are judged alike. The other leaves the paths aside and
 * follows the frame's corners on frame 0, taking the size of their second differences and how each
 * relates to the next.
 */
#include "path/RangeShake.h"

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "path/PathQuality.h"

// A tie counts as not steadier: 0.5 in and 0.5 out gives true. With 0.001 in and 0.008 out the
// result is false, since the output is below kStillShake.
bool notSteadier(const RangeShake& range) {
  return range.output >= range.input && range.output > kStillShake;
}

std::vector<RangeShake> measureRangeShake(const std::vector<libNumerics::Homography>& frameToFirst,
                                          const std::vector<libNumerics::Homography>& outputToFrame,
                                          int width, int height, int rangeFrames) {
  if (frameToFirst.size() != outputToFrame.size())
    throw std::string("ERROR : range shake: " + std::to_string(frameToFirst.size()) +
                      " camera transforms for " + std::to_string(outputToFrame.size()) +
                      " output warps");
  if (rangeFrames < 1)
    throw std::string("ERROR : range shake: ranges of " + std::to_string(rangeFrames) + " frames");
  std::vector<libNumerics::Homography> outputToFirst;
  outputToFirst.reserve(frameToFirst.size());
  // The right factor acts first: output pixel to input frame t, then on to frame 0.
  for (std::size_t t = 0; t < frameToFirst.size(); t++)
    outputToFirst.push_back(frameToFirst[t] * outputToFrame[t]);
  // Both paths are chained once over the whole clip, so a difference centred on a range's first or
  // last frame can still use the neighbour outside that range.
  const std::vector<OutputPathSample> input = chainOutputPath(frameToFirst, width, height);
  const std::vector<OutputPathSample> output = chainOutputPath(outputToFirst, width, height);
  std::vector<RangeShake> ranges;
  const int frames = static_cast<int>(frameToFirst.size());
  for (int first = 0; first < frames; first += rangeFrames) {
    RangeShake range;
    range.first = first;
    // With 10 frames and rangeFrames 4 the ranges are 0..3, 4..7 and 8..9.
    range.last = std::min(first + rangeFrames, frames) - 1;
    range.input = roughness(input, range.first, range.last);
    range.output = roughness(output, range.first, range.last);
    ranges.push_back(range);
  }
  return ranges;
}

namespace {

using Corners = std::array<Eigen::Vector2d, 4>;

// The frame's corners carried onto frame 0 (a corner sent to infinity stays at the origin).
Corners cornersOnFirst(const libNumerics::Homography& frameToFirst, int width, int height) {
  Corners corners;
  const double xs[] = {0, width - 1.0, 0, width - 1.0};
  const double ys[] = {0, 0, height - 1.0, height - 1.0};
  for (int c = 0; c < 4; c++) {
    double x = xs[c];
    double y = ys[c];
    frameToFirst(x, y);
    corners[c] =
        std::isfinite(x) && std::isfinite(y) ? Eigen::Vector2d(x, y) : Eigen::Vector2d::Zero();
  }
  return corners;
}

}  // namespace

MotionJitter measureJitter(const std::vector<libNumerics::Homography>& frameToFirst, int width,
                           int height, int first, int last) {
  const int frames = static_cast<int>(frameToFirst.size());
  // The end frames lack a neighbour, so 5 frames allow centres 1..3 at most; fewer than three
  // frames leave the loop empty.
  const int from = std::max(first, 1);
  const int to = std::min(last, frames - 2);
  std::vector<std::array<Eigen::Vector2d, 4>> second;
  for (int t = from; t <= to; t++) {
    const Corners before = cornersOnFirst(frameToFirst[t - 1], width, height);
    const Corners at = cornersOnFirst(frameToFirst[t], width, height);
    const Corners after = cornersOnFirst(frameToFirst[t + 1], width, height);
    Corners d;
    for (int c = 0; c < 4; c++) d[c] = after[c] - 2 * at[c] + before[c];
    second.push_back(d);
  }
  MotionJitter jitter;
  if (second.empty()) return jitter;
  double length = 0;
  double squares = 0;
  double products = 0;
  for (std::size_t i = 0; i < second.size(); i++)
    for (int c = 0; c < 4; c++) {
      length += second[i][c].norm();
      squares += second[i][c].squaredNorm();
      // The last difference has no successor but still counts in squares, so a strictly
      // alternating d, -d, d gives -2 / 3 rather than -1.
      if (i + 1 < second.size()) products += second[i][c].dot(second[i + 1][c]);
    }
  jitter.cornerShake = length / (4.0 * static_cast<double>(second.size()));
  // When nothing moves, squares is 0 and the division is skipped, leaving the default 0.
  if (second.size() >= 2 && squares > 0) jitter.correlation = products / squares;
  return jitter;
}
