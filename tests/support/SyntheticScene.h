#pragma once

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "image/CImageNdg.h"
#include "libNumerics/homography.h"

// A smooth random texture defined everywhere in the plane, so that a frame seen through any
// transform can be rendered exactly, without an interpolator that the refinement might share.
class SyntheticScene {
 public:
  explicit SyntheticScene(unsigned seed, double minWavelength = 8, double maxWavelength = 48) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 40; ++k) {
      Wave w;
      const double angle = 2 * pi * unit(generator);
      const double wavelength =
          minWavelength * std::pow(maxWavelength / minWavelength, unit(generator));
      w.kx = 2 * pi * std::cos(angle) / wavelength;
      w.ky = 2 * pi * std::sin(angle) / wavelength;
      w.phase = 2 * pi * unit(generator);
      w.amplitude = 4 + 3 * unit(generator);
      waves_.push_back(w);
    }
  }

  double operator()(double x, double y) const {
    double v = 128;
    for (const Wave& w : waves_) v += w.amplitude * std::sin(w.kx * x + w.ky * y + w.phase);
    return v;
  }

 private:
  struct Wave {
    double kx, ky, phase, amplitude;
  };
  std::vector<Wave> waves_;
};

// Frame pixel (row i, column j) shows the scene at frameToScene(j, i), passed through `grey`
// and rounded to a byte.
inline CImageNdg renderFrame(
    const SyntheticScene& scene, const libNumerics::Homography& frameToScene, int height, int width,
    const std::function<double(double)>& grey = [](double v) { return v; }) {
  CImageNdg frame(height, width, -1);
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) {
      double x = j, y = i;
      frameToScene(x, y);
      const double v = std::round(grey(scene(x, y)));
      frame(i, j) = static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
    }
  return frame;
}

inline libNumerics::Homography makeHomography(std::initializer_list<double> values) {
  libNumerics::Homography h;
  h.mat().read(values.begin());
  return h;
}
