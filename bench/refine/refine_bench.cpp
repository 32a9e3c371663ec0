// Per-frame cost of the photometric refinement at the three frame sizes the tool is used with,
// and the once-per-run preparation of the reference; the per-frame cost of the stacks' phase
// correlation. One thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <utility>

#include "refine/PhaseCorrelation.h"
#include "refine/PhotometricRefinement.h"

namespace {

using libNumerics::Homography;

// Smooth multi-scale texture; every frame is rendered from it, so no interpolator is involved.
class Scene {
 public:
  Scene() {
    std::mt19937 generator(3);
    std::uniform_real_distribution<double> unit(0, 1);
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 24; ++k) {
      const double angle = 2 * pi * unit(generator);
      // Wavelengths run from 6 to 120 px, evenly spread on a logarithmic scale: a draw of 0.5
      // gives 6 * sqrt(20), about 27 px. This puts both fine and coarse detail in the scene.
      const double wavelength = 6 * std::pow(20.0, unit(generator));
      waves_.push_back({2 * pi * std::cos(angle) / wavelength,
                        2 * pi * std::sin(angle) / wavelength, 2 * pi * unit(generator),
                        5 + 3 * unit(generator)});
    }
  }
  // Evaluates the sum of waves at the mapped position of each pixel, so the frame matches its
  // transform up to rounding and clamping. The cost is 24 sines per pixel, hence the cache in
  // setupFor().
  CImageNdg render(const Homography& frameToScene, int height, int width) const {
    CImageNdg frame(height, width, -1);
    for (int i = 0; i < height; ++i)
      for (int j = 0; j < width; ++j) {
        double x = j, y = i;
        frameToScene(x, y);
        double v = 128;
        for (const Wave& w : waves_) v += w.amplitude * std::sin(w.kx * x + w.ky * y + w.phase);
        // The clamp is needed: 24 amplitudes of up to 8 can add up to 192, more than the 128
        // available below the mean level.
        frame(i, j) = static_cast<unsigned char>(std::min(255.0, std::max(0.0, std::round(v))));
      }
    return frame;
  }

 private:
  // kx and ky are in radians per pixel. The field order must match the braced list in the
  // constructor.
  struct Wave {
    double kx, ky, phase, amplitude;
  };
  std::vector<Wave> waves_;
};

// Rotation and zoom about the frame centre, then a shift. The last column cancels the effect of
// the linear part on the centre, so (cx, cy) lands exactly on (cx + tx, cy + ty); for 640 x 480
// the centre is (319.5, 239.5).
Homography similarity(double degrees, double zoom, double tx, double ty, int height, int width) {
  const double t = degrees * std::acos(-1.0) / 180;
  const double a = zoom * std::cos(t), b = zoom * std::sin(t);
  const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
  Homography h;
  const double m[9] = {a, b, cx + tx - a * cx - b * cy, -b, a, cy + ty + b * cx - a * cy, 0, 0, 1};
  h.mat().read(m);
  return h;
}

// The reference is rendered with the identity, so scene and reference coordinates coincide and
// truth maps frame to reference. estimate is the start handed to the refinement.
struct Setup {
  CImageNdg reference;
  CImageNdg frame;
  Homography truth;
  Homography estimate;
};

// Rendering a 4K frame takes seconds: each size is made once.
const Setup& setupFor(int height, int width) {
  // Lives until the program ends, so the references returned stay valid across benchmarks. The key
  // is (height, width), in that order.
  static std::map<std::pair<int, int>, std::unique_ptr<Setup>> cache;
  // The lookup inserts a null pointer for a new size, which the test below takes as the sign to
  // render it.
  auto& entry = cache[{height, width}];
  if (!entry) {
    const Scene scene;
    const Homography truth = similarity(0.9, 1.012, 7.3, -4.6, height, width);
    // The estimate is the truth followed by a small error: a shift of (0.6, -0.4), about 0.72 px,
    // plus a rotation and a zoom whose effect grows with the distance from the centre. The start
    // error at the corners is therefore larger for larger frames.
    entry = std::make_unique<Setup>(
        Setup{scene.render(Homography(), height, width), scene.render(truth, height, width), truth,
              similarity(0.02, 1.0005, 0.6, -0.4, height, width) * truth});
  }
  return *entry;
}

void BM_RefineFrame(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  const RefineModel model = state.range(2) ? RefineModel::Projective : RefineModel::Similarity;
  const Setup& setup = setupFor(height, width);
  // Built before the loop because its cost is paid once per run; BM_PrepareReference times it.
  const RefinementReference reference(setup.reference, CImageNdg(height, width, 127), model);
  bool accepted = true;
  double cornerError = 0;
  for (auto _ : state) {
    RefinementResult result = refineFrameToReference(reference, setup.frame, setup.estimate);
    // One rejection in any iteration is enough to fail the whole run, below.
    accepted = accepted && result.accepted;
    cornerError = cornerDistance(result.frameToReference, setup.truth, width, height);
    benchmark::DoNotOptimize(result);
  }
  // Reports an error in place of a timing, since the time of a rejected refinement would say
  // nothing about the cost of a successful one.
  if (!accepted) state.SkipWithError("a refinement was rejected");
  // Largest corner displacement from the truth (px), before and after: the work timed is the work
  // that reaches the accuracy.
  state.counters["start_px"] = cornerDistance(setup.estimate, setup.truth, width, height);
  state.counters["refined_px"] = cornerError;
}
BENCHMARK(BM_RefineFrame)
    ->ArgNames({"height", "width", "projective"})
    ->Args({480, 640, 0})
    ->Args({480, 640, 1})
    ->Args({1080, 1920, 0})
    ->Args({1080, 1920, 1})
    ->Args({2160, 3840, 0})
    ->Args({2160, 3840, 1})
    ->Unit(benchmark::kMillisecond);

// Times the constructor for the projective model only; the rendering and the mask stay outside the
// loop.
void BM_PrepareReference(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  const Setup& setup = setupFor(height, width);
  const CImageNdg mask(height, width, 127);
  for (auto _ : state) {
    RefinementReference reference(setup.reference, mask, RefineModel::Projective);
    benchmark::DoNotOptimize(reference.sampleCount(0));
  }
}
BENCHMARK(BM_PrepareReference)
    ->ArgNames({"height", "width"})
    ->Args({480, 640})
    ->Args({1080, 1920})
    ->Args({2160, 3840})
    ->Unit(benchmark::kMillisecond);

// A frame's shift by phase correlation: the frame reduced, windowed, transformed, multiplied
// with the reference's spectrum and transformed back (the reference's side prepared once).
void BM_PhaseCorrelation(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const Setup& setup = setupFor(side, side);
  const PhaseCorrelation correlation(setup.reference, CImageNdg(side, side, 127));
  bool found = true;
  for (auto _ : state) {
    const std::optional<CorrelationShift> shift = correlation.shiftOf(setup.frame, 8);
    found = found && shift.has_value();
    benchmark::DoNotOptimize(shift);
  }
  if (!found) state.SkipWithError("no shift found");
}
BENCHMARK(BM_PhaseCorrelation)
    ->ArgNames({"side"})
    ->Arg(512)
    ->Arg(2048)
    ->Unit(benchmark::kMillisecond);

}  // namespace
