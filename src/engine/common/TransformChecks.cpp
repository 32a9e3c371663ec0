/*
 * Tests a 3x3 transform by its numbers alone, one function for whether it can be inverted and one
 * for where it sends the frame's corners.
 */
#include "engine/common/TransformChecks.h"

#include <algorithm>
#include <cmath>
#include <utility>

bool movesFrameOutOfView(const libNumerics::Homography& frameToReference, int width, int height) {
  const auto& m = frameToReference.mat();
  // Corners are pixel centres, so the last column of a 100-pixel width is 99.
  const double right = width - 1;
  const double bottom = height - 1;
  double left = INFINITY;
  double rightmost = -INFINITY;
  double top = INFINITY;
  double lowest = -INFINITY;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {right, 0.0}, {0.0, bottom}, {right, bottom}}) {
    const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
    // A corner beyond the horizon: the frame's image is unbounded and may cross the view.
    if (!(w > 0)) return false;
    const double u = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w;
    const double v = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w;
    left = std::min(left, u);
    rightmost = std::max(rightmost, u);
    top = std::min(top, v);
    lowest = std::max(lowest, v);
  }
  // Touching an edge still counts as in view: at width 100 a shift of 99 gives left = 99 and
  // false, a shift of 100 gives true.
  return !(rightmost >= 0 && left <= right && lowest >= 0 && top <= bottom);
}

bool invertibleTransform(const libNumerics::Homography& h) {
  const auto& m = h.mat();
  double rows = 1;
  for (int i = 0; i < 3; ++i)
    rows *= std::sqrt(m(i, 0) * m(i, 0) + m(i, 1) * m(i, 1) + m(i, 2) * m(i, 2));
  const double determinant = m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
                             m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                             m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
  // Scaling the matrix scales both sides alike, so the ratio ignores it. The negated comparisons
  // also reject NaN.
  if (!(rows > 0) || !(std::fabs(determinant) > 1e-12 * rows)) return false;
  const libNumerics::Homography inverse = h.inverse();
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(inverse.mat()(k / 3, k % 3))) return false;
  return true;
}
