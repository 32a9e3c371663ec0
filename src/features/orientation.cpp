#include "features/orientation.h"

#include <cassert>
#include <cmath>
#include <vector>

#include "platform/Avx2Variant.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr int RADIUS = 6;          // disc radius in sample steps
constexpr int kDiscSamples = 113;  // points of the grid within RADIUS of the centre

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
    assert(disc.size() == kDiscSamples);
    return disc;
  }();
  return samples;
}

int exactSector(double gx, double gy, int sectors) {
  // Truncation toward zero, not floor: sector 0 spans (-pi/N, pi/N) for N sectors.
  const int k = static_cast<int>(sectors * std::atan2(gy, gx) / TWO_PI);
  return k + sectors * (k < 0);  // arithmetic, not a branch on the gradient's direction
}

// The sectors of count gradients, each from an angle within 5e-12 radians of atan2's, or -1
// where that angle lies within 1e-6 sector of a boundary, for the exact computation to decide:
// the error is below 1e-9 of a sector. atan2 took a third of the orientation's time, mostly in
// branches on the gradient's direction; this loop has none.
STABILIZE_AVX2_VARIANT void approximateSectors(const double* gx, const double* gy, int count,
                                               int sectors, int* k) {
  constexpr double kPi = TWO_PI / 2;
  constexpr double kTanPiOver8 = 0.41421356237309503;
  constexpr double kBoundaryMargin = 1e-6;
  for (int j = 0; j < count; ++j) {
    const double ax = std::fabs(gx[j]);
    const double ay = std::fabs(gy[j]);
    const bool steep = ay > ax;
    const double larger = steep ? ay : ax;
    // A zero gradient gives angle 0, on a boundary: the exact computation takes it.
    const double ratio = (steep ? ax : ay) / (larger > 0 ? larger : 1.0);
    // atan on [0, 1]: on |z| <= tan(pi / 8) by a least-squares polynomial, beyond it through
    // atan(ratio) = pi / 4 + atan((ratio - 1) / (ratio + 1)).
    const bool far = ratio > kTanPiOver8;
    const double folded = (ratio - 1.0) / (ratio + 1.0);  // both computed: no branch
    const double z = far ? folded : ratio;
    const double z2 = z * z;
    const double atanZ =
        z * (0.9999999998853701 +
             z2 * (-0.3333333048579252 +
                   z2 * (0.19999806760104538 +
                         z2 * (-0.1428002656703284 +
                               z2 * (0.11025182524277946 +
                                     z2 * (-0.08384407012071275 + z2 * 0.04578078519225363))))));
    const double octant = (far ? kPi / 4 : 0.0) + atanZ;
    const double mirrored = kPi / 2 - octant;
    const double quadrant = steep ? mirrored : octant;
    const double turned = kPi - quadrant;
    const double half = gx[j] < 0 ? turned : quadrant;
    const double angle = gy[j] < 0 ? -half : half;
    const double position = sectors * angle / TWO_PI;
    const int truncated = static_cast<int>(position);
    const double fraction = std::fabs(position - truncated);
    const bool clear = (fraction > kBoundaryMargin) & (fraction < 1.0 - kBoundaryMargin);
    k[j] = clear ? truncated + sectors * (truncated < 0) : -1;
  }
}

}  // namespace

int orientationSector(double gx, double gy, int sectors) {
  int k;
  approximateSectors(&gx, &gy, 1, sectors, &k);
  return k >= 0 ? k : exactSector(gx, gy, sectors);
}

float getOrientation(const imageIntegral* I, int x, int y, int sectors, double scale) {
  if (sectors < 1 || sectors > MAX_SECTORS) return 0.0f;
  double sectorX[MAX_SECTORS];
  double sectorY[MAX_SECTORS];
  std::fill(sectorX, sectorX + sectors, 0.0);
  std::fill(sectorY, sectorY + sectors, 0.0);

  const std::vector<OrientationSample>& samples = orientationSamples();
  const int count = static_cast<int>(samples.size());
  double gx[kDiscSamples];
  double gy[kDiscSamples];
  int sectorOf[kDiscSamples];
  const int lambda = fround(2 * scale);
  for (int j = 0; j < count; ++j) {
    const int px = static_cast<int>(x + samples[j].i * scale);
    const int py = static_cast<int>(y + samples[j].j * scale);
    gx[j] = static_cast<double>(haarX(I, px, py, lambda));
    gy[j] = static_cast<double>(haarY(I, px, py, lambda));
  }
  approximateSectors(gx, gy, count, sectors, sectorOf);
  for (int j = 0; j < count; ++j) {
    const int sector = sectorOf[j] >= 0 ? sectorOf[j] : exactSector(gx[j], gy[j], sectors);
    sectorX[sector] += gx[j] * samples[j].weight;
    sectorY[sector] += gy[j] * samples[j].weight;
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
