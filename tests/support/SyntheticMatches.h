#pragma once

// Correspondences built from a known geometry plus known outliers, for tests and benchmarks.

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "matching/match.h"

struct SyntheticMatches {
  std::vector<Match> matches;
  std::vector<int> inliers;  // indices into matches, increasing
};

// Points spread over a 640 x 480 image; second points at least minOffset pixels from where the
// model would put them are outliers.
inline Eigen::Vector2d randomPixel(std::mt19937& rng) {
  std::uniform_real_distribution<double> x(20.0, 620.0), y(20.0, 460.0);
  return {x(rng), y(rng)};
}

// Places the outliers at random positions among the inliers.
inline SyntheticMatches shuffleIn(const std::vector<Match>& inliers,
                                  const std::vector<Match>& outliers, std::mt19937& rng) {
  std::vector<int> order(inliers.size() + outliers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::shuffle(order.begin(), order.end(), rng);
  SyntheticMatches out;
  out.matches.resize(order.size());
  for (size_t slot = 0; slot < order.size(); ++slot) {
    const size_t source = static_cast<size_t>(order[slot]);
    if (source < inliers.size()) {
      out.matches[slot] = inliers[source];
      out.inliers.push_back(static_cast<int>(slot));
    } else {
      out.matches[slot] = outliers[source - inliers.size()];
    }
  }
  return out;
}

inline Match toMatch(const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) {
  return {static_cast<float>(p1.x()), static_cast<float>(p1.y()), static_cast<float>(p2.x()),
          static_cast<float>(p2.y())};
}

// Planar motion: a camera turning slightly, second point = H * first point (frameToRef-like map
// from the first image into the second). Every outlier lands >= 25 px away from H * p1.
inline SyntheticMatches homographyMatches(int inlierCount, int outlierCount, unsigned seed) {
  std::mt19937 rng(seed);
  Eigen::Matrix3d H;
  H << 1.02, 0.03, 12.0, -0.025, 0.99, -7.0, 2e-5, -1.5e-5, 1.0;
  auto apply = [&H](const Eigen::Vector2d& p) { return (H * p.homogeneous()).hnormalized(); };
  std::vector<Match> inliers, outliers;
  for (int i = 0; i < inlierCount; ++i) {
    const Eigen::Vector2d p1 = randomPixel(rng);
    inliers.push_back(toMatch(p1, apply(p1)));
  }
  while (static_cast<int>(outliers.size()) < outlierCount) {
    const Eigen::Vector2d p1 = randomPixel(rng);
    const Eigen::Vector2d p2 = randomPixel(rng);
    if ((p2 - apply(p1)).norm() >= 25.0) outliers.push_back(toMatch(p1, p2));
  }
  return shuffleIn(inliers, outliers, rng);
}

// A planar scene: frame points p2 map onto reference points p1 = frameToReference p2, with
// N(0, 0.1 px) noise. The outliers sit on the epipolar lines of F = [e]x H^-1 (every inlier
// satisfies p2^T F p1 = 0 for any epipole e), moved 5 to 30 px along them from their true
// position: an epipolar filter cannot reject them, only a test of the transform itself can.
inline SyntheticMatches planarWithEpipolarOutliers(const Eigen::Matrix3d& frameToReference,
                                                   int inlierCount, int outlierCount,
                                                   unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.1);
  std::uniform_real_distribution<double> along(5.0, 30.0);
  const Eigen::Vector2d epipole(900.0, -300.0);
  const auto map = [&](const Eigen::Vector2d& p) {
    return (frameToReference * p.homogeneous()).hnormalized();
  };
  std::vector<Match> inliers, outliers;
  for (int i = 0; i < inlierCount; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    inliers.push_back(toMatch(map(p2) + Eigen::Vector2d(noise(rng), noise(rng)), p2));
  }
  for (int i = 0; i < outlierCount; ++i) {
    const Eigen::Vector2d p2 = randomPixel(rng);
    outliers.push_back(toMatch(map(p2), p2 + along(rng) * (p2 - epipole).normalized()));
  }
  return shuffleIn(inliers, outliers, rng);
}

// A real two-view geometry: the second camera is rotated and translated from the first.
struct TwoViews {
  Eigen::Matrix3d K;
  Eigen::Matrix3d R;
  Eigen::Vector3d t{0.4, 0.05, 0.1};

  TwoViews() {
    K << 500.0, 0.0, 320.0, 0.0, 500.0, 240.0, 0.0, 0.0, 1.0;
    R = (Eigen::AngleAxisd(0.08, Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(0.03, Eigen::Vector3d::UnitX()))
            .toRotationMatrix();
  }

  // Pixel-coordinate fundamental matrix: p2^T F p1 = 0.
  Eigen::Matrix3d fundamental() const {
    Eigen::Matrix3d tx;
    tx << 0.0, -t.z(), t.y(), t.z(), 0.0, -t.x(), -t.y(), t.x(), 0.0;
    return K.inverse().transpose() * tx * R * K.inverse();
  }

  // Distance in pixels from p2 to the epipolar line of p1.
  double epipolarDistance(const Eigen::Vector2d& p1, const Eigen::Vector2d& p2) const {
    const Eigen::Vector3d line = fundamental() * p1.homogeneous();
    return std::abs(p2.homogeneous().dot(line)) / line.head<2>().norm();
  }
};

// Inliers are projections of random 3D points seen by both cameras of TwoViews; outliers lie
// >= 25 px from the epipolar line of their first point.
inline SyntheticMatches epipolarMatches(int inlierCount, int outlierCount, unsigned seed) {
  std::mt19937 rng(seed);
  const TwoViews views;
  std::uniform_real_distribution<double> depth(3.0, 12.0);
  std::vector<Match> inliers, outliers;
  while (static_cast<int>(inliers.size()) < inlierCount) {
    const Eigen::Vector2d p1 = randomPixel(rng);
    const Eigen::Vector3d X = depth(rng) * (views.K.inverse() * p1.homogeneous());
    const Eigen::Vector2d p2 = (views.K * (views.R * X + views.t)).hnormalized();
    if (p2.x() > 0.0 && p2.x() < 640.0 && p2.y() > 0.0 && p2.y() < 480.0) {
      inliers.push_back(toMatch(p1, p2));
    }
  }
  while (static_cast<int>(outliers.size()) < outlierCount) {
    const Eigen::Vector2d p1 = randomPixel(rng);
    const Eigen::Vector2d p2 = randomPixel(rng);
    if (views.epipolarDistance(p1, p2) >= 25.0) outliers.push_back(toMatch(p1, p2));
  }
  return shuffleIn(inliers, outliers, rng);
}
