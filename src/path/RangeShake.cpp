#include "path/RangeShake.h"

#include <algorithm>
#include <string>

#include "path/PathQuality.h"

bool notSteadier(const RangeShake& range) {
  return range.output >= range.input && range.output > kStillShake;
}

std::vector<RangeShake> measureRangeShake(const std::vector<libNumerics::Homography>& frameToFirst,
                                          const std::vector<libNumerics::Homography>& outputToFrame,
                                          int width, int height, int rangeFrames) {
  if (frameToFirst.size() != outputToFrame.size())
    throw std::string("ERROR : range shake: " + std::to_string(frameToFirst.size()) +
                      " camera transforms for " + std::to_string(outputToFrame.size()) +
                      " output warps");
  if (rangeFrames < 1)
    throw std::string("ERROR : range shake: ranges of " + std::to_string(rangeFrames) + " frames");
  std::vector<libNumerics::Homography> outputToFirst;
  outputToFirst.reserve(frameToFirst.size());
  for (std::size_t t = 0; t < frameToFirst.size(); t++)
    outputToFirst.push_back(frameToFirst[t] * outputToFrame[t]);
  const std::vector<OutputPathSample> input = chainOutputPath(frameToFirst, width, height);
  const std::vector<OutputPathSample> output = chainOutputPath(outputToFirst, width, height);
  std::vector<RangeShake> ranges;
  const int frames = static_cast<int>(frameToFirst.size());
  for (int first = 0; first < frames; first += rangeFrames) {
    RangeShake range;
    range.first = first;
    range.last = std::min(first + rangeFrames, frames) - 1;
    range.input = roughness(input, range.first, range.last);
    range.output = roughness(output, range.first, range.last);
    ranges.push_back(range);
  }
  return ranges;
}
