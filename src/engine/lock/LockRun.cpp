#include "engine/lock/LockRun.h"

#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "engine/common/FrameNumbering.h"
#include "engine/common/FramePipeline.h"
#include "engine/common/FrameWarnings.h"
#include "engine/common/PlaneWarp.h"
#include "engine/common/ProgressLine.h"
#include "engine/common/RunFiles.h"
#include "engine/common/RunReport.h"
#include "engine/common/StackMeasures.h"
#include "engine/common/VideoTarget.h"
#include "engine/lock/ViewProbes.h"
#include "engine/stages/Stages.h"
#include "path/CropZoom.h"
#include "registration/FrameAligner.h"
#include "registration/LogFile.h"
#include "registration/TransformLog.h"
#include "registration/TransformLogReader.h"
#include "video/VideoInput.h"

namespace {

// The input and the reference every frame of a run is registered against.
struct LockRun {
  const EngineOptions& options;
  VideoInput input;
  FrameNumbering numbering;
  std::unique_ptr<FrameAligner> aligner;
  Frame reference;  // the reference's luma, kept to measure the report's correlations

  LockRun(const EngineOptions& o, FrameSpan frames, const std::atomic<bool>& stop)
      : options(o),
        input(o.run.input, o.run.threads, &stop),
        numbering(frames, timesIfKnown(o.run.input, frames)) {}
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
      reference, maskFor(run.options.run.maskPath, first.height, first.width),
      run.options.alignment, 0);
  if (!run.options.run.reportPath.empty()) run.reference = samplesOf(reference);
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
  bool keypointsSkipped = false;  // not tried by keypoints (see ViewProbes)
};

// Why a frame was not registered, for its warning.
std::string unregisteredReason(const LockedFrame& frame) {
  if (frame.keypointsSkipped)
    return "the pixels do not fit it, and the frames probed before it had left the reference's "
           "view: keypoints not tried";
  return unregisteredReason(frame.alignment.registration);
}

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

// Posts a probe's outcome once its frame is aligned, or abandons it if the alignment throws, so
// that no thread waits for it for ever.
class ProbeOutcome {
 public:
  ProbeOutcome(ViewProbes& probes, int frame) : probes_(probes), frame_(frame) {}
  ~ProbeOutcome() {
    if (isProbe(frame_) && !posted_) probes_.abandon();
  }
  ProbeOutcome(const ProbeOutcome&) = delete;
  ProbeOutcome& operator=(const ProbeOutcome&) = delete;
  void post(bool registered) {
    if (isProbe(frame_)) probes_.post(frame_, registered);
    posted_ = true;
  }

 private:
  ViewProbes& probes_;
  int frame_;
  bool posted_ = false;
};

// The frame on the pixels, else by keypoints unless the probes before it say the scene has left
// the reference's view (`skipped` then; with --registration design every frame is tried).
FrameAlignment alignLocked(const LockRun& run, ViewProbes& probes, const CImageNdg& luma,
                           int number, bool& skipped) {
  ProbeOutcome outcome(probes, number);
  std::optional<FrameAlignment> aligned = run.aligner->alignOnPixels(luma);
  skipped = !aligned && run.options.alignment.direct && !probes.worthTrying(number);
  if (!aligned && !skipped) aligned = run.aligner->alignByKeypoints(luma, number);
  FrameAlignment result =
      aligned ? std::move(*aligned) : FrameAlignment{{}, run.aligner->referenceRefine(), {}};
  outcome.post(result.registration.warped());
  return result;
}

// The warp samples frames up to their edge, or leaves the band beyond its interpolation's margin
// black as stabilize does, whose frames --registration design gives byte for byte.
FrameEdge edgeOf(const LockRun& run) {
  return run.options.alignment.direct ? FrameEdge::Repeated : FrameEdge::Uncovered;
}

// Frame 1 is the reference, written as decoded; every other frame is registered and warped.
LockedFrame lockFrame(const LockRun& run, ViewProbes& probes, DecodedFrame decoded) {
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
  locked.alignment = alignLocked(run, probes, luma, decoded.number, locked.keypointsSkipped);
  const FrameRegistration& registration = locked.alignment.registration;
  if (!registration.warped()) {
    locked.luma = luma;
    locked.frame = std::move(decoded.frame);
    return locked;
  }
  const CImageNdg stabilizedLuma =
      warpFrame(luma, registration.frameToReference.inverse(), 0, edgeOf(run));
  if (!run.reference.samples.empty())
    locked.correlation = correlationOf(run, stabilizedLuma, registration);
  locked.frame = stabilizedPlanes(*decoded.frame, stabilizedLuma, registration, edgeOf(run));
  return locked;
}

// A frame that was not registered keeps the last registered frame's transform (the reference's,
// the identity, before any): the view does not flash back to the frame as it came.
void holdUnregistered(const LockRun& run, LockState& state, LockedFrame& frame) {
  FrameRegistration& registration = frame.alignment.registration;
  if (registration.treatment == FrameTreatment::Reference || registration.warped()) return;
  const std::string name = "frame " + std::to_string(frame.number);
  if (!state.lastWarped) {
    if (!run.reference.samples.empty())
      frame.correlation = correlationOf(run, frame.luma, registration);
    std::cerr << unregisteredWarning(name, unregisteredReason(frame)) << std::endl;
    return;
  }
  std::cerr << "WARNING : " << name << " not registered (" << unregisteredReason(frame)
            << "); it keeps the transform of frame " << state.lastWarpedNumber << std::endl;
  registration.treatment = FrameTreatment::Held;
  registration.frameToReference = state.lastWarped->frameToReference;
  const libNumerics::Homography outputToFrame = registration.frameToReference.inverse();
  const CImageNdg warped = warpFrame(frame.luma, outputToFrame, 0, edgeOf(run));
  if (!run.reference.samples.empty()) frame.correlation = correlationOf(run, warped, registration);
  frame.frame = warpedPlanes(*frame.frame, warped, outputToFrame, edgeOf(run));
  state.held.push_back(frame.number);
}

// Whether a frame of width x height pixels warped by `frameToReference` has left the
// reference's view.
bool leavesView(const libNumerics::Homography& frameToReference, int width, int height) {
  const double share =
      static_cast<double>(uncoveredPixels(frameToReference.inverse(), width, height, 0)) /
      (static_cast<double>(width) * height);
  return share > kLeftViewShare;
}

// "3 frames left the reference's view (more than 20% of the output uncovered): 20-22", for the
// warning and the log.
std::string leftViewSummary(const std::vector<int>& frames) {
  std::ostringstream summary;
  summary << frames.size() << " frames left the reference's view (more than "
          << 100 * kLeftViewShare << "% of the output uncovered): " << frameList(frames);
  return summary.str();
}

void warnOfLeftView(const std::string& video, const std::vector<int>& frames) {
  if (!frames.empty())
    std::cerr << "WARNING : " << video << ": " << leftViewSummary(frames) << std::endl;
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
  if (registration.warped() && registration.treatment != FrameTreatment::Held) {
    state.lastWarped = registration;
    state.lastWarpedNumber = number;
  }
  if (state.lastWarped && registration.treatment != FrameTreatment::Reference &&
      leavesView(state.lastWarped->frameToReference, run.input.width(), run.input.height()))
    state.leftView.push_back(number);
  progress.frameDone();
}

// A range run learns from their own frames the outcomes of the probes before it that its first
// frames consult, as a whole run has them by then.
void learnEarlierProbes(const LockRun& run, ViewProbes& probes, const std::atomic<bool>& stop) {
  const int first = run.numbering.first();
  if (!run.options.alignment.direct || first <= kProbeEvery) return;
  const FrameSpan earlier{std::max(2, first - kProbeLag - kProbeEvery * kFailedProbes), first - 1};
  const std::string& path = run.options.run.input;
  VideoInput input(path, run.options.run.threads, &stop);
  const FrameNumbering numbering(earlier, timesIfKnown(path, earlier));
  RangeDecoder decoder(input, numbering, path);
  int number = 0;
  while (FramePtr frame = decoder.next(number))
    if (isProbe(number))
      probes.post(number, run.aligner->align(lumaOf(*frame), number).registration.warped());
  if (stop.load()) throw std::string("stopped");
  if (number != first - 1)
    throw std::string("ERROR : " + path + ": frames " + frameRangeName(earlier.first, first - 1) +
                      " could not be decoded before the range");
}

// What a lock run writes: OUT and its log for the whole video, or a range's parts.
struct LockOutputs {
  FrameSpan frames;
  VideoDestination video;
  std::string logPath;
};

// The frames of `outputs`, from IN into its video and log, every frame locked on the first.
void stabilizeFrames(const EngineOptions& options, const LockOutputs& outputs,
                     const std::atomic<bool>& stop) {
  LockRun run(options, outputs.frames, stop);
  for (const std::string& notice : run.input.notices()) std::cerr << notice << std::endl;
  VideoTarget video(options.encoding, outputs.video, run.input, stop);
  TransformLog log(outputs.logPath, 1, std::numeric_limits<int>::max(), options.alignment.seed,
                   FrameSize{run.input.width(), run.input.height()});
  FramePtr first = run.input.nextFrame();
  if (!first) throw std::string("ERROR : " + options.run.input + ": no video frame");
  prepareReference(run, *first);
  ViewProbes probes;
  learnEarlierProbes(run, probes, stop);

  // Frame 1, decoded already, is the first one written when the range starts there.
  if (run.numbering.first() != 1) first.reset();
  RangeDecoder decoder(run.input, run.numbering, options.run.input, 1);
  ProgressLine progress(run.numbering.total());
  Timeline timeline(video.frameInterval());
  RegistrationSummary summary;
  LockState state;
  runFramePipeline(
      options.run.threads, stop,
      [&]() -> std::optional<DecodedFrame> {
        if (!first) return nextPlaced(decoder, timeline);
        first->pts = timeline.place(first->best_effort_timestamp);
        return DecodedFrame{1, std::move(first)};
      },
      [&](DecodedFrame decoded) { return lockFrame(run, probes, std::move(decoded)); },
      [&](LockedFrame frame) { writeFrame(run, state, video, log, progress, summary, frame); });
  video.finish();
  if (!state.held.empty())
    std::cerr << "WARNING : " << options.run.input << ": " << state.held.size()
              << " frames not registered kept the transform of the last registered frame"
              << std::endl;
  warnOfLeftView(outputs.video.path, state.leftView);
  if (!state.leftView.empty()) log.note(leftViewSummary(state.leftView));
  if (!options.run.reportPath.empty()) {
    JsonObject report;
    summary.addTo(report);
    report.add("left_view", static_cast<int>(state.leftView.size()))
        .addString("left_view_frames", frameList(state.leftView));
    writeReportFile(options.run.reportPath, report, existingOutputs(options.run));
  }
  log.finish("");
  video.commit();
}

void stabilizeWholeVideo(const EngineOptions& options, const std::atomic<bool>& stop) {
  checkVideoRunFiles(options.run);
  stabilizeFrames(options, {FrameSpan{}, outputVideo(options.run), options.run.logPath}, stop);
}

// --frames A:B: one range into its part files in the work folder; the range's end is the
// video's last frame at the most.
void stabilizeRange(const EngineOptions& options, const std::atomic<bool>& stop) {
  const FrameSpan& range = options.stage.frames;
  const int frames = static_cast<int>(presentationTimes(options.run.input).size());
  const int last = rangeEnd(range, options.run.input, frames);
  const StagePart part = stagePart(options.stage.workDirectory, range.first, last);
  checkStageParts(options.run, options.stage, {part.segmentPath, part.logPath});
  stabilizeFrames(
      options,
      {FrameSpan{range.first, last}, segmentVideo(options.run, part.segmentPath), part.logPath},
      stop);
}

// Checks that each part's rows are its own frames, in order, and its header the first part's
// (the same options, seed and frame size); writes the parts' logs as one into `merged` when
// given, with the frames that left the reference's view, which are returned. One part is held at
// a time, whatever the video's length.
std::vector<int> mergeLogs(const std::vector<RangeFile>& parts, const std::string& workDirectory,
                           LogFile* merged) {
  std::vector<int> leftView;
  std::string header;
  for (const RangeFile& part : parts) {
    const std::string logPath = stagePart(workDirectory, part.first, part.last).logPath;
    const TransformLogContents read = readPartLog(logPath, part.first, part.last);
    if (header.empty()) header = read.header;
    if (read.header != header)
      throw std::string("ERROR : " + logPath +
                        ": made with other options or another seed than the first part");
    if (!merged) continue;
    std::string rows = part.first == 1 ? header : "";
    for (const LoggedFrame& frame : read.frames) {
      rows += frame.text + "\n";
      if (frame.warped && leavesView(frame.frameToReference, read.frameWidth, read.frameHeight))
        leftView.push_back(frame.number);
    }
    merged->write(rows);
  }
  if (!merged) return leftView;
  if (!leftView.empty()) merged->write("# " + leftViewSummary(leftView) + "\n");
  merged->write("# complete\n");
  return leftView;
}

// --finish: the parts in the work folder joined into OUT, their log parts merged into OUT's
// log; the parts must cover every frame of IN exactly once.
void finishStages(const EngineOptions& options, const std::atomic<bool>& stop) {
  const std::vector<RangeFile> parts =
      rangeFilesIn(options.stage.workDirectory, "part", ".nut",
                   static_cast<int>(presentationTimes(options.run.input).size()));
  // Every part is checked before anything is written; the log is put in place with the video.
  LogFile log(options.run.logPath, existingOutputs(options.run));
  mergeLogs(parts, options.stage.workDirectory, nullptr);
  checkSegments(parts, options.run.input, stop);
  const std::vector<int> leftView = mergeLogs(parts, options.stage.workDirectory, &log);
  joinSegments(parts, options.run, options.encoding.copyAudio, stop);
  warnOfLeftView(options.run.output, leftView);
  log.commit();
}

}  // namespace

void runLockMode(const EngineOptions& options, const std::atomic<bool>& stop) {
  switch (options.stage.mode) {
    case EngineMode::WholeVideo:
      return stabilizeWholeVideo(options, stop);
    case EngineMode::FrameRange:
      return stabilizeRange(options, stop);
    case EngineMode::Finish:
      checkVideoRunFiles(options.run);
      return finishStages(options, stop);
    case EngineMode::MotionRange:  // refused with the options: stages of the smooth mode
    case EngineMode::Plan:
    case EngineMode::Count:
      return;
  }
}
