#include "registration/Bicubic.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "libNumerics/cubicKernel.h"
#include "platform/Avx2Variant.h"

namespace {

using libNumerics::cubicInterpolate;

// Nearest integer, halves away from zero, as roundf gives it, without the library call that
// costs a tenth of the warp. |v| stays far below 2^23, so v - trunc(v) is exact.
int roundHalfAwayFromZero(float v) {
  const int truncated = static_cast<int>(v);
  const float fraction = v - static_cast<float>(truncated);
  if (fraction >= 0.5f) return truncated + 1;
  if (fraction <= -0.5f) return truncated - 1;
  return truncated;
}

// The four sample positions around `base`, kept inside 0 .. size - 1. Inside the margin clamping
// only matters when the position rounded onto size - 2, where the fraction is 0 and the result is
// the base pixel whatever the outer neighbours hold; between the margin and the edge it repeats
// the edge.
void neighbours(int base, int size, int out[4]) {
  for (int k = 0; k < 4; ++k) out[k] = std::clamp(base - 1 + k, 0, size - 1);
}

constexpr int kLanes = 8;
using Floats = float __attribute__((vector_size(4 * kLanes)));
using Ints = std::int32_t __attribute__((vector_size(4 * kLanes)));

// kLanes consecutive samples at once, when all their positions lie inside the margin and none
// rounded onto the last sampleable row or column (those need the clamped reads of the one-pixel
// path). Returns false, writing nothing, otherwise. Lanes never mix, so the AVX2 build chosen at
// run time on processors that have it gives the same bytes.
STABILIZE_AVX2_VARIANT bool interpolateLanesInside(const CImageNdg& img, const double* ys,
                                                   const double* xs, unsigned char* out) {
  const int height = img.lireHauteur();
  const int width = img.lireLargeur();
  Floats xf;
  Floats yf;
  for (int j = 0; j < kLanes; ++j) {
    if (!libNumerics::insideCubicBand(xs[j], ys[j], width, height)) return false;
    xf[j] = static_cast<float>(xs[j]);
    yf[j] = static_cast<float>(ys[j]);
  }
  const Ints xi = __builtin_convertvector(xf, Ints);
  const Ints yi = __builtin_convertvector(yf, Ints);
  const Ints clamped = (xi > width - 3) | (yi > height - 3);
  for (int j = 0; j < kLanes; ++j)
    if (clamped[j]) return false;
  // Positions inside the margin are positive, so truncation is the floor.
  const Floats tx = xf - __builtin_convertvector(xi, Floats);
  const Floats ty = yf - __builtin_convertvector(yi, Floats);

  Floats rowValues[4];
  for (int r = 0; r < 4; ++r) {
    // Lane j holds the four bytes of its row, column xi - 1 in the low byte.
    Ints words;
    for (int j = 0; j < kLanes; ++j) {
      const unsigned char* p =
          img.lireData() + static_cast<std::ptrdiff_t>(yi[j] - 1 + r) * width + (xi[j] - 1);
      words[j] = static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                           static_cast<std::uint32_t>(p[3]) << 24);
    }
    const Floats A = __builtin_convertvector(words & 0xFF, Floats);
    const Floats B = __builtin_convertvector((words >> 8) & 0xFF, Floats);
    const Floats C = __builtin_convertvector((words >> 16) & 0xFF, Floats);
    const Floats D = __builtin_convertvector((words >> 24) & 0xFF, Floats);
    cubicInterpolate(A, B, C, D, tx, rowValues[r]);
  }
  Floats v;
  cubicInterpolate(rowValues[0], rowValues[1], rowValues[2], rowValues[3], ty, v);

  // roundHalfAwayFromZero lane by lane: a true comparison is -1 in a vector.
  const Ints truncated = __builtin_convertvector(v, Ints);
  const Floats fraction = v - __builtin_convertvector(truncated, Floats);
  const Ints rounded = truncated - (fraction >= 0.5f) + (fraction <= -0.5f);
  for (int j = 0; j < kLanes; ++j)
    out[j] = static_cast<unsigned char>(std::clamp(rounded[j], 0, 255));
  return true;
}

// Samples a position on the image (within half a pixel of its outermost pixel centres) that lies
// outside the margin; leaves `out` for any other.
void interpolateOnImage(const CImageNdg& img, double y, double x, unsigned char& out) {
  const int width = img.lireLargeur();
  const int height = img.lireHauteur();
  if (!(x >= -0.5 && x <= width - 0.5 && y >= -0.5 && y <= height - 0.5)) return;
  const double xOnCentres = std::clamp(x, 0.0, width - 1.0);
  const double yOnCentres = std::clamp(y, 0.0, height - 1.0);
  out = InterpolateBicubic(&img, &yOnCentres, &xOnCentres);
}

void interpolateEachInside(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out) {
  for (int l = 0; l < n; ++l)
    if (libNumerics::insideCubicBand(xs[l], ys[l], img.lireLargeur(), img.lireHauteur()))
      out[l] = InterpolateBicubic(&img, &ys[l], &xs[l]);
}

}  // namespace

float CubicHermite(float A, float B, float C, float D, float t) {
  float result;
  cubicInterpolate(A, B, C, D, t, result);
  return result;
}

unsigned char InterpolateBicubic(const CImageNdg* img, const double* y, const double* x) {
  const float xf = static_cast<float>(*x);
  const float yf = static_cast<float>(*y);
  const float tx = xf - std::floor(xf);
  const float ty = yf - std::floor(yf);
  int columns[4];
  int rows[4];
  neighbours(static_cast<int>(xf), img->lireLargeur(), columns);
  neighbours(static_cast<int>(yf), img->lireHauteur(), rows);

  float rowValues[4];
  for (int r = 0; r < 4; ++r) {
    const unsigned char* row = img->lireData() + static_cast<size_t>(rows[r]) * img->lireLargeur();
    rowValues[r] =
        CubicHermite(row[columns[0]], row[columns[1]], row[columns[2]], row[columns[3]], tx);
  }
  const float v = CubicHermite(rowValues[0], rowValues[1], rowValues[2], rowValues[3], ty);
  const int k = roundHalfAwayFromZero(v);
  return static_cast<unsigned char>(std::clamp(k, 0, 255));
}

void InterpolateBicubicRow(const CImageNdg& img, const double* ys, const double* xs, int n,
                           unsigned char* out) {
  int l = 0;
  for (; l + kLanes <= n; l += kLanes)
    if (!interpolateLanesInside(img, ys + l, xs + l, out + l))
      interpolateEachInside(img, ys + l, xs + l, kLanes, out + l);
  interpolateEachInside(img, ys + l, xs + l, n - l, out + l);
}

void InterpolateBicubicRowEdges(const CImageNdg& img, const double* ys, const double* xs, int n,
                                unsigned char* out) {
  const auto inside = [&](int l) {
    return libNumerics::insideCubicBand(xs[l], ys[l], img.lireLargeur(), img.lireHauteur());
  };
  int first = 0;
  for (; first < n && !inside(first); ++first)
    interpolateOnImage(img, ys[first], xs[first], out[first]);
  for (int l = n - 1; l > first && !inside(l); --l) interpolateOnImage(img, ys[l], xs[l], out[l]);
}
