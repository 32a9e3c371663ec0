/*
 * Builds a reference image into levels of halved size, each with its own mask, coordinate
 * normalisation and strongest-gradient samples, and reads frames at the warped positions of those
 * samples. The sample arrays of a level run in parallel: entry i of x, y and value, and the i-th
 * row of steepest, belong to one pixel, and sampleFrame writes its result at the same i. The
 * parameter order is shared by the Jacobian rows and incrementMatrix, so both must change
 * together. Frames are reduced with the sizes stored in the reference levels, which therefore have
 * to be built first.
 */
#include "refine/RefinementPyramid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "libNumerics/cubicKernel.h"
#include "platform/Avx2Variant.h"

using libNumerics::Mat3;

namespace {

using libNumerics::cubicWeights;

// Bicubic value at (x, y), which lies inside libNumerics::insideCubicBand.
template <typename Pixel>
inline double sampleBicubic(const Pixel* data, int width, double x, double y) {
  // Truncation equals the floor because the band keeps x and y above 1. The kernel reads columns
  // xi - 1 to xi + 2: with width 10, x = 7.9 reads columns 6 to 9, the last ones present.
  const int xi = static_cast<int>(x);
  const int yi = static_cast<int>(y);
  double wx[4], wy[4];
  cubicWeights(x - xi, wx);
  cubicWeights(y - yi, wy);
  const Pixel* row = data + static_cast<long>(yi - 1) * width + (xi - 1);
  double value = 0;
  for (int r = 0; r < 4; ++r, row += width)
    value += wy[r] * (wx[0] * row[0] + wx[1] * row[1] + wx[2] * row[2] + wx[3] * row[3]);
  return value;
}

// Averages of 2 x 2 blocks; an odd last row or column is dropped.
template <typename Pixel>
std::vector<double> reduce(const Pixel* source, int height, int width) {
  // Integer halving does the dropping: a width of 5 gives 2 output pixels from columns 0 to 3,
  // while rows of the source still advance by the full width of 5.
  const int h = height / 2, w = width / 2;
  std::vector<double> out(static_cast<size_t>(h) * w);
  for (int i = 0; i < h; ++i) {
    const Pixel* a = source + static_cast<long>(2 * i) * width;
    const Pixel* b = a + width;
    double* o = out.data() + static_cast<long>(i) * w;
    for (std::ptrdiff_t j = 0; j < w; ++j)
      o[j] = 0.25 * ((static_cast<double>(a[2 * j]) + a[2 * j + 1]) + (b[2 * j] + b[2 * j + 1]));
  }
  return out;
}

// A pixel of a reduced mask is allowed only when all four pixels it covers are.
std::vector<unsigned char> reduceMask(const std::vector<unsigned char>& mask, int height,
                                      int width) {
  const int h = height / 2, w = width / 2;
  std::vector<unsigned char> out(static_cast<size_t>(h) * w);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      // Index of the top-left pixel of the 2 x 2 block; the other three are one column right, one
      // row down, and both.
      const size_t k = static_cast<size_t>(2 * i) * width + 2 * static_cast<size_t>(j);
      out[static_cast<size_t>(i) * w + j] =
          mask[k] && mask[k + 1] && mask[k + width] && mask[k + width + 1];
    }
  return out;
}

// Chooses the strongest-gradient pixels of a level, at most `perBlock` per block so that they
// spread over the image, and computes their Jacobians.
void selectSamples(RefinementLevel& level, const std::vector<double>& pixels, RefineModel model,
                   int target) {
  const int h = level.height, w = level.width;
  const int n = parameterCount(model);
  const int perBlock = 4;
  // The block side is set so that perBlock samples from each block come to about target. For 640 x
  // 480 and a target of 5000, sqrt(307200 * 4 / 5000) is 15.7, so blocks are 16 wide and at most
  // 40 * 30 * 4 = 4800 samples result. Blocks with too few usable pixels yield fewer, and nothing
  // makes up for them.
  const int block =
      std::max(1, static_cast<int>(std::lround(std::sqrt(double(h) * w * perBlock / target))));
  // Central differences: the derivative of the Catmull-Rom interpolant at a pixel centre.
  auto gradient = [&](int i, int j, double& gx, double& gy) {
    const double* p = pixels.data() + static_cast<size_t>(i) * w + j;
    gx = 0.5 * (p[1] - p[-1]);
    gy = 0.5 * (p[w] - p[-w]);
  };
  // The whole 3 x 3 neighbourhood must be allowed, since the central differences read beside the
  // pixel and a masked neighbour would leak into the gradient. Callers keep i and j off the
  // border, so no bounds test is needed.
  auto usable = [&](int i, int j) {
    if (level.maskAllowsAll) return true;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj)
        if (!level.allowed[static_cast<size_t>(i + di) * w + j + dj]) return false;
    return true;
  };
  // Flat pixels carry noise and no information about the motion.
  const double minGradient2 = 1.0;
  // Each entry pairs the negated squared gradient with the pixel index, so ascending order puts
  // the strongest first and breaks ties by the lower index, which keeps the choice deterministic.
  std::vector<std::pair<double, int>> candidates;
  for (int bi = 2; bi < h - 2; bi += block)
    for (int bj = 2; bj < w - 2; bj += block) {
      candidates.clear();
      for (int i = bi; i < std::min(bi + block, h - 2); ++i)
        for (int j = bj; j < std::min(bj + block, w - 2); ++j) {
          double gx, gy;
          gradient(i, j, gx, gy);
          const double g2 = gx * gx + gy * gy;
          if (g2 >= minGradient2 && usable(i, j)) candidates.emplace_back(-g2, i * w + j);
        }
      // Capped at the number of candidates, because partial_sort needs its middle iterator within
      // the range; an empty block keeps 0.
      const size_t keep = std::min<size_t>(perBlock, candidates.size());
      std::partial_sort(candidates.begin(), candidates.begin() + keep, candidates.end());
      for (size_t c = 0; c < keep; ++c) {
        const int i = candidates[c].second / w, j = candidates[c].second % w;
        double gx, gy;
        gradient(i, j, gx, gy);
        level.x.push_back(j);
        level.y.push_back(i);
        level.value.push_back(pixels[static_cast<size_t>(i) * w + j]);
        // d(warped position)/dp in pixels is scale times its value in normalised coordinates.
        const double u = (j - level.centreX) / level.scale, v = (i - level.centreY) / level.scale;
        // Chain rule: a step of 1 in normalised coordinates is scale pixels, so the gradient per
        // pixel is multiplied by scale.
        const double sx = gx * level.scale, sy = gy * level.scale;
        if (model == RefineModel::Similarity) {
          // The columns follow incrementMatrix, where u' = (1 + d0) u + d1 v + d2 and v' = -d1 u +
          // (1 + d0) v + d3. So d1 moves the point by (v, -u), which gives sx * v - sy * u.
          const double d[4] = {sx * u + sy * v, sx * v - sy * u, sx, sy};
          level.steepest.insert(level.steepest.end(), d, d + n);
        } else {
          // Row by row as in incrementMatrix. The last two entries come from the division by 1 +
          // d6 u + d7 v, whose derivative at zero is -u or -v times the point itself.
          const double d[8] = {sx * u,
                               sx * v,
                               sx,
                               sy * u,
                               sy * v,
                               sy,
                               -(sx * u + sy * v) * u,
                               -(sx * u + sy * v) * v};
          level.steepest.insert(level.steepest.end(), d, d + n);
        }
      }
    }
}

}  // namespace

// This is also the row length of steepest, and must equal the size of the arrays selectSamples
// appends and the number of entries incrementMatrix reads.
int parameterCount(RefineModel model) { return model == RefineModel::Similarity ? 4 : 8; }

std::vector<RefinementLevel> referenceLevels(const CImageNdg& reference, const CImageNdg& mask,
                                             RefineModel model, int coarsestWidth, int fineSamples,
                                             int coarseSamples) {
  int h = reference.lireHauteur(), w = reference.lireLargeur();
  // Full resolution is kept however small it is. With 1920 x 1080 and coarsestWidth 64, the widths
  // 960, 480, 240 and 120 pass and 60 does not, giving 5 levels. coarsestWidth must be at least 1,
  // or the shifted sizes would never fall below it.
  int levelCount = 1;
  while ((w >> levelCount) >= coarsestWidth && (h >> levelCount) >= coarsestWidth / 2) ++levelCount;

  std::vector<double> pixels(reference.lireData(), reference.lireData() + reference.lireNbPixels());
  std::vector<unsigned char> allowed(mask.lireNbPixels());
  for (int k = 0; k < mask.lireNbPixels(); ++k) allowed[k] = mask(k) != 0;
  std::vector<RefinementLevel> levels;
  for (int l = 0; l < levelCount; ++l) {
    if (l > 0) {
      // Both reductions need the size of the previous level, so h and w are halved only after
      // them.
      pixels = reduce(pixels.data(), h, w);
      allowed = reduceMask(allowed, h, w);
      h /= 2;
      w /= 2;
    }
    RefinementLevel level;
    level.height = h;
    level.width = w;
    level.maskAllowsAll = std::all_of(allowed.begin(), allowed.end(), [](char a) { return a; });
    // Left empty when nothing is masked, so readers must test maskAllowsAll before indexing
    // allowed.
    if (!level.maskAllowsAll) level.allowed = allowed;
    level.centreX = 0.5 * (w - 1);
    level.centreY = 0.5 * (h - 1);
    // Half the longer side brings u and v to within -1..1: at width 640, column 0 has u = -319.5 /
    // 320.
    level.scale = 0.5 * std::max(w, h);
    // Selection skips a border of 2 pixels, so 5 is the smallest side that leaves a candidate. A
    // smaller level is still stored, without samples, so that the index in the vector remains the
    // level number.
    if (h >= 5 && w >= 5) selectSamples(level, pixels, model, l == 0 ? fineSamples : coarseSamples);
    levels.push_back(std::move(level));
  }
  return levels;
}

std::vector<std::vector<double>> framePyramid(const CImageNdg& frame,
                                              const std::vector<RefinementLevel>& levels) {
  // The frame must have the reference's size, since only the levels' dimensions are used to walk
  // its pixels. Level 1 is averaged from the bytes, and later ones from the level before.
  std::vector<std::vector<double>> pyramid(levels.size());
  for (size_t l = 1; l < levels.size(); ++l)
    pyramid[l] = l == 1 ? reduce(frame.lireData(), levels[0].height, levels[0].width)
                        : reduce(pyramid[l - 1].data(), levels[l - 1].height, levels[l - 1].width);
  return pyramid;
}

Mat3 levelToFull(int level) {
  const double s = std::ldexp(1.0, level);
  // For level 2, s = 4 and o = 1.5: pixel 0 maps to 1.5, the middle of columns 0 to 3.
  const double o = 0.5 * (s - 1);
  return Mat3{s, 0, o, 0, s, o, 0, 0, 1};
}

// A zero delta gives the identity up to rounding. The increment is defined in normalised
// coordinates, so it is applied between a map into them and a map back to pixels.
Mat3 incrementMatrix(const RefinementLevel& level, RefineModel model, const double* delta) {
  Mat3 normalised;
  if (model == RefineModel::Similarity)
    normalised = Mat3{1 + delta[0], delta[1], delta[2], -delta[1], 1 + delta[0], delta[3], 0, 0, 1};
  else
    normalised = Mat3{1 + delta[0], delta[1], delta[2], delta[3], 1 + delta[4],
                      delta[5],     delta[6], delta[7], 1};
  const double s = level.scale;
  const Mat3 toNormalised{1 / s, 0, -level.centreX / s, 0, 1 / s, -level.centreY / s, 0, 0, 1};
  const Mat3 fromNormalised{s, 0, level.centreX, 0, s, level.centreY, 0, 0, 1};
  return libNumerics::multiply(fromNormalised, libNumerics::multiply(normalised, toNormalised));
}

constexpr int kSampleLanes = 4;
using Doubles = double __attribute__((vector_size(8 * kSampleLanes)));
using Longs = std::int64_t __attribute__((vector_size(8 * kSampleLanes)));

// Full-resolution samples first .. first + kSampleLanes - 1 at once, when every one of them lands
// inside the bicubic support; returns false, writing nothing, otherwise. Each lane repeats the
// one-sample arithmetic in the same order, so the values, and those of the AVX2 build chosen at
// run time, are the same.
STABILIZE_AVX2_VARIANT bool sampleLanesInside(const RefinementLevel& level,
                                              const unsigned char* frame, const Mat3& m,
                                              size_t first, double* out) {
  Doubles x, y;
  for (int j = 0; j < kSampleLanes; ++j) {
    x[j] = level.x[first + j];
    y[j] = level.y[first + j];
  }
  const Doubles w = 1.0 / (m[6] * x + m[7] * y + m[8]);
  const Doubles fx = (m[0] * x + m[1] * y + m[2]) * w;
  const Doubles fy = (m[3] * x + m[4] * y + m[5]) * w;
  // libNumerics::insideCubicBand, lane by lane.
  const Longs inside = (fx > 1.0) & (fx < static_cast<double>(level.width - 2)) & (fy > 1.0) &
                       (fy < static_cast<double>(level.height - 2));
  for (int j = 0; j < kSampleLanes; ++j)
    if (!inside[j]) return false;
  const Longs xi = __builtin_convertvector(fx, Longs);
  const Longs yi = __builtin_convertvector(fy, Longs);
  Doubles wx[4], wy[4];
  cubicWeights(fx - __builtin_convertvector(xi, Doubles), wx);
  cubicWeights(fy - __builtin_convertvector(yi, Doubles), wy);
  Doubles value = {};
  for (int r = 0; r < 4; ++r) {
    // Filled as [column][lane], so that after the copy taps[k] holds column k of all four samples
    // and can be multiplied by wx[k] directly.
    double lanes[4][kSampleLanes];
    for (int j = 0; j < kSampleLanes; ++j) {
      const unsigned char* row = frame + (yi[j] - 1 + r) * level.width + (xi[j] - 1);
      for (int k = 0; k < 4; ++k) lanes[k][j] = row[k];
    }
    Doubles taps[4];
    std::memcpy(taps, lanes, sizeof taps);
    value += wy[r] * (wx[0] * taps[0] + wx[1] * taps[1] + wx[2] * taps[2] + wx[3] * taps[3]);
  }
  for (int j = 0; j < kSampleLanes; ++j) out[first + j] = value[j];
  return true;
}

template <typename Pixel>
int sampleFrame(const RefinementLevel& level, const Pixel* frame, const Mat3& refToFrame,
                std::vector<double>& out) {
  const size_t count = level.x.size();
  // Sized before any sampling, because the lanes write through out.data() and need the room to
  // exist.
  out.resize(count);
  const int w = level.width, h = level.height;
  int inside = 0;
  const auto sampleOne = [&](size_t i) {
    double fx, fy;
    libNumerics::apply(refToFrame, level.x[i], level.y[i], fx, fy);
    // Tested before the mask lookup: inside the band, the rounded position lies in 1 .. w - 2 and
    // 1 .. h - 2, so the index into allowed is valid.
    if (!libNumerics::insideCubicBand(fx, fy, w, h)) {
      out[i] = kNotSampled;
      return;
    }
    if (!level.maskAllowsAll &&
        !level.allowed[static_cast<size_t>(std::lround(fy)) * w + std::lround(fx)]) {
      out[i] = kNotSampled;
      return;
    }
    out[i] = sampleBicubic(frame, w, fx, fy);
    ++inside;
  };
  size_t i = 0;
  // The lane function takes only byte pixels, so this branch must be discarded at compile time for
  // double levels.
  if constexpr (std::is_same_v<Pixel, unsigned char>) {
    // Most samples of a refinement land inside the frame: lanes where the mask allows every pixel.
    for (; level.maskAllowsAll && i + kSampleLanes <= count; i += kSampleLanes) {
      if (sampleLanesInside(level, frame, refToFrame, i, out.data())) {
        inside += kSampleLanes;
        continue;
      }
      // One sample outside the band sends its whole group here; the failed attempt wrote and
      // counted nothing, so no sample counts twice.
      for (size_t j = i; j < i + kSampleLanes; ++j) sampleOne(j);
    }
  }
  // Takes whatever the lanes did not: with 10 samples, numbers 8 and 9, or all of them on a masked
  // or reduced level.
  for (; i < count; ++i) sampleOne(i);
  return inside;
}

// The template's body is visible only here, so the two pixel types in use are instantiated
// explicitly; another type would fail to link.
template int sampleFrame(const RefinementLevel&, const unsigned char*, const Mat3&,
                         std::vector<double>&);
template int sampleFrame(const RefinementLevel&, const double*, const Mat3&, std::vector<double>&);
