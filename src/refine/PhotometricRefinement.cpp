#include "refine/PhotometricRefinement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

#include "libNumerics/matrix.h"
#include "libNumerics/numerics.h"

namespace {

// 3 x 3 row-major matrix for the inner loops, where Homography's allocations would dominate.
using Mat3 = std::array<double, 9>;

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      c[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return c;
}

// Inverse by the adjugate, scaled to element (2,2) = 1; all zeros when singular.
Mat3 inverse(const Mat3& m) {
  Mat3 adj{m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
  if (det == 0 || adj[8] == 0 || !std::isfinite(det)) return Mat3{};
  const double scale = 1.0 / adj[8];
  for (double& v : adj) v *= scale;
  return adj;
}

bool isFinite(const Mat3& m) {
  for (double v : m)
    if (!std::isfinite(v)) return false;
  return m[8] != 0;
}

void apply(const Mat3& m, double x, double y, double& outX, double& outY) {
  const double w = 1.0 / (m[6] * x + m[7] * y + m[8]);
  outX = (m[0] * x + m[1] * y + m[2]) * w;
  outY = (m[3] * x + m[4] * y + m[5]) * w;
}

Mat3 toMat3(const libNumerics::Homography& h) {
  Mat3 m;
  for (int k = 0; k < 9; ++k) m[k] = h.mat()(k / 3, k % 3);
  return m;
}

libNumerics::Homography toHomography(const Mat3& m) {
  libNumerics::Homography h;
  for (int k = 0; k < 9; ++k) h.mat()(k / 3, k % 3) = m[k] / m[8];
  return h;
}

// Keeps a transform exactly in its model: composition and inversion leave rounding residue in
// the entries a similarity must not have.
Mat3 projectToModel(const Mat3& m, RefineModel model) {
  Mat3 r = m;
  for (double& v : r) v /= m[8];
  if (model == RefineModel::Similarity) {
    const double a = 0.5 * (r[0] + r[4]);
    const double b = 0.5 * (r[1] - r[3]);
    r = Mat3{a, b, r[2], -b, a, r[5], 0, 0, 1};
  }
  return r;
}

// Level-l pixel (x, y) covers full-resolution pixels s.x .. s.x + s - 1 (s = 2^l), so its centre
// lies at s.x + (s - 1) / 2.
Mat3 levelToFull(int level) {
  const double s = std::ldexp(1.0, level);
  const double o = 0.5 * (s - 1);
  return Mat3{s, 0, o, 0, s, o, 0, 0, 1};
}

// Catmull-Rom weights of the four taps around a fraction t, the kernel of the warp's sampler.
inline void cubicWeights(double t, double w[4]) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  w[0] = 0.5 * (-t3 + 2 * t2 - t);
  w[1] = 0.5 * (3 * t3 - 5 * t2 + 2);
  w[2] = 0.5 * (-3 * t3 + 4 * t2 + t);
  w[3] = 0.5 * (t3 - t2);
}

// Bicubic value at (x, y); the caller guarantees 1 <= x < width - 2 and 1 <= y < height - 2.
template <typename Pixel>
inline double sampleBicubic(const Pixel* data, int width, double x, double y) {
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
      const size_t k = static_cast<size_t>(2 * i) * width + 2 * static_cast<size_t>(j);
      out[static_cast<size_t>(i) * w + j] =
          mask[k] && mask[k + 1] && mask[k + width] && mask[k + width + 1];
    }
  return out;
}

int parameterCount(RefineModel model) { return model == RefineModel::Similarity ? 4 : 8; }

constexpr double kNotSampled = std::numeric_limits<double>::quiet_NaN();
// Floor of the residual scale (grey levels): 8-bit quantisation alone leaves about 0.3.
constexpr double kMinSigma = 0.5;
constexpr double kTukey = 4.685;
// The transform's iterations cut off at twice that: before convergence, sharp edges leave large
// residuals that are signal, not outliers, and zero weights there make the steps fall short.
constexpr double kTukeyGeometric = 2 * kTukey;

}  // namespace

struct RefinementReference::Level {
  int height = 0;
  int width = 0;
  bool maskAllowsAll = true;
  std::vector<unsigned char> allowed;  // 1 where the mask allows the pixel
  // Normalised coordinates u = (x - centreX) / scale keep the projective Jacobian well scaled.
  double centreX = 0, centreY = 0, scale = 1;
  // Selected reference pixels: position, grey level, and the derivative of the reference's grey
  // level at the pixel with respect to each warp parameter (row-major, parameterCount per pixel).
  std::vector<double> x, y, value, steepest;
};

// Gives the refinement access to the reference's levels without widening the public interface.
struct RefinementAccess {
  static const std::vector<RefinementReference::Level>& levels(const RefinementReference& r) {
    return r.levels_;
  }
  static std::vector<RefinementReference::Level>& levels(RefinementReference& r) {
    return r.levels_;
  }
};

namespace {

using Level = RefinementReference::Level;

// Chooses the strongest-gradient pixels of a level, at most `perBlock` per block so that they
// spread over the image, and computes their Jacobians.
void selectSamples(Level& level, const std::vector<double>& pixels, RefineModel model, int target) {
  const int h = level.height, w = level.width;
  const int n = parameterCount(model);
  const int perBlock = 4;
  const int block =
      std::max(1, static_cast<int>(std::lround(std::sqrt(double(h) * w * perBlock / target))));
  // Central differences: the derivative of the Catmull-Rom interpolant at a pixel centre.
  auto gradient = [&](int i, int j, double& gx, double& gy) {
    const double* p = pixels.data() + static_cast<size_t>(i) * w + j;
    gx = 0.5 * (p[1] - p[-1]);
    gy = 0.5 * (p[w] - p[-w]);
  };
  auto usable = [&](int i, int j) {
    if (level.maskAllowsAll) return true;
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj)
        if (!level.allowed[static_cast<size_t>(i + di) * w + j + dj]) return false;
    return true;
  };
  // Flat pixels carry noise and no information about the motion.
  const double minGradient2 = 1.0;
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
        const double sx = gx * level.scale, sy = gy * level.scale;
        if (model == RefineModel::Similarity) {
          const double d[4] = {sx * u + sy * v, sx * v - sy * u, sx, sy};
          level.steepest.insert(level.steepest.end(), d, d + n);
        } else {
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

// Warp increment of the parameters delta, in level pixels.
Mat3 incrementMatrix(const Level& level, RefineModel model, const double* delta) {
  Mat3 normalised;
  if (model == RefineModel::Similarity)
    normalised = Mat3{1 + delta[0], delta[1], delta[2], -delta[1], 1 + delta[0], delta[3], 0, 0, 1};
  else
    normalised = Mat3{1 + delta[0], delta[1], delta[2], delta[3], 1 + delta[4],
                      delta[5],     delta[6], delta[7], 1};
  const double s = level.scale;
  const Mat3 toNormalised{1 / s, 0, -level.centreX / s, 0, 1 / s, -level.centreY / s, 0, 0, 1};
  const Mat3 fromNormalised{s, 0, level.centreX, 0, s, level.centreY, 0, 0, 1};
  return multiply(fromNormalised, multiply(normalised, toNormalised));
}

// The frame's grey level at refToFrame of every sample of a level; NaN where the position
// leaves the bicubic support or falls on a masked pixel.
template <typename Pixel>
int sampleFrame(const Level& level, const Pixel* frame, const Mat3& refToFrame,
                std::vector<double>& out) {
  const size_t count = level.x.size();
  out.resize(count);
  const int w = level.width, h = level.height;
  int inside = 0;
  for (size_t i = 0; i < count; ++i) {
    double fx, fy;
    apply(refToFrame, level.x[i], level.y[i], fx, fy);
    // Written so that NaN positions fail too.
    if (!(fx >= 1 && fx < w - 2 && fy >= 1 && fy < h - 2)) {
      out[i] = kNotSampled;
      continue;
    }
    if (!level.maskAllowsAll &&
        !level.allowed[static_cast<size_t>(std::lround(fy)) * w + std::lround(fx)]) {
      out[i] = kNotSampled;
      continue;
    }
    out[i] = sampleBicubic(frame, w, fx, fy);
    ++inside;
  }
  return inside;
}

// Robust scale of residuals: 1.4826 times their median absolute value, floored.
// Reorders magnitudes; a regular subset of a few thousand is enough for a scale.
double robustSigma(std::vector<double>& magnitudes) {
  if (magnitudes.empty()) return kMinSigma;
  const size_t stride = std::max<size_t>(1, magnitudes.size() / 2048);
  size_t kept = 0;
  for (size_t i = 0; i < magnitudes.size(); i += stride) magnitudes[kept++] = magnitudes[i];
  auto middle = magnitudes.begin() + kept / 2;
  std::nth_element(magnitudes.begin(), middle, magnitudes.begin() + kept);
  return std::max(kMinSigma, 1.4826 * *middle);
}

inline double tukeyWeight(double r, double c) {
  const double t = r / c;
  if (t >= 1 || t <= -1) return 0;
  const double s = 1 - t * t;
  return s * s;
}

// Gain and offset for which gain * reference + offset best matches the sampled frame values, by
// reweighted least squares with geometry fixed. Only samples valid in `sampled` take part.
void fitGainOffset(const std::vector<double>& reference, const std::vector<double>& sampled,
                   double& gain, double& offset) {
  std::vector<double> magnitudes;
  for (int iteration = 0; iteration < 4; ++iteration) {
    magnitudes.clear();
    for (size_t i = 0; i < sampled.size(); ++i)
      if (!std::isnan(sampled[i]))
        magnitudes.push_back(std::fabs(sampled[i] - gain * reference[i] - offset));
    const double c = kTukey * robustSigma(magnitudes);
    double sw = 0, st = 0, stt = 0, sr = 0, str = 0;
    for (size_t i = 0; i < sampled.size(); ++i) {
      if (std::isnan(sampled[i])) continue;
      const double wgt = tukeyWeight(sampled[i] - gain * reference[i] - offset, c);
      sw += wgt;
      st += wgt * reference[i];
      stt += wgt * reference[i] * reference[i];
      sr += wgt * sampled[i];
      str += wgt * reference[i] * sampled[i];
    }
    const double det = sw * stt - st * st;
    if (!(det > 1e-9 * sw * stt)) return;  // flat or empty: keep what we have
    gain = (sw * str - st * sr) / det;
    offset = (sr - gain * st) / sw;
  }
}

// Robust error of the residuals at a fixed scale c: the root mean of min(r^2, c^2).
double truncatedError(const std::vector<double>& reference, const std::vector<double>& sampled,
                      const std::vector<char>& use, double gain, double offset, double c) {
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < sampled.size(); ++i) {
    if (!use[i]) continue;
    const double r = sampled[i] - gain * reference[i] - offset;
    sum += std::min(r * r, c * c);
    ++count;
  }
  return count ? std::sqrt(sum / count) : 0;
}

struct Photometry {
  double gain = 1;
  double offset = 0;
};

// Gauss-Newton iterations on one level; refToFrame is in level pixels. Returns false when too few
// samples land inside the frame.
template <typename Pixel>
bool refineOnLevel(const Level& level, RefineModel model, const Pixel* frame, int iterations,
                   double tolerance, double minOverlap, Mat3& refToFrame, Photometry& photometry) {
  const int n = parameterCount(model);
  const int m = n + 2;
  const size_t count = level.x.size();
  std::vector<double> sampled, magnitudes;
  libNumerics::matrix<double> normal(m, m);
  libNumerics::vector<double> rhs(m), delta(m);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    const int inside = sampleFrame(level, frame, refToFrame, sampled);
    if (inside < std::max<double>(minOverlap * count, 4.0 * m)) return false;
    magnitudes.clear();
    for (size_t i = 0; i < count; ++i)
      if (!std::isnan(sampled[i]))
        magnitudes.push_back(
            std::fabs(sampled[i] - photometry.gain * level.value[i] - photometry.offset));
    const double c = kTukeyGeometric * robustSigma(magnitudes);

    std::array<double, 10 * 10> a{};
    std::array<double, 10> b{};
    double j[10];
    for (size_t i = 0; i < count; ++i) {
      if (std::isnan(sampled[i])) continue;
      const double r = sampled[i] - photometry.gain * level.value[i] - photometry.offset;
      const double wgt = tukeyWeight(r, c);
      if (wgt == 0) continue;
      const double* sd = level.steepest.data() + i * n;
      for (int k = 0; k < n; ++k) j[k] = photometry.gain * sd[k];
      j[n] = level.value[i];
      j[n + 1] = 1;
      for (int p = 0; p < m; ++p) {
        const double wj = wgt * j[p];
        b[p] += wj * r;
        for (int q = p; q < m; ++q) a[p * m + q] += wj * j[q];
      }
    }
    for (int p = 0; p < m; ++p) {
      rhs(p) = b[p];
      for (int q = p; q < m; ++q) normal(p, q) = normal(q, p) = a[p * m + q];
    }
    if (!libNumerics::solveLU(normal, rhs, delta)) return true;
    double d[10];
    for (int k = 0; k < m; ++k) d[k] = delta(k);
    if (!std::all_of(d, d + m, [](double v) { return std::isfinite(v); })) return true;

    // The reference moved by delta matches the frame: compose with the inverse increment.
    const Mat3 increment = incrementMatrix(level, model, d);
    const Mat3 inverseIncrement = inverse(increment);
    if (!isFinite(inverseIncrement)) return true;
    refToFrame = projectToModel(multiply(refToFrame, inverseIncrement), model);
    photometry.gain += d[n];
    photometry.offset += d[n + 1];

    // Stop once the increment moves no corner of the level by more than the tolerance.
    double largest = 0;
    for (double cx : {0.0, level.width - 1.0})
      for (double cy : {0.0, level.height - 1.0}) {
        double mx, my;
        apply(increment, cx, cy, mx, my);
        largest = std::max(largest, std::hypot(mx - cx, my - cy));
      }
    if (largest < tolerance) break;
  }
  return true;
}

}  // namespace

RefinementReference::RefinementReference(const CImageNdg& reference, const CImageNdg& mask,
                                         RefineModel model, const RefinementSettings& settings)
    : model_(model),
      settings_(settings),
      height_(reference.lireHauteur()),
      width_(reference.lireLargeur()) {
  if (mask.lireHauteur() != height_ || mask.lireLargeur() != width_) {
    std::ostringstream message;
    message << "refinement mask is " << mask.lireLargeur() << "x" << mask.lireHauteur()
            << " but the reference frame is " << width_ << "x" << height_
            << "; give a mask of the frame's size";
    throw message.str();
  }
  int levelCount = 1;
  while ((width_ >> levelCount) >= settings_.coarsestWidth &&
         (height_ >> levelCount) >= settings_.coarsestWidth / 2)
    ++levelCount;

  std::vector<double> pixels(reference.lireData(), reference.lireData() + reference.lireNbPixels());
  std::vector<unsigned char> allowed(mask.lireNbPixels());
  for (int k = 0; k < mask.lireNbPixels(); ++k) allowed[k] = mask(k) != 0;
  int h = height_, w = width_;
  for (int l = 0; l < levelCount; ++l) {
    if (l > 0) {
      pixels = reduce(pixels.data(), h, w);
      allowed = reduceMask(allowed, h, w);
      h /= 2;
      w /= 2;
    }
    Level level;
    level.height = h;
    level.width = w;
    level.maskAllowsAll = std::all_of(allowed.begin(), allowed.end(), [](char a) { return a; });
    if (!level.maskAllowsAll) level.allowed = allowed;
    level.centreX = 0.5 * (w - 1);
    level.centreY = 0.5 * (h - 1);
    level.scale = 0.5 * std::max(w, h);
    if (h >= 5 && w >= 5)
      selectSamples(level, pixels, model, l == 0 ? settings_.fineSamples : settings_.coarseSamples);
    levels_.push_back(std::move(level));
  }
}

RefinementReference::~RefinementReference() = default;

int RefinementReference::levelCount() const { return static_cast<int>(levels_.size()); }

int RefinementReference::sampleCount(int level) const {
  return static_cast<int>(levels_.at(level).x.size());
}

double cornerDistance(const libNumerics::Homography& a, const libNumerics::Homography& b, int width,
                      int height) {
  double largest = 0;
  for (double cx : {0.0, width - 1.0})
    for (double cy : {0.0, height - 1.0}) {
      double ax = cx, ay = cy, bx = cx, by = cy;
      a(ax, ay);
      b(bx, by);
      const double d = std::hypot(ax - bx, ay - by);
      if (!(d <= largest)) largest = d;  // a NaN distance wins
    }
  return largest;
}

RefinementResult refineFrameToReference(const RefinementReference& reference,
                                        const CImageNdg& frame,
                                        const libNumerics::Homography& frameToReferenceEstimate) {
  RefinementResult result;
  result.frameToReference = frameToReferenceEstimate;
  const auto& levels = RefinementAccess::levels(reference);
  const RefinementSettings& settings = reference.settings();
  const RefineModel model = reference.model();
  if (frame.lireHauteur() != reference.height() || frame.lireLargeur() != reference.width()) {
    result.reason = "frame size differs from the reference";
    return result;
  }
  if (levels[0].x.size() < 40) {
    result.reason = "too little texture in the reference";
    return result;
  }
  const Mat3 refToFrameEstimate = inverse(toMat3(frameToReferenceEstimate));
  if (!isFinite(refToFrameEstimate)) {
    result.reason = "estimate not invertible";
    return result;
  }

  // The frame's pyramid, reduced like the reference's.
  std::vector<std::vector<double>> framePyramid(levels.size());
  for (size_t l = 1; l < levels.size(); ++l)
    framePyramid[l] =
        l == 1 ? reduce(frame.lireData(), levels[0].height, levels[0].width)
               : reduce(framePyramid[l - 1].data(), levels[l - 1].height, levels[l - 1].width);

  // Gain and offset from the coarsest level at the estimate, so that the first geometric steps
  // already compare like with like.
  Photometry photometry;
  Mat3 refToFrame = refToFrameEstimate;
  const int coarsest = static_cast<int>(levels.size()) - 1;
  {
    const Mat3 toLevel =
        multiply(inverse(levelToFull(coarsest)), multiply(refToFrame, levelToFull(coarsest)));
    std::vector<double> sampled;
    if (coarsest == 0)
      sampleFrame(levels[0], frame.lireData(), toLevel, sampled);
    else
      sampleFrame(levels[coarsest], framePyramid[coarsest].data(), toLevel, sampled);
    fitGainOffset(levels[coarsest].value, sampled, photometry.gain, photometry.offset);
  }

  for (int l = coarsest; l >= 0; --l) {
    const Mat3 up = levelToFull(l);
    Mat3 onLevel = projectToModel(multiply(inverse(up), multiply(refToFrame, up)), model);
    const bool ok =
        l == 0 ? refineOnLevel(levels[0], model, frame.lireData(), settings.fineIterations,
                               settings.fineTolerance, settings.minOverlap, onLevel, photometry)
               : refineOnLevel(levels[l], model, framePyramid[l].data(), settings.coarseIterations,
                               settings.coarseTolerance, settings.minOverlap, onLevel, photometry);
    if (!ok) {
      result.reason = "too little overlap";
      return result;
    }
    refToFrame = projectToModel(multiply(up, multiply(onLevel, inverse(up))), model);
  }

  // Judge both transforms on the full-resolution samples that both map inside the frame, each
  // with its own gain and offset, at one shared residual scale.
  const Level& fine = levels[0];
  std::vector<double> before, after;
  sampleFrame(fine, frame.lireData(), refToFrameEstimate, before);
  sampleFrame(fine, frame.lireData(), refToFrame, after);
  std::vector<char> use(before.size());
  size_t common = 0;
  for (size_t i = 0; i < use.size(); ++i) {
    use[i] = !std::isnan(before[i]) && !std::isnan(after[i]);
    if (!use[i]) before[i] = after[i] = kNotSampled;
    common += use[i];
  }
  if (common < std::max<double>(settings.minOverlap * use.size(), 40.0)) {
    result.reason = "too little overlap";
    return result;
  }
  Photometry photometryBefore;
  fitGainOffset(fine.value, before, photometryBefore.gain, photometryBefore.offset);
  fitGainOffset(fine.value, after, photometry.gain, photometry.offset);
  std::vector<double> magnitudes;
  for (size_t i = 0; i < use.size(); ++i)
    if (use[i])
      magnitudes.push_back(
          std::fabs(before[i] - photometryBefore.gain * fine.value[i] - photometryBefore.offset));
  const double c = 3 * robustSigma(magnitudes);
  result.errorBefore =
      truncatedError(fine.value, before, use, photometryBefore.gain, photometryBefore.offset, c);
  result.errorAfter = truncatedError(fine.value, after, use, photometry.gain, photometry.offset, c);

  const libNumerics::Homography refined = toHomography(projectToModel(inverse(refToFrame), model));
  result.shift = cornerDistance(toHomography(refToFrameEstimate), toHomography(refToFrame),
                                reference.width(), reference.height());
  std::ostringstream reason;
  reason.precision(2);
  if (!(result.errorAfter < result.errorBefore)) {
    reason << std::fixed << "error not lowered (" << result.errorBefore << " to "
           << result.errorAfter << ")";
  } else if (!(result.shift <= settings.maxShift)) {
    reason << std::fixed << "moved " << std::setprecision(1) << result.shift << " px";
  } else {
    result.accepted = true;
    result.frameToReference = refined;
    return result;
  }
  result.reason = reason.str();
  return result;
}
