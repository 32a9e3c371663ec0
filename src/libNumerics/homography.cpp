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

std::array<double, 9> Homography::rowMajor() const {
  std::array<double, 9> h;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) h[3 * i + j] = m_H(i, j);
  return h;
}

void Homography::operator()(double& x, double& y) const { projectRowMajor(rowMajor(), x, y); }

void Homography::mapRow(double y, int n, double* xs, double* ys) const {
  const std::array<double, 9> h = rowMajor();
  if (h[6] == 0 && h[7] == 0) {
    // An affine map's third coordinate is h22 at every point: projectRowMajor's sums and
    // products, bit for bit, with one division for the row instead of one a point.
    const double w = 1 / (0.0 + h[8]);  // the sum's +0 start: 1 / -0 would flip an infinity
    for (int l = 0; l < n; ++l) {
      const double px = l;
      double sx = 0;
      sx += h[0] * px;
      sx += h[1] * y;
      sx += h[2] * 1.0;
      double sy = 0;
      sy += h[3] * px;
      sy += h[4] * y;
      sy += h[5] * 1.0;
      xs[l] = sx * w;
      ys[l] = sy * w;
    }
    return;
  }
  for (int l = 0; l < n; ++l) {
    double px = l;
    double py = y;
    projectRowMajor(h, px, py);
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
