#include "refine/PhaseCorrelation.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/MemoryAdvice.h"

namespace {

// FFTW's planner and plan destruction share global state: one thread at a time.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

// FFTW aborts the process when one of its own allocations fails (its planner's, and the buffers
// some plans take at every execution): a run out of memory must say so instead. Each call into
// FFTW first asks for this much address space left, far more than its buffers take, so that what
// the other threads allocate in the meantime (an encoder opening) still leaves it room.
constexpr size_t kFftwHeadroom = size_t{128} << 20;

void requireFftwHeadroom() {
  if (!addressSpaceLeft(kFftwHeadroom)) throw std::bad_alloc();
}

// An FFTW allocation (aligned as its plans need, so that one plan runs on every buffer).
template <typename T>
struct FftwBuffer {
  T* data;
  explicit FftwBuffer(size_t count) : data(static_cast<T*>(fftwf_malloc(sizeof(T) * count))) {
    if (!data) throw std::bad_alloc();
  }
  ~FftwBuffer() { fftwf_free(data); }
  FftwBuffer(const FftwBuffer&) = delete;
  FftwBuffer& operator=(const FftwBuffer&) = delete;
};

// Averages of 2 x 2 blocks; an odd last row or column is dropped.
std::vector<float> reduced(const std::vector<float>& source, int& height, int& width) {
  const int h = height / 2, w = width / 2;
  std::vector<float> out(static_cast<size_t>(h) * w);
  for (int i = 0; i < h; ++i) {
    const float* a = source.data() + static_cast<size_t>(2 * i) * width;
    const float* b = a + width;
    for (size_t j = 0; j < static_cast<size_t>(w); ++j)
      out[static_cast<size_t>(i) * w + j] =
          0.25f * ((a[2 * j] + a[2 * j + 1]) + (b[2 * j] + b[2 * j + 1]));
  }
  height = h;
  width = w;
  return out;
}

// The image (or the mask, as 0 and 1) reduced `reductions` times; a reduced mask pixel is
// allowed in proportion to the pixels it covers.
std::vector<float> reducedImage(const CImageNdg& image, int reductions, bool asMask) {
  int height = image.lireHauteur();
  int width = image.lireLargeur();
  std::vector<float> values(static_cast<size_t>(height) * width);
  for (size_t k = 0; k < values.size(); ++k) {
    const unsigned char v = image.lireData()[k];
    values[k] = asMask ? (v != 0 ? 1.0f : 0.0f) : static_cast<float>(v);
  }
  for (int r = 0; r < reductions; ++r) values = reduced(values, height, width);
  return values;
}

constexpr double kPi = 3.14159265358979323846;

// Hann window over n samples, never quite 0 so that every pixel weighs something.
std::vector<float> hann(int n) {
  std::vector<float> window(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k)
    window[static_cast<size_t>(k)] =
        static_cast<float>(0.5 - 0.5 * std::cos(2 * kPi * (k + 0.5) / n));
  return window;
}

// The peak's offset from its sample, from a parabola through it and its two neighbours.
double parabolaPeak(double before, double at, double after) {
  const double curvature = before - 2 * at + after;
  return curvature < 0 ? 0.5 * (before - after) / curvature : 0.0;
}

}  // namespace

struct PhaseCorrelation::Plans {
  fftwf_plan forward;
  fftwf_plan inverse;
  Plans(int height, int width) {
    const size_t reals = static_cast<size_t>(height) * width;
    const size_t complexes = static_cast<size_t>(height) * (width / 2 + 1);
    FftwBuffer<float> real(reals);
    FftwBuffer<fftwf_complex> spectrum(complexes);
    std::lock_guard<std::mutex> lock(plannerMutex());
    requireFftwHeadroom();
    // Estimated, not measured: the plan, hence every rounding, is the same on every run.
    forward = fftwf_plan_dft_r2c_2d(height, width, real.data, spectrum.data, FFTW_ESTIMATE);
    inverse = fftwf_plan_dft_c2r_2d(height, width, spectrum.data, real.data, FFTW_ESTIMATE);
    if (!forward || !inverse) throw std::bad_alloc();
  }
  ~Plans() {
    std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
  }
  Plans(const Plans&) = delete;
  Plans& operator=(const Plans&) = delete;
};

struct PhaseCorrelation::Spectrum {
  FftwBuffer<float> real;
  FftwBuffer<fftwf_complex> values;
  Spectrum(int height, int width)
      : real(static_cast<size_t>(height) * width),
        values(static_cast<size_t>(height) * (width / 2 + 1)) {}
};

PhaseCorrelation::PhaseCorrelation(const CImageNdg& reference, const CImageNdg& mask)
    : fullWidth_(reference.lireLargeur()), fullHeight_(reference.lireHauteur()) {
  width_ = fullWidth_;
  height_ = fullHeight_;
  while (width_ > kMaxCorrelationWidth) {
    width_ /= 2;
    height_ /= 2;
    ++reductions_;
  }
  if (width_ < 8 || height_ < 8) return;  // too small to correlate: every frame is refused
  const bool masked = mask.lireNbPixels() == reference.lireNbPixels();
  const std::vector<float> allowed =
      masked ? reducedImage(mask, reductions_, true) : std::vector<float>();
  const std::vector<float> across = hann(width_);
  const std::vector<float> down = hann(height_);
  weights_.resize(static_cast<size_t>(width_) * height_);
  for (int i = 0; i < height_; ++i)
    for (int j = 0; j < width_; ++j) {
      const size_t k = static_cast<size_t>(i) * width_ + j;
      weights_[k] = down[static_cast<size_t>(i)] * across[static_cast<size_t>(j)] *
                    (masked ? allowed[k] : 1.0f);
    }
  plans_ = std::make_unique<Plans>(height_, width_);
  reference_ = std::make_unique<Spectrum>(height_, width_);
  if (!windowedSpectrum(reference, *reference_)) reference_.reset();
}

PhaseCorrelation::~PhaseCorrelation() = default;

// The weighted image less its weighted mean, transformed; false when it is flat.
bool PhaseCorrelation::windowedSpectrum(const CImageNdg& image, Spectrum& spectrum) const {
  const std::vector<float> values = reducedImage(image, reductions_, false);
  double weightSum = 0, sum = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    weightSum += weights_[k];
    sum += static_cast<double>(weights_[k]) * values[k];
  }
  if (!(weightSum > 0)) return false;
  const double mean = sum / weightSum;
  double energy = 0;
  for (size_t k = 0; k < values.size(); ++k) {
    const double centred = values[k] - mean;
    spectrum.real.data[k] = static_cast<float>(weights_[k] * centred);
    energy += weights_[k] * centred * centred;
  }
  // Below a hundredth of a grey level's spread: nothing to correlate.
  if (!(energy > 1e-4 * weightSum)) return false;
  requireFftwHeadroom();
  fftwf_execute_dft_r2c(plans_->forward, spectrum.real.data, spectrum.values.data);
  return true;
}

std::optional<CorrelationShift> PhaseCorrelation::shiftOf(const CImageNdg& frame,
                                                          double minPeakStrength) const {
  if (!reference_ || frame.lireLargeur() != fullWidth_ || frame.lireHauteur() != fullHeight_)
    return std::nullopt;
  Spectrum spectrum(height_, width_);
  if (!windowedSpectrum(frame, spectrum)) return std::nullopt;
  // The cross-power spectrum R conj(F), each frequency's magnitude m brought to m / (m + mean m):
  // transformed back, it peaks at t where frame(x) = reference(x + t). Whitening the frequencies
  // the images share sharpens the peak; the mean keeps those where only noise lies from
  // weighing as much.
  const size_t complexes = static_cast<size_t>(height_) * (width_ / 2 + 1);
  std::vector<float> magnitude(complexes);
  double magnitudes = 0;
  for (size_t k = 0; k < complexes; ++k) {
    const float* r = reference_->values.data[k];
    float* f = spectrum.values.data[k];
    const float re = r[0] * f[0] + r[1] * f[1];
    const float im = r[1] * f[0] - r[0] * f[1];
    f[0] = re;
    f[1] = im;
    // Products of two spectra of 8-bit images stay below 1e15, their squares far below the
    // largest float: no hypot needed.
    magnitude[k] = std::sqrt(re * re + im * im);
    magnitudes += magnitude[k];
  }
  const auto floor = static_cast<float>(magnitudes / complexes);
  if (!(floor > 0)) return std::nullopt;
  for (size_t k = 0; k < complexes; ++k) {
    const float weight = 1.0f / (magnitude[k] + floor);
    spectrum.values.data[k][0] *= weight;
    spectrum.values.data[k][1] *= weight;
  }
  requireFftwHeadroom();
  fftwf_execute_dft_c2r(plans_->inverse, spectrum.values.data, spectrum.real.data);

  const float* surface = spectrum.real.data;
  const size_t count = static_cast<size_t>(height_) * width_;
  size_t best = 0;
  double sum = 0, squares = 0;
  for (size_t k = 0; k < count; ++k) {
    sum += surface[k];
    squares += static_cast<double>(surface[k]) * surface[k];
    if (surface[k] > surface[best]) best = k;
  }
  const double mean = sum / count;
  const double deviation = std::sqrt(std::max(0.0, squares / count - mean * mean));
  CorrelationShift shift;
  shift.peakStrength = deviation > 0 ? (surface[best] - mean) / deviation : 0;
  if (!(shift.peakStrength >= minPeakStrength)) return std::nullopt;

  const int row = static_cast<int>(best / width_);
  const int column = static_cast<int>(best % width_);
  const auto at = [&](int i, int j) {
    return static_cast<double>(
        surface[static_cast<size_t>((i + height_) % height_) * width_ + (j + width_) % width_]);
  };
  const double peak = at(row, column);
  const double x = column + parabolaPeak(at(row, column - 1), peak, at(row, column + 1));
  const double y = row + parabolaPeak(at(row - 1, column), peak, at(row + 1, column));
  // The surface is periodic: a peak past the middle is a negative shift.
  const double scale = std::ldexp(1.0, reductions_);
  shift.dx = scale * (x > width_ / 2.0 ? x - width_ : x);
  shift.dy = scale * (y > height_ / 2.0 ? y - height_ : y);
  return shift;
}
