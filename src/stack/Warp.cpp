#include "stack/Warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "libNumerics/cubicKernel.h"
#include "platform/Avx2Variant.h"
#include "stack/Rounding.h"

namespace {

using libNumerics::cubicInterpolate;

// The output value of an interpolated sample: a float frame's as it is (NaN stays NaN), an
// integer frame's rounded and clamped to its range.
float outputValue(double value, bool isFloat, double maximum) {
  return isFloat ? static_cast<float>(value)
                 : static_cast<float>(std::clamp(roundHalfAwayFromZero(value), 0.0, maximum));
}

// Inside the open band, floor(x) - 1 >= 0 and floor(x) + 2 <= width - 1: no read needs clamping.
double sample(const Frame& frame, double x, double y) {
  const int column = static_cast<int>(x);  // positive, so truncation is the floor
  const int row = static_cast<int>(y);
  const double tx = x - column;
  const double ty = y - row;
  double rows[4];
  for (int r = 0; r < 4; ++r) {
    const float* p = frame.row(row - 1 + r) + (column - 1);
    cubicInterpolate<double>(p[0], p[1], p[2], p[3], tx, rows[r]);
  }
  double value;
  cubicInterpolate(rows[0], rows[1], rows[2], rows[3], ty, value);
  return value;
}

constexpr int kLanes = 8;
using Doubles = double __attribute__((vector_size(8 * kLanes)));
using Longs = std::int64_t __attribute__((vector_size(8 * kLanes)));

// kLanes consecutive output pixels at once, when every position lies inside the band. Returns
// false, writing nothing, otherwise. Each lane computes exactly what sample() and outputValue()
// compute for its pixel (no lanes mix, no multiply is fused with an add), so the AVX2 variant
// chosen at run time gives the same bits as the baseline.
STABILIZE_AVX2_VARIANT bool warpLanesInside(const Frame& frame, const double* xs, const double* ys,
                                            bool isFloat, double maximum, float* out) {
  const int width = frame.width();
  const int height = frame.height();
  Doubles x;
  Doubles y;
  for (int j = 0; j < kLanes; ++j) {
    if (!isSampleable(xs[j], ys[j], width, height)) return false;
    x[j] = xs[j];
    y[j] = ys[j];
  }
  const Longs column = __builtin_convertvector(x, Longs);  // positive: truncation is the floor
  const Longs row = __builtin_convertvector(y, Longs);
  const Doubles tx = x - __builtin_convertvector(column, Doubles);
  const Doubles ty = y - __builtin_convertvector(row, Doubles);
  Doubles rows[4];
  for (int r = 0; r < 4; ++r) {
    Doubles A, B, C, D;
    for (int j = 0; j < kLanes; ++j) {
      const float* p = frame.row(static_cast<int>(row[j]) - 1 + r) + (column[j] - 1);
      A[j] = p[0];
      B[j] = p[1];
      C[j] = p[2];
      D[j] = p[3];
    }
    cubicInterpolate(A, B, C, D, tx, rows[r]);
  }
  Doubles value;
  cubicInterpolate(rows[0], rows[1], rows[2], rows[3], ty, value);
  for (int j = 0; j < kLanes; ++j) out[j] = outputValue(value[j], isFloat, maximum);
  return true;
}

void warpEachInside(const Frame& frame, const double* xs, const double* ys, int n, bool isFloat,
                    double maximum, float* out) {
  for (int l = 0; l < n; ++l)
    if (isSampleable(xs[l], ys[l], frame.width(), frame.height()))
      out[l] = outputValue(sample(frame, xs[l], ys[l]), isFloat, maximum);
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
  const bool isFloat = frame.type() == SampleType::Float32;
  const double maximum = sampleTypeMaximum(frame.type());
  std::vector<double> xs(width);
  std::vector<double> ys(width);
  for (int y = 0; y < height; ++y) {
    outputToFrame.mapRow(y, width, xs.data(), ys.data());
    float* out = output.row(y);
    int x = 0;
    for (; x + kLanes <= width; x += kLanes)
      if (!warpLanesInside(frame, &xs[x], &ys[x], isFloat, maximum, out + x))
        warpEachInside(frame, &xs[x], &ys[x], kLanes, isFloat, maximum, out + x);
    warpEachInside(frame, &xs[x], &ys[x], width - x, isFloat, maximum, out + x);
  }
  return output;
}
