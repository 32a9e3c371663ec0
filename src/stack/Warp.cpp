#include "stack/Warp.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "libNumerics/cubicKernel.h"

namespace {

// Inside the open band, floor(x) - 1 >= 0 and floor(x) + 2 <= width - 1: no read needs clamping.
double sample(const Frame& frame, double x, double y) {
  const int column = static_cast<int>(x);  // positive, so truncation is the floor
  const int row = static_cast<int>(y);
  const double tx = x - column;
  const double ty = y - row;
  double rows[4];
  for (int r = 0; r < 4; ++r) {
    const float* p = frame.row(row - 1 + r) + (column - 1);
    libNumerics::cubicInterpolate<double>(p[0], p[1], p[2], p[3], tx, rows[r]);
  }
  double value;
  libNumerics::cubicInterpolate(rows[0], rows[1], rows[2], rows[3], ty, value);
  return value;
}

}  // namespace

Frame warpFrame(const Frame& frame, const libNumerics::Homography& outputToFrame, Border border) {
  checkSampleCount("warp", frame);
  if (border == Border::Nan && frame.type() != SampleType::Float32)
    failOn("warp",
           std::string("the NaN border needs a float frame, not ") + sampleTypeName(frame.type()));
  const float uncovered = border == Border::Nan ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
  Frame output = makeFrame("warp", frame.format, uncovered);
  const int width = frame.width();
  const int height = frame.height();
  const double maximum = sampleTypeMaximum(frame.type());
  std::vector<double> xs(width);
  std::vector<double> ys(width);
  for (int y = 0; y < height; ++y) {
    outputToFrame.mapRow(y, width, xs.data(), ys.data());
    float* out = output.row(y);
    for (int x = 0; x < width; ++x) {
      if (!isSampleable(xs[x], ys[x], width, height)) continue;
      const double value = sample(frame, xs[x], ys[x]);
      // NaN input stays NaN; std::round halves away from zero.
      out[x] = frame.type() == SampleType::Float32
                   ? static_cast<float>(value)
                   : static_cast<float>(std::clamp(std::round(value), 0.0, maximum));
    }
  }
  return output;
}
