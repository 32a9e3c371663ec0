/*
 * Combines aligned frames into a mean or median image and finds the largest rectangle they all
 * cover. In both accumulators the first frame added fixes the format, later frames are checked
 * against it, and the result can be asked for at any point after that first add. The mean keeps
 * running sums and counts, while the median keeps the frames themselves and sorts out each pixel
 * at the end. commonArea() works from the transforms alone: it builds a coverage mask, then scans
 * it row by row.
 */
#include "stack/StackReference.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stack/Warp.h"

namespace {

void checkSameFormat(const char* what, const FrameFormat& first, const Frame& frame) {
  checkSampleCount(what, frame);
  if (frame.format != first)
    failOn(what, "a frame of " + describeFormat(frame.format) + " among frames of " +
                     describeFormat(first));
}

Frame floatFrame(const char* what, const FrameFormat& format) {
  return makeFrame(what, {format.width, format.height, SampleType::Float32});
}

// Marks a pixel for which no frame had a value, so it cannot be mistaken for a measured zero.
constexpr float kNoSample = std::numeric_limits<float>::quiet_NaN();

}  // namespace

void MeanAccumulator::add(const Frame& frame) {
  if (frames_ == 0) {
    checkSampleCount("mean", frame);
    format_ = frame.format;
    sums_.assign(frame.samples.size(), 0.0);
    counts_.assign(frame.samples.size(), 0);
  }
  checkSameFormat("mean", format_, frame);
  for (size_t k = 0; k < sums_.size(); ++k) {
    // One NaN would turn the pixel's whole sum into NaN, hence a count per pixel instead of
    // dividing by frames_: samples 10, NaN and 14 give sum 24, count 2 and mean 12.
    if (std::isnan(frame.samples[k])) continue;
    sums_[k] += frame.samples[k];
    ++counts_[k];
  }
  ++frames_;
}

Frame MeanAccumulator::mean() const {
  if (frames_ == 0) failOn("mean", "no frame was added");
  Frame result = floatFrame("mean", format_);
  for (size_t k = 0; k < sums_.size(); ++k)
    result.samples[k] = counts_[k] > 0 ? static_cast<float>(sums_[k] / counts_[k]) : kNoSample;
  return result;
}

void MedianAccumulator::add(const Frame& frame) {
  if (frames_.empty()) {
    checkSampleCount("median", frame);
  } else {
    checkSameFormat("median", frames_.front().format, frame);
  }
  // Counts the new frame too, before it is copied, so a refusal leaves the held frames unchanged.
  // With frames of 1024 x 1024 (2^20 samples) the 1024th reaches 2^30 exactly and is accepted; the
  // 1025th is refused.
  const long long held =
      static_cast<long long>(frames_.size() + 1) * static_cast<long long>(frame.samples.size());
  if (held > kMaxMedianSamples)
    failOn("median", "frame " + std::to_string(frames_.size() + 1) + " would pass the limit of " +
                         std::to_string(kMaxMedianSamples) +
                         " samples held; use the mean, or fewer or smaller frames");
  frames_.push_back(frame);
}

Frame MedianAccumulator::median() const {
  if (frames_.empty()) failOn("median", "no frame was added");
  Frame result = floatFrame("median", frames_.front().format);
  std::vector<float> values;
  values.reserve(frames_.size());
  for (size_t k = 0; k < result.samples.size(); ++k) {
    // NaNs have to be dropped before the selection below, because they have no order and
    // nth_element needs one.
    values.clear();
    for (const Frame& frame : frames_)
      if (!std::isnan(frame.samples[k])) values.push_back(frame.samples[k]);
    if (values.empty()) {
      result.samples[k] = kNoSample;
      continue;
    }
    const size_t middle = values.size() / 2;
    // Puts the upper middle value at its sorted place with nothing larger before it, which is
    // cheaper than a full sort. For 7, 1, 5, 3 middle is 2 and the value there is 5; the largest
    // before it is 3, so the median is 4.
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double value = values[middle];
    if (values.size() % 2 == 0) {
      // The lower middle value is the largest of those below the upper one.
      const float lower = *std::max_element(values.begin(), values.begin() + middle);
      value = (static_cast<double>(lower) + value) / 2.0;
    }
    result.samples[k] = static_cast<float>(value);
  }
  return result;
}

namespace {

// 1 where every frame covers the output pixel, row-major.
std::vector<unsigned char> commonCoverage(const std::vector<libNumerics::Homography>& outputToFrame,
                                          int width, int height) {
  std::vector<unsigned char> covered(static_cast<size_t>(width) * height, 1);
  std::vector<double> xs(width);
  std::vector<double> ys(width);
  for (const libNumerics::Homography& transform : outputToFrame) {
    for (int y = 0; y < height; ++y) {
      transform.mapRow(y, width, xs.data(), ys.data());
      unsigned char* row = &covered[static_cast<size_t>(y) * width];
      // The same width and height bound the output and every frame, so all frames must share one
      // size. A pixel once cleared stays cleared.
      for (int x = 0; x < width; ++x) row[x] = row[x] && isSampleable(xs[x], ys[x], width, height);
    }
  }
  return covered;
}

// Larger area first, then the higher bottom row, then the leftmost, then the wider.
bool betterRect(const PixelRect& a, const PixelRect& b) {
  const long long areaA = static_cast<long long>(a.width) * a.height;
  const long long areaB = static_cast<long long>(b.width) * b.height;
  if (areaA != areaB) return areaA > areaB;
  const int bottomA = a.top + a.height;
  const int bottomB = b.top + b.height;
  if (bottomA != bottomB) return bottomA < bottomB;
  if (a.left != b.left) return a.left < b.left;
  // Reached only for equal area, bottom and left edge: 4 x 3 beats 3 x 4. Identical rectangles
  // compare false both ways, so the one already held stays.
  return a.width > b.width;
}

}  // namespace

PixelRect commonArea(const std::vector<libNumerics::Homography>& outputToFrame, int width,
                     int height) {
  PixelRect best;
  if (outputToFrame.empty()) return best;
  checkFrameSize("common area", width, height);
  const std::vector<unsigned char> covered = commonCoverage(outputToFrame, width, height);
  // columnHeights[x]: covered pixels in column x ending at the current row. For each row as the
  // bottom edge, every maximal rectangle is found when a column taller than the next is popped.
  std::vector<int> columnHeights(width + 1, 0);
  std::vector<int> open;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      columnHeights[x] = covered[static_cast<size_t>(y) * width + x] ? columnHeights[x] + 1 : 0;
    open.clear();
    for (int x = 0; x <= width; ++x) {
      // The stack holds columns of strictly rising height. Heights 2, 3, 1 show the steps: at x =
      // 2 the 3 is popped (1 wide, area 3), then the 2 (2 wide, area 4); at the end the 1 is
      // popped (3 wide, area 3), so area 4 wins. In a run of equal heights the last one popped
      // spans the full width.
      while (!open.empty() && columnHeights[open.back()] >= columnHeights[x]) {
        const int tallest = columnHeights[open.back()];
        open.pop_back();
        // The column now on top is the nearest shorter one to the left, so the rectangle starts
        // just after it and ends before x.
        const int left = open.empty() ? 0 : open.back() + 1;
        const PixelRect candidate{left, y - tallest + 1, x - left, tallest};
        if (tallest > 0 && betterRect(candidate, best)) best = candidate;
      }
      open.push_back(x);
    }
  }
  return best;
}
