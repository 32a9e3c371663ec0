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

void Homography::operator()(double& x, double& y) const {
  // The product H.(x, y, 1) written out: the warp maps every output pixel,
  // so no temporary vector is allocated. Same sums, in the same order, as
  // the matrix-vector product.
  double p[3];
  for (int i = 0; i < 3; i++) {
    double sum = 0;
    sum += m_H(i, 0) * x;
    sum += m_H(i, 1) * y;
    sum += m_H(i, 2) * 1.0;
    p[i] = sum;
  }
  const double w = 1 / p[2];
  x = p[0] * w;
  y = p[1] * w;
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
