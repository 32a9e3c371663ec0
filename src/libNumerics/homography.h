#pragma once

#include <array>
#include <cstddef>

#include "libNumerics/matrix.h"

namespace libNumerics {

// Coordinate i of h.(x, y, 1), summed in the order of the matrix-vector product, for h holding a
// 3x3 matrix row by row.
inline double rowMajorCoordinate(const std::array<double, 9>& h, std::size_t i, double x,
                                 double y) {
  double sum = 0;
  sum += h[3 * i] * x;
  sum += h[3 * i + 1] * y;
  sum += h[3 * i + 2] * 1.0;
  return sum;
}

// h.(x, y, 1) divided by its third coordinate.
inline void projectRowMajor(const std::array<double, 9>& h, double& x, double& y) {
  const double px = rowMajorCoordinate(h, 0, x, y);
  const double py = rowMajorCoordinate(h, 1, x, y);
  const double w = 1 / rowMajorCoordinate(h, 2, x, y);
  x = px * w;
  y = py * w;
}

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
  friend class PointMapper;
  std::array<double, 9> rowMajor() const;

  matrix<double> m_H;
};

// Maps points as Homography::operator() does, from a copy of H taken once: loops over many points
// then read no matrix accessor per point and inline the arithmetic.
class PointMapper {
 public:
  explicit PointMapper(const Homography& H) : h_(H.rowMajor()) {}
  void operator()(double& x, double& y) const { projectRowMajor(h_, x, y); }

 private:
  std::array<double, 9> h_;
};

}  // namespace libNumerics
