#pragma once

#include <Eigen/Core>

#include "libNumerics/homography.h"

// Plane transforms held about the frame centre. Pixel coordinates have x = column, y = row and
// pixel centres at whole numbers; centred coordinates subtract the centre ((width - 1) / 2,
// (height - 1) / 2), so that rotations and zooms of the path do not drag a translation along.
struct FrameGeometry {
  // borderMargin: pixels along each edge that no output pixel may sample from.
  FrameGeometry(int width, int height, double borderMargin);

  int width;
  int height;
  double centreX;
  double centreY;
  // The sampleable area in centred coordinates is [-reachX, reachX] x [-reachY, reachY].
  double reachX;
  double reachY;

  // T^-1 H T with T the shift by the centre: the same map in centred coordinates.
  Eigen::Matrix3d centred(const libNumerics::Homography& pixelMap) const;
  libNumerics::Homography pixel(const Eigen::Matrix3d& centredMap) const;
};

// Divides a centred map by its element (2, 2), its denominator at the centre, so that the
// denominator is positive near the centre. Returns false, leaving the map as it was, when that
// element is not a usable divisor or the map holds a non-finite value.
bool normalizeAtCentre(Eigen::Matrix3d& centredMap);

// First-order expansion of a centred map normalized at the centre: it sends x near 0 to about
// shift + linear * x.
struct LocalAffine {
  Eigen::Matrix2d linear;
  Eigen::Vector2d shift;
};
LocalAffine affineAtCentre(const Eigen::Matrix3d& normalizedCentredMap);

// The half-planes of the sampleable area as seen through a centred map H: a centred point p lies
// inside (H.p in the area, with a positive denominator) exactly when row(i) . (p, 1) >= 0 for the
// four rows (left, right, top, bottom edges). H must have a positive denominator at the centre.
Eigen::Matrix<double, 4, 3> insideHalfPlanes(const Eigen::Matrix3d& centredMap,
                                             const FrameGeometry& geometry);
