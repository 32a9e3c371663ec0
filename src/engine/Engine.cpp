#include "engine/Engine.h"

#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "engine/Comparison.h"
#include "engine/FramePipeline.h"
#include "engine/PlaneWarp.h"
#include "engine/RunFiles.h"
#include "engine/RunReport.h"
#include "engine/ShakeCheck.h"
#include "engine/SmoothRun.h"
#include "engine/StackMeasures.h"
#include "engine/StackRun.h"
#include "engine/Stages.h"
#include "engine/VideoTarget.h"
#include "path/CropZoom.h"
#include "platform/ThreadCount.h"
#include "registration/FrameAligner.h"
#include "registration/TransformLog.h"
#include "video/VideoInput.h"

namespace {

// The input and the reference every frame of a run is registered against.
struct LockRun {
  const EngineOptions& options;
  VideoInput input;
  FrameNumbering numbering;
  std::unique_ptr<FrameAligner> aligner;
  Frame reference;  // the reference's luma, kept to measure the report's correlations

  LockRun(const EngineOptions& o, const std::atomic<bool>& stop, int threads)
      : options(o), input(o.input, threads, &stop), numbering(o, timesIfKnown(o)) {}
};

Frame samplesOf(const CImageNdg& image) {
  Frame frame;
  frame.format = {image.lireLargeur(), image.lireHauteur(), SampleType::UInt8};
  const unsigned char* pixels = image.lireData();
  frame.samples.assign(pixels, pixels + image.lireNbPixels());
  return frame;
}

void prepareReference(LockRun& run, const AVFrame& first) {
  const CImageNdg reference = lumaOf(first);
  run.aligner = std::make_unique<FrameAligner>(
      reference, maskFor(run.options, first.height, first.width), run.options.alignment, 0);
  if (!run.options.reportPath.empty()) run.reference = samplesOf(reference);
}

// The warped luma's correlation with the reference over the pixels the frame covers.
double correlationOf(const LockRun& run, const CImageNdg& stabilized,
                     const FrameRegistration& registration) {
  std::optional<libNumerics::Homography> outputToFrame;
  if (registration.warped()) outputToFrame = registration.frameToReference.inverse();
  const PixelRect whole = {0, 0, run.reference.width(), run.reference.height()};
  return frameCorrelation(samplesOf(stabilized), run.reference,
                          outputToFrame ? &*outputToFrame : nullptr, whole);
}

// A frame of the video as it is written: warped onto the reference, or the reference itself.
struct LockedFrame {
  int number = 0;
  FramePtr frame;
  FrameAlignment alignment;
  std::optional<double> correlation;  // with the reference, measured for the report only
  CImageNdg luma;  // of a frame not registered, which is warped later by its neighbour's transform
};

// A frame whose output leaves more than this share of its pixels uncovered has left the
// reference's view: a fifth of the picture black, beyond what ordinary shake uncovers.
constexpr double kLeftViewShare = 0.2;

// What the written frames carry from one to the next: the last registered transform, which a
// frame that cannot be registered keeps, and the frames held or out of the reference's view.
struct LockState {
  std::optional<FrameRegistration> lastWarped;
  int lastWarpedNumber = 0;
  std::vector<int> held;
  std::vector<int> leftView;
};

// Frame 1 is the reference, written as decoded; every other frame is registered and warped.
LockedFrame lockFrame(const LockRun& run, DecodedFrame decoded) {
  LockedFrame locked;
  locked.number = decoded.number;
  if (decoded.number == 1) {
    FrameRegistration& registration = locked.alignment.registration;
    registration.treatment = FrameTreatment::Reference;
    registration.keypoints = run.aligner->reference().features.size();
    locked.alignment.refine = run.aligner->referenceRefine();
    locked.frame = std::move(decoded.frame);
    return locked;
  }
  const CImageNdg luma = lumaOf(*decoded.frame);
  locked.alignment = run.aligner->align(luma, decoded.number);
  const FrameRegistration& registration = locked.alignment.registration;
  if (!registration.warped()) {
    locked.luma = luma;
    locked.frame = std::move(decoded.frame);
    return locked;
  }
  const CImageNdg stabilizedLuma = stabilizedFrame(luma, registration);
  if (!run.reference.samples.empty())
    locked.correlation = correlationOf(run, stabilizedLuma, registration);
  locked.frame = stabilizedPlanes(*decoded.frame, stabilizedLuma, registration);
  return locked;
}

// A frame that was not registered keeps the last registered frame's transform (the reference's,
// the identity, before any): the view does not flash back to the frame as it came.
void holdUnregistered(const LockRun& run, LockState& state, LockedFrame& frame) {
  if (frame.alignment.registration.treatment == FrameTreatment::Reference ||
      frame.alignment.registration.warped())
    return;
  if (state.lastWarped) {
    const libNumerics::Homography outputToFrame = state.lastWarped->frameToReference.inverse();
    const CImageNdg warped = warpFrame(frame.luma, outputToFrame);
    if (!run.reference.samples.empty())
      frame.correlation = correlationOf(run, warped, *state.lastWarped);
    frame.frame = warpedPlanes(*frame.frame, warped, outputToFrame);
    state.held.push_back(frame.number);
    std::cerr << "WARNING : frame " << frame.number << " not registered ("
              << treatmentName(frame.alignment.registration.treatment)
              << "); it keeps the transform of frame " << state.lastWarpedNumber << std::endl;
  } else {
    if (!run.reference.samples.empty())
      frame.correlation = correlationOf(run, frame.luma, frame.alignment.registration);
    std::cerr << unregisteredWarning("frame " + std::to_string(frame.number),
                                     frame.alignment.registration)
              << std::endl;
  }
}

// The frames numbered in `numbers` (ascending, from 1) as frameList() names them.
std::string listOf(const std::vector<int>& numbers) {
  std::vector<bool> frames(numbers.empty() ? 0 : static_cast<std::size_t>(numbers.back()), false);
  for (const int number : numbers) frames[static_cast<std::size_t>(number - 1)] = true;
  return frameList(frames);
}

// Notes a frame whose output leaves the reference's view.
void checkView(const LockRun& run, LockState& state, int number,
               const libNumerics::Homography& frameToReference) {
  const int width = run.input.width();
  const int height = run.input.height();
  const double share =
      static_cast<double>(uncoveredPixels(frameToReference.inverse(), width, height, 0)) /
      (static_cast<double>(width) * height);
  if (share > kLeftViewShare) state.leftView.push_back(number);
}

void writeFrame(const LockRun& run, LockState& state, VideoTarget& video, TransformLog& log,
                ProgressLine& progress, RegistrationSummary& summary, LockedFrame& frame) {
  holdUnregistered(run, state, frame);
  video.encode(*frame.frame);
  const int number = frame.number;
  summary.add(number, frame.alignment, frame.correlation);
  const FrameRegistration& registration = frame.alignment.registration;
  if (registration.treatment == FrameTreatment::Reference)
    log.recordReference(number, frameNumberName(number), registration.keypoints,
                        frame.alignment.refine);
  else
    log.record(number, frameNumberName(number), registration, frame.alignment.refine);
  if (registration.warped()) {
    state.lastWarped = registration;
    state.lastWarpedNumber = number;
  }
  if (state.lastWarped && registration.treatment != FrameTreatment::Reference)
    checkView(run, state, number, state.lastWarped->frameToReference);
  progress.frameDone();
}

// The whole video, or one range of it, from IN to `output` and its log, every frame locked on
// the first.
void stabilizeFrames(const EngineOptions& options, const std::atomic<bool>& stop,
                     const std::string& output, const std::string& logPath,
                     const std::string& segmentFormat) {
  const int threads = threadCount(options.threads);
  LockRun run(options, stop, threads);
  for (const std::string& notice : run.input.notices()) std::cerr << notice << std::endl;
  VideoTarget video(options, run.input, output, segmentFormat, stop);
  TransformLog log(logPath, 1, std::numeric_limits<int>::max(), options.alignment.seed,
                   FrameSize{run.input.width(), run.input.height()});
  FramePtr first = run.input.nextFrame();
  if (!first) throw std::string("ERROR : " + options.input + ": no video frame");
  prepareReference(run, *first);

  // Frame 1, decoded already, is the first one written when the range starts there.
  if (run.numbering.first() != 1) first.reset();
  RangeDecoder decoder(run.input, run.numbering, options.input, 1);
  ProgressLine progress(run.numbering.total());
  Timeline timeline(video.frameInterval());
  RegistrationSummary summary;
  LockState state;
  runFramePipeline(
      threads, stop,
      [&]() -> std::optional<DecodedFrame> {
        if (!first) return nextPlaced(decoder, timeline);
        first->pts = timeline.place(first->best_effort_timestamp);
        return DecodedFrame{1, std::move(first)};
      },
      [&](DecodedFrame decoded) { return lockFrame(run, std::move(decoded)); },
      [&](LockedFrame frame) { writeFrame(run, state, video, log, progress, summary, frame); });
  video.finish();
  if (!state.held.empty())
    std::cerr << "WARNING : " << options.input << ": " << state.held.size()
              << " frames not registered kept the transform of the last registered frame"
              << std::endl;
  if (!state.leftView.empty())
    std::cerr << "WARNING : " << output << ": " << state.leftView.size()
              << " frames left the reference's view (more than " << 100 * kLeftViewShare
              << "% of the output uncovered): " << listOf(state.leftView) << std::endl;
  if (!options.reportPath.empty()) {
    JsonObject report;
    summary.addTo(report);
    report.add("held", static_cast<int>(state.held.size()))
        .add("left_view", static_cast<int>(state.leftView.size()))
        .addString("left_view_frames", listOf(state.leftView));
    writeReportFile(options.reportPath, report, existingOutputs(options));
  }
  log.finish("");
  video.commit();
}

// One range of frames into its part files in the work folder; the range's end is the video's
// last frame at the most.
void stabilizeRange(EngineOptions options, const std::atomic<bool>& stop) {
  options.lastFrame = rangeEnd(options, static_cast<int>(presentationTimes(options.input).size()));
  const StagePart part = stagePart(options.workDirectory, options.firstFrame, options.lastFrame);
  options.logPath = part.logPath;
  checkStageParts(options, {part.segmentPath, part.logPath});
  stabilizeFrames(options, stop, part.segmentPath, part.logPath, kSegmentFormat);
}

}  // namespace

void runEngine(const EngineOptions& options, const std::atomic<bool>& stop) {
  if (isStackRun(options)) return runStack(options, stop);
  if (options.mode == EngineMode::Count) {
    std::cout << presentationTimes(options.input).size() << std::endl;
    return;
  }
  if (options.cameraMode == CameraMode::Smooth) {
    runSmoothMode(options, stop);
    if (!options.comparePath.empty()) writeComparison(options, stop);
    return;
  }
  switch (options.mode) {
    case EngineMode::WholeVideo:
      checkVideoRunFiles(options);
      stabilizeFrames(options, stop, options.output, options.logPath, "");
      if (!options.comparePath.empty()) writeComparison(options, stop);
      return;
    case EngineMode::FrameRange:
      return stabilizeRange(options, stop);
    case EngineMode::Finish:
      checkVideoRunFiles(options);
      return finishStages(options, stop);
    case EngineMode::MotionRange:  // refused with the options: stages of the smooth mode
    case EngineMode::Plan:
    case EngineMode::Count:
      return;
  }
}
