#include "path/FrameGeometry.h"

#include <cmath>

FrameGeometry::FrameGeometry(int width, int height, double borderMargin)
    : width(width),
      height(height),
      centreX(0.5 * (width - 1)),
      centreY(0.5 * (height - 1)),
      reachX(centreX - borderMargin),
      reachY(centreY - borderMargin) {}

namespace {

Eigen::Matrix3d shiftBy(double dx, double dy) {
  Eigen::Matrix3d shift = Eigen::Matrix3d::Identity();
  shift(0, 2) = dx;
  shift(1, 2) = dy;
  return shift;
}

}  // namespace

Eigen::Matrix3d FrameGeometry::centred(const libNumerics::Homography& pixelMap) const {
  Eigen::Matrix3d map;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) map(i, j) = pixelMap.mat()(i, j);
  return shiftBy(-centreX, -centreY) * map * shiftBy(centreX, centreY);
}

libNumerics::Homography FrameGeometry::pixel(const Eigen::Matrix3d& centredMap) const {
  const Eigen::Matrix3d map = shiftBy(centreX, centreY) * centredMap * shiftBy(-centreX, -centreY);
  libNumerics::Homography pixelMap;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) pixelMap.mat()(i, j) = map(i, j);
  return pixelMap;
}

bool normalizeAtCentre(Eigen::Matrix3d& centredMap) {
  if (!centredMap.allFinite()) return false;
  // A denominator this small next to the other elements puts the centre at or near infinity.
  const double divisor = centredMap(2, 2);
  if (!(std::fabs(divisor) > 1e-12 * centredMap.cwiseAbs().maxCoeff())) return false;
  const Eigen::Matrix3d normalized = centredMap / divisor;
  if (!normalized.allFinite()) return false;
  centredMap = normalized;
  return true;
}

LocalAffine affineAtCentre(const Eigen::Matrix3d& normalizedCentredMap) {
  // H(x) = (A x + t) / (v . x + 1); its derivative at 0 is A - t v^T.
  const Eigen::Matrix2d a = normalizedCentredMap.topLeftCorner<2, 2>();
  const Eigen::Vector2d t = normalizedCentredMap.topRightCorner<2, 1>();
  const Eigen::RowVector2d v = normalizedCentredMap.bottomLeftCorner<1, 2>();
  return {a - t * v, t};
}

Eigen::Matrix<double, 4, 3> insideHalfPlanes(const Eigen::Matrix3d& centredMap,
                                             const FrameGeometry& geometry) {
  // lo <= (h0 . p) / (h2 . p) <= hi  becomes  (h0 - lo h2) . p >= 0  and  (hi h2 - h0) . p >= 0.
  // Together these force (hi - lo) h2 . p >= 0, so a point behind the camera never passes.
  const Eigen::RowVector3d h0 = centredMap.row(0);
  const Eigen::RowVector3d h1 = centredMap.row(1);
  const Eigen::RowVector3d h2 = centredMap.row(2);
  Eigen::Matrix<double, 4, 3> planes;
  planes.row(0) = h0 + geometry.reachX * h2;
  planes.row(1) = geometry.reachX * h2 - h0;
  planes.row(2) = h1 + geometry.reachY * h2;
  planes.row(3) = geometry.reachY * h2 - h1;
  return planes;
}
