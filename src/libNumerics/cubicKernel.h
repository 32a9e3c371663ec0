#pragma once

// The one interpolation kernel of every warp and sampler of the system: Catmull-Rom, which as a
// convolution kernel is Keys' cubic with a = -0.5 (the one value that reproduces quadratics;
// other libraries default to -0.75 or -1, which would change every output byte). Pixel centres
// lie at whole coordinates; a sample reads the 4 x 4 neighbourhood from floor - 1 to floor + 2.

namespace libNumerics {

// Where a position (x the column, y the row) is sampled: strictly inside the one-pixel margin the
// neighbourhood needs, 1 < x < width - 2 and 1 < y < height - 2, so that no read leaves the
// image. Written so that NaN positions fail too.
inline bool insideCubicBand(double x, double y, int width, int height) {
  return x > 1 && x < width - 2 && y > 1 && y < height - 2;
}

// The kernel between B (t = 0) and C (t = 1) with outer neighbours A and D, in its fixed order of
// evaluation. T is float (the 8-bit warp), double (the full-depth warp), or a vector of either
// whose lanes each give the bits of the scalar form; the constants are exact in both precisions.
// The result is written through a reference because a vector return would take the AVX calling
// convention, which a baseline build cannot call.
template <typename T>
inline void cubicInterpolate(const T& A, const T& B, const T& C, const T& D, const T& t,
                             T& result) {
  const T a = ((-A / 2.0f + (3.0f * B) / 2.0f) - (3.0f * C) / 2.0f) + D / 2.0f;
  const T b = ((A - (5.0f * B) / 2.0f) + (C + C)) - D / 2.0f;
  const T c = C / 2.0f + (-A / 2.0f);
  result = (((a * t) * t) * t + (b * t) * t) + c * t + B;
}

// The same kernel as the weights of the four taps around a fraction t, for a sampler that
// reuses them across the rows (the photometric refinement, in double precision): equal to
// cubicInterpolate up to rounding. T is a double or a vector of them, each lane computed as a
// double is.
template <typename T>
inline void cubicWeights(const T& t, T w[4]) {
  const T t2 = t * t;
  const T t3 = t2 * t;
  w[0] = 0.5 * (-t3 + 2 * t2 - t);
  w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
  w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
  w[3] = 0.5 * (t3 - t2);
}

}  // namespace libNumerics
