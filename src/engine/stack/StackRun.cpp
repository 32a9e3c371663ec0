/*
 * Runs a whole stack job: finds or replays each frame's transform, warps the frames onto the
 * reference and writes them in order with the log and report. runStack() opens IN for its size and
 * notices, checks the options, lets prepare() settle the reference, the transforms and the output
 * area, then makes the output pass. Each pass opens IN again and streams it through one pipeline,
 * where workers do the aligning and warping while writing and accumulating happen in frame order.
 * The passes share StackRunState, which must be filled before the workers of a pass read it.
 */
#include "engine/stack/StackRun.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "engine/common/FramePipeline.h"
#include "engine/common/FrameWarnings.h"
#include "engine/common/ProgressLine.h"
#include "engine/common/RunFiles.h"
#include "engine/common/RunReport.h"
#include "engine/common/StackMeasures.h"
#include "engine/stack/AppliedLog.h"
#include "engine/stack/StackFiles.h"
#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/ThreadCount.h"
#include "registration/FrameAligner.h"
#include "registration/TransformLog.h"
#include "stack/FrameFiles.h"
#include "stack/FramePattern.h"
#include "stack/StackReference.h"
#include "stack/Warp.h"
#include "stack/WorkingImage.h"
#include "video/VideoOutput.h"

namespace {

// One frame on its way through a pass.
struct FrameJob {
  int number = 0;
  Frame input;
  // The reference pass leaves this empty for a frame it could not register, and its consumer tests
  // for that.
  Frame output;
  FrameAlignment alignment;
  // Stays empty when the run has no reference image to compare with, as with --apply.
  std::optional<double> correlation;
};

using FrameStep = std::function<void(int, FrameJob&)>;

// Reads frames first .. last from the source (whose next frame is `first`) on the calling
// thread, runs process() on them on worker threads and consume() on each in frame order.
void streamFrames(FrameSource& source, int first, int last, int threads,
                  const std::atomic<bool>& stop, const FrameStep& process,
                  const FrameStep& consume) {
  ProgressLine progress(last - first + 1);
  // Holds the number of the last frame read. For frames 2 .. 5 it starts at 1, the first job gets
  // 2, and the progress line expects 4 frames.
  int number = first - 1;
  runFramePipeline(
      threads, stop,
      [&]() -> std::optional<FrameJob> {
        FrameJob job;
        // The limit is tested first, so no frame beyond `last` is read from the source.
        if (number >= last || !source.next(job.input)) return std::nullopt;
        job.number = ++number;
        return job;
      },
      [&](FrameJob job) {
        process(job.number, job);
        return job;
      },
      [&](FrameJob job) {
        consume(job.number, job);
        progress.frameDone();
      });
}

// Only the type changes, since samples are held as floats whatever the type. Float frames can
// carry NaN where a warp leaves pixels uncovered.
Frame asFloat(const Frame& frame) {
  Frame copy = frame;
  copy.format.type = SampleType::Float32;
  return copy;
}

// What every pass of a run shares.
struct StackRunState {
  // Both references are borrowed from the caller and must outlive the run state.
  const EngineOptions& options;
  const std::atomic<bool>& stop;
  int threads = 1;
  int frameCount = 0;
  FrameFormat format;
  CImageNdg mask;
  Frame reference;                        // full depth; empty for --apply
  std::unique_ptr<FrameAligner> aligner;  // null once every transform is known
  bool firstIsReference = false;          // frame 1 is the reference, written unchanged
  // Frame n is at index n - 1. Empty means that the transforms still have to be found, so a partly
  // filled vector must not be stored here.
  std::vector<FrameAlignment> known;      // every frame's, when known before the output pass
  PixelRect area;                         // the part of the frames OUT holds

  StackRunState(const EngineOptions& o, const std::atomic<bool>& s) : options(o), stop(s) {}

  // Passes no notices: runStack() collected them at the first opening, and they would otherwise be
  // gathered again on every pass.
  std::unique_ptr<FrameSource> openInput() const {
    return openStackInput(options.run.input, threads, stop, nullptr);
  }
  // The mask must be loaded before the first call. The same mask and options serve both the
  // aligner on frame 1 behind a mean or median and the run's own aligner.
  std::unique_ptr<FrameAligner> alignerOn(const Frame& image) const {
    return std::make_unique<FrameAligner>(makeWorkingImage(image), mask, options.alignment, 0);
  }
};

// OUT's kind and the frames' type, checked before the passes that precede writing.
void checkOutputFits(const EngineOptions& options, SampleType type) {
  const std::string& out = options.run.output;
  if (!isStackPath(out)) {
    Muxer::containerFor(out);
    return;
  }
  // The kind is asked of a file name, so a pattern is first turned into the name of its frame 1.
  const FrameFileKind kind = frameFileKind(isFramePattern(out) ? FramePattern(out).path(1) : out);
  if (!canHold(kind, type))
    throw std::string("ERROR : " + out + ": a " + sampleTypeName(type) +
                      " stack cannot be written as " + frameFileKindName(kind) +
                      " (integers only): write TIFF frames");
}

void checkOptionsFit(const StackRunState& run) {
  checkOutputFits(run.options, run.format.type);
  // Integer samples have no NaN to mark uncovered pixels with.
  if (run.options.stack.border == BorderMode::Nan && run.format.type != SampleType::Float32)
    throw std::string("ERROR : --border nan needs a float stack; " + run.options.run.input +
                      " is " + sampleTypeName(run.format.type) + " (use black or crop)");
  const ReferenceChoice& reference = run.options.stack.reference;
  const bool accumulated =
      reference.kind == ReferenceKind::Mean || reference.kind == ReferenceKind::Median;
  // Asking for mean:10 on a stack of 8 frames is refused here, before any frame is registered.
  if (accumulated && reference.frames > run.frameCount)
    throw std::string("ERROR : --reference " +
                      std::string(reference.kind == ReferenceKind::Mean ? "mean:" : "median:") +
                      std::to_string(reference.frames) + " needs as many frames; " +
                      run.options.run.input + " has " + std::to_string(run.frameCount));
}

// The mean or median of frames 1 .. N, frames 2 .. N aligned to frame 1 first (their uncovered
// pixels left out); a frame that cannot be registered is left out with a warning.
Frame accumulatedReference(const StackRunState& run) {
  const ReferenceChoice& choice = run.options.stack.reference;
  std::unique_ptr<FrameSource> source = run.openInput();
  Frame first;
  // Taking frame 1 by hand leaves the source at frame 2, where the stream below has to start.
  source->next(first);
  const std::unique_ptr<FrameAligner> onFirst = run.alignerOn(first);
  MeanAccumulator mean;
  MedianAccumulator median;
  // Called for frame 1 and then from the consuming step only, never from the workers, so the
  // accumulators need no lock.
  const auto add = [&](const Frame& frame) {
    if (choice.kind == ReferenceKind::Mean)
      mean.add(frame);
    else
      median.add(frame);
  };
  // Frame 1 goes in unwarped because its pixel grid is the one the others are warped onto.
  add(asFloat(first));
  // The aligner and the accumulator have taken what they need, so the pixels are released before
  // the pass.
  first = Frame();
  FrameWarnings leftOut("frames not registered on frame 1; left out of the reference");
  streamFrames(
      *source, 2, choice.frames, run.threads, run.stop,
      [&](int number, FrameJob& job) {
        job.alignment = onFirst->align(makeWorkingImage(job.input), number);
        const FrameRegistration& registration = job.alignment.registration;
        // The warp takes the map from output pixels back to the frame, hence the inverse. NaN
        // borders mark the uncovered pixels, so that they can be told from real black ones.
        if (registration.warped())
          job.output =
              warpFrame(asFloat(job.input), registration.frameToReference.inverse(), Border::Nan);
        job.input = Frame();
      },
      [&](int number, FrameJob& job) {
        // Empty samples are the worker's sign that the frame was not registered. The warning is
        // raised here rather than in the worker, which keeps the warnings in frame order.
        if (job.output.samples.empty())
          leftOut.add("WARNING : frame " + std::to_string(number) +
                      " not registered on frame 1; left out of the reference");
        else
          add(job.output);
      });
  leftOut.finish();
  return choice.kind == ReferenceKind::Mean ? mean.mean() : median.median();
}

// A mean or median costs a registration pass over part of IN, a file is read and checked for size,
// and any other choice takes frame 1 as it stands.
Frame referenceImage(const StackRunState& run) {
  const ReferenceChoice& choice = run.options.stack.reference;
  if (choice.kind == ReferenceKind::Mean || choice.kind == ReferenceKind::Median)
    return accumulatedReference(run);
  if (choice.kind == ReferenceKind::File) {
    Frame image = readFrameFile(choice.file);
    // The frames are later compared with the reference over the same pixel area, so both must have
    // the same size.
    if (image.width() != run.format.width || image.height() != run.format.height)
      throw std::string(
          "ERROR : " + choice.file + ": the reference is " + std::to_string(image.width()) + " x " +
          std::to_string(image.height()) + ", the frames of " + run.options.run.input + " are " +
          std::to_string(run.format.width) + " x " + std::to_string(run.format.height));
    return image;
  }
  Frame first;
  run.openInput()->next(first);
  return first;
}

// The frame's transform: the one already known, the reference's own, or a registration.
void alignJob(const StackRunState& run, int number, FrameJob& job) {
  // Filled by --apply or by the pass before a crop. The output pass then looks frame 7 up at index
  // 6 instead of registering it again.
  if (!run.known.empty()) {
    job.alignment = run.known[static_cast<size_t>(number - 1)];
    return;
  }
  // Frame 1 is not matched against itself. Its keypoint count and refinement come from the
  // aligner's reference, so its log row is still complete.
  if (run.firstIsReference && number == 1) {
    FrameRegistration& registration = job.alignment.registration;
    registration.treatment = FrameTreatment::Reference;
    registration.keypoints = static_cast<int>(run.aligner->reference().features.size());
    job.alignment.refine = run.aligner->referenceRefine();
    return;
  }
  job.alignment = run.aligner->align(makeWorkingImage(job.input), number);
  job.alignment.registration.inlierMatches.clear();  // the log needs only their count
}

// Registers every frame first, for --border crop: OUT's size depends on all of them.
void registerEveryFrame(StackRunState& run) {
  // Collected locally and stored only after the pass: alignJob() takes a non-empty run.known as
  // holding every frame, and the workers read it while this pass is running.
  std::vector<FrameAlignment> alignments;
  alignments.reserve(static_cast<size_t>(run.frameCount));
  std::unique_ptr<FrameSource> source = run.openInput();
  streamFrames(
      *source, 1, run.frameCount, run.threads, run.stop,
      [&](int number, FrameJob& job) {
        alignJob(run, number, job);
        // Only the transforms are kept, as holding the pixels of all frames could exhaust memory;
        // the output pass reads them again.
        job.input = Frame();
      },
      [&](int, FrameJob& job) { alignments.push_back(std::move(job.alignment)); });
  run.known = std::move(alignments);
}

PixelRect wholeFrame(const FrameFormat& format) { return {0, 0, format.width, format.height}; }

// The rectangle every warped frame covers (frames written unchanged cover all of it).
PixelRect coveredByAll(const std::vector<libNumerics::Homography>& outputToFrame,
                       const FrameFormat& format) {
  // Without a warped frame there is nothing to intersect, and the whole frame is the answer.
  return outputToFrame.empty() ? wholeFrame(format)
                               : commonArea(outputToFrame, format.width, format.height);
}

// Frames written unchanged are skipped, as they cover the whole area and cannot shrink it.
std::vector<libNumerics::Homography> warpsOf(const std::vector<FrameAlignment>& alignments) {
  std::vector<libNumerics::Homography> outputToFrame;
  for (const FrameAlignment& alignment : alignments)
    if (alignment.registration.warped())
      outputToFrame.push_back(alignment.registration.frameToReference.inverse());
  return outputToFrame;
}

// Columns and rows count from 0 and both ends are included: left 4 with width 100 reads "columns 4
// to 103".
std::string describeArea(const PixelRect& area) {
  return std::to_string(area.width) + " x " + std::to_string(area.height) + ", columns " +
         std::to_string(area.left) + " to " + std::to_string(area.left + area.width - 1) +
         ", rows " + std::to_string(area.top) + " to " + std::to_string(area.top + area.height - 1);
}

// Warps, crops and measures one frame of the output pass.
void outputJob(const StackRunState& run, int number, FrameJob& job, bool keepInput) {
  alignJob(run, number, job);
  const FrameRegistration& registration = job.alignment.registration;
  std::optional<libNumerics::Homography> outputToFrame;
  // Stays empty for the reference and for frames that were not registered; these go out with their
  // pixels unchanged.
  if (registration.warped()) outputToFrame = registration.frameToReference.inverse();
  // A crop also warps with black borders, which does not show in OUT because the area kept is one
  // that every frame covers.
  const Border border = run.options.stack.border == BorderMode::Nan ? Border::Nan : Border::Black;
  Frame aligned = outputToFrame ? warpFrame(job.input, *outputToFrame, border) : job.input;
  // Measured before the crop, while the frame still shares the reference's pixel grid, in which
  // run.area is given.
  if (!run.reference.samples.empty())
    job.correlation = frameCorrelation(aligned, run.reference,
                                       outputToFrame ? &*outputToFrame : nullptr, run.area);
  job.output = run.options.stack.border == BorderMode::Crop ? cropFrame(aligned, run.area)
                                                            : std::move(aligned);
  // The input is needed after this step only for the report's mean of the unaligned frames;
  // otherwise its memory is freed before the job waits for its turn to be written.
  if (!keepInput) job.input = Frame();
}

// What --report says, gathered as frames are written.
struct RunReport {
  MeanAccumulator before;
  MeanAccumulator after;
  // Kept until the end because the area common to all frames is known only after the last one.
  std::vector<libNumerics::Homography> warps;
  RegistrationSummary registration;

  // Needs job.input still filled, so outputJob() must be told to keep it whenever there is a
  // report. Runs in the consuming step, one frame at a time.
  void add(int number, const FrameJob& job) {
    before.add(job.input);
    after.add(job.output);
    if (job.alignment.registration.warped())
      warps.push_back(job.alignment.registration.frameToReference.inverse());
    registration.add(number, job.alignment, job.correlation);
  }
};

void writeReport(const StackRunState& run, RunReport& report) {
  const bool cropped = run.options.stack.border == BorderMode::Crop;
  // Both means are measured on the same pixels, those every frame covers, so that no border
  // adds edges to either.
  const PixelRect area = cropped ? run.area : coveredByAll(report.warps, run.format);
  // Cropped frames already start at the area's corner. An area at left 4, top 3 of size 100 x 80
  // is measured there in the input mean, but at 0, 0 with the same size in the output mean.
  const PixelRect outputArea = cropped ? wholeFrame({area.width, area.height}) : area;
  // Without a crop the frames may share no pixel at all; the crispness values are then null and
  // the rest of the report is still written.
  const bool measured = area.width > 0 && area.height > 0;
  JsonObject json;
  report.registration.addTo(json);
  json.add("common_area", JsonObject()
                              .add("left", area.left)
                              .add("top", area.top)
                              .add("width", area.width)
                              .add("height", area.height));
  if (measured)
    json.add("crispness_before", crispness(report.before.mean(), area))
        .add("crispness_after", crispness(report.after.mean(), outputArea));
  else
    json.addNull("crispness_before").addNull("crispness_after");
  writeReportFile(run.options.run.reportPath, json, existingOutputs(run.options.run));
}

void writeFrame(StackOutput& output, TransformLog* log, RunReport* report,
                FrameWarnings& unregistered, int number, const FrameJob& job) {
  // This runs in frame order, which the output relies on. `log` is null for --apply and `report`
  // is null when none was asked for.
  output.write(job.output);
  const FrameRegistration& registration = job.alignment.registration;
  // The reference has no matches to log, so it is recorded with its keypoint count instead of a
  // registration.
  if (log && registration.treatment == FrameTreatment::Reference)
    log->recordReference(number, frameNumberName(number), registration.keypoints,
                         job.alignment.refine, job.correlation);
  else if (log)
    log->record(number, frameNumberName(number), registration, job.alignment.refine,
                job.correlation);
  // With --apply there is no new log, and frames left unwarped by the recorded one raise no
  // warning.
  if (log && registration.treatment != FrameTreatment::Reference && !registration.warped())
    unregistered.add(unregisteredWarning("frame " + std::to_string(number), registration));
  if (report) report->add(number, job);
}

// Prepares what the output pass needs: every transform (--apply, --border crop) or the aligner,
// and the area OUT holds.
void prepare(StackRunState& run, std::vector<std::string>& notices) {
  if (!run.options.stack.applyLogPath.empty()) {
    // On this path neither a reference nor an aligner is made, so no correlation is measured
    // later.
    run.known = readAppliedLog(run.options.stack.applyLogPath, run.frameCount, run.format, notices);
  } else {
    // The order is fixed: a mean or median reference already needs the mask for its own aligner,
    // and the run's aligner needs both the mask and the reference.
    run.mask = maskFor(run.options.run.maskPath, run.format.height, run.format.width);
    run.reference = referenceImage(run);
    // With any other reference, frame 1 is registered like the rest.
    run.firstIsReference = run.options.stack.reference.kind == ReferenceKind::First;
    run.aligner = run.alignerOn(run.reference);
  }
  // Set before the early return, because the output size is taken from it in every mode.
  run.area = wholeFrame(run.format);
  if (run.options.stack.border != BorderMode::Crop) return;
  // With --apply the transforms are already there and the extra pass is spared.
  if (run.known.empty()) registerEveryFrame(run);
  run.area = coveredByAll(warpsOf(run.known), run.format);
  if (run.area.width == 0)
    throw std::string("ERROR : " + run.options.run.input +
                      ": no pixel is covered by every frame, so --border crop leaves nothing "
                      "(use black or nan)");
}

}  // namespace

// One stack among IN and OUT is enough, and --apply alone makes even a video to video run a stack
// run.
bool isStackRun(const EngineOptions& options) {
  return !options.stack.applyLogPath.empty() || isStackPath(options.run.input) ||
         isStackPath(options.run.output);
}

void runStack(const EngineOptions& options, const std::atomic<bool>& stop) {
  StackRunState run(options, stop);
  run.threads = options.run.threads;
  std::vector<std::string> notices;
  // Opened here for the frame count, the format and the notices, all of which the checks and the
  // passes depend on; no frame is read from it.
  std::unique_ptr<FrameSource> source =
      openStackInput(options.run.input, run.threads, stop, &notices);
  run.frameCount = source->frameCount();
  run.format = source->format();
  checkStackRunFiles(options.run, options.stack, run.frameCount);
  for (const std::string& notice : notices) std::cerr << notice << std::endl;
  notices.clear();
  checkOptionsFit(run);
  std::unique_ptr<TransformLog> log;
  // A run with --apply computes no transforms, so it records none.
  if (options.stack.applyLogPath.empty())
    log = std::make_unique<TransformLog>(options.run.logPath, 1, run.frameCount,
                                         options.alignment.seed,
                                         FrameSize{run.format.width, run.format.height}, true);
  source.reset();  // each pass reads IN from its start
  prepare(run, notices);
  for (const std::string& notice : notices) std::cerr << notice << std::endl;

  // Created only after prepare(), since a crop decides the frame size and a failure while
  // preparing then leaves no output begun.
  std::unique_ptr<StackOutput> output =
      createStackOutput(options.run, options.encoding,
                        {run.area.width, run.area.height, run.format.type}, run.frameCount, stop);
  std::unique_ptr<RunReport> report;
  if (!options.run.reportPath.empty()) report = std::make_unique<RunReport>();
  source = run.openInput();
  FrameWarnings unregistered("frames not registered, written unchanged (" + options.run.logPath +
                             " gives each one's reason)");
  streamFrames(
      *source, 1, run.frameCount, run.threads, stop,
      [&](int number, FrameJob& job) { outputJob(run, number, job, report != nullptr); },
      [&](int number, FrameJob& job) {
        writeFrame(*output, log.get(), report.get(), unregistered, number, job);
      });
  unregistered.finish();
  // OUT is completed before the log and the report, so an exception while finishing it leaves both
  // of those unfinished.
  output->finish();
  // The logged transforms are in full-frame coordinates, so the log needs the rectangle to relate
  // them to the smaller frames in OUT.
  if (log && options.stack.border == BorderMode::Crop)
    log->note("crop: OUT holds " + describeArea(run.area) + " of the frames");
  if (log) log->finish("");
  if (report) writeReport(run, *report);
}
