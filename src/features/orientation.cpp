#include "features/orientation.h"

#include <cmath>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr int RADIUS = 6;  // disc radius in sample steps

struct OrientationSample {
  int i;          // column offset in sample steps
  int j;          // row offset in sample steps
  double weight;  // gaussian(i, j, 2.0)
};

// The disc of samples in visiting order (i outer, j inner); the same for every keypoint.
const std::vector<OrientationSample>& orientationSamples() {
  static const std::vector<OrientationSample> samples = [] {
    std::vector<OrientationSample> disc;
    for (int i = -RADIUS; i <= RADIUS; ++i)
      for (int j = -RADIUS; j <= RADIUS; ++j)
        if (i * i + j * j <= RADIUS * RADIUS) disc.push_back({i, j, gaussian(i, j, 2.0)});
    return disc;
  }();
  return samples;
}

}  // namespace

float getOrientation(const imageIntegral* I, int x, int y, int sectors, double scale) {
  if (sectors < 1 || sectors > MAX_SECTORS) return 0.0f;
  double sectorX[MAX_SECTORS];
  double sectorY[MAX_SECTORS];
  std::fill(sectorX, sectorX + sectors, 0.0);
  std::fill(sectorY, sectorY + sectors, 0.0);

  const int lambda = fround(2 * scale);
  for (const OrientationSample& sample : orientationSamples()) {
    const int px = static_cast<int>(x + sample.i * scale);
    const int py = static_cast<int>(y + sample.j * scale);
    const double gx = static_cast<double>(haarX(I, px, py, lambda));
    const double gy = static_cast<double>(haarY(I, px, py, lambda));
    // Truncation toward zero, not floor: sector 0 spans (-pi/N, pi/N) for N sectors.
    int k = static_cast<int>(sectors * std::atan2(gy, gx) / TWO_PI);
    k += sectors * (k < 0);  // arithmetic, not a branch on the gradient's direction
    sectorX[k] += gx * sample.weight;
    sectorY[k] += gy * sample.weight;
  }

  // Each window sums its own sector and N / 12 neighbours on either side, wrapping around.
  const int reach = sectors / 12;
  double bestX = 0.0;
  double bestY = 0.0;
  double bestNorm = 0.0;
  for (int i = 0; i < sectors; ++i) {
    double windowX = 0.0;
    double windowY = 0.0;
    for (int j = -reach; j <= reach; ++j) {
      int k = i + j;
      if (k < 0) k += sectors;
      if (k >= sectors) k -= sectors;
      windowX += sectorX[k];
      windowY += sectorY[k];
    }
    const double norm = windowX * windowX + windowY * windowY;
    if (i == 0 || norm > bestNorm) {  // only a strictly larger window replaces the best
      bestX = windowX;
      bestY = windowY;
      bestNorm = norm;
    }
  }
  return static_cast<float>(std::atan2(bestY, bestX));
}
