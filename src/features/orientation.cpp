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

int exactSector(double gx, double gy, int sectors) {
  // Truncation toward zero, not floor: sector 0 spans (-pi/N, pi/N) for N sectors.
  const int k = static_cast<int>(sectors * std::atan2(gy, gx) / TWO_PI);
  return k + sectors * (k < 0);  // arithmetic, not a branch on the gradient's direction
}

// atan2(y, x) within 5e-12 radians, for finite x and y not both 0: atan on |z| <= tan(pi / 8) by a
// least-squares polynomial, then the octant's symmetries.
double approximateAngle(double y, double x) {
  constexpr double kPi = TWO_PI / 2;
  constexpr double kTanPiOver8 = 0.41421356237309503;
  const double ax = std::fabs(x);
  const double ay = std::fabs(y);
  const bool steep = ay > ax;
  double z = steep ? ax / ay : ay / ax;
  double base = 0.0;
  if (z > kTanPiOver8) {
    z = (z - 1.0) / (z + 1.0);
    base = kPi / 4;
  }
  const double z2 = z * z;
  const double atanZ =
      z * (0.9999999998853701 +
           z2 * (-0.3333333048579252 +
                 z2 * (0.19999806760104538 +
                       z2 * (-0.1428002656703284 +
                             z2 * (0.11025182524277946 +
                                   z2 * (-0.08384407012071275 + z2 * 0.04578078519225363))))));
  double angle = base + atanZ;
  if (steep) angle = kPi / 2 - angle;
  if (x < 0) angle = kPi - angle;
  return y < 0 ? -angle : angle;
}

}  // namespace

int orientationSector(double gx, double gy, int sectors) {
  // atan2 took a third of the orientation's time. The approximate angle decides the sector
  // wherever it lies clearly inside one, far beyond its error from the exact value; near a
  // boundary (and at a zero gradient) the exact computation does.
  constexpr double kBoundaryMargin = 1e-6;  // in sectors: the error is below 1e-9 of one
  if (gx != 0.0 || gy != 0.0) {
    const double position = sectors * approximateAngle(gy, gx) / TWO_PI;
    const double fromBoundary = std::fabs(position - std::nearbyint(position));
    if (fromBoundary > kBoundaryMargin) {
      const int k = static_cast<int>(position);
      return k + sectors * (k < 0);
    }
  }
  return exactSector(gx, gy, sectors);
}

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
    const int k = orientationSector(gx, gy, sectors);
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
