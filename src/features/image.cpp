#include "features/image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/MemoryAdvice.h"

namespace {

constexpr double TWO_PI = 6.283185307179586;

// Source index for target position i in -pad .. size + pad - 1 (see padImage). An empty source
// has nothing to mirror; callers never read the map then.
std::vector<int> mirrorIndices(int size, int pad) {
  std::vector<int> indices(static_cast<size_t>(size + 2 * pad));
  if (size <= 0) return indices;
  for (size_t k = 0; k < indices.size(); ++k) {
    const int i = static_cast<int>(k) - pad;
    int c = std::abs(i) % (2 * size);
    if (c >= size) c = 2 * size - c - 1;
    indices[k] = c;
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
  adviseHugePages(pixels, n * sizeof(double));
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
      sums(new int64_t[pixelCount(width, height)]),
      padding(PADDING) {
  adviseHugePages(sums, pixelCount(width, height) * sizeof(int64_t));
  if (source->getWidth() <= 0 || source->getHeight() <= 0) {
    std::fill(sums, sums + pixelCount(width, height), int64_t{0});  // an all-zero padded image
    return;
  }
  // A padded row is a copy of a source row, and so is its running sum: each source row's is
  // computed once and read by every row that mirrors it. The padding is most of the table on
  // small images.
  const std::vector<int> columns = mirrorIndices(source->getWidth(), padding);
  const std::vector<int> rows = mirrorIndices(source->getHeight(), padding);
  const double* pixels = source->data();
  const int sourceWidth = source->getWidth();
  std::vector<int64_t> running(pixelCount(width, source->getHeight()));
  runningRowSums(running.data(), source->getHeight(), [&](int i, int j) {
    return pixels[static_cast<size_t>(j) * sourceWidth + columns[static_cast<size_t>(i)]];
  });
  addRowsDown([&](int j) {
    return running.data() + static_cast<size_t>(rows[static_cast<size_t>(j)]) * width;
  });
}

imageIntegral::~imageIntegral() { delete[] sums; }

void imageIntegral::computeIntegralImage(const image* padded) {
  const double* pixels = padded->data();
  runningRowSums(sums, height,
                 [&](int i, int j) { return pixels[i + static_cast<size_t>(j) * width]; });
  addRowsDown([&](int j) { return sums + static_cast<size_t>(j) * width; });
}

template <class PaddedPixel>
void imageIntegral::runningRowSums(int64_t* target, int rowCount, const PaddedPixel& pixel) const {
  // Per column, a running sum of the row that adds each pixel in double and truncates toward
  // zero. The sums of ROW_BLOCK rows are computed side by side: each is a serial chain of
  // conversions, so interleaving hides latency.
  constexpr int ROW_BLOCK = 8;
  for (int first = 0; first < rowCount; first += ROW_BLOCK) {
    const int count = std::min(ROW_BLOCK, rowCount - first);
    int64_t running[ROW_BLOCK] = {};
    int64_t* rowSums[ROW_BLOCK];
    for (int b = 0; b < count; ++b) rowSums[b] = target + static_cast<size_t>(first + b) * width;
    for (int i = 0; i < width; ++i)
      for (int b = 0; b < count; ++b) {
        running[b] = static_cast<int64_t>(running[b] + pixel(i, first + b));
        rowSums[b][i] = running[b];
      }
  }
}

template <class RunningRow>
void imageIntegral::addRowsDown(const RunningRow& runningRow) {
  for (int j = 0; j < height; ++j) {
    const int64_t* own = runningRow(j);
    int64_t* row = sums + static_cast<size_t>(j) * width;
    if (j == 0) {
      std::copy(own, own + width, row);
      continue;
    }
    const int64_t* above = row - width;
    for (int i = 0; i < width; ++i) row[i] = own[i] + above[i];
  }
}

double gaussian(double x, double y, double sigma) {
  return std::exp(-(x * x + y * y) / (2 * sigma * sigma)) * 1 / (TWO_PI * sigma * sigma);
}
