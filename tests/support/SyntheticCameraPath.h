#pragma once

// Camera paths built from a known smooth motion plus seeded shake, for tests and benchmarks.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "libNumerics/homography.h"

// A similarity about the centre of a width x height frame: x goes to
// c + zoom R(angle) (x - c) + (shiftX, shiftY), c the centre, angle in radians.
struct CameraPose {
  double shiftX = 0;
  double shiftY = 0;
  double angle = 0;
  double zoom = 1;
};

inline libNumerics::Homography poseAboutCentre(const CameraPose& pose, int width, int height) {
  const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
  const double a = pose.zoom * std::cos(pose.angle), b = pose.zoom * std::sin(pose.angle);
  libNumerics::Homography map;
  map.mat()(0, 0) = a;
  map.mat()(0, 1) = -b;
  map.mat()(0, 2) = cx + pose.shiftX - a * cx + b * cy;
  map.mat()(1, 0) = b;
  map.mat()(1, 1) = a;
  map.mat()(1, 2) = cy + pose.shiftY - b * cx - a * cy;
  return map;
}

// 0 before start, 1 after start + length, a smooth step (zero slope at both ends) in between.
inline double smoothStep(double t, double start, double length) {
  const double s = std::min(1.0, std::max(0.0, (t - start) / length));
  return s * s * (3 - 2 * s);
}

struct ShakyPath {
  std::vector<libNumerics::Homography> frameToFirst;   // frame 0's is the identity
  std::vector<libNumerics::Homography> smoothToFirst;  // the smooth part alone, same frame 0
};

// frameToFirst[t] = shake(0)^-1 smooth(t) shake(t), smooth(t) the pose `smooth` gives at frame t
// and shake(t) a seeded similarity with shifts uniform in +-shakePixels and angle in
// +-shakeAngle; smoothToFirst[t] = shake(0)^-1 smooth(t), the path that removes the shake alone.
inline ShakyPath shakyPath(const std::function<CameraPose(int)>& smooth, int frames,
                           double shakePixels, double shakeAngle, unsigned seed, int width,
                           int height) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> shift(-shakePixels, shakePixels);
  std::uniform_real_distribution<double> angle(-shakeAngle, shakeAngle);
  ShakyPath path;
  libNumerics::Homography firstShakeInverse;
  for (int t = 0; t < frames; t++) {
    CameraPose shake;
    shake.shiftX = shift(rng);
    shake.shiftY = shift(rng);
    shake.angle = angle(rng);
    const libNumerics::Homography shakeMap = poseAboutCentre(shake, width, height);
    if (t == 0) firstShakeInverse = shakeMap.inverse();
    const libNumerics::Homography smoothMap =
        firstShakeInverse * poseAboutCentre(smooth(t), width, height);
    path.smoothToFirst.push_back(smoothMap);
    path.frameToFirst.push_back(smoothMap * shakeMap);
  }
  return path;
}
