#include "engine/smooth/MotionEstimation.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "engine/common/PlaneWarp.h"
#include "engine/common/ProgressLine.h"
#include "engine/common/RunFiles.h"
#include "platform/ParallelFor.h"
#include "registration/FrameAligner.h"
#include "video/VideoInput.h"

namespace {

struct Keyframe {
  int number = 1;
  libNumerics::Homography keyToAnchor;
  std::unique_ptr<FrameAligner> aligner;
  // The most inliers of a frame of the first block registered against it; 0 before that block.
  int firstInliers = 0;
  // Frames are tried on the pixels first until a block of them mostly fails there: where
  // something else moves in the view, it goes on failing until the next keyframe.
  bool pixelsFirst = false;
};

struct LumaFrame {
  int number = 0;
  CImageNdg luma;
};

// The camera's motion needs only the selection under the model; the epipolar filter would add
// half again to the registration's time. A keyframe whose threshold tuning fails would give
// every frame after it thousands of keypoints to match.
//
// Refined motion takes its precision from the pixels, not from the keypoints: features one
// pyramid level coarser, and fewer refinement samples and steps than a lone registration uses,
// bring it to the same optimum (within 3% in the second difference of the motion's error on
// rendered walks and pans) in two thirds of the time. Textured scenes give 130 inliers or more
// there; where a frame gives fewer (a subject filling the view, blur), the coarser level's
// motion is less steady, and the frame is registered again on its own level.
// A frame registered on the pixels (a phase correlation refined photometrically) has no keypoint
// inliers to count: the plausibility checks of that registration stand for them.
bool registeredDirectly(const FrameAlignment& aligned) {
  return aligned.refine == FrameAligner::kDirect;
}

AlignmentOptions motionAlignment(AlignmentOptions options) {
  options.epipolarFilter = false;
  options.tuning = ThresholdTuning::RetuneThenBisect;
  if (options.refine) {
    options.coarserLevels = 1;
    options.leastCoarseInliers = 60;
    options.refinement.fineSamples = 12000;
    options.refinement.coarseSamples = 500;
    options.refinement.fineIterations = 2;
  }
  return options;
}

bool endsSegment(int number) { return number > 1 && (number - 1) % kMotionSegment == 0; }

// Registers the frames in blocks of kMotionBlock, every frame of a block against the keyframe
// in effect when the block starts, the frames of a block in parallel. The first frame of a block
// that is near the edge of what its keyframe supports becomes the keyframe of the next block;
// frames beyond what it supports are registered again against that new keyframe. Blocks are
// counted in frames, not threads, so the result does not depend on --threads; each segment
// starts afresh from its anchor, so it does not depend on where the run started either.
class MotionEstimator {
 public:
  MotionEstimator(const EngineOptions& options, VideoInput& input, const FrameNumbering& numbering,
                  int threads, KeptFrames* kept)
      : options_(options),
        alignment_(motionAlignment(options.alignment)),
        decoder_(input, numbering, options.run.input),
        threads_(threads),
        kept_(kept) {}

  std::vector<FrameMotion> run(const std::atomic<bool>& stop) {
    LumaFrame anchor;
    FramePtr first = decoder_.next(anchor.number);
    if (!first) throw std::string("ERROR : " + options_.run.input + ": no video frame");
    anchor.luma = lumaOf(*first);
    keep(anchor.number, std::move(first));
    firstNumber_ = anchor.number;
    mask_ = maskFor(options_.run.maskPath, anchor.luma.lireHauteur(), anchor.luma.lireLargeur());
    startSegment(anchor);
    motion_.resize(1);
    motion_[0].keyframe = anchor.number;
    motion_[0].keypoints = key_.aligner->reference().features.size();
    ProgressLine progress(0);
    std::vector<LumaFrame> block;
    const auto settleBlock = [&] {
      settle(block);
      if (endsSegment(block.back().number)) {
        FrameMotion& end = entry(block.back().number);
        if (end.status == FrameMotion::Status::Registered)
          end.status = FrameMotion::Status::Keyframe;
        startSegment(block.back());
      }
      for (size_t i = 0; i < block.size(); ++i) progress.frameDone();
      block.clear();
    };
    // The frames are decoded on this thread and registered on another in blocks of kMotionBlock
    // in order (segments are whole blocks, so a block ends at a segment's end); decoding keeps at
    // most two blocks ahead. A frame's luma is taken as it is decoded, and the frame let go (or
    // kept for the rendering), so that the decoder holds one frame at a time, not a window of
    // them: the workers have nothing left to do.
    runOrderedPipeline(
        PipelineShape{1, 2 * kMotionBlock}, &stop,
        [&]() -> std::optional<LumaFrame> {
          int number = 0;
          FramePtr frame = decoder_.next(number);
          if (!frame) return std::nullopt;
          LumaFrame luma{number, lumaOf(*frame)};
          keep(number, std::move(frame));
          return luma;
        },
        [](LumaFrame luma) { return luma; },
        [&](LumaFrame luma) {
          block.push_back(std::move(luma));
          if (block.size() == static_cast<size_t>(kMotionBlock)) settleBlock();
        });
    if (stop.load()) throw std::string("stopped");
    if (!block.empty()) settleBlock();
    return std::move(motion_);
  }

 private:
  void keep(int number, FramePtr frame) {
    if (kept_) kept_->keep(number, std::move(frame));
  }

  FrameMotion& entry(int number) { return motion_[static_cast<size_t>(number - firstNumber_)]; }

  void startSegment(const LumaFrame& anchor) {
    anchorNumber_ = anchor.number;
    surface_ = Surface::Keypoints;
    lastRegistered_ = anchor;
    startKeyframe(anchor, libNumerics::Homography());
  }

  void startKeyframe(const LumaFrame& frame, const libNumerics::Homography& keyToAnchor) {
    key_.number = frame.number;
    key_.keyToAnchor = keyToAnchor;
    key_.aligner = std::make_unique<FrameAligner>(frame.luma, mask_, alignment_, 0);
    key_.firstInliers = 0;
    key_.pixelsFirst = alignment_.direct;
  }

  std::vector<FrameAlignment> align(const std::vector<const LumaFrame*>& frames) const {
    std::vector<FrameAlignment> aligned(frames.size());
    parallelFor(frames.size(), threads_, [&](size_t i) {
      const LumaFrame& frame = *frames[i];
      aligned[i] = key_.pixelsFirst ? key_.aligner->alignWeighed(frame.luma, frame.number, surface_)
                                    : key_.aligner->alignByKeypoints(frame.luma, frame.number);
    });
    return aligned;
  }

  // The surface a block's frames clearly held over more of the view is the one followed after
  // it, until a block clearly holds the other: one surface for the camera, not one per frame.
  void noteWiderSurface(const std::vector<FrameAlignment>& aligned) {
    const auto any = [&](FrameAlignment::Weighing weighing) {
      return std::any_of(aligned.begin(), aligned.end(),
                         [&](const FrameAlignment& a) { return a.weighing == weighing; });
    };
    const bool pixels = any(FrameAlignment::Weighing::PixelsWider);
    const bool keypoints = any(FrameAlignment::Weighing::KeypointsWider);
    if (pixels != keypoints) surface_ = pixels ? Surface::Pixels : Surface::Keypoints;
  }

  // A frame kept on the pixels after weighing did not fail there; one kept on its keypoints did.
  void notePixelFailures(const std::vector<FrameAlignment>& aligned) {
    const auto direct = std::count_if(aligned.begin(), aligned.end(), registeredDirectly);
    if (2 * static_cast<size_t>(direct) < aligned.size()) key_.pixelsFirst = false;
  }

  // The motion of a frame aligned against the current keyframe; Interpolated when the alignment
  // is not one to build on.
  FrameMotion motionOf(const LumaFrame& frame, const FrameAlignment& aligned) const {
    const FrameRegistration& r = aligned.registration;
    FrameMotion m;
    m.keyframe = key_.number;
    m.keypoints = r.keypoints;
    m.matches = r.matches;
    m.inliers = r.inliers;
    m.status = FrameMotion::Status::Interpolated;
    if (r.warped() && (registeredDirectly(aligned) || r.inliers >= kLeastInliers) &&
        overlapWithKeyframe(r.frameToReference, frame.luma.lireLargeur(),
                            frame.luma.lireHauteur()) >= kLeastOverlap) {
      m.status = FrameMotion::Status::Registered;
      m.rmsError = r.rmsError;
      if (alignment_.parameters.model == libNumerics::TransformModel::Similarity)
        m.homographyRmsError = homographyRmsError(r.inlierMatches);
      m.frameToFirst = key_.keyToAnchor * r.frameToReference;
    }
    return m;
  }

  bool nearTheEdge(const LumaFrame& frame, const FrameAlignment& aligned) const {
    const FrameRegistration& r = aligned.registration;
    const bool fewInliers = r.inliers < kLeastKeyframeInliers ||
                            r.inliers < kLeastKeyframeInlierShare * key_.firstInliers;
    return (!registeredDirectly(aligned) && fewInliers) ||
           overlapWithKeyframe(r.frameToReference, frame.luma.lireLargeur(),
                               frame.luma.lireHauteur()) < kLeastKeyframeOverlap;
  }

  void settle(const std::vector<LumaFrame>& block) {
    std::vector<const LumaFrame*> frames;
    frames.reserve(block.size());
    for (const LumaFrame& frame : block) frames.push_back(&frame);
    const std::vector<FrameAlignment> aligned = align(frames);
    noteWiderSurface(aligned);
    if (key_.pixelsFirst) notePixelFailures(aligned);
    if (key_.firstInliers == 0)
      for (const FrameAlignment& a : aligned)
        key_.firstInliers = std::max(key_.firstInliers, a.registration.inliers);
    std::vector<const LumaFrame*> again;
    const LumaFrame* nextKey = nullptr;
    for (size_t i = 0; i < block.size(); ++i) {
      motion_.push_back(motionOf(block[i], aligned[i]));
      if (motion_.back().status == FrameMotion::Status::Interpolated) {
        again.push_back(&block[i]);
        continue;
      }
      lastRegistered_ = block[i];
      if (!nextKey && nearTheEdge(block[i], aligned[i])) nextKey = &block[i];
    }
    // A frame the keyframe cannot register is tried again against the block's new keyframe, or
    // else against the last registered frame.
    if (!nextKey && !again.empty() && lastRegistered_.number != key_.number)
      nextKey = &lastRegistered_;
    if (nextKey) {
      FrameMotion& keyframe = entry(nextKey->number);
      keyframe.status = FrameMotion::Status::Keyframe;
      startKeyframe(*nextKey, keyframe.frameToFirst);
      if (!again.empty()) retry(again);
    }
    if (entry(block.back().number).status == FrameMotion::Status::Interpolated)
      restartAt(block.back());
  }

  void retry(const std::vector<const LumaFrame*>& frames) {
    const std::vector<FrameAlignment> retried = align(frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      const FrameMotion m = motionOf(*frames[i], retried[i]);
      if (m.status == FrameMotion::Status::Registered) entry(frames[i]->number) = m;
    }
  }

  // Neither the keyframe nor the last registered frame relates the block's last frame: the
  // scene was lost (a fast turn, blur, something filling the view). That frame becomes the
  // keyframe, its motion held at the last registered frame's, so that the frames after it are
  // registered again instead of against a keyframe they no longer show.
  void restartAt(const LumaFrame& frame) {
    FrameMotion& m = entry(frame.number);
    m.status = FrameMotion::Status::Held;
    m.frameToFirst = lastRegistered_.number == anchorNumber_
                         ? libNumerics::Homography()
                         : entry(lastRegistered_.number).frameToFirst;
    lastRegistered_ = frame;
    startKeyframe(frame, m.frameToFirst);
  }

  const EngineOptions& options_;
  const AlignmentOptions alignment_;
  RangeDecoder decoder_;
  int threads_;
  KeptFrames* kept_;
  int firstNumber_ = 1;
  int anchorNumber_ = 1;
  CImageNdg mask_;
  Keyframe key_;
  // Where a part of the view moves on its own from the pixels' registration, the registration
  // kept unless the other holds over clearly more of the view.
  Surface surface_ = Surface::Keypoints;
  LumaFrame lastRegistered_;
  std::vector<FrameMotion> motion_;
};

bool registered(const FrameMotion& m) { return m.status != FrameMotion::Status::Interpolated; }

}  // namespace

int anchorOf(int number) {
  return number <= 1 ? 1 : 1 + (number - 2) / kMotionSegment * kMotionSegment;
}

MotionSpan motionSpan(int first, int last) {
  MotionSpan span;
  span.first = anchorOf(first);
  span.last = last == 0 ? 0 : anchorOf(last) + (last == 1 ? 0 : kMotionSegment);
  return span;
}

std::vector<FrameMotion> estimateMotion(const EngineOptions& options, VideoInput& input,
                                        const FrameNumbering& numbering, int threads,
                                        const std::atomic<bool>& stop, KeptFrames* kept) {
  return MotionEstimator(options, input, numbering, threads, kept).run(stop);
}

double overlapWithKeyframe(const libNumerics::Homography& frameToKey, int width, int height) {
  constexpr int kGrid = 12;
  int inside = 0;
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      double x = (width - 1) * (j + 0.5) / kGrid;
      double y = (height - 1) * (i + 0.5) / kGrid;
      frameToKey(x, y);
      if (x >= 0 && x <= width - 1 && y >= 0 && y <= height - 1) ++inside;
    }
  return static_cast<double>(inside) / (kGrid * kGrid);
}

std::vector<libNumerics::Homography> cameraPathOf(const std::vector<FrameMotion>& motion) {
  std::vector<libNumerics::Homography> path;
  path.reserve(motion.size());
  for (const FrameMotion& m : motion) path.push_back(m.frameToFirst);
  return path;
}

int interpolateUnregistered(std::vector<FrameMotion>& motion) {
  int interpolated = 0;
  const int n = static_cast<int>(motion.size());
  const auto at = [&](int t) -> FrameMotion& { return motion[static_cast<size_t>(t)]; };
  for (int t = 0; t < n; ++t) {
    if (registered(at(t))) continue;
    ++interpolated;
    int before = t - 1;
    while (before >= 0 && !registered(at(before))) --before;
    int after = t + 1;
    while (after < n && !registered(at(after))) ++after;
    libNumerics::Homography a = at(std::max(before, 0)).frameToFirst;
    libNumerics::Homography b = after < n ? at(after).frameToFirst : a;
    a.normalize();
    b.normalize();
    const double share = after < n ? static_cast<double>(t - before) / (after - before) : 0;
    libNumerics::Homography& h = at(t).frameToFirst;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        h.mat()(i, j) = (1 - share) * a.mat()(i, j) + share * b.mat()(i, j);
  }
  return interpolated;
}

int chainSegments(std::vector<FrameMotion>& motion) {
  int interpolated = 0;
  const int frames = static_cast<int>(motion.size());
  for (int anchor = 1; anchor < frames; anchor += kMotionSegment) {
    const int last = std::min(anchor + kMotionSegment, frames);
    // The segment as estimated: its anchor (the identity, a registered neighbour), its frames.
    std::vector<FrameMotion> segment(motion.begin() + anchor - 1, motion.begin() + last);
    segment.front().status = FrameMotion::Status::First;
    segment.front().frameToFirst = libNumerics::Homography();
    interpolated += interpolateUnregistered(segment);
    const libNumerics::Homography anchorToFirst =
        motion[static_cast<size_t>(anchor - 1)].frameToFirst;
    for (int number = anchor + 1; number <= last; ++number) {
      FrameMotion& m = motion[static_cast<size_t>(number - 1)];
      m.frameToFirst = anchorToFirst * segment[static_cast<size_t>(number - anchor)].frameToFirst;
    }
  }
  return interpolated;
}
