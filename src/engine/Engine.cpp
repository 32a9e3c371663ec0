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
#include "engine/SmoothRun.h"
#include "engine/StackMeasures.h"
#include "engine/StackRun.h"
#include "engine/Stages.h"
#include "engine/VideoTarget.h"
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
  const CImageNdg stabilizedLuma = stabilizedFrame(luma, registration);
  if (!run.reference.samples.empty())
    locked.correlation = correlationOf(run, stabilizedLuma, registration);
  locked.frame = stabilizedPlanes(*decoded.frame, stabilizedLuma, registration);
  return locked;
}

void writeFrame(VideoTarget& video, TransformLog& log, ProgressLine& progress,
                RegistrationSummary& summary, const LockedFrame& frame) {
  video.encode(*frame.frame);
  const int number = frame.number;
  summary.add(number, frame.alignment, frame.correlation);
  const FrameRegistration& registration = frame.alignment.registration;
  if (registration.treatment == FrameTreatment::Reference)
    log.recordReference(number, frameNumberName(number), registration.keypoints,
                        frame.alignment.refine);
  else
    log.record(number, frameNumberName(number), registration, frame.alignment.refine);
  if (registration.treatment != FrameTreatment::Reference && !registration.warped())
    std::cerr << unregisteredWarning("frame " + std::to_string(number), registration) << std::endl;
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
  runFramePipeline(
      threads, stop,
      [&]() -> std::optional<DecodedFrame> {
        if (!first) return nextPlaced(decoder, timeline);
        first->pts = timeline.place(first->best_effort_timestamp);
        return DecodedFrame{1, std::move(first)};
      },
      [&](DecodedFrame decoded) { return lockFrame(run, std::move(decoded)); },
      [&](const LockedFrame& frame) { writeFrame(video, log, progress, summary, frame); });
  video.finish();
  if (!options.reportPath.empty()) {
    JsonObject report;
    summary.addTo(report);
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
