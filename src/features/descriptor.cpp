#include "features/descriptor.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/Avx2Variant.h"

namespace {

constexpr int REGIONS_PER_SIDE = 4;
constexpr int SAMPLES_PER_REGION_SIDE = 5;
constexpr int SAMPLES_PER_REGION = SAMPLES_PER_REGION_SIDE * SAMPLES_PER_REGION_SIDE;
constexpr int REGION_COUNT = REGIONS_PER_SIDE * REGIONS_PER_SIDE;
constexpr int SAMPLE_COUNT = REGION_COUNT * SAMPLES_PER_REGION;

// The 400 grid samples grouped by region r = 4 * i + j, each region's 25 samples in visiting
// order (k outer, l inner): u along the orientation and v across it, in sample steps from the
// keypoint, and the Gaussian weight(u, v, 3.3), here by sample n of region r, [n][r], the order
// in which the regions' sums run side by side. The same for every keypoint.
struct Grid {
  double u[SAMPLE_COUNT];
  double v[SAMPLE_COUNT];
  double weight[SAMPLES_PER_REGION][REGION_COUNT];
};

const Grid& grid() {
  static const Grid samples = [] {
    Grid g{};
    int sample = 0;
    for (int i = 0; i < REGIONS_PER_SIDE; ++i)
      for (int j = 0; j < REGIONS_PER_SIDE; ++j)
        for (int k = 0; k < SAMPLES_PER_REGION_SIDE; ++k)
          for (int l = 0; l < SAMPLES_PER_REGION_SIDE; ++l, ++sample) {
            g.u[sample] = k + SAMPLES_PER_REGION_SIDE * (i - 2) + 0.5;
            g.v[sample] = l + SAMPLES_PER_REGION_SIDE * (j - 2) + 0.5;
            g.weight[sample % SAMPLES_PER_REGION][sample / SAMPLES_PER_REGION] =
                gaussian(g.u[sample], g.v[sample], 3.3);
          }
    return g;
  }();
  return samples;
}

// Keeps a sample position representable as int without changing any read: every corner of a
// wavelet at or beyond these bounds already clamps to the table's edge.
double clampPosition(double position, int lambda, int sourceSize, int padding) {
  const double low = -padding - std::abs(lambda) - 2;
  const double high = sourceSize + padding + std::abs(lambda) + 1;
  return position > low ? (position < high ? position : high) : low;
}

// Whether every wavelet of the turned grid lies inside the table: the grid reaches at most
// 9.5 * sqrt(2) < 13.5 samples from the keypoint, a wavelet lambda + 1 pixels beyond.
bool gridInsideTable(const imageIntegral& I, const keyPoint& p, int lambda) {
  const double reach = 13.5 * std::fabs(p.scale) + std::abs(lambda) + 2;
  const int padding = I.getPadding();
  return p.x - reach > -padding && p.y - reach > -padding &&
         p.x + reach < I.getWidth() - padding - 1 && p.y + reach < I.getHeight() - padding - 1;
}

// The turned grid's pixel positions around the keypoint, truncated toward zero.
struct GridPositions {
  int x[SAMPLE_COUNT];
  int y[SAMPLE_COUNT];
};

// The samples' arithmetic runs as vector loops, with the same operations in the same order for
// every sample as one at a time; only the table reads between them are scalar.
STABILIZE_AVX2_VARIANT void placeGrid(const keyPoint& p, double co, double si, int lambda,
                                      const imageIntegral& I, GridPositions& at) {
  const Grid& g = grid();
  const double sc = p.scale;
  const int padding = I.getPadding();
  const int sourceWidth = I.getWidth() - 2 * padding;
  const int sourceHeight = I.getHeight() - 2 * padding;
  for (int n = 0; n < SAMPLE_COUNT; ++n) {
    const double px = p.x + sc * (g.u[n] * co - g.v[n] * si);
    const double py = p.y + sc * (g.u[n] * si + g.v[n] * co);
    at.x[n] = static_cast<int>(clampPosition(px, lambda, sourceWidth, padding));
    at.y[n] = static_cast<int>(clampPosition(py, lambda, sourceHeight, padding));
  }
}

// Values of every sample by sample n of region r: [n][r].
using BySample = double[SAMPLES_PER_REGION][REGION_COUNT];

// Each sample's responses turned into the keypoint's frame and weighted.
STABILIZE_AVX2_VARIANT void turnResponses(const BySample& rx, const BySample& ry, double co,
                                          double si, BySample& dx, BySample& dy) {
  // One flat loop: the compiler vectorizes it, not the nested form.
  const double* x = &rx[0][0];
  const double* y = &ry[0][0];
  const double* weight = &grid().weight[0][0];
  double* turnedX = &dx[0][0];
  double* turnedY = &dy[0][0];
  for (int k = 0; k < SAMPLE_COUNT; ++k) {
    turnedX[k] = (x[k] * co + y[k] * si) * weight[k];
    turnedY[k] = (-x[k] * si + y[k] * co) * weight[k];
  }
}

// Every region's four sums, each adding its samples in visiting order. fabs instead of absval:
// they differ only at +0 (fabs gives +0, absval -0), and either zero added to a sum that starts
// at +0 leaves the same bits; fabs needs no branch on a sign that changes from sample to sample.
STABILIZE_AVX2_VARIANT void sumRegionsOf(const BySample& dx, const BySample& dy,
                                         vectorDescriptor* regions) {
  double sumDx[REGION_COUNT] = {};
  double sumAbsDx[REGION_COUNT] = {};
  double sumDy[REGION_COUNT] = {};
  double sumAbsDy[REGION_COUNT] = {};
  for (int n = 0; n < SAMPLES_PER_REGION; ++n)
    for (int r = 0; r < REGION_COUNT; ++r) {
      sumDx[r] += dx[n][r];
      sumAbsDx[r] += std::fabs(dx[n][r]);
      sumDy[r] += dy[n][r];
      sumAbsDy[r] += std::fabs(dy[n][r]);
    }
  for (int r = 0; r < REGION_COUNT; ++r)
    regions[r] = {sumDx[r], sumDy[r], sumAbsDx[r], sumAbsDy[r]};
}

// Sets the four sums of every region from table reads at(x, y); returns the sum of their squares.
template <class At>
double sumRegions(const At& at, const imageIntegral& I, const keyPoint& p, int lambda,
                  vectorDescriptor* regions) {
  const double co = std::cos(p.orientation);
  const double si = std::sin(p.orientation);
  GridPositions position;
  placeGrid(p, co, si, lambda, I, position);
  BySample rx;
  BySample ry;
  for (int r = 0, sample = 0; r < REGION_COUNT; ++r)
    for (int n = 0; n < SAMPLES_PER_REGION; ++n, ++sample) {
      const int x = position.x[sample];
      const int y = position.y[sample];
      rx[n][r] = static_cast<double>(haarXFromCorners(at, x, y, lambda));
      ry[n][r] = static_cast<double>(haarYFromCorners(at, x, y, lambda));
    }
  BySample dx;
  BySample dy;
  turnResponses(rx, ry, co, si, dx, dy);
  sumRegionsOf(dx, dy, regions);
  double acc = 0.0;
  for (int r = 0; r < REGION_COUNT; ++r) {
    const vectorDescriptor& region = regions[r];
    acc += (region.sumDy * region.sumDy + region.sumDx * region.sumDx) +
           (region.sumAbsDx * region.sumAbsDx + region.sumAbsDy * region.sumAbsDy);
  }
  return acc;
}

}  // namespace

descriptor* makeDescriptor(const imageIntegral* I, const keyPoint* p) {
  std::unique_ptr<descriptor> result(new descriptor());
  const int lambda = fround(p->scale);
  // Clamping changes no read inside the table, so it is skipped where no read can leave it.
  const double acc = gridInsideTable(*I, *p, lambda)
                         ? sumRegions(I->reader(), *I, *p, lambda, result->regions)
                         : sumRegions([I](int x, int y) { return I->clampedAt(x, y); }, *I, *p,
                                      lambda, result->regions);

  const double norm = static_cast<double>(std::sqrt(static_cast<float>(acc)));
  if (norm != 0) {
    for (int r = 0; r < REGION_COUNT; ++r) {
      vectorDescriptor& region = result->regions[r];
      region.sumDx /= norm;
      region.sumDy /= norm;
      region.sumAbsDx /= norm;
      region.sumAbsDy /= norm;
    }
  }
  result->point = new keyPoint(*p);
  return result.release();
}

std::vector<descriptor*>* getDescriptor(imageIntegral* I, std::vector<keyPoint*>* points) {
  const std::unique_ptr<imageIntegral> table(I);
  return makeDescriptors(table.get(), points);
}

std::vector<descriptor*>* makeDescriptors(const imageIntegral* I,
                                          const std::vector<keyPoint*>* points) {
  auto descriptors = std::make_unique<std::vector<descriptor*>>();
  descriptors->reserve(points->size());
  try {
    for (const keyPoint* p : *points) descriptors->push_back(makeDescriptor(I, p));
  } catch (...) {
    for (descriptor* d : *descriptors) delete d;
    throw;
  }
  return descriptors.release();
}
