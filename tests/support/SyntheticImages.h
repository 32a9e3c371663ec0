#pragma once

// Working images with known content for the feature tests and benchmarks.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "features/image.h"

namespace synthetic {

// Pixel (x, y) = f(x, y).
inline std::unique_ptr<image> fromFunction(int width, int height,
                                           const std::function<double(int, int)>& f) {
  auto img = std::make_unique<image>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) (*img)(x, y) = f(x, y);
  return img;
}

inline std::unique_ptr<image> constant(int width, int height, double value) {
  return fromFunction(width, height, [value](int, int) { return value; });
}

// A disc of the given radius centred on (cx, cy), `inside` on `outside`.
inline std::unique_ptr<image> disc(int width, int height, double cx, double cy, double radius,
                                   double inside, double outside) {
  return fromFunction(width, height, [=](int x, int y) {
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= radius * radius ? inside : outside;
  });
}

// Blobs of random size, position and contrast on mid grey, clipped to 0..255 and truncated to
// integers: content at every detector scale.
inline std::unique_ptr<image> texture(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> posX(0, width);
  std::uniform_real_distribution<double> posY(0, height);
  std::uniform_real_distribution<double> logSigma(std::log(1.5), std::log(14.0));
  std::uniform_real_distribution<double> amplitude(-120, 120);
  auto img = constant(width, height, 128.0);
  const int blobs = width * height / 300;
  for (int b = 0; b < blobs; ++b) {
    const double cx = posX(rng);
    const double cy = posY(rng);
    const double sigma = std::exp(logSigma(rng));
    const double a = amplitude(rng);
    const int reach = static_cast<int>(3 * sigma) + 1;
    for (int y = std::max(0, static_cast<int>(cy) - reach);
         y < std::min(height, static_cast<int>(cy) + reach + 1); ++y)
      for (int x = std::max(0, static_cast<int>(cx) - reach);
           x < std::min(width, static_cast<int>(cx) + reach + 1); ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        (*img)(x, y) += a * std::exp(-d2 / (2 * sigma * sigma));
      }
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) (*img)(x, y) = std::floor(std::clamp((*img)(x, y), 0.0, 255.0));
  return img;
}

// The width x height window of source whose top-left pixel is (left, top).
inline std::unique_ptr<image> crop(const image& source, int left, int top, int width, int height) {
  return fromFunction(width, height, [&](int x, int y) { return source(x + left, y + top); });
}

}  // namespace synthetic
