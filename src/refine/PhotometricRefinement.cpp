#include "refine/PhotometricRefinement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "libNumerics/mat3.h"
#include "libNumerics/matrix.h"
#include "libNumerics/numerics.h"
#include "libNumerics/robustStatistics.h"
#include "refine/RefinementPyramid.h"

using libNumerics::Mat3;

// Gives the refinement access to the reference's levels without widening the public interface.
struct RefinementAccess {
  static const std::vector<RefinementLevel>& levels(const RefinementReference& r) {
    return r.levels_;
  }
};

namespace {

using libNumerics::inverse;
using libNumerics::isFinite;
using libNumerics::multiply;
using libNumerics::tukeyWeight;
using Levels = std::vector<RefinementLevel>;
using FramePyramid = std::vector<std::vector<double>>;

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

// refToFrame (full-resolution pixels) as a map between the pixels of level l, and back.
Mat3 onLevel(const Mat3& refToFrame, int level) {
  const Mat3 up = levelToFull(level);
  return multiply(inverse(up), multiply(refToFrame, up));
}
Mat3 fromLevel(const Mat3& refToFrameOnLevel, int level) {
  const Mat3 up = levelToFull(level);
  return multiply(up, multiply(refToFrameOnLevel, inverse(up)));
}

// Calls sample with the frame's pixels on a level: its own bytes at full resolution, the reduced
// copy on the others.
template <class Sample>
auto withFramePixels(int level, const CImageNdg& frame, const FramePyramid& pyramid,
                     const Sample& sample) {
  return level == 0 ? sample(frame.lireData()) : sample(pyramid[static_cast<size_t>(level)].data());
}

// Floor of the residual scale (grey levels): 8-bit quantisation alone leaves about 0.3.
constexpr double kMinSigma = 0.5;
constexpr double kTukey = 4.685;
// The transform's iterations cut off at twice that: before convergence, sharp edges leave large
// residuals that are signal, not outliers, and zero weights there make the steps fall short.
constexpr double kTukeyGeometric = 2 * kTukey;
// Fewer full-resolution samples than this leave the refinement nothing to go on.
constexpr size_t kFewestSamples = 40;

// A regular subset of a few thousand residuals is enough for a scale: every this many of `count`.
size_t scaleStride(size_t count) { return std::max<size_t>(1, count / 2048); }

// Robust scale of residuals: the standard deviation their median absolute value gives, floored.
// Reorders magnitudes, of which it reads the subset scaleStride gives.
double robustSigma(std::vector<double>& magnitudes) {
  if (magnitudes.empty()) return kMinSigma;
  return std::max(kMinSigma,
                  libNumerics::kMadToSigma *
                      libNumerics::subsetMedianInPlace(magnitudes, scaleStride(magnitudes.size())));
}

// Gain and offset for which gain * reference + offset best matches the sampled frame values, by
// reweighted least squares with geometry fixed. Only samples valid in `sampled` take part.
void fitGainOffset(const std::vector<double>& reference, const std::vector<double>& sampled,
                   double& gain, double& offset) {
  std::vector<size_t> valid;
  valid.reserve(sampled.size());
  for (size_t i = 0; i < sampled.size(); ++i)
    if (!std::isnan(sampled[i])) valid.push_back(i);
  // Only the magnitudes the scale reads are computed, the subset robustSigma would take of them
  // all; fewer than 4096, it takes every one of those.
  const size_t stride = scaleStride(valid.size());
  std::vector<double> magnitudes;
  for (int iteration = 0; iteration < 4; ++iteration) {
    magnitudes.clear();
    for (size_t k = 0; k < valid.size(); k += stride) {
      const size_t i = valid[k];
      magnitudes.push_back(std::fabs(sampled[i] - gain * reference[i] - offset));
    }
    const double c = kTukey * robustSigma(magnitudes);
    double sw = 0, st = 0, stt = 0, sr = 0, str = 0;
    for (const size_t i : valid) {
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
bool refineOnLevel(const RefinementLevel& level, RefineModel model, const Pixel* frame,
                   int iterations, double tolerance, double minOverlap, Mat3& refToFrame,
                   Photometry& photometry) {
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
        libNumerics::apply(increment, cx, cy, mx, my);
        largest = std::max(largest, std::hypot(mx - cx, my - cy));
      }
    if (largest < tolerance) break;
  }
  return true;
}

// Why the refinement cannot start from this frame and estimate; empty when it can.
std::string refusal(const RefinementReference& reference, const CImageNdg& frame,
                    const Mat3& refToFrameEstimate) {
  if (frame.lireHauteur() != reference.height() || frame.lireLargeur() != reference.width())
    return "frame size differs from the reference";
  if (RefinementAccess::levels(reference)[0].x.size() < kFewestSamples)
    return "too little texture in the reference";
  if (!isFinite(refToFrameEstimate)) return "estimate not invertible";
  return "";
}

// Gain and offset from the coarsest level at the estimate, so that the first geometric steps
// already compare like with like.
Photometry initialPhotometry(const Levels& levels, const CImageNdg& frame,
                             const FramePyramid& pyramid, const Mat3& refToFrameEstimate) {
  const int coarsest = static_cast<int>(levels.size()) - 1;
  const RefinementLevel& level = levels[static_cast<size_t>(coarsest)];
  const Mat3 toLevel = onLevel(refToFrameEstimate, coarsest);
  std::vector<double> sampled;
  withFramePixels(coarsest, frame, pyramid,
                  [&](const auto* pixels) { return sampleFrame(level, pixels, toLevel, sampled); });
  Photometry photometry;
  fitGainOffset(level.value, sampled, photometry.gain, photometry.offset);
  return photometry;
}

// Gauss-Newton from the coarsest level to full resolution, refToFrame carried from each level to
// the next. Returns false when too few samples land inside the frame on some level.
bool refineCoarseToFine(const RefinementReference& reference, const CImageNdg& frame,
                        const FramePyramid& pyramid, Mat3& refToFrame, Photometry& photometry) {
  const Levels& levels = RefinementAccess::levels(reference);
  const RefinementSettings& settings = reference.settings();
  const RefineModel model = reference.model();
  for (int l = static_cast<int>(levels.size()) - 1; l >= 0; --l) {
    Mat3 onThisLevel = projectToModel(onLevel(refToFrame, l), model);
    const bool fine = l == 0;
    const bool ok = withFramePixels(l, frame, pyramid, [&](const auto* pixels) {
      return refineOnLevel(levels[static_cast<size_t>(l)], model, pixels,
                           fine ? settings.fineIterations : settings.coarseIterations,
                           fine ? settings.fineTolerance : settings.coarseTolerance,
                           settings.minOverlap, onThisLevel, photometry);
    });
    if (!ok) return false;
    refToFrame = projectToModel(fromLevel(onThisLevel, l), model);
  }
  return true;
}

// The robust photometric errors of the estimate and of the refinement, judged on the
// full-resolution samples that both map inside the frame, each with its own gain and offset, at
// one shared residual scale. False when too few samples are common to both.
bool judge(const RefinementReference& reference, const CImageNdg& frame,
           const Mat3& refToFrameEstimate, const Mat3& refToFrame, Photometry photometry,
           RefinementResult& result) {
  const RefinementLevel& fine = RefinementAccess::levels(reference)[0];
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
  if (common < std::max<double>(reference.settings().minOverlap * use.size(), kFewestSamples))
    return false;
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
  return true;
}

// Why a refinement that was judged is not used; empty when it is.
std::string rejection(const RefinementResult& result, const RefinementSettings& settings) {
  const double maxShift = settings.maxShift;
  std::ostringstream reason;
  reason.precision(2);
  if (!(result.errorAfter < result.errorBefore * (1 + settings.errorTolerance)))
    reason << std::fixed << "error not lowered (" << result.errorBefore << " to "
           << result.errorAfter << ")";
  else if (!(result.shift <= maxShift))
    reason << std::fixed << "moved " << std::setprecision(1) << result.shift << " px";
  return reason.str();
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
  levels_ = referenceLevels(reference, mask, model, settings_.coarsestWidth, settings_.fineSamples,
                            settings_.coarseSamples);
}

RefinementReference::~RefinementReference() = default;

int RefinementReference::levelCount() const { return static_cast<int>(levels_.size()); }

int RefinementReference::sampleCount(int level) const {
  return static_cast<int>(levels_.at(level).x.size());
}

namespace {

constexpr size_t kLocalCells = 3;
// A cell with fewer samples, or whose samples barely constrain a translation, tells nothing.
constexpr int kLeastCellSamples = 50;

// The cell of a grid of `cells` x `cells` over the level that sample i lies in, row by row.
size_t gridCellOf(const RefinementLevel& level, size_t i, size_t cells) {
  const auto along = [cells](double position, int size) {
    return std::min(cells - 1, static_cast<size_t>(position * cells / size));
  };
  return along(level.y[i], level.height) * cells + along(level.x[i], level.width);
}

// The normal equations of a translation step, for one cell.
struct CellStep {
  double xx = 0, xy = 0, yy = 0, xr = 0, yr = 0;
  int samples = 0;
};

// Where each model keeps the translation among its parameters.
std::array<int, 2> translationParameters(RefineModel model) {
  return model == RefineModel::Similarity ? std::array<int, 2>{2, 3} : std::array<int, 2>{2, 5};
}

}  // namespace

double largestLocalShift(const RefinementReference& reference, const CImageNdg& frame,
                         const libNumerics::Homography& frameToReference) {
  const RefinementLevel& fine = RefinementAccess::levels(reference)[0];
  const Mat3 refToFrame = inverse(libNumerics::toMat3(frameToReference));
  std::vector<double> sampled;
  sampleFrame(fine, frame.lireData(), refToFrame, sampled);
  Photometry photometry;
  fitGainOffset(fine.value, sampled, photometry.gain, photometry.offset);
  const auto n = static_cast<size_t>(parameterCount(reference.model()));
  const auto [tx, ty] = translationParameters(reference.model());
  std::array<CellStep, kLocalCells * kLocalCells> cells{};
  for (size_t i = 0; i < sampled.size(); ++i) {
    if (std::isnan(sampled[i])) continue;
    CellStep& cell = cells[gridCellOf(fine, i, kLocalCells)];
    const double* sd = fine.steepest.data() + i * n;
    const double jx = photometry.gain * sd[tx], jy = photometry.gain * sd[ty];
    const double r = sampled[i] - photometry.gain * fine.value[i] - photometry.offset;
    cell.xx += jx * jx;
    cell.xy += jx * jy;
    cell.yy += jy * jy;
    cell.xr += jx * r;
    cell.yr += jy * r;
    ++cell.samples;
  }
  double largest = 0;
  for (const CellStep& cell : cells) {
    const double det = cell.xx * cell.yy - cell.xy * cell.xy;
    if (cell.samples < kLeastCellSamples || !(det > 1e-6 * cell.xx * cell.yy)) continue;
    const double dx = (cell.yy * cell.xr - cell.xy * cell.yr) / det;
    const double dy = (cell.xx * cell.yr - cell.xy * cell.xr) / det;
    largest = std::max(largest, fine.scale * std::hypot(dx, dy));
  }
  return largest;
}

namespace {

constexpr size_t kVoteCells = 4;
// Correlations closer than this are a draw: two fits a fraction of a pixel apart, or a cell that
// both miss.
constexpr double kClearlyBetterCorrelation = 0.1;

// One cell's sums for the correlation of the reference's samples with the frame's under each of
// two transforms.
struct CellCorrelation {
  double r = 0, rr = 0;
  std::array<double, 2> f{}, ff{}, rf{};
  int samples = 0;

  double of(size_t t) const {
    const double covariance = rf[t] - r * f[t] / samples;
    const double referenceSpread = rr - r * r / samples;
    const double frameSpread = ff[t] - f[t] * f[t] / samples;
    return referenceSpread > 0 && frameSpread > 0
               ? covariance / std::sqrt(referenceSpread * frameSpread)
               : 0;
  }
};

}  // namespace

CellVotes cellsMatchedBetter(const RefinementReference& reference, const CImageNdg& frame,
                             const libNumerics::Homography& firstFrameToReference,
                             const libNumerics::Homography& secondFrameToReference) {
  const RefinementLevel& fine = RefinementAccess::levels(reference)[0];
  std::array<std::vector<double>, 2> sampled;
  sampleFrame(fine, frame.lireData(), inverse(libNumerics::toMat3(firstFrameToReference)),
              sampled[0]);
  sampleFrame(fine, frame.lireData(), inverse(libNumerics::toMat3(secondFrameToReference)),
              sampled[1]);
  std::array<CellCorrelation, kVoteCells * kVoteCells> cells{};
  for (size_t i = 0; i < fine.value.size(); ++i) {
    if (std::isnan(sampled[0][i]) || std::isnan(sampled[1][i])) continue;
    CellCorrelation& cell = cells[gridCellOf(fine, i, kVoteCells)];
    const double r = fine.value[i];
    cell.r += r;
    cell.rr += r * r;
    ++cell.samples;
    for (size_t t = 0; t < 2; ++t) {
      const double f = sampled[t][i];
      cell.f[t] += f;
      cell.ff[t] += f * f;
      cell.rf[t] += r * f;
    }
  }
  CellVotes votes;
  for (const CellCorrelation& cell : cells) {
    if (cell.samples < kLeastCellSamples) continue;
    const double first = cell.of(0), second = cell.of(1);
    votes.first += first > second + kClearlyBetterCorrelation;
    votes.second += second > first + kClearlyBetterCorrelation;
  }
  return votes;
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
  const Mat3 refToFrameEstimate = inverse(libNumerics::toMat3(frameToReferenceEstimate));
  result.reason = refusal(reference, frame, refToFrameEstimate);
  if (!result.reason.empty()) return result;

  const FramePyramid pyramid = framePyramid(frame, RefinementAccess::levels(reference));
  Photometry photometry =
      initialPhotometry(RefinementAccess::levels(reference), frame, pyramid, refToFrameEstimate);
  Mat3 refToFrame = refToFrameEstimate;
  if (!refineCoarseToFine(reference, frame, pyramid, refToFrame, photometry) ||
      !judge(reference, frame, refToFrameEstimate, refToFrame, photometry, result)) {
    result.reason = "too little overlap";
    return result;
  }

  result.shift =
      cornerDistance(libNumerics::toHomography(refToFrameEstimate),
                     libNumerics::toHomography(refToFrame), reference.width(), reference.height());
  result.reason = rejection(result, reference.settings());
  if (result.reason.empty()) {
    result.accepted = true;
    result.frameToReference =
        libNumerics::toHomography(projectToModel(inverse(refToFrame), reference.model()));
  }
  return result;
}
