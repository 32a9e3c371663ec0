/*
 * Builds one reference frame, registers each frame of a stack against it, and later warps the
 * stack. With a mean or median reference, frames are first aligned to frame 1 and accumulated;
 * registerStack then aligns the stack to that result. Its alignments go to outputArea, whose
 * rectangle warpStack needs. Transforms run from frame to reference, so warps take the inverse.
 * The caller's runner may run the lambdas at the same time, so they write to their own slot or
 * take a mutex.
 */
#include "python/StackRegistration.h"

#include <map>
#include <memory>
#include <mutex>

#include "engine/common/StackMeasures.h"
#include "registration/TransformLog.h"
#include "stack/Warp.h"
#include "stack/WorkingImage.h"

namespace {

// Sets only the sample type, on a copy; the caller's frame keeps its own. The accumulated frames
// need a float type because their uncovered pixels become NaN.
Frame asFloat(Frame frame) {
  frame.format.type = SampleType::Float32;
  return frame;
}

std::unique_ptr<FrameAligner> alignerOn(const Frame& image, const CImageNdg& mask,
                                        const AlignmentOptions& options) {
  return std::make_unique<FrameAligner>(makeWorkingImage(image), mask, options, 0);
}

// Adds frames to a mean or median in frame order, whatever order they come in: the mean's sums
// are rounded in that order.
class OrderedAccumulator {
 public:
  explicit OrderedAccumulator(ReferenceKind kind) : kind_(kind) {}

  // Frame `number`'s contribution, or nothing for a frame left out.
  void offer(int number, std::optional<Frame> frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[number] = std::move(frame);
    // Drains the unbroken run from next_. If 3 and 4 come before 2, both wait; when 2 arrives, 2,
    // 3 and 4 are added in turn and next_ becomes 5.
    for (auto next = waiting_.find(next_); next != waiting_.end(); next = waiting_.find(next_)) {
      // An empty entry adds nothing but still moves next_ on. A number never offered would hold
      // back every later frame.
      if (next->second) add(*next->second);
      waiting_.erase(next);
      ++next_;
    }
  }
  // Takes no lock and ignores frames still waiting, so call it once all offers are done.
  Frame result() const { return kind_ == ReferenceKind::Mean ? mean_.mean() : median_.median(); }

 private:
  void add(const Frame& frame) {
    if (kind_ == ReferenceKind::Mean)
      mean_.add(frame);
    else
      median_.add(frame);
  }

  ReferenceKind kind_;
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::optional<Frame>> waiting_;
  MeanAccumulator mean_;
  MedianAccumulator median_;
};

// The mean or median of frames 1 .. N, frames 2 .. N aligned to frame 1 first (their uncovered
// pixels left out); a frame that cannot be registered is left out with a warning.
Frame accumulatedReference(const std::vector<FrameView>& frames,
                           const StackRegistrationSettings& settings, const FrameRunner& run,
                           std::vector<std::string>& warnings) {
  const Frame first = readFrame(frames[0]);
  const std::unique_ptr<FrameAligner> onFirst = alignerOn(first, settings.mask, settings.alignment);
  OrderedAccumulator accumulator(settings.reference.kind);
  accumulator.offer(1, asFloat(first));
  std::mutex warningsMutex;
  // Frame 1 is already in. With 5 reference frames, indices 0 to 3 stand for frames 2 to 5, read
  // from frames[1] to frames[4]; the setting must not exceed the stack's size.
  run(settings.reference.frames - 1, [&](int index) {
    const int number = index + 2;
    const Frame frame = readFrame(frames[static_cast<size_t>(number - 1)]);
    const FrameRegistration registration =
        onFirst->align(makeWorkingImage(frame), number).registration;
    if (!registration.warped()) {
      std::lock_guard<std::mutex> lock(warningsMutex);
      // Warnings are added as threads reach them, so their order need not follow the frame
      // numbers.
      warnings.push_back("WARNING : frame " + std::to_string(number) +
                         " not registered on frame 1; left out of the reference");
      accumulator.offer(number, std::nullopt);
      return;
    }
    accumulator.offer(
        number, warpFrame(asFloat(frame), registration.frameToReference.inverse(), Border::Nan));
  });
  return accumulator.result();
}

Frame referenceImage(const std::vector<FrameView>& frames,
                     const StackRegistrationSettings& settings, const FrameRunner& run,
                     std::vector<std::string>& warnings) {
  switch (settings.reference.kind) {
    case ReferenceKind::Mean:
    case ReferenceKind::Median:
      return accumulatedReference(frames, settings, run, warnings);
    case ReferenceKind::File:
      return settings.referenceImage;
    case ReferenceKind::First:
      break;
  }
  return readFrame(frames[0]);
}

FrameAlignment referenceAlignment(const FrameAligner& aligner) {
  FrameAlignment alignment;
  alignment.registration.treatment = FrameTreatment::Reference;
  alignment.registration.keypoints = static_cast<int>(aligner.reference().features.size());
  alignment.refine = aligner.referenceRefine();
  return alignment;
}

}  // namespace

StackRegistration registerStack(const std::vector<FrameView>& frames,
                                const StackRegistrationSettings& settings, const FrameRunner& run) {
  StackRegistration result;
  // A mean or median already calls run once here, before the main pass below, which reads those
  // frames again.
  const Frame reference = referenceImage(frames, settings, run, result.warnings);
  const std::unique_ptr<FrameAligner> aligner =
      alignerOn(reference, settings.mask, settings.alignment);
  // With the other kinds frame 1 is aligned like the rest, since the reference is not that frame
  // itself.
  const bool firstIsReference = settings.reference.kind == ReferenceKind::First;
  const PixelRect whole{0, 0, reference.width(), reference.height()};
  // Sized before the run, so that the threads can hold references to their own elements without
  // the vector moving.
  result.frames.resize(frames.size());
  run(static_cast<int>(frames.size()), [&](int index) {
    const int number = index + 1;
    const Frame frame = readFrame(frames[static_cast<size_t>(index)]);
    RegisteredFrame& registered = result.frames[static_cast<size_t>(index)];
    if (firstIsReference && number == 1) {
      registered.alignment = referenceAlignment(*aligner);
    } else {
      registered.alignment = aligner->align(makeWorkingImage(frame), number);
      // Dropped so that the result does not hold match lists for the whole stack.
      registered.alignment.registration.inlierMatches.clear();
    }
    const FrameRegistration& registration = registered.alignment.registration;
    if (!registration.warped()) {
      registered.correlation = frameCorrelation(frame, reference, nullptr, whole);
      return;
    }
    const libNumerics::Homography outputToFrame = registration.frameToReference.inverse();
    registered.correlation = frameCorrelation(warpFrame(frame, outputToFrame, Border::Black),
                                              reference, &outputToFrame, whole);
  });
  return result;
}

PixelRect outputArea(const std::vector<FrameAlignment>& alignments, const FrameFormat& format,
                     BorderMode border) {
  const PixelRect whole{0, 0, format.width, format.height};
  if (border != BorderMode::Crop) return whole;
  std::vector<libNumerics::Homography> outputToFrame;
  // Unwarped frames are skipped: they are copied in place and so cover the whole frame. With no
  // warped frame, the whole rectangle is returned.
  for (const FrameAlignment& alignment : alignments)
    if (alignment.registration.warped())
      outputToFrame.push_back(alignment.registration.frameToReference.inverse());
  return outputToFrame.empty() ? whole : commonArea(outputToFrame, format.width, format.height);
}

void warpStack(const std::vector<FrameView>& frames, const std::vector<FrameAlignment>& alignments,
               const std::vector<FrameView>& outputs, const PixelRect& area, BorderMode border,
               const FrameRunner& run) {
  const Border fill = border == BorderMode::Nan ? Border::Nan : Border::Black;
  // Comparing sizes is enough, as a full-size rectangle inside the frame can only start at its
  // origin. This reads frames[0], so the stack must not be empty.
  const bool cropped =
      area.width != frames[0].format.width || area.height != frames[0].format.height;
  run(static_cast<int>(frames.size()), [&](int index) {
    const auto i = static_cast<size_t>(index);
    const FrameRegistration& registration = alignments[i].registration;
    Frame frame = readFrame(frames[i]);
    // The warp fills a full frame first and the crop follows, because area is in the reference's
    // coordinates.
    if (registration.warped())
      frame = warpFrame(frame, registration.frameToReference.inverse(), fill);
    writeFrame(cropped ? cropFrame(frame, area) : frame, outputs[i]);
  });
}
