#pragma once

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/options/EngineOptions.h"
#include "engine/stack/StackRun.h"
#include "libNumerics/homography.h"
#include "stack/Frame.h"
#include "stack/FrameSource.h"

// Stacks made in code for the engine's stack tests: a scene of bright spots on a textured
// background (cells, stars), defined everywhere in the plane so that every frame of a known
// motion is rendered exactly.
class SpotScene {
 public:
  explicit SpotScene(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < 90; ++k)
      spots_.push_back({-40 + 220 * unit(rng), -40 + 220 * unit(rng), 1.2 + 2.5 * unit(rng),
                        0.3 + 0.7 * unit(rng)});
  }
  // From 0 to about 1.
  double operator()(double x, double y) const {
    double v = 0.1 + 0.03 * std::sin(0.21 * x + 0.1 * y) + 0.03 * std::sin(0.05 * x - 0.17 * y);
    for (const Spot& s : spots_) {
      const double d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
      if (d2 < 100 * s.sigma * s.sigma) v += s.brightness * std::exp(-d2 / (2 * s.sigma * s.sigma));
    }
    return v;
  }

 private:
  struct Spot {
    double x, y, sigma, brightness;
  };
  std::vector<Spot> spots_;
};

// A rotation by `degrees` about (cx, cy) followed by a shift (dx, dy).
inline libNumerics::Homography rigidMotion(double degrees, double dx, double dy, double cx = 64,
                                           double cy = 64) {
  const double a = degrees * std::acos(-1.0) / 180;
  libNumerics::Homography h;
  h.mat()(0, 0) = std::cos(a);
  h.mat()(0, 1) = -std::sin(a);
  h.mat()(1, 0) = std::sin(a);
  h.mat()(1, 1) = std::cos(a);
  h.mat()(0, 2) = cx - std::cos(a) * cx + std::sin(a) * cy + dx;
  h.mat()(1, 2) = cy - std::sin(a) * cx - std::cos(a) * cy + dy;
  return h;
}

// Frame pixel (row y, column x) shows the scene at frameToScene(x, y), scaled to `levels`
// (clamped to the type's range and rounded, for integer types).
inline Frame renderSpots(const SpotScene& scene, const libNumerics::Homography& frameToScene,
                         const FrameFormat& format, double offset, double levels) {
  Frame frame = makeFrame("test", format);
  const double maximum = sampleTypeMaximum(format.type);
  for (int y = 0; y < format.height; ++y)
    for (int x = 0; x < format.width; ++x) {
      double sx = x;
      double sy = y;
      frameToScene(sx, sy);
      double v = offset + levels * scene(sx, sy);
      if (format.type != SampleType::Float32) v = std::round(std::fmin(maximum, std::fmax(0, v)));
      frame.at(y, x) = static_cast<float>(v);
    }
  return frame;
}

// The motions of a small shaky stack: frame k's pixels show the scene at frameToScene[k].
inline std::vector<libNumerics::Homography> shakyMotions(int frames) {
  std::vector<libNumerics::Homography> motions;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> shift(-4, 4);
  std::uniform_real_distribution<double> angle(-1, 1);
  motions.push_back(libNumerics::Homography());
  for (int k = 1; k < frames; ++k)
    motions.push_back(rigidMotion(angle(rng), shift(rng), shift(rng)));
  return motions;
}

inline void writeStack(const std::string& path, const std::vector<Frame>& frames) {
  const std::unique_ptr<FrameSink> sink =
      createFrameSink(path, frames.front().format, static_cast<int>(frames.size()));
  for (const Frame& frame : frames) sink->write(frame);
  sink->finish();
}

inline std::vector<Frame> readStack(const std::string& path) {
  const std::unique_ptr<FrameSource> source = openFrameSource(path);
  std::vector<Frame> frames;
  Frame frame;
  while (source->next(frame)) frames.push_back(frame);
  return frames;
}

// Runs stabilize-video with these arguments (after the program name).
inline void runStabilizeVideo(std::vector<std::string> words) {
  words.insert(words.begin(), "stabilize-video");
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  const EngineOptions options = parseEngineOptions(static_cast<int>(argv.size()), argv.data());
  const std::atomic<bool> stop{false};
  runStack(options, stop);
}
