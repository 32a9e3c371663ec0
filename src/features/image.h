#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Working image of the feature extractor: one double per pixel, pixel (x, y) at x + y * width,
// x the column and y the row. Owns its pixels; never copied.
class image {
 public:
  // Stores each byte of a row-major buffer of width * height bytes as a double.
  image(int width, int height, const unsigned char* data);
  // All pixels 0.0.
  image(int width, int height);
  ~image();
  image(const image&) = delete;
  image& operator=(const image&) = delete;

  // New image, owned by the caller, with a mirrored border of pad pixels on every side. The
  // mirror is not symmetric: left and top skip the edge pixel (column -1 takes column 1), right
  // and bottom repeat it (column width takes width - 1); the pattern has period 2 * width.
  image* padImage(int pad) const;
  // Stretches the values in place to 0..255. A constant image becomes all 0.0, so that no NaN
  // (0 / 0) ever reaches the integral table.
  void normalizeImage();
  // Sizes of a map sampled every `step` pixels (integer division); creates nothing.
  void getSampledImage(int& w, int& h, int step) const {
    w = width / step;
    h = height / step;
  }

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  double& operator()(int x, int y) { return pixels[x + y * width]; }
  double operator()(int x, int y) const { return pixels[x + y * width]; }
  const double* data() const { return pixels; }
  double* data() { return pixels; }

 private:
  int width;
  int height;
  double* pixels;
};

// Prefix sums of a working image padded by 312 mirrored pixels on every side, in 64-bit integers.
// Indexed in the coordinates of the unpadded source: x from -padding to source width + padding - 1.
// Element (x, y) sums the truncated padded pixels of all columns <= x and rows <= y.
class imageIntegral {
 public:
  static constexpr int PADDING = 312;

  explicit imageIntegral(const image* source);
  ~imageIntegral();
  imageIntegral(const imageIntegral&) = delete;
  imageIntegral& operator=(const imageIntegral&) = delete;

  // Fills the table from an image of the table's own size (the padded source).
  void computeIntegralImage(const image* padded);

  int64_t& operator()(int x, int y) { return sums[(x + padding) + (y + padding) * width]; }
  int64_t operator()(int x, int y) const { return sums[(x + padding) + (y + padding) * width]; }

  // Same element as operator(), with each coordinate first clamped into the padded area.
  int64_t clampedAt(int x, int y) const {
    return (*this)(std::clamp(x, -padding, width - padding - 1),
                   std::clamp(y, -padding, height - padding - 1));
  }

  int getWidth() const { return width; }    // table columns: source width + 2 * padding
  int getHeight() const { return height; }  // table rows: source height + 2 * padding
  int getPadding() const { return padding; }
  const int64_t* data() const { return sums; }
  // Reads elements as offsets from one pointer, which hot loops hoist; inside the table only.
  struct Reader {
    const int64_t* origin;  // element (0, 0)
    std::ptrdiff_t stride;
    int64_t operator()(int x, int y) const { return origin[x + y * stride]; }
  };
  Reader reader() const {
    const std::ptrdiff_t stride = width;
    return {sums + padding * (1 + stride), stride};
  }

 private:
  // The running sums of rowCount rows of the padded image, from pixel(i, j), its pixel at column
  // i and row j, into target (rows of the table's width).
  template <class PaddedPixel>
  void runningRowSums(int64_t* target, int rowCount, const PaddedPixel& pixel) const;
  // Fills the table from runningRow(j), the running sums of the padded image's row j: each row
  // adds the finished row above it.
  template <class RunningRow>
  void addRowsDown(const RunningRow& runningRow);

  int width;
  int height;
  int64_t* sums;
  int padding;
};

// Box sum read from the table with four corners: with a1 = x - a, a2 = y - b, b1 = a1 - c and
// b2 = a2 - d it is I(b1, b2) + I(a1, a2) - I(b1, a2) - I(a1, b2). For positive c and d the box is
// columns a1 - c + 1 .. a1 and rows a2 - d + 1 .. a2; a negative c (d) gives minus the sum over
// columns a1 + 1 .. a1 + |c| (rows a2 + 1 .. a2 + |d|).
inline double squareConvolutionXY(const imageIntegral* I, int a, int b, int c, int d, int x,
                                  int y) {
  const int a1 = x - a;
  const int a2 = y - b;
  const int b1 = a1 - c;
  const int b2 = a2 - d;
  const int64_t sum = (*I)(b1, b2) + (*I)(a1, a2) - (*I)(b1, a2) - (*I)(a1, b2);
  return static_cast<double>(sum);
}

// Haar wavelets expanded into their eight table corners; `at(x, y)` reads one table element.
// The box sums are integers far below 2^53, so this integer form gives exactly the value of the
// negated sum of the two squareConvolutionXY boxes.
//
// X wavelet: columns x + 1 .. x + lambda minus columns x - lambda .. x - 1, over rows
// y - lambda + 1 .. y + lambda + 1. Positive when brighter to the right.
template <class At>
inline int64_t haarXFromCorners(const At& at, int x, int y, int lambda) {
  const int top = y - lambda;
  const int bottom = y + lambda + 1;
  const int64_t right = at(x + lambda, bottom) - at(x + lambda, top) - at(x, bottom) + at(x, top);
  const int64_t left =
      at(x - 1, bottom) - at(x - 1, top) - at(x - lambda - 1, bottom) + at(x - lambda - 1, top);
  return right - left;
}

// Y wavelet: rows y + 1 .. y + lambda minus rows y - lambda .. y - 1, over columns
// x - lambda + 1 .. x + lambda + 1. Positive when brighter below.
template <class At>
inline int64_t haarYFromCorners(const At& at, int x, int y, int lambda) {
  const int left = x - lambda;
  const int right = x + lambda + 1;
  const int64_t below = at(right, y + lambda) - at(left, y + lambda) - at(right, y) + at(left, y);
  const int64_t above =
      at(right, y - 1) - at(left, y - 1) - at(right, y - lambda - 1) + at(left, y - lambda - 1);
  return below - above;
}

// Haar responses of lobe size lambda >= 1; the caller keeps the reach inside the table.
inline long haarX(const imageIntegral* I, int x, int y, int lambda) {
  return haarXFromCorners(I->reader(), x, y, lambda);
}
inline long haarY(const imageIntegral* I, int x, int y, int lambda) {
  return haarYFromCorners(I->reader(), x, y, lambda);
}

// exp(-(x^2 + y^2) / (2 sigma^2)) / (2 pi sigma^2).
double gaussian(double x, double y, double sigma);

// Integer part of v + 0.5, truncated toward zero: rounds half up for v >= 0 only.
// NOLINTNEXTLINE(bugprone-incorrect-roundings): this exact rounding is part of the results.
inline int fround(double v) { return static_cast<int>(v + 0.5); }

inline double absval(double v) { return v > 0 ? v : -v; }
