#include "libNumerics/homography.h"

namespace libNumerics {

Homography::Homography() : m_H(matrix<double>::eye(3)) {}

void Homography::setId() { m_H = matrix<double>::eye(3); }

void Homography::setTrans(double dx, double dy) {
  setId();
  m_H(0, 2) = dx;
  m_H(1, 2) = dy;
}

void Homography::setZoom(double zx, double zy) {
  setId();
  m_H(0, 0) = zx;
  m_H(1, 1) = zy;
}

namespace {

// H.(x, y, 1) divided by its third coordinate, with each sum in the order of the matrix-vector
// product; h holds H row by row, so no checked accessor runs per point.
inline void project(const std::array<double, 9>& h, double& x, double& y) {
  double p[3];
  for (std::size_t i = 0; i < 3; i++) {
    double sum = 0;
    sum += h[3 * i] * x;
    sum += h[3 * i + 1] * y;
    sum += h[3 * i + 2] * 1.0;
    p[i] = sum;
  }
  const double w = 1 / p[2];
  x = p[0] * w;
  y = p[1] * w;
}

}  // namespace

std::array<double, 9> Homography::rowMajor() const {
  std::array<double, 9> h;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) h[3 * i + j] = m_H(i, j);
  return h;
}

void Homography::operator()(double& x, double& y) const { project(rowMajor(), x, y); }

void Homography::mapRow(double y, int n, double* xs, double* ys) const {
  const std::array<double, 9> h = rowMajor();
  for (int l = 0; l < n; ++l) {
    double px = l;
    double py = y;
    project(h, px, py);
    xs[l] = px;
    ys[l] = py;
  }
}

Homography Homography::operator*(const Homography& rhs) const {
  Homography product;
  product.m_H = m_H * rhs.m_H;
  product.normalize();
  return product;
}

Homography Homography::inverse() const {
  Homography inv;
  inv.m_H = m_H.inv();
  inv.normalize();
  return inv;
}

void Homography::normalize() { m_H /= m_H(2, 2); }

}  // namespace libNumerics
