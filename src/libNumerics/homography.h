#pragma once

#include <array>

#include "libNumerics/matrix.h"

namespace libNumerics {

// Planar projective transform held as a 3x3 matrix H, defined up to scale.
// A point (x, y) (x the column, y the row) maps through H.(x, y, 1)^T.
class Homography {
 public:
  Homography();  // identity

  void setId();
  void setTrans(double dx, double dy);  // identity plus translation (dx, dy)
  void setZoom(double zx, double zy);   // identity with diagonal (zx, zy, 1)

  // Maps (x, y) in place. A point on the line at infinity gives non-finite
  // coordinates; the caller decides what to do with them.
  void operator()(double& x, double& y) const;
  // Maps the points (0, y), (1, y), ..., (n - 1, y) into xs[0..n) and ys[0..n), each with the
  // arithmetic of operator(); the loop over the row vectorises.
  void mapRow(double y, int n, double* xs, double* ys) const;

  // (A * B)(p) = A(B(p)); the result is normalised to H(2,2) = 1.
  Homography operator*(const Homography& rhs) const;
  // Inverse by the adjugate, normalised to H(2,2) = 1; no singularity test.
  Homography inverse() const;
  void normalize();  // divides H by H(2,2)

  matrix<double>& mat() { return m_H; }
  const matrix<double>& mat() const { return m_H; }

 private:
  std::array<double, 9> rowMajor() const;

  matrix<double> m_H;
};

}  // namespace libNumerics
