#pragma once

// Straightforward forms of the detector, orientation and descriptor, written box by box through
// squareConvolutionXY, to prove that the optimized production code gives identical values.

#include <cmath>
#include <memory>
#include <vector>

#include "features/fastHessian.h"
#include "features/image.h"
#include "features/keyPoint.h"
#include "image/CImageNdg.h"

namespace reference {

constexpr double TWO_PI = 6.283185307179586;

inline long plainHaarX(const imageIntegral* I, int x, int y, int l) {
  return static_cast<long>(-(squareConvolutionXY(I, 1, -l - 1, -l - 1, 2 * l + 1, x, y) +
                             squareConvolutionXY(I, 0, -l - 1, l + 1, 2 * l + 1, x, y)));
}

inline long plainHaarY(const imageIntegral* I, int x, int y, int l) {
  return static_cast<long>(-(squareConvolutionXY(I, -l - 1, 1, 2 * l + 1, -l - 1, x, y) +
                             squareConvolutionXY(I, -l - 1, 0, 2 * l + 1, l + 1, x, y)));
}

inline float orientation(const imageIntegral* I, int x, int y, int N, double scale) {
  std::vector<double> sectorX(N, 0.0), sectorY(N, 0.0), windowX(N, 0.0), windowY(N, 0.0);
  for (int i = -6; i <= 6; ++i)
    for (int j = -6; j <= 6; ++j) {
      if (i * i + j * j > 36) continue;
      const int l = fround(2 * scale);
      const int px = static_cast<int>(x + i * scale);
      const int py = static_cast<int>(y + j * scale);
      const long gx = plainHaarX(I, px, py, l);
      const long gy = plainHaarY(I, px, py, l);
      const double theta = std::atan2(static_cast<double>(gy), static_cast<double>(gx));
      int k = static_cast<int>(N * theta / TWO_PI);
      if (k < 0) k = k + N;
      const double w = gaussian(i, j, 2.0);
      sectorX[k] += gx * w;
      sectorY[k] += gy * w;
    }
  for (int i = 0; i < N; ++i)
    for (int j = -(N / 12); j <= N / 12; ++j) {
      int k = i + j;
      if (k < 0) k += N;
      if (k >= N) k -= N;
      windowX[i] += sectorX[k];
      windowY[i] += sectorY[k];
    }
  int best = 0;
  double m = windowX[0] * windowX[0] + windowY[0] * windowY[0];
  for (int i = 1; i < N; ++i) {
    const double v = windowX[i] * windowX[i] + windowY[i] * windowY[i];
    if (v > m) {
      best = i;
      m = v;
    }
  }
  return static_cast<float>(std::atan2(windowY[best], windowX[best]));
}

// Only for keypoints whose samples stay inside the table.
inline std::unique_ptr<descriptor> makeDescriptor(const imageIntegral* I, const keyPoint& p) {
  auto d = std::make_unique<descriptor>();
  const double sc = p.scale;
  const double co = std::cos(p.orientation);
  const double si = std::sin(p.orientation);
  double acc = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      vectorDescriptor& r = d->regions[4 * i + j];
      for (int k = 0; k < 5; ++k)
        for (int l = 0; l < 5; ++l) {
          const double u = k + 5 * (i - 2) + 0.5;
          const double v = l + 5 * (j - 2) + 0.5;
          const double px = p.x + sc * (u * co - v * si);
          const double py = p.y + sc * (u * si + v * co);
          const int lambda = fround(sc);
          const double rx = plainHaarX(I, static_cast<int>(px), static_cast<int>(py), lambda);
          const double ry = plainHaarY(I, static_cast<int>(px), static_cast<int>(py), lambda);
          const double w = gaussian(u, v, 3.3);
          const double a = (rx * co + ry * si) * w;
          const double b = (-rx * si + ry * co) * w;
          r.sumDx += a;
          r.sumAbsDx += absval(a);
          r.sumDy += b;
          r.sumAbsDy += absval(b);
        }
      acc += (r.sumDy * r.sumDy + r.sumDx * r.sumDx) +
             (r.sumAbsDx * r.sumAbsDx + r.sumAbsDy * r.sumAbsDy);
    }
  const double n = static_cast<double>(std::sqrt(static_cast<float>(acc)));
  if (n != 0)
    for (int r = 0; r < 16; ++r) {
      d->regions[r].sumDx /= n;
      d->regions[r].sumDy /= n;
      d->regions[r].sumAbsDx /= n;
      d->regions[r].sumAbsDy /= n;
    }
  d->point = new keyPoint(p);
  return d;
}

struct Maps {
  std::vector<std::unique_ptr<image>> response;
  std::vector<std::unique_ptr<image>> sign;
};

inline Maps octaveMaps(const image* img, const imageIntegral* I, int o, const CImageNdg* mask) {
  const int s = 1 << o;
  const int t = 1 << (o + 1);
  int w = 0;
  int h = 0;
  img->getSampledImage(w, h, s);
  Maps maps;
  for (int i = 0; i < 4; ++i) {
    maps.response.push_back(std::make_unique<image>(w, h));
    maps.sign.push_back(std::make_unique<image>(w, h));
    const int L = (i + 1) * t + 1;
    const int hl = (1 - L) / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int X = x * s;
        const int Y = y * s;
        if (mask != nullptr && (*mask)(Y, X) == 0) continue;
        auto S = [&](int a, int b, int c, int d) {
          return squareConvolutionXY(I, a, b, c, d, X, Y);
        };
        const double norm = std::sqrt(static_cast<double>(6 * (2 * L - 1) * L));
        const double Dyy =
            (S(1 - L, hl - L, 2 * L - 1, 3 * L) - 3 * S(1 - L, hl, 2 * L - 1, L)) / norm;
        const double Dxx =
            (S(hl - L, 1 - L, 3 * L, 2 * L - 1) - 3 * S(hl, 1 - L, L, 2 * L - 1)) / norm;
        const double Dxy =
            (S(1, 1, L, L) + S(0, 0, -L, -L) + S(1, 0, L, -L) + S(0, 1, -L, L)) / (2 * L);
        (*maps.response[i])(x, y) = Dxx * Dyy - 0.8317 * (Dxy * Dxy);
        (*maps.sign[i])(x, y) = Dxx + Dyy > 0 ? 1.0 : 0.0;
      }
  }
  return maps;
}

// Keypoints in detection order, each oriented by the reference orientation.
inline std::vector<keyPoint> detect(const image* img, float threshold, const CImageNdg* mask) {
  const imageIntegral I(img);
  std::vector<keyPoint> points;
  for (int o = 0; o < 4; ++o) {
    const int s = 1 << o;
    Maps maps = octaveMaps(img, &I, o, mask);
    image* response[4] = {maps.response[0].get(), maps.response[1].get(), maps.response[2].get(),
                          maps.response[3].get()};
    const int w = response[0]->getWidth();
    const int h = response[0]->getHeight();
    for (int i = 1; i <= 2; ++i)
      for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x) {
          double px, py, pscale;
          if (!isMaximum(response, x, y, i, threshold) ||
              !interpolationScaleSpace(response, x, y, i, px, py, pscale, s, 2 * s))
            continue;
          const float angle =
              orientation(&I, static_cast<int>(px), static_cast<int>(py), 20, pscale);
          points.emplace_back(px, py, pscale, angle, (*maps.sign[i])(x, y) != 0);
        }
  }
  return points;
}

}  // namespace reference
