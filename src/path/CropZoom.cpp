#include "path/CropZoom.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "path/FrameGeometry.h"

libNumerics::Homography outputToFrameAtZoom(const libNumerics::Homography& stabilizedToFrame,
                                            int width, int height, double zoom) {
  const FrameGeometry geometry(width, height, 0);
  const Eigen::Matrix3d outputToStabilized = Eigen::Vector3d(1 / zoom, 1 / zoom, 1).asDiagonal();
  libNumerics::Homography outputToFrame = stabilizedToFrame * geometry.pixel(outputToStabilized);
  return outputToFrame;
}

namespace {

// The least zoom is raised by this share, so that rounding in a warp never puts a pixel on the
// edge of the covered area a hair outside it.
constexpr double kZoomSafety = 1e-9;

// The half-planes of the sampleable area seen from the map's centred coordinates, or false when
// the map sends the centre to infinity or holds a non-finite element. Points on the far side of
// the line at infinity from the centre fail the planes.
bool coverPlanes(const libNumerics::Homography& map, const FrameGeometry& geometry,
                 Eigen::Matrix<double, 4, 3>& planes) {
  Eigen::Matrix3d centred = geometry.centred(map);
  if (!normalizeAtCentre(centred)) return false;
  planes = insideHalfPlanes(centred, geometry);
  return planes.allFinite();
}

// Integers u in [0, last] with slope * u + offset >= 0 for every plane, counted by intersecting
// the intervals each plane allows.
std::uint64_t coveredInRow(const Eigen::Matrix<double, 4, 2>& slopeOffset, int last) {
  double lowest = 0;
  double highest = last;
  for (int p = 0; p < 4; p++) {
    const double slope = slopeOffset(p, 0);
    const double offset = slopeOffset(p, 1);
    if (slope > 0) {
      lowest = std::max(lowest, -offset / slope);
    } else if (slope < 0) {
      highest = std::min(highest, offset / -slope);
    } else if (offset < 0) {
      return 0;
    }
  }
  if (!(lowest <= highest)) return 0;
  return static_cast<std::uint64_t>(std::floor(highest) - std::ceil(lowest) + 1);
}

}  // namespace

std::uint64_t uncoveredPixels(const libNumerics::Homography& outputToFrame, int width, int height,
                              double borderMargin) {
  const FrameGeometry geometry(width, height, borderMargin);
  const std::uint64_t all = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  Eigen::Matrix<double, 4, 3> planes;
  if (!coverPlanes(outputToFrame, geometry, planes)) return all;
  std::uint64_t covered = 0;
  for (int row = 0; row < height; row++) {
    // Centred output point (u - cx, row - cy): each plane is linear in the column u.
    const double y = row - geometry.centreY;
    Eigen::Matrix<double, 4, 2> slopeOffset;
    slopeOffset.col(0) = planes.col(0);
    slopeOffset.col(1) = planes.col(1) * y + planes.col(2) - planes.col(0) * geometry.centreX;
    covered += coveredInRow(slopeOffset, width - 1);
  }
  return all - covered;
}

namespace {

// The least zoom at which the frame's output corners stay covered, or infinity when none does.
double leastZoomOfFrame(const libNumerics::Homography& stabilizedToFrame,
                        const FrameGeometry& geometry) {
  Eigen::Matrix<double, 4, 3> planes;
  if (!coverPlanes(stabilizedToFrame, geometry, planes))
    return std::numeric_limits<double>::infinity();
  // At zoom z = 1 / s the corner u (centred) is seen at s u: each plane gives
  // offset + s * slope >= 0, a bound on s when the slope is negative.
  double largestShrink = 1;
  for (const double x : {-geometry.centreX, geometry.centreX}) {
    for (const double y : {-geometry.centreY, geometry.centreY}) {
      for (int p = 0; p < 4; p++) {
        const double offset = planes(p, 2);
        const double slope = planes(p, 0) * x + planes(p, 1) * y;
        if (offset < 0) return std::numeric_limits<double>::infinity();
        if (slope < 0) largestShrink = std::min(largestShrink, offset / -slope);
      }
    }
  }
  return largestShrink > 0 ? (1 + kZoomSafety) / largestShrink
                           : std::numeric_limits<double>::infinity();
}

}  // namespace

std::vector<double> leastZoomOfFrames(const std::vector<libNumerics::Homography>& stabilizedToFrame,
                                      int width, int height, double borderMargin) {
  const FrameGeometry geometry(width, height, borderMargin);
  std::vector<double> zooms;
  zooms.reserve(stabilizedToFrame.size());
  for (const libNumerics::Homography& update : stabilizedToFrame)
    zooms.push_back(std::max(1.0, leastZoomOfFrame(update, geometry)));
  return zooms;
}

namespace {

// Each entry replaced by the largest, or the mean, of those within `radius` of it.
std::vector<double> slidingLargest(const std::vector<double>& values, int radius) {
  const int n = static_cast<int>(values.size());
  std::vector<double> result(values.size());
  for (int t = 0; t < n; t++)
    result[t] = *std::max_element(values.begin() + std::max(0, t - radius),
                                  values.begin() + std::min(n, t + radius + 1));
  return result;
}

std::vector<double> slidingMean(const std::vector<double>& values, int radius) {
  const int n = static_cast<int>(values.size());
  std::vector<double> result(values.size());
  for (int t = 0; t < n; t++) {
    const int from = std::max(0, t - radius);
    const int to = std::min(n, t + radius + 1);
    // Equal values are kept exactly: their mean may round away from them.
    const auto [low, high] = std::minmax_element(values.begin() + from, values.begin() + to);
    double sum = 0;
    for (int u = from; u < to; u++) sum += values[u];
    result[t] = *low == *high ? *low : sum / (to - from);
  }
  return result;
}

}  // namespace

std::vector<double> easedZoom(const std::vector<double>& least, int easeFrames) {
  return slidingMean(slidingMean(slidingLargest(least, 2 * easeFrames), easeFrames), easeFrames);
}

ZoomCoverage leastCoveringZoom(const std::vector<libNumerics::Homography>& stabilizedToFrame,
                               int width, int height, double borderMargin, double maxZoom) {
  ZoomCoverage coverage;
  for (const double zoom : leastZoomOfFrames(stabilizedToFrame, width, height, borderMargin))
    coverage.zoom = std::max(coverage.zoom, zoom);

  if (coverage.zoom <= maxZoom) return coverage;
  coverage.zoom = maxZoom;
  for (const libNumerics::Homography& update : stabilizedToFrame)
    coverage.uncoveredPixels += uncoveredPixels(outputToFrameAtZoom(update, width, height, maxZoom),
                                                width, height, borderMargin);
  return coverage;
}
