#include "features/fastHessian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "features/descriptor.h"
#include "features/orientation.h"
#include "platform/Avx2Variant.h"
#include "platform/MemoryAdvice.h"

namespace {

constexpr int OCTAVES = 4;
constexpr int INTERVALS = 4;
constexpr double DXY_WEIGHT = 0.8317;

// A box sum as four table reads at fixed offsets from the sample's own table element: the
// squareConvolutionXY(I, a, b, c, d, x, y) box with its corners hoisted out of the scan.
struct Box {
  std::ptrdiff_t plus1;
  std::ptrdiff_t plus2;
  std::ptrdiff_t minus1;
  std::ptrdiff_t minus2;

  Box(int a, int b, int c, int d, int tableWidth) {
    const auto offset = [tableWidth](int dx, int dy) {
      return dx + static_cast<std::ptrdiff_t>(dy) * tableWidth;
    };
    // Corners a1 = x - a, a2 = y - b, b1 = a1 - c, b2 = a2 - d relative to (x, y).
    plus1 = offset(-a - c, -b - d);
    plus2 = offset(-a, -b);
    minus1 = offset(-a - c, -b);
    minus2 = offset(-a, -b - d);
  }

  double sum(const int64_t* centre) const {
    return static_cast<double>(centre[plus1] + centre[plus2] - centre[minus1] - centre[minus2]);
  }
};

// The three box filters of lobe length L (odd): Dyy and Dxx as an outer box minus three times the
// middle lobe, Dxy as four L x L blocks touching the centre diagonally.
struct HessianFilter {
  Box yyOuter, yyMiddle, xxOuter, xxMiddle;
  Box xyAboveLeft, xyBelowRight, xyBelowLeft, xyAboveRight;
  double secondNorm;  // Euclidean norm of the Dxx and Dyy weights
  double crossNorm;   // Euclidean norm of the Dxy weights, 2L

  HessianFilter(int L, int tableWidth)
      : yyOuter(1 - L, (1 - L) / 2 - L, 2 * L - 1, 3 * L, tableWidth),
        yyMiddle(1 - L, (1 - L) / 2, 2 * L - 1, L, tableWidth),
        xxOuter((1 - L) / 2 - L, 1 - L, 3 * L, 2 * L - 1, tableWidth),
        xxMiddle((1 - L) / 2, 1 - L, L, 2 * L - 1, tableWidth),
        xyAboveLeft(1, 1, L, L, tableWidth),
        xyBelowRight(0, 0, -L, -L, tableWidth),
        xyBelowLeft(1, 0, L, -L, tableWidth),
        xyAboveRight(0, 1, -L, L, tableWidth),
        secondNorm(std::sqrt(static_cast<double>(6 * (2 * L - 1) * L))),
        crossNorm(2 * L) {}
};

// Which sample positions the mask lets through; with no mask all of them.
class MaskRule {
 public:
  explicit MaskRule(const CImageNdg* mask) : mask(mask) {}

  // Mask row Y, or nullptr with no mask or when that row lies outside the mask.
  const unsigned char* row(int Y) const {
    if (mask == nullptr || Y >= mask->lireHauteur()) return nullptr;
    return mask->lireData() + static_cast<std::ptrdiff_t>(Y) * mask->lireLargeur();
  }
  bool open(const unsigned char* maskRow, int X) const {
    if (mask == nullptr) return true;
    return maskRow != nullptr && X < mask->lireLargeur() && maskRow[X] != 0;
  }

 private:
  const CImageNdg* mask;
};

// One octave's map of one interval: a window of the detection's map storage, row stride = width.
struct octaveMap {
  double* responses;
  unsigned char* signs;  // Laplacian signs as bytes: they are read only at keypoints
  int width;
  int height;

  double operator()(int x, int y) const { return responses[x + y * width]; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }
};

// Determinant response and trace of the box-filter Hessian from the eight box sums of a sample,
// in the order of HessianFilter's boxes. The same expressions serve one sample (double) and
// kLanes samples side by side; results come back through references, since a vector passed by
// value would need the AVX calling convention.
template <typename Real>
__attribute__((always_inline)) inline void hessianFrom(const HessianFilter& f,
                                                       const Real (&sums)[8], Real& response,
                                                       Real& trace) {
  const Real Dyy = (sums[0] - 3.0 * sums[1]) / f.secondNorm;
  const Real Dxx = (sums[2] - 3.0 * sums[3]) / f.secondNorm;
  const Real Dxy = (sums[4] + sums[5] + sums[6] + sums[7]) / f.crossNorm;
  response = Dxx * Dyy - DXY_WEIGHT * (Dxy * Dxy);
  trace = Dxx + Dyy;
}

using Longs = std::int64_t __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(16)));
using Doubles = double __attribute__((vector_size(32)));
constexpr int kLanes = 4;

// Whether every filter box sum over img fits in 32 bits, so that kLanes sums can be converted to
// doubles through 32-bit integers. A running row sum truncates once per pixel, so a box of A
// pixels sums to at most A * (largest |pixel| + 1) in magnitude; the largest box, 3L x (2L - 1)
// with L = 65, holds 25155 pixels. Working images hold 0..255.
bool boxSumsFitIn32Bits(const image& img) {
  const double* pixels = img.data();
  const size_t n = static_cast<size_t>(img.getWidth()) * static_cast<size_t>(img.getHeight());
  bool fits = true;
  for (size_t k = 0; k < n; ++k) fits &= std::fabs(pixels[k]) < 65535.0;  // false for NaN too
  return fits;
}

// Fills the response and sign maps of one interval; map position (x, y) samples image position
// (x * s, y * s). Every element is written, masked ones with 0, so the storage needs no clearing.
// At step 1 with narrow sums, runs of kLanes samples are computed together from contiguous
// table reads (masked ones too, then replaced), also built for AVX2; lanes never mix, so every
// path writes the same maps.
STABILIZE_AVX2_VARIANT void fillInterval(const imageIntegral& I, int s, int L,
                                         const MaskRule& maskRule, bool narrowSums,
                                         const octaveMap& map) {
  const HessianFilter f(L, I.getWidth());
  const Box* boxes[8] = {&f.yyOuter,     &f.yyMiddle,     &f.xxOuter,     &f.xxMiddle,
                         &f.xyAboveLeft, &f.xyBelowRight, &f.xyBelowLeft, &f.xyAboveRight};
  const int padding = I.getPadding();
  const bool lanes = s == 1 && narrowSums;
  for (int y = 0; y < map.height; ++y) {
    const int Y = y * s;
    const int64_t* rowOrigin =
        I.data() + padding + static_cast<std::ptrdiff_t>(Y + padding) * I.getWidth();
    const unsigned char* maskRow = maskRule.row(Y);
    double* responseRow = map.responses + static_cast<std::ptrdiff_t>(y) * map.width;
    unsigned char* signRow = map.signs + static_cast<std::ptrdiff_t>(y) * map.width;
    int x = 0;
    for (; lanes && x + kLanes <= map.width; x += kLanes) {
      const int64_t* centre = rowOrigin + x;
      Doubles sums[8];
      for (int b = 0; b < 8; ++b) {
        Longs corners[4];
        std::memcpy(&corners[0], centre + boxes[b]->plus1, sizeof(Longs));
        std::memcpy(&corners[1], centre + boxes[b]->plus2, sizeof(Longs));
        std::memcpy(&corners[2], centre + boxes[b]->minus1, sizeof(Longs));
        std::memcpy(&corners[3], centre + boxes[b]->minus2, sizeof(Longs));
        const Longs sum = corners[0] + corners[1] - corners[2] - corners[3];
        sums[b] = __builtin_convertvector(__builtin_convertvector(sum, Ints), Doubles);
      }
      Doubles response;
      Doubles trace;
      hessianFrom(f, sums, response, trace);
      for (int j = 0; j < kLanes; ++j) {
        const bool open = maskRule.open(maskRow, x + j);
        responseRow[x + j] = open ? response[j] : 0.0;
        signRow[x + j] = open && trace[j] > 0;
      }
    }
    for (; x < map.width; ++x) {
      const int X = x * s;
      if (!maskRule.open(maskRow, X)) {
        responseRow[x] = 0.0;
        signRow[x] = 0;
        continue;
      }
      double sums[8];
      for (int b = 0; b < 8; ++b) sums[b] = boxes[b]->sum(rowOrigin + X);
      double trace;
      hessianFrom(f, sums, responseRow[x], trace);
      signRow[x] = trace > 0;
    }
  }
}

// Keeps every second column of every second row of a map fromWidth wide as a map width x height
// at the front of the same storage. In place: an element is written at an index no greater than
// the one it is read from, and both indices only grow, so nothing is overwritten before it is read.
template <class T>
void keepEverySecondSample(T* data, int fromWidth, int width, int height) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      data[x + static_cast<std::ptrdiff_t>(y) * width] =
          data[2 * static_cast<std::ptrdiff_t>(x) + static_cast<std::ptrdiff_t>(2 * y) * fromWidth];
}

template <class Map>
bool maximumIn(const Map* const* maps, int x, int y, int i, float threshold) {
  const Map& centreMap = *maps[i];
  const double v = centreMap(x, y);
  if (!(v > static_cast<double>(threshold))) return false;
  for (int yy = y - 1; yy <= y + 1; ++yy)
    for (int xx = x - 1; xx <= x + 1; ++xx) {
      if ((*maps[i - 1])(xx, yy) >= v || (*maps[i + 1])(xx, yy) >= v) return false;
      if ((xx != x || yy != y) && centreMap(xx, yy) >= v) return false;
    }
  return true;
}

template <class Map>
bool refineIn(const Map* const* maps, int x, int y, int i, double& px, double& py, double& pscale,
              int s, int step) {
  const Map& below = *maps[i - 1];
  const Map& here = *maps[i];
  const Map& above = *maps[i + 1];
  if (!(x > 0 && x < here.getWidth() - 2 && y > 0 && y < here.getHeight() - 2)) return false;

  const double v = here(x, y);
  const double dx = (here(x + 1, y) - here(x - 1, y)) / 2;
  const double dy = (here(x, y + 1) - here(x, y - 1)) / 2;
  const double ds = (above(x, y) - below(x, y)) / 2;
  const double dxx = here(x + 1, y) + here(x - 1, y) - 2 * v;
  const double dyy = here(x, y + 1) + here(x, y - 1) - 2 * v;
  const double dss = below(x, y) + above(x, y) - 2 * v;
  const double dxy =
      (here(x + 1, y + 1) - here(x + 1, y - 1) - here(x - 1, y + 1) + here(x - 1, y - 1)) / 4;
  const double dxs = (above(x + 1, y) - above(x - 1, y) - below(x + 1, y) + below(x - 1, y)) / 4;
  const double dys = (above(x, y + 1) - above(x, y - 1) - below(x, y + 1) + below(x, y - 1)) / 4;

  const double det = dxx * dyy * dss - dxx * (dys * dys) - dyy * (dxs * dxs) + 2 * dxs * dys * dxy -
                     dss * (dxy * dxy);
  if (det == 0) return false;

  // Offset -M^-1 (dx, dy, ds) of the symmetric Hessian M, by cofactors.
  const double inverse = 1 / det;
  const double ox = -inverse * ((dyy * dss - dys * dys) * dx + (dxs * dys - dss * dxy) * dy +
                                (dxy * dys - dyy * dxs) * ds);
  const double oy = -inverse * ((dxs * dys - dss * dxy) * dx + (dxx * dss - dxs * dxs) * dy +
                                (dxy * dxs - dxx * dys) * ds);
  const double os = -inverse * ((dxy * dys - dyy * dxs) * dx + (dxy * dxs - dxx * dys) * dy +
                                (dxx * dyy - dxy * dxy) * ds);
  // A fit that leaves the sample's cell is dropped, not moved to the neighbouring sample.
  if (!(std::fabs(ox) < 1 && std::fabs(oy) < 1 && std::fabs(os) < 1)) return false;

  px = s * (x + ox) + 0.5;
  py = s * (y + oy) + 0.5;
  pscale = 0.4 * (step * (i + 1 + os) + 1);
  return true;
}

}  // namespace

fastHessian::fastHessian(const image* img, const CImageNdg* mask, float lowestThreshold)
    : table(std::make_unique<imageIntegral>(img)) {
  findCandidates(img, mask, lowestThreshold);
}

void fastHessian::findCandidates(const image* img, const CImageNdg* mask, float lowestThreshold) {
  // One block of storage per interval for the maps of every octave: octave 0's are the largest,
  // and each later octave uses the front of the blocks, so no memory is cleared or taken afresh.
  int w0 = 0;
  int h0 = 0;
  img->getSampledImage(w0, h0, 1);
  const size_t block = static_cast<size_t>(w0) * static_cast<size_t>(h0);
  const std::unique_ptr<double[]> responseStorage(new double[INTERVALS * block]);
  const std::unique_ptr<unsigned char[]> signStorage(new unsigned char[INTERVALS * block]);
  adviseHugePages(responseStorage.get(), INTERVALS * block * sizeof(double));
  octaveMap intervals[INTERVALS];
  for (int i = 0; i < INTERVALS; ++i)
    intervals[i] = {responseStorage.get() + i * block, signStorage.get() + i * block, w0, h0};

  const MaskRule maskRule(mask);
  const bool narrowSums = boxSumsFitIn32Bits(*img);
  for (int o = 0; o < OCTAVES; ++o) {
    const int s = 1 << o;        // sampling step
    const int t = 1 << (o + 1);  // interval step
    int w = 0;
    int h = 0;
    img->getSampledImage(w, h, s);
    int firstFilled = 0;
    if (o > 0) {
      // Intervals 0 and 1 have lobes t + 1 and 2t + 1, as the previous octave's intervals 1
      // and 3 (interval step t / 2), and sample every second of its image positions (its map
      // sizes are at least twice these), mask included: their values are already there. They
      // take over those two blocks in place; intervals 2 and 3 are filled in the freed ones.
      const octaveMap previous[INTERVALS] = {intervals[0], intervals[1], intervals[2],
                                             intervals[3]};
      const int order[INTERVALS] = {1, 3, 0, 2};
      for (int i = 0; i < INTERVALS; ++i)
        intervals[i] = {previous[order[i]].responses, previous[order[i]].signs, w, h};
      for (int i = 0; i < 2; ++i) {
        keepEverySecondSample(intervals[i].responses, previous[order[i]].width, w, h);
        keepEverySecondSample(intervals[i].signs, previous[order[i]].width, w, h);
      }
      firstFilled = 2;
    }
    for (int i = firstFilled; i < INTERVALS; ++i)
      fillInterval(*table, s, (i + 1) * t + 1, maskRule, narrowSums, intervals[i]);
    const octaveMap* maps[INTERVALS] = {&intervals[0], &intervals[1], &intervals[2], &intervals[3]};
    for (int i = 1; i <= 2; ++i)
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
          if (!maximumIn(maps, x, y, i, lowestThreshold)) continue;
          candidate c{};
          if (!refineIn(maps, x, y, i, c.x, c.y, c.scale, s, t)) continue;
          c.response = intervals[i](x, y);
          c.laplacianSign = intervals[i].signs[static_cast<size_t>(y) * w + x] != 0;
          candidates.push_back(c);
        }
  }
}

int fastHessian::countKeyPoints(float threshold) const {
  // Every candidate passed the maximum test but for the threshold, which is its first condition.
  const double bound = threshold;
  return static_cast<int>(
      std::count_if(candidates.begin(), candidates.end(),
                    [bound](const candidate& c) { return c.response > bound; }));
}

std::vector<descriptor*>* fastHessian::getKeyPoints(std::vector<keyPoint*>* points,
                                                    float threshold) const {
  const double bound = threshold;
  for (const candidate& c : candidates)
    if (c.response > bound) addKeyPoint(table.get(), c.x, c.y, c.laplacianSign, c.scale, points);
  return makeDescriptors(table.get(), points);
}

// Each detection takes its own copy of the mask, so concurrent detections share nothing.
std::vector<descriptor*>* getKeyPoints(
    const image* img, std::vector<keyPoint*>* points, float threshold,
    CImageNdg mask) {  // NOLINT(performance-unnecessary-value-param)
  return fastHessian(img, &mask, threshold).getKeyPoints(points, threshold);
}

std::vector<descriptor*>* getKeyPoints(const image* img, std::vector<keyPoint*>* points,
                                       float threshold) {
  return fastHessian(img, nullptr, threshold).getKeyPoints(points, threshold);
}

bool isMaximum(image** maps, int x, int y, int i, float threshold) {
  return maximumIn(maps, x, y, i, threshold);
}

bool interpolationScaleSpace(image** maps, int x, int y, int i, double& px, double& py,
                             double& pscale, int s, int step) {
  return refineIn(maps, x, y, i, px, py, pscale, s, step);
}

void addKeyPoint(const imageIntegral* I, double x, double y, bool laplacianSign, double scale,
                 std::vector<keyPoint*>* points) {
  const float orientation =
      getOrientation(I, static_cast<int>(x), static_cast<int>(y), NUMBER_SECTOR, scale);
  auto point = std::make_unique<keyPoint>(x, y, scale, orientation, laplacianSign);
  points->push_back(point.get());
  static_cast<void>(point.release());  // points owns it now
}
