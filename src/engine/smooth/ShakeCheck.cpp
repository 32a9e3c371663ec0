/*
 * Judges the camera's motion in ranges of kShakeRangeFrames and spreads each verdict over the
 * range's frames. A range is followed when more than half of its frames are doubtful, or when its
 * jitter looks like registration error; rangesWhere computes the camera path once and applies such
 * a rule to every range. summarizeShake runs the same rules for the warnings and the report, and
 * adds the shake measured before and after smoothing.
 */
#include "engine/smooth/ShakeCheck.h"

#include <algorithm>

#include "engine/common/FrameWarnings.h"
#include "path/RangeShake.h"

namespace {

// Interpolated and held frames carry no measurement of their own, so they count as doubtful. A
// registered frame with 200 keypoints passes with 40 inliers and fails with 20.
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

// Exactly half is not enough: of 30 frames, 15 doubtful ones leave the range trusted and 16 do
// not. Doubling the count keeps the test in integers, right for a short last range too.
bool mostlyDoubtful(const std::vector<FrameMotion>& motion, int first, int end) {
  const int doubtful =
      static_cast<int>(std::count_if(motion.begin() + first, motion.begin() + end,
                                     [](const FrameMotion& m) { return !trusted(m); }));
  return 2 * doubtful > end - first;
}

// The median RMS residual of the range's frames that were registered; 0 for none.
double medianResidual(const std::vector<FrameMotion>& motion, int first, int end) {
  std::vector<double> residuals;
  for (int t = first; t < end; t++)
    if (motion[static_cast<size_t>(t)].rmsError > 0)
      residuals.push_back(motion[static_cast<size_t>(t)].rmsError);
  if (residuals.empty()) return 0;
  // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. nth_element
  // puts just that one in its sorted place.
  const auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
  std::nth_element(residuals.begin(), middle, residuals.end());
  return *middle;
}

bool registrationError(const std::vector<libNumerics::Homography>& camera,
                       const std::vector<FrameMotion>& motion, int width, int height, int first,
                       int end) {
  // measureJitter takes an inclusive last frame, while `end` is excluded.
  const MotionJitter jitter = measureJitter(camera, width, height, first, end - 1);
  const int half = kShakeRangeFrames / 2;
  // The widened bounds are passed unclamped: the first range, 0 to 29, asks for -15 to 44.
  const MotionJitter around = measureJitter(camera, width, height, first - half, end - 1 + half);
  // All three must hold. A median residual of 0.5 px allows a corner shake of up to 4 px; without
  // any residual the limit is 0.
  return jitter.correlation <= kErrorLikeCorrelation &&
         around.correlation <= kErrorLikeCorrelation &&
         jitter.cornerShake <= kJitterPerResidual * medianResidual(motion, first, end);
}

// The frames of every range (first to end, 0-based, end excluded) for which `follows` (camera
// path, first, end) holds.
template <typename Follows>
std::vector<bool> rangesWhere(const std::vector<FrameMotion>& motion, Follows follows) {
  const int frames = static_cast<int>(motion.size());
  const std::vector<libNumerics::Homography> camera = cameraPathOf(motion);
  std::vector<bool> follow(motion.size(), false);
  // The last range takes what is left: 70 frames are judged as 30, 30 and 10.
  for (int first = 0; first < frames; first += kShakeRangeFrames) {
    const int end = std::min(first + kShakeRangeFrames, frames);
    if (follows(camera, first, end)) std::fill(follow.begin() + first, follow.begin() + end, true);
  }
  return follow;
}

}  // namespace

std::vector<bool> framesToFollow(const std::vector<FrameMotion>& motion, int width, int height) {
  return rangesWhere(motion,
                     [&](const std::vector<libNumerics::Homography>& camera, int first, int end) {
                       return mostlyDoubtful(motion, first, end) ||
                              registrationError(camera, motion, width, height, first, end);
                     });
}

std::vector<bool> framesWithErrorLikeMotion(const std::vector<FrameMotion>& motion, int width,
                                            int height) {
  return rangesWhere(motion,
                     [&](const std::vector<libNumerics::Homography>& camera, int first, int end) {
                       // Doubtful ranges are excluded so that a frame is reported for one reason
                       // only; framesToFollow marks the union of both.
                       return !mostlyDoubtful(motion, first, end) &&
                              registrationError(camera, motion, width, height, first, end);
                     });
}

ShakeSummary summarizeShake(const std::vector<FrameMotion>& motion,
                            const std::vector<libNumerics::Homography>& outputToFrame, int width,
                            int height) {
  const std::vector<libNumerics::Homography> camera = cameraPathOf(motion);
  ShakeSummary summary;
  const int frames = static_cast<int>(motion.size());
  // One range as long as the video gives the whole input's roughness. Without frames there would
  // be no first range to take.
  if (frames > 0)
    summary.inputRoughness =
        measureRangeShake(camera, outputToFrame, width, height, frames).front().input;
  summary.followed = framesToFollow(motion, width, height);
  summary.untrusted =
      rangesWhere(motion, [&](const std::vector<libNumerics::Homography>&, int first, int end) {
        return mostlyDoubtful(motion, first, end);
      });
  summary.errorLike = framesWithErrorLikeMotion(motion, width, height);
  summary.notSteadier.assign(motion.size(), false);
  for (const RangeShake& range :
       measureRangeShake(camera, outputToFrame, width, height, kShakeRangeFrames)) {
    // This is the range's own correlation; registrationError also tests the widened range, so a
    // low value here does not by itself mean that the range was followed.
    const MotionJitter jitter = measureJitter(camera, width, height, range.first, range.last);
    JsonObject shake;
    shake.addFixed("input_px", range.input)
        .addFixed("output_px", range.output)
        .addFixed("jitter_correlation", jitter.correlation)
        .addFixed("corner_shake_px", jitter.cornerShake)
        .addFixed("fit_residual_px", medianResidual(motion, range.first, range.last + 1));
    // range.first and range.last are 0-based and inclusive, hence + 1 on both for the name but on
    // the end alone for the residual and the fill.
    summary.ranges.add(frameRangeName(range.first + 1, range.last + 1), shake);
    if (notSteadier(range))
      std::fill(summary.notSteadier.begin() + range.first,
                summary.notSteadier.begin() + range.last + 1, true);
  }
  return summary;
}
