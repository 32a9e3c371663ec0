/*
 * Measures how well an aligned frame matches its reference and how sharp an image is, both within
 * a rectangle. frameCorrelation() first marks the usable pixels, then visits the same marks twice,
 * for the means and for the spread about them. crispness() works alone on the gradients of one
 * image. Rectangles are not checked against the image, so callers must pass ones that lie inside
 * it.
 */
#include "engine/common/StackMeasures.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "stack/Warp.h"

Frame cropFrame(const Frame& frame, const PixelRect& area) {
  // The crop keeps the sample type of the source frame.
  Frame cropped = makeFrame("crop", {area.width, area.height, frame.type()});
  for (int y = 0; y < area.height; ++y) {
    const float* from = frame.row(area.top + y) + area.left;
    std::copy(from, from + area.width, cropped.row(y));
  }
  return cropped;
}

namespace {

// The pixels of `area` frameCorrelation counts, row-major: covered by the warp (every one when
// the frame is not warped) and finite in both images.
std::vector<unsigned char> countedPixels(const Frame& aligned, const Frame& reference,
                                         const libNumerics::Homography* outputToFrame,
                                         const PixelRect& area) {
  const int width = aligned.width();
  std::vector<double> xs(width);
  std::vector<double> ys(width);
  std::vector<unsigned char> counted(static_cast<size_t>(area.width) * area.height);
  unsigned char* out = counted.data();
  for (int y = area.top; y < area.top + area.height; ++y) {
    // The whole row is mapped, not just the area, so that xs and ys can be indexed by the image
    // column x.
    if (outputToFrame) outputToFrame->mapRow(y, width, xs.data(), ys.data());
    for (int x = area.left; x < area.left + area.width; ++x)
      *out++ = (!outputToFrame || isSampleable(xs[x], ys[x], width, aligned.height())) &&
               std::isfinite(aligned.at(y, x)) && std::isfinite(reference.at(y, x));
  }
  return counted;
}

// Calls visit(a, b) for every counted pixel, in row order.
template <class Visit>
void visitCounted(const Frame& aligned, const Frame& reference,
                  const std::vector<unsigned char>& counted, const PixelRect& area,
                  const Visit& visit) {
  // The marks have no coordinates of their own, so this walk must keep the row and column order in
  // which countedPixels() wrote them.
  const unsigned char* use = counted.data();
  for (int y = area.top; y < area.top + area.height; ++y) {
    const float* a = aligned.row(y);
    const float* b = reference.row(y);
    for (int x = area.left; x < area.left + area.width; ++x)
      if (*use++) visit(static_cast<double>(a[x]), static_cast<double>(b[x]));
  }
}

}  // namespace

double frameCorrelation(const Frame& aligned, const Frame& reference,
                        const libNumerics::Homography* outputToFrame, const PixelRect& area) {
  const std::vector<unsigned char> counted = countedPixels(aligned, reference, outputToFrame, area);
  // Two passes: sums of squares about the means keep their precision for 16-bit samples with a
  // large offset, where one-pass sums would cancel.
  double n = 0;
  double sumA = 0;
  double sumB = 0;
  visitCounted(aligned, reference, counted, area, [&](double a, double b) {
    n += 1;
    sumA += a;
    sumB += b;
  });
  // One pixel has no spread to correlate, and with none the means would divide by zero.
  if (n < 2) return 0;
  const double meanA = sumA / n;
  const double meanB = sumB / n;
  double varianceA = 0;
  double varianceB = 0;
  double covariance = 0;
  visitCounted(aligned, reference, counted, area, [&](double a, double b) {
    varianceA += (a - meanA) * (a - meanA);
    varianceB += (b - meanB) * (b - meanB);
    covariance += (a - meanA) * (b - meanB);
  });
  // A flat image has zero variance and would divide by zero below; written as a negation, the test
  // also catches NaN.
  if (!(varianceA > 0) || !(varianceB > 0)) return 0;
  // Rounding can carry a perfect match slightly past 1, so the result is held to -1 to 1.
  return std::fmax(-1.0, std::fmin(1.0, covariance / std::sqrt(varianceA * varianceB)));
}

double crispness(const Frame& image, const PixelRect& area) {
  double sum = 0;
  long long count = 0;
  // The outermost pixels are left out because each gradient needs a neighbour on both sides. A 3
  // by 3 area measures one pixel, and anything narrower or lower gives 0.
  for (int y = area.top + 1; y < area.top + area.height - 1; ++y)
    for (int x = area.left + 1; x < area.left + area.width - 1; ++x) {
      // Half the difference across two pixels: neighbours of 10 and 16 give a slope of 3 per
      // pixel. The centre pixel itself is not read.
      const double gx = (static_cast<double>(image.at(y, x + 1)) - image.at(y, x - 1)) / 2;
      const double gy = (static_cast<double>(image.at(y + 1, x)) - image.at(y - 1, x)) / 2;
      const double squared = gx * gx + gy * gy;
      // One NaN or infinite neighbour would spoil the whole sum, so such a pixel is neither added
      // nor counted.
      if (!std::isfinite(squared)) continue;
      sum += squared;
      ++count;
    }
  // The root mean square of the gradient length, which does not grow merely because the area is
  // larger.
  return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0;
}
