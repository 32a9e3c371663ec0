#include "engine/Engine.h"

#include <iostream>
#include <limits>
#include <memory>

#include "engine/FramePipeline.h"
#include "engine/PlaneWarp.h"
#include "engine/RunFiles.h"
#include "engine/RunReport.h"
#include "engine/SmoothRun.h"
#include "engine/StackMeasures.h"
#include "engine/StackRun.h"
#include "engine/Stages.h"
#include "engine/VideoTarget.h"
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

void alignFrame(const LockRun& run, DecodedFrame& decoded, StabilizedFrame& stabilized) {
  const CImageNdg luma = lumaOf(*decoded.frame);
  stabilized.alignment = run.aligner->align(luma, decoded.number);
  const FrameRegistration& registration = stabilized.alignment.registration;
  const CImageNdg stabilizedLuma = stabilizedFrame(luma, registration);
  if (!run.reference.samples.empty())
    stabilized.correlation = correlationOf(run, stabilizedLuma, registration);
  stabilized.frame = stabilizedPlanes(*decoded.frame, stabilizedLuma, registration);
}

void writeFrame(VideoTarget& video, TransformLog& log, ProgressLine& progress,
                RegistrationSummary& summary, int number, const StabilizedFrame& frame) {
  video.encode(*frame.frame);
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

// Decodes on the calling thread, in order; returns the last number handed on (0 for none).
int decodeFrames(LockRun& run, FrameFlow& flow, FramePtr first, Timeline& timeline) {
  int last = 0;
  if (run.numbering.first() == 1) {
    first->pts = timeline.place(first->best_effort_timestamp);
    StabilizedFrame reference;
    reference.alignment.registration.treatment = FrameTreatment::Reference;
    reference.alignment.registration.keypoints = run.aligner->reference().features.size();
    reference.alignment.refine = run.aligner->referenceRefine();
    reference.frame = std::move(first);
    flow.done(1, std::move(reference));
    last = 1;
  }
  RangeDecoder decoder(run.input, run.numbering, run.options.input, 1);
  int number = 0;
  while (FramePtr frame = decoder.next(number)) {
    frame->pts = timeline.place(frame->best_effort_timestamp);
    if (!flow.push({number, std::move(frame)})) break;
    last = number;
  }
  return last;
}

// The whole video, or one range of it, from IN to `output` and its log, every frame locked on
// the first.
void stabilizeFrames(const EngineOptions& options, const std::atomic<bool>& stop,
                     const std::string& output, const std::string& logPath,
                     const std::string& segmentFormat) {
  const int threads = options.threads > 0 ? options.threads : processorCount();
  LockRun run(options, stop, threads);
  for (const std::string& notice : run.input.notices()) std::cerr << notice << std::endl;
  VideoTarget video(options, run.input, output, segmentFormat, stop);
  TransformLog log(logPath, 1, std::numeric_limits<int>::max(), options.alignment.seed,
                   FrameSize{run.input.width(), run.input.height()});
  FramePtr first = run.input.nextFrame();
  if (!first) throw std::string("ERROR : " + options.input + ": no video frame");
  prepareReference(run, *first);

  FrameFlow flow(2 * threads + 2, stop);
  flow.startAt(run.numbering.first());
  ProgressLine progress(run.numbering.total());
  Timeline timeline(video.frameInterval());
  RegistrationSummary summary;
  runPipeline(
      flow, threads,
      [&](DecodedFrame& decoded, StabilizedFrame& stabilized) {
        alignFrame(run, decoded, stabilized);
      },
      [&](int number, StabilizedFrame& frame) {
        writeFrame(video, log, progress, summary, number, frame);
      },
      [&] { return decodeFrames(run, flow, std::move(first), timeline); });
  if (stop.load()) throw std::string("stopped");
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
  if (options.cameraMode == CameraMode::Smooth) return runSmoothMode(options, stop);
  switch (options.mode) {
    case EngineMode::WholeVideo:
      checkVideoRunFiles(options);
      return stabilizeFrames(options, stop, options.output, options.logPath, "");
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
