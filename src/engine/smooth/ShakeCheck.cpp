#include "engine/smooth/ShakeCheck.h"

#include <algorithm>

#include "engine/common/FrameWarnings.h"
#include "path/RangeShake.h"

namespace {

bool trusted(const FrameMotion& m) {
  switch (m.status) {
    case FrameMotion::Status::First:
      return true;
    case FrameMotion::Status::Keyframe:
    case FrameMotion::Status::Registered:
      return m.inliers >= kLeastTrustedInlierShare * m.keypoints;
    case FrameMotion::Status::Interpolated:
    case FrameMotion::Status::Held:
      return false;
  }
  return false;
}

std::vector<libNumerics::Homography> cameraPathOf(const std::vector<FrameMotion>& motion) {
  std::vector<libNumerics::Homography> frameToFirst;
  frameToFirst.reserve(motion.size());
  for (const FrameMotion& m : motion) frameToFirst.push_back(m.frameToFirst);
  return frameToFirst;
}

}  // namespace

std::vector<bool> framesToFollow(const std::vector<FrameMotion>& motion) {
  const int frames = static_cast<int>(motion.size());
  std::vector<bool> follow(motion.size(), false);
  for (int first = 0; first < frames; first += kShakeRangeFrames) {
    const int end = std::min(first + kShakeRangeFrames, frames);
    const int doubtful =
        static_cast<int>(std::count_if(motion.begin() + first, motion.begin() + end,
                                       [](const FrameMotion& m) { return !trusted(m); }));
    if (2 * doubtful > end - first) std::fill(follow.begin() + first, follow.begin() + end, true);
  }
  return follow;
}

ShakeSummary summarizeShake(const std::vector<FrameMotion>& motion,
                            const std::vector<libNumerics::Homography>& outputToFrame, int width,
                            int height) {
  const std::vector<libNumerics::Homography> camera = cameraPathOf(motion);
  ShakeSummary summary;
  const int frames = static_cast<int>(motion.size());
  if (frames > 0)
    summary.inputRoughness =
        measureRangeShake(camera, outputToFrame, width, height, frames).front().input;
  summary.followed = framesToFollow(motion);
  summary.notSteadier.assign(motion.size(), false);
  for (const RangeShake& range :
       measureRangeShake(camera, outputToFrame, width, height, kShakeRangeFrames)) {
    JsonObject shake;
    shake.addFixed("input_px", range.input).addFixed("output_px", range.output);
    summary.ranges.add(frameRangeName(range.first + 1, range.last + 1), shake);
    if (notSteadier(range))
      std::fill(summary.notSteadier.begin() + range.first,
                summary.notSteadier.begin() + range.last + 1, true);
  }
  return summary;
}
