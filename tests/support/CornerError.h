#pragma once

// How far an estimated transform is from the true one where it matters for a stabilized frame:
// at the frame's corners, which any error of rotation, zoom or perspective moves the most.

#include <Eigen/Dense>
#include <algorithm>
#include <array>

#include "libNumerics/homography.h"

// The largest distance, in pixels, between where the estimate and the truth (both frame to
// reference) put the four corner pixels of a width x height frame.
inline double cornerError(const libNumerics::Homography& estimate, const Eigen::Matrix3d& truth,
                          int width, int height) {
  double largest = 0;
  const double right = width - 1.0, bottom = height - 1.0;
  for (const Eigen::Vector2d& corner :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(right, 0), Eigen::Vector2d(0, bottom),
        Eigen::Vector2d(right, bottom)}) {
    double x = corner.x(), y = corner.y();
    estimate(x, y);
    const Eigen::Vector2d truePosition = (truth * corner.homogeneous()).hnormalized();
    largest = std::max(largest, (Eigen::Vector2d(x, y) - truePosition).norm());
  }
  return largest;
}

// A row-major 3 x 3 matrix, as make_sequence writes each frame's true motion.
inline Eigen::Matrix3d fromRowMajor(const std::array<double, 9>& m) {
  Eigen::Matrix3d matrix;
  matrix << m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8];
  return matrix;
}
