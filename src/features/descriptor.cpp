#include "features/descriptor.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

constexpr int REGIONS_PER_SIDE = 4;
constexpr int SAMPLES_PER_REGION_SIDE = 5;
constexpr int SAMPLES_PER_REGION = SAMPLES_PER_REGION_SIDE * SAMPLES_PER_REGION_SIDE;
constexpr int REGION_COUNT = REGIONS_PER_SIDE * REGIONS_PER_SIDE;

struct GridSample {
  double u;       // along the orientation, in sample steps from the keypoint
  double v;       // across the orientation
  double weight;  // gaussian(u, v, 3.3)
};

// The 400 grid samples grouped by region r = 4 * i + j, each region's 25 samples in visiting
// order (k outer, l inner); the same for every keypoint.
const GridSample* gridSamples() {
  static const std::vector<GridSample> samples = [] {
    std::vector<GridSample> grid;
    for (int i = 0; i < REGIONS_PER_SIDE; ++i)
      for (int j = 0; j < REGIONS_PER_SIDE; ++j)
        for (int k = 0; k < SAMPLES_PER_REGION_SIDE; ++k)
          for (int l = 0; l < SAMPLES_PER_REGION_SIDE; ++l) {
            const double u = k + SAMPLES_PER_REGION_SIDE * (i - 2) + 0.5;
            const double v = l + SAMPLES_PER_REGION_SIDE * (j - 2) + 0.5;
            grid.push_back({u, v, gaussian(u, v, 3.3)});
          }
    return grid;
  }();
  return samples.data();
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

// Accumulates the four sums of every region from table reads at(x, y); returns the sum of their
// squares.
template <class At>
double sumRegions(const At& at, const imageIntegral& I, const keyPoint& p, int lambda,
                  vectorDescriptor* regions) {
  const double sc = p.scale;
  const double co = std::cos(p.orientation);
  const double si = std::sin(p.orientation);
  const int padding = I.getPadding();
  const int sourceWidth = I.getWidth() - 2 * padding;
  const int sourceHeight = I.getHeight() - 2 * padding;
  const GridSample* sample = gridSamples();
  double acc = 0.0;
  for (int r = 0; r < REGION_COUNT; ++r) {
    vectorDescriptor& region = regions[r];
    for (int n = 0; n < SAMPLES_PER_REGION; ++n, ++sample) {
      const double px = p.x + sc * (sample->u * co - sample->v * si);
      const double py = p.y + sc * (sample->u * si + sample->v * co);
      const int x = static_cast<int>(clampPosition(px, lambda, sourceWidth, padding));
      const int y = static_cast<int>(clampPosition(py, lambda, sourceHeight, padding));
      const double rx = static_cast<double>(haarXFromCorners(at, x, y, lambda));
      const double ry = static_cast<double>(haarYFromCorners(at, x, y, lambda));
      const double a = (rx * co + ry * si) * sample->weight;
      const double b = (-rx * si + ry * co) * sample->weight;
      // fabs instead of absval: they differ only at +0 (fabs gives +0, absval -0), and either
      // zero added to a sum that starts at +0 leaves the same bits; fabs needs no branch on a
      // sign that changes from sample to sample.
      region.sumDx += a;
      region.sumAbsDx += std::fabs(a);
      region.sumDy += b;
      region.sumAbsDy += std::fabs(b);
    }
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
  const double acc =
      gridInsideTable(*I, *p, lambda)
          ? sumRegions([I](int x, int y) { return (*I)(x, y); }, *I, *p, lambda, result->regions)
          : sumRegions([I](int x, int y) { return I->clampedAt(x, y); }, *I, *p, lambda,
                       result->regions);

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
