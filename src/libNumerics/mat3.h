#pragma once

// 3 x 3 matrices of plane transforms as plain row-major arrays, for inner loops where a
// Homography's heap-allocated matrix would cost more than the arithmetic.

#include <array>
#include <cmath>
#include <cstddef>

#include "libNumerics/homography.h"

namespace libNumerics {

using Mat3 = std::array<double, 9>;

// a * b: the map b followed by a.
inline Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      c[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return c;
}

// Inverse by the adjugate, scaled to element (2,2) = 1; all zeros when singular.
inline Mat3 inverse(const Mat3& m) {
  Mat3 adj{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (det == 0 || adj[8] == 0 || !std::isfinite(det)) return Mat3{};
  const double scale = 1.0 / adj[8];
  for (double& v : adj) v *= scale;
  return adj;
}

// Every entry finite and (2,2) not zero: what inverse() gives for an invertible matrix.
inline bool isFinite(const Mat3& m) {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  return m[8] != 0;
}

// Maps (x, y) (x the column, y the row) to (outX, outY).
inline void apply(const Mat3& m, double x, double y, double& outX, double& outY) {
  const double w = 1.0 / (m[6] * x + m[7] * y + m[8]);
  outX = (m[0] * x + m[1] * y + m[2]) * w;
  outY = (m[3] * x + m[4] * y + m[5]) * w;
}

inline Mat3 toMat3(const Homography& h) {
  Mat3 m;
  for (int k = 0; k < 9; ++k) m[k] = h.mat()(k / 3, k % 3);
  return m;
}

// The Homography of m, scaled to element (2,2) = 1.
inline Homography toHomography(const Mat3& m) {
  Homography h;
  for (int k = 0; k < 9; ++k) h.mat()(k / 3, k % 3) = m[k] / m[8];
  return h;
}

}  // namespace libNumerics
