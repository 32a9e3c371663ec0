/*
 * Builds, composes, inverts and applies plane transforms held as a 3x3 matrix. Mapping first
 * copies the matrix into a row-major array for the header's inline arithmetic; products and
 * inverses end in normalize(), which needs a nonzero H(2,2).
 */
#include "libNumerics/homography.h"

namespace libNumerics {

Homography::Homography() : m_H(matrix<double>::eye(3)) {}

void Homography::setId() { m_H = matrix<double>::eye(3); }

void Homography::setTrans(double dx, double dy) {
  // Clears what an earlier call left, so setTrans after setZoom drops the zoom.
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
    // An affine map's third coordinate is the same at every point (zero products, then h22):
    // projectRowMajor's arithmetic, bit for bit, with one division for the row.
    const double w = 1 / rowMajorCoordinate(h, 2, 0, 0);
    for (int l = 0; l < n; ++l) {
      xs[l] = rowMajorCoordinate(h, 0, l, y) * w;
      ys[l] = rowMajorCoordinate(h, 1, l, y) * w;
    }
    return;
  }
  for (int l = 0; l < n; ++l) {
    // projectRowMajor overwrites its arguments, so copies keep y intact for the next column.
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

// The divisor is passed by value, so overwriting H(2,2) midway cannot change it: diagonal (2, 2,
// 4) becomes (0.5, 0.5, 1).
void Homography::normalize() { m_H /= m_H(2, 2); }

}  // namespace libNumerics
