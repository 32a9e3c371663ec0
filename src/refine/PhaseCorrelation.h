#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "image/CImageNdg.h"

// A first guess of a frame's translation onto the reference, from the phase of their Fourier
// transforms (FFTW, single precision): the normalised cross-power spectrum of the two images,
// transformed back, peaks at the shift between them. Both images are reduced by 2 x 2 averages
// until they are at most kMaxCorrelationWidth wide (cost stays that of a 256 x 256 transform
// whatever the frame's size, the shift found still within a pixel or two of the frame's), their
// weighted mean removed and a Hann window applied, so that the images' edges do not correlate.
// The peak is located to a fraction of a pixel by a parabola through it and its neighbours.

constexpr int kMaxCorrelationWidth = 256;

// The translation that carries frame pixels onto reference pixels (full resolution), and how far
// the correlation's peak stands out of the rest of the surface, in standard deviations.
struct CorrelationShift {
  double dx = 0;
  double dy = 0;
  double peakStrength = 0;
};

// The reference's windowed spectrum and the transforms' plans, made once. Immutable after
// construction (FFTW executes a plan from any number of threads; only planning is serialised), so
// worker threads may share one instance. Results do not depend on the thread or the run.
class PhaseCorrelation {
 public:
  // mask: the reference's size; 0 leaves a pixel out of both images (it weighs nothing).
  PhaseCorrelation(const CImageNdg& reference, const CImageNdg& mask);
  ~PhaseCorrelation();
  PhaseCorrelation(const PhaseCorrelation&) = delete;
  PhaseCorrelation& operator=(const PhaseCorrelation&) = delete;

  // Nothing for a frame of another size, a flat reference or frame (nothing to correlate), or a
  // peak weaker than minPeakStrength standard deviations (no shift stands out: no overlap).
  std::optional<CorrelationShift> shiftOf(const CImageNdg& frame, double minPeakStrength) const;

  // The reductions by 2 applied before correlating, and the size correlated.
  int reductions() const { return reductions_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Plans;
  struct Spectrum;
  bool windowedSpectrum(const CImageNdg& image, Spectrum& spectrum) const;

  int fullWidth_;
  int fullHeight_;
  int reductions_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<float> weights_;  // window times the reduced mask, row-major
  std::unique_ptr<Plans> plans_;
  std::unique_ptr<Spectrum> reference_;  // empty when the reference is flat
};
