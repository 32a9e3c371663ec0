/*
 * Estimates a run's camera motion and, where a similarity fits badly, swaps in a projective
 * estimate segment by segment. The first pass over the frames gives a motion in which segments
 * that look like a plane in perspective are sought; only if there are some are the frames decoded
 * and estimated again, and the two camera paths compared. Both motions are matched by index, so
 * they must have equal length. Neighbouring segments share an entry, the last of one being the
 * anchor of the next, so each is judged on a copy of its own.
 */
#include "engine/smooth/MotionModel.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "engine/common/FrameWarnings.h"
#include "engine/smooth/ShakeCheck.h"
#include "libNumerics/robustStatistics.h"
#include "path/RangeShake.h"
#include "video/VideoInput.h"

namespace {

// The segment's entries as a motion of their own: the anchor first (the identity), the frames
// onto it, unregistered ones interpolated, as the chained path will have them.
std::vector<FrameMotion> segmentMotion(const std::vector<FrameMotion>& motion,
                                       SegmentEntries entries) {
  std::vector<FrameMotion> segment(motion.begin() + entries.first,
                                   motion.begin() + entries.last + 1);
  // In the whole motion this entry maps the anchor onto the segment before; here it must be the
  // identity, and set before the interpolation, which may lean on it.
  segment.front().status = FrameMotion::Status::First;
  segment.front().frameToFirst = libNumerics::Homography();
  interpolateUnregistered(segment);
  return segment;
}

// The median over the registered frames of the homography's residual over the similarity's; 1
// when none tells.
double homographyResidualShare(const std::vector<FrameMotion>& segment) {
  std::vector<double> shares;
  // Entries without both residuals are left out, which also keeps the division from a zero.
  // Residuals of 0.9 px for the homography and 1.8 px for the similarity give 0.5.
  for (const FrameMotion& m : segment)
    if (m.rmsError > 0 && m.homographyRmsError > 0)
      shares.push_back(m.homographyRmsError / m.rmsError);
  // A share of 1 lies above kPlaneResidualShare, so a segment without residuals is never a
  // candidate.
  return shares.empty() ? 1 : libNumerics::median(shares);
}

// The frames of the numbering estimated again with a projective model, from a decoder of their
// own.
std::vector<FrameMotion> projectiveMotion(const EngineOptions& options,
                                          const FrameNumbering& numbering, size_t frames,
                                          int threads, const std::atomic<bool>& stop) {
  EngineOptions projective = options;
  projective.alignment.parameters.model = libNumerics::TransformModel::Projective;
  // The caller's input has already been read for the first pass, hence a second one; no frames are
  // kept from it (nullptr).
  VideoInput input(options.run.input, threads, &stop);
  std::vector<FrameMotion> motion =
      estimateMotion(projective, input, numbering, threads, stop, nullptr);
  // takeSteadierSegments copies entries by index, so a differing count would pair wrong frames or
  // read past the end.
  if (motion.size() != frames)
    throw std::string("ERROR : " + options.run.input + ": " + std::to_string(motion.size()) +
                      " frames decoded the second time, " + std::to_string(frames) + " the first");
  return motion;
}

// The corner shake of the segment's camera path.
double segmentShake(const std::vector<FrameMotion>& motion, SegmentEntries entries, int width,
                    int height) {
  const std::vector<FrameMotion> segment = segmentMotion(motion, entries);
  const int last = static_cast<int>(segment.size()) - 1;
  return measureJitter(cameraPathOf(segment), width, height, 0, last).cornerShake;
}

// `first` and `last` are frame numbers as the user counts them, not entries of the motion.
void noteProjective(const std::string& input, int first, int last, double similarityShake,
                    double projectiveShake) {
  std::ostringstream note;
  note << std::fixed << std::setprecision(2) << "NOTICE : " << input << ": frames "
       << frameRangeName(first, last)
       << ": a similarity misses a plane seen in changing perspective there, its motion "
          "jittering "
       << similarityShake << " px at the corners; a projective motion, jittering "
       << projectiveShake << " px, is used";
  std::cerr << note.str() << std::endl;
}

}  // namespace

std::vector<SegmentEntries> segmentsSeenInPerspective(const std::vector<FrameMotion>& motion,
                                                      int width, int height) {
  std::vector<SegmentEntries> found;
  const int frames = static_cast<int>(motion.size());
  // The step is kMotionSegment but the end is inclusive, so the last entry is also the next
  // anchor. An anchor with no frame after it makes no segment, nor does an empty motion.
  for (int anchor = 0; anchor + 1 < frames; anchor += kMotionSegment) {
    const SegmentEntries entries{anchor, std::min(anchor + kMotionSegment, frames - 1)};
    const std::vector<FrameMotion> segment = segmentMotion(motion, entries);
    const std::vector<bool> errorLike = framesWithErrorLikeMotion(segment, width, height);
    // Both signs are needed: jitter alone does not tell a plane from a scene that no homography
    // fits better either.
    if (std::find(errorLike.begin(), errorLike.end(), true) != errorLike.end() &&
        homographyResidualShare(segment) <= kPlaneResidualShare)
      found.push_back(entries);
  }
  return found;
}

// The comparison with 0 is exact, so a single entry with the slightest perspective term is enough;
// an empty motion has none.
bool hasPerspective(const std::vector<FrameMotion>& motion) {
  return std::any_of(motion.begin(), motion.end(), [](const FrameMotion& m) {
    return m.frameToFirst.mat()(2, 0) != 0 || m.frameToFirst.mat()(2, 1) != 0;
  });
}

std::vector<SteadierSegment> takeSteadierSegments(std::vector<FrameMotion>& motion,
                                                  const std::vector<FrameMotion>& projective,
                                                  const std::vector<SegmentEntries>& candidates,
                                                  int width, int height) {
  std::vector<SteadierSegment> taken;
  for (const SegmentEntries entries : candidates) {
    // An earlier turn of the loop may have replaced this segment's anchor entry in `motion`, but
    // segmentMotion resets it, so the order of the candidates does not change the result.
    const double similarityShake = segmentShake(motion, entries, width, height);
    const double projectiveShake = segmentShake(projective, entries, width, height);
    // With 2 px for the similarity, 1 px is taken and 1.1 px is not. Written as a negation, the
    // test also skips a segment whose shake is NaN.
    if (!(projectiveShake <= kSteadierShare * similarityShake)) continue;
    // Whole entries are copied, status and residuals too, so later checks judge the projective
    // fits. The anchor is skipped and the last entry, the next segment's anchor, included.
    std::copy(projective.begin() + entries.first + 1, projective.begin() + entries.last + 1,
              motion.begin() + entries.first + 1);
    taken.push_back({entries, similarityShake, projectiveShake});
  }
  return taken;
}

std::vector<FrameMotion> estimateSteadiestMotion(const EngineOptions& options, VideoInput& input,
                                                 const FrameNumbering& numbering, int threads,
                                                 const std::atomic<bool>& stop, KeptFrames* kept) {
  std::vector<FrameMotion> motion = estimateMotion(options, input, numbering, threads, stop, kept);
  if (options.alignment.parameters.model == libNumerics::TransformModel::Projective) return motion;
  const int width = input.width();
  const int height = input.height();
  const std::vector<SegmentEntries> candidates = segmentsSeenInPerspective(motion, width, height);
  if (candidates.empty()) return motion;
  const std::vector<FrameMotion> projective =
      projectiveMotion(options, numbering, motion.size(), threads, stop);
  // Entry i is frame numbering.first() + i, and the unchanged anchor is left out: with a first
  // frame of 1, entries 10 to 20 are named as frames 12 to 21.
  for (const SteadierSegment& segment :
       takeSteadierSegments(motion, projective, candidates, width, height))
    noteProjective(options.run.input, numbering.first() + segment.entries.first + 1,
                   numbering.first() + segment.entries.last, segment.similarityShake,
                   segment.projectiveShake);
  return motion;
}
