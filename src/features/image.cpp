#include "features/image.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Source index for target position i in -pad .. size + pad - 1 (see padImage). An empty source
// has nothing to mirror; callers never read the map then.
std::vector<int> mirrorIndices(int size, int pad) {
  std::vector<int> indices(static_cast<size_t>(size + 2 * pad));
  if (size <= 0) return indices;
  for (int i = -pad; i < size + pad; ++i) {
    int c = std::abs(i) % (2 * size);
    if (c >= size) c = 2 * size - c - 1;
    indices[static_cast<size_t>(i + pad)] = c;
  }
  return indices;
}

size_t pixelCount(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

image::image(int width_, int height_, const unsigned char* data)
    : width(width_), height(height_), pixels(new double[pixelCount(width_, height_)]) {
  const size_t n = pixelCount(width, height);
  for (size_t k = 0; k < n; ++k) pixels[k] = data[k];
}

image::image(int width_, int height_)
    : width(width_), height(height_), pixels(new double[pixelCount(width_, height_)]()) {}

image::~image() { delete[] pixels; }

image* image::padImage(int pad) const {
  image* padded = new image(width + 2 * pad, height + 2 * pad);
  if (width <= 0 || height <= 0) return padded;  // nothing to mirror: the border stays 0
  const std::vector<int> columns = mirrorIndices(width, pad);
  const std::vector<int> rows = mirrorIndices(height, pad);
  double* target = padded->pixels;
  for (int j = 0; j < padded->height; ++j) {
    const double* sourceRow = pixels + static_cast<size_t>(rows[static_cast<size_t>(j)]) * width;
    for (int i = 0; i < padded->width; ++i) *target++ = sourceRow[columns[static_cast<size_t>(i)]];
  }
  return padded;
}

void image::normalizeImage() {
  const size_t n = pixelCount(width, height);
  if (n == 0) return;
  // The extremes do not depend on the scan order, so the buffer is scanned as it lies.
  double min = pixels[0];
  double max = pixels[0];
  for (size_t k = 0; k < n; ++k) {
    if (min > pixels[k]) min = pixels[k];
    if (pixels[k] > max) max = pixels[k];
  }
  const double range = max - min;
  if (range == 0) {
    std::fill(pixels, pixels + n, 0.0);
    return;
  }
  for (size_t k = 0; k < n; ++k) pixels[k] = (pixels[k] - min) / range * 255;
}

imageIntegral::imageIntegral(const image* source)
    : width(source->getWidth() + 2 * PADDING),
      height(source->getHeight() + 2 * PADDING),
      sums(nullptr),
      padding(PADDING) {
  const image* padded = source->padImage(padding);
  sums = new int64_t[pixelCount(width, height)];
  computeIntegralImage(padded);
  delete padded;
}

imageIntegral::~imageIntegral() { delete[] sums; }

void imageIntegral::computeIntegralImage(const image* padded) {
  const double* p = padded->data();
  // Each step adds a pixel to an integer sum in double and truncates toward zero.
  sums[0] = static_cast<int64_t>(p[0]);
  for (int i = 1; i < width; ++i) sums[i] = static_cast<int64_t>(p[i] + sums[i - 1]);
  for (int j = 1; j < height; ++j) {
    const double* row = p + static_cast<size_t>(j) * width;
    const int64_t* above = sums + static_cast<size_t>(j - 1) * width;
    int64_t* current = sums + static_cast<size_t>(j) * width;
    int64_t r = 0;
    for (int i = 0; i < width; ++i) {
      r = static_cast<int64_t>(r + row[i]);
      current[i] = r + above[i];
    }
  }
}

double gaussian(double x, double y, double sigma) {
  return std::exp(-(x * x + y * y) / (2 * sigma * sigma)) * 1 / (TWO_PI * sigma * sigma);
}
