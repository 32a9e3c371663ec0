#include "engine/smooth/SmoothRun.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>

#include "engine/common/FrameNumbering.h"
#include "engine/common/FramePipeline.h"
#include "engine/common/FrameWarnings.h"
#include "engine/common/PlaneWarp.h"
#include "engine/common/ProgressLine.h"
#include "engine/common/RunFiles.h"
#include "engine/common/RunReport.h"
#include "engine/common/VideoTarget.h"
#include "engine/smooth/MotionEstimation.h"
#include "engine/smooth/MotionFiles.h"
#include "engine/smooth/MotionModel.h"
#include "engine/smooth/ShakeCheck.h"
#include "engine/stages/Stages.h"
#include "path/CameraPath.h"
#include "path/CropZoom.h"
#include "path/PathQuality.h"
#include "platform/AtomicFile.h"
#include "platform/MemoryAdvice.h"
#include "platform/ThreadCount.h"
#include "registration/LogFile.h"
#include "registration/TransformLog.h"
#include "video/VideoInput.h"

namespace {

// Pixels along each frame edge that no output pixel samples from: the luma's 4 x 4 neighbourhoods
// then hold the frame's own pixels only, not its edge repeated (only the subsampled chroma planes,
// whose outermost samples sit nearer the edge, reach into it).
constexpr double kBorderMargin = 1;
// The decoded frames the motion's pass keeps for the rendering (the last ones, not decoded
// again): about 180 of 640 x 360, 20 of 1920 x 1080, within the 100 MB a run may take beyond
// a bare transcode's peak.
constexpr std::size_t kKeptFrameBytes = std::size_t{64} << 20;
// The plan in the work folder that --plan writes and the later stages read.
const char kPlanName[] = "camera.log.csv";

std::string planPath(const EngineOptions& options) {
  return workFile(options.stage.workDirectory, kPlanName);
}

int videoFrames(const EngineOptions& options) {
  return static_cast<int>(presentationTimes(options.run.input).size());
}

// What the motion depends on beside the frames: the parts of one video must agree on it.
std::string motionSettings(const EngineOptions& options) {
  const AlignmentOptions& a = options.alignment;
  return "seed " + std::to_string(a.seed.value_or(0)) + ", model " +
         (a.parameters.model == libNumerics::TransformModel::Projective ? "projective"
                                                                        : "similarity") +
         ", keypoints " + std::to_string(a.parameters.countBand.lowest) + "-" +
         std::to_string(a.parameters.countBand.highest) + ", refine " + (a.refine ? "on" : "off") +
         ", mask " + (options.run.maskPath.empty() ? "none" : options.run.maskPath);
}

int framesWith(const std::vector<FrameMotion>& motion, FrameMotion::Status status) {
  return static_cast<int>(std::count_if(motion.begin(), motion.end(),
                                        [&](const FrameMotion& m) { return m.status == status; }));
}

// Refuses a motion part or plan that records frames of another size than IN's.
void checkFrameSize(const std::string& path, FrameSize logged, const VideoInput& input,
                    const std::string& inputPath) {
  if (logged.width > 0 && (logged.width != input.width() || logged.height != input.height()))
    throw std::string("ERROR : " + path + " is about frames of " + std::to_string(logged.width) +
                      " x " + std::to_string(logged.height) + ", not the " +
                      std::to_string(input.width()) + " x " + std::to_string(input.height()) +
                      " frames of " + inputPath);
}

// Frames over which the automatic zoom eases between levels (see easedZoom).
constexpr int kZoomEaseFrames = 8;

// The automatic zoom of every frame: the least that covers every smoothed frame, up to maxZoom,
// eased down to what frames that follow the camera need (none: their output is their input), so
// that a followed range is not the input enlarged, its shake with it.
std::vector<double> automaticZoom(const std::vector<libNumerics::Homography>& stabilizedToFrame,
                                  const std::vector<bool>& follow, int width, int height,
                                  double maxZoom) {
  std::vector<double> zooms = leastZoomOfFrames(stabilizedToFrame, width, height, kBorderMargin);
  double smoothed = 1;
  for (size_t t = 0; t < zooms.size(); ++t)
    if (!follow[t]) smoothed = std::max(smoothed, zooms[t]);
  smoothed = std::min(smoothed, maxZoom);
  for (size_t t = 0; t < zooms.size(); ++t)
    zooms[t] = follow[t] ? std::min(zooms[t], maxZoom) : smoothed;
  return easedZoom(zooms, kZoomEaseFrames);
}

// The smooth path through the motion (onto the segments' anchors as estimated), and the warp of
// every frame onto it at its zoom.
CameraPlan planPath(const EngineOptions& options, std::vector<FrameMotion> motion, int width,
                    int height) {
  chainSegments(motion);
  PathOptions path;
  path.model = options.alignment.parameters.model == libNumerics::TransformModel::Projective ||
                       hasPerspective(motion)
                   ? PathModel::Affine
                   : PathModel::Similarity;
  path.cropRatio = 1 / options.path.zoom.value_or(options.path.maxZoom);
  path.smoothness = options.path.smoothness;
  path.borderMargin = kBorderMargin;
  const std::vector<bool> follow = framesToFollow(motion, width, height);
  const SmoothedPath smoothed = smoothCameraPath(cameraPathOf(motion), width, height, path, follow);
  CameraPlan plan;
  plan.seed = options.alignment.seed.value_or(0);
  plan.frameSize = {width, height};
  const std::vector<double> zooms =
      options.path.zoom
          ? std::vector<double>(motion.size(), *options.path.zoom)
          : automaticZoom(smoothed.stabilizedToFrame, follow, width, height, options.path.maxZoom);
  for (size_t t = 0; t < zooms.size(); ++t)
    plan.frameToOutput.push_back(
        outputToFrameAtZoom(smoothed.stabilizedToFrame[t], width, height, zooms[t]).inverse());
  plan.zoom = zooms.empty() ? 1 : *std::max_element(zooms.begin(), zooms.end());
  plan.motion = std::move(motion);
  return plan;
}

// Every frame is rendered by the inverse of its logged warp, so that a plan read back from the
// log renders the same bytes.
std::vector<libNumerics::Homography> outputToFrame(const CameraPlan& plan) {
  std::vector<libNumerics::Homography> maps;
  maps.reserve(plan.frameToOutput.size());
  for (const libNumerics::Homography& h : plan.frameToOutput) maps.push_back(h.inverse());
  return maps;
}

std::uint64_t uncoveredOf(const std::vector<libNumerics::Homography>& outputToFrame, int width,
                          int height) {
  std::uint64_t uncovered = 0;
  for (const libNumerics::Homography& h : outputToFrame)
    uncovered += uncoveredPixels(h, width, height, kBorderMargin);
  return uncovered;
}

void warnAbout(const EngineOptions& options, const CameraPlan& plan, int width, int height) {
  const int held = framesWith(plan.motion, FrameMotion::Status::Held);
  const int unregistered = framesWith(plan.motion, FrameMotion::Status::Interpolated) + held;
  if (unregistered > 0)
    std::cerr << "WARNING : " << options.run.input << ": " << unregistered
              << " frames not registered; their motion is interpolated from their neighbours'"
              << (held > 0 ? " (" + std::to_string(held) + " held across a lost scene)" : "")
              << std::endl;
  const std::vector<libNumerics::Homography> maps = outputToFrame(plan);
  const ShakeSummary shake = summarizeShake(plan.motion, maps, width, height);
  const std::string untrusted = frameList(shake.untrusted);
  if (!untrusted.empty())
    std::cerr << "WARNING : " << options.run.input << ": frames " << untrusted
              << ": most frames of each " << kShakeRangeFrames
              << "-frame range not registered or with inliers below "
              << 100 * kLeastTrustedInlierShare
              << "% of their keypoints; the output follows the camera there" << std::endl;
  const std::string errorLike = frameList(shake.errorLike);
  if (!errorLike.empty())
    std::cerr << "WARNING : " << options.run.input << ": frames " << errorLike
              << ": the motion jitters from frame to frame like registration errors, by no more "
                 "than the fits miss their inliers; the output follows the camera there"
              << std::endl;
  const std::string notSteadier = frameList(shake.notSteadier);
  if (!notSteadier.empty())
    std::cerr << "WARNING : " << options.run.output << ": frames " << notSteadier
              << ": no steadier than the input, by the camera's measured motion" << std::endl;
  const std::uint64_t uncovered = uncoveredOf(maps, width, height);
  if (uncovered > 0)
    std::cerr << "WARNING : " << options.run.output << ": " << uncovered
              << " pixels over the frames are not covered at zoom " << plan.zoom
              << " and stay black (--max-zoom allows more zoom)" << std::endl;
}

void writeReport(const EngineOptions& options, const CameraPlan& plan, int width, int height) {
  const std::vector<libNumerics::Homography> maps = outputToFrame(plan);
  const PathQuality quality = measurePathQuality(cameraPathOf(plan.motion), maps, width, height);
  const ShakeSummary shake = summarizeShake(plan.motion, maps, width, height);
  JsonObject report;
  report.add("frames", static_cast<std::int64_t>(plan.motion.size()))
      .addFixed("cropping", quality.cropping)
      .addFixed("distortion", quality.distortion)
      .addFixed("stability", quality.stability)
      .addFixed("roughness_px", quality.roughness)
      .addFixed("input_roughness_px", shake.inputRoughness)
      .addString("not_steadier_frames", frameList(shake.notSteadier))
      .addString("followed_frames", frameList(shake.followed))
      .addString("error_like_frames", frameList(shake.errorLike))
      .add("range_roughness", shake.ranges)
      .addFixed("zoom", plan.zoom)
      .add("uncovered_pixels", static_cast<std::int64_t>(uncoveredOf(maps, width, height)))
      .add("keyframes", framesWith(plan.motion, FrameMotion::Status::Keyframe))
      .add("interpolated_frames", framesWith(plan.motion, FrameMotion::Status::Interpolated))
      .add("held_frames", framesWith(plan.motion, FrameMotion::Status::Held));
  writeReportFile(options.run.reportPath, report, existingOutputs(options.run));
}

// Warps the numbering's frames by the plan into the video; returns the last frame's number.
// Frames in `kept` are taken from there once the decoding reaches them.
int renderFrames(const EngineOptions& options, const CameraPlan& plan, VideoInput& input,
                 VideoTarget& video, const FrameNumbering& numbering, const std::atomic<bool>& stop,
                 KeptFrames* kept) {
  const std::vector<libNumerics::Homography> maps = outputToFrame(plan);
  const int frames = static_cast<int>(maps.size());
  ProgressLine progress(numbering.ranged() ? 0 : frames);
  Timeline timeline(video.frameInterval());
  RangeDecoder decoder(input, numbering, options.run.input);
  int last = 0;
  bool takingKept = false;
  runFramePipeline(
      options.run.threads, stop,
      [&] {
        // Once the kept frames begin, no frame is decoded again: they are the last frames.
        if (!takingKept && kept && kept->first() == last + 1) {
          takingKept = true;
          input.readOtherPacketsToEnd();
        }
        std::optional<DecodedFrame> decoded;
        if (!takingKept) {
          decoded = nextPlaced(decoder, timeline);
        } else if (kept->first() != 0) {
          decoded = kept->takeFirst();
          decoded->frame->pts = timeline.place(decoded->frame->best_effort_timestamp);
        }
        if (decoded && decoded->number > frames)
          throw std::string("ERROR : " + options.run.input + ": more frames than the " +
                            std::to_string(frames) + " of the camera's motion");
        if (decoded) last = decoded->number;
        return decoded;
      },
      [&](DecodedFrame decoded) {
        const libNumerics::Homography& map = maps[static_cast<size_t>(decoded.number - 1)];
        return warpedPlanes(*decoded.frame,
                            warpFrame(lumaOf(*decoded.frame), map, 0, FrameEdge::Repeated), map,
                            FrameEdge::Repeated);
      },
      [&](const FramePtr& frame) {
        video.encode(*frame);
        progress.frameDone();
      });
  return last;
}

// The camera path samples frames inside a border margin on every side: smaller frames leave it
// nothing, which is said before any work.
void checkFrameSize(const VideoInput& input) {
  const int least = 2 * static_cast<int>(std::floor(kBorderMargin)) + 2;
  if (input.width() < least || input.height() < least)
    throw std::string("ERROR : " + input.path() + ": its frames are " +
                      std::to_string(input.width()) + " x " + std::to_string(input.height()) +
                      " pixels, too small for the smooth mode, which needs at least " +
                      std::to_string(least) + " x " + std::to_string(least) +
                      " (--mode lock takes them)");
}

void printNotices(const VideoInput& input) {
  for (const std::string& notice : input.notices()) std::cerr << notice << std::endl;
}

// The whole video in one process. Everything is opened first, so that an output that cannot be
// written stops the run before any work; the frames are decoded for the motion, and again for
// the warp up to the last ones, which the motion's pass keeps within kKeptFrameBytes.
void stabilizeWholeVideo(const EngineOptions& options, const std::atomic<bool>& stop) {
  checkVideoRunFiles(options.run);
  const int threads = options.run.threads;
  VideoInput input(options.run.input, threads, &stop);
  checkFrameSize(input);
  VideoTarget video(options.encoding, outputVideo(options.run), input, stop);
  LogFile log(options.run.logPath, existingOutputs(options.run));
  const int width = input.width();
  const int height = input.height();
  CameraPlan plan;
  KeptFrames kept(kKeptFrameBytes);
  {
    VideoInput motionInput(options.run.input, threads, &stop);
    printNotices(motionInput);
    const FrameNumbering all({}, {});
    plan =
        planPath(options, estimateSteadiestMotion(options, motionInput, all, threads, stop, &kept),
                 width, height);
  }
  returnFreedMemory();
  const FrameNumbering all({}, {});
  const int rendered = renderFrames(options, plan, input, video, all, stop, &kept);
  if (rendered != static_cast<int>(plan.motion.size()))
    throw std::string("ERROR : " + options.run.input + ": " + std::to_string(rendered) +
                      " frames decoded the second time, " + std::to_string(plan.motion.size()) +
                      " the first");
  video.finish();
  writeCameraLog(log, plan);
  if (!options.run.reportPath.empty()) writeReport(options, plan, width, height);
  log.commit();
  video.commit();
  warnAbout(options, plan, width, height);
}

// --motion A:B: the motion of frames A to B, from the whole segments they are in.
void estimateMotionRange(const EngineOptions& options, const std::atomic<bool>& stop) {
  std::vector<std::int64_t> times = presentationTimes(options.run.input);
  const int frames = static_cast<int>(times.size());
  const int last = rangeEnd(options.stage.frames, options.run.input, frames);
  const std::string partPath = rangeFilePath(options.stage.workDirectory, "motion",
                                             options.stage.frames.first, last, ".csv");
  checkStageParts(options.run, options.stage, {partPath});
  LogFile file(partPath);
  const MotionSpan span = motionSpan(options.stage.frames.first, last);
  const FrameNumbering numbering({span.first, std::min(span.last, frames)}, std::move(times));
  const int threads = options.run.threads;
  VideoInput input(options.run.input, threads, &stop);
  checkFrameSize(input);
  printNotices(input);
  const std::vector<FrameMotion> motion =
      estimateSteadiestMotion(options, input, numbering, threads, stop, nullptr);
  MotionPart part;
  part.settings = motionSettings(options);
  part.frameSize = {input.width(), input.height()};
  part.first = options.stage.frames.first;
  const auto from = motion.begin() + (options.stage.frames.first - span.first);
  part.motion.assign(from, from + (last - options.stage.frames.first + 1));
  writeMotionPart(file, part);
  file.commit();
}

// --plan: the motion parts merged, the path through them, into the work folder's plan.
void planFromMotionParts(const EngineOptions& options, const std::atomic<bool>& stop) {
  checkStageParts(options.run, options.stage, {planPath(options)});
  const int frames = videoFrames(options);
  const std::string settings = motionSettings(options);
  VideoInput input(options.run.input, 1, &stop);
  std::vector<FrameMotion> motion;
  for (const RangeFile& file :
       rangeFilesIn(options.stage.workDirectory, "motion", ".csv", frames)) {
    MotionPart part = readMotionPart(file.path);
    checkFrameSize(file.path, part.frameSize, input, options.run.input);
    if (part.first != file.first ||
        part.first + static_cast<int>(part.motion.size()) - 1 != file.last)
      throw std::string("ERROR : " + file.path + ": its rows are not frames " +
                        std::to_string(file.first) + " to " + std::to_string(file.last));
    if (part.settings != settings)
      throw std::string("ERROR : " + file.path + ": made with other options (" + part.settings +
                        ") than this run's (" + settings + ")");
    motion.insert(motion.end(), part.motion.begin(), part.motion.end());
  }
  const CameraPlan plan = planPath(options, std::move(motion), input.width(), input.height());
  LogFile file(planPath(options));
  writeCameraLog(file, plan);
  file.commit();
  warnAbout(options, plan, input.width(), input.height());
}

// The work folder's plan, checked against the video.
CameraPlan readPlan(const EngineOptions& options, int frames, const VideoInput& input) {
  const std::string path = planPath(options);
  if (::access(path.c_str(), F_OK) != 0)
    throw std::string("ERROR : " + options.stage.workDirectory + " holds no plan (" + kPlanName +
                      "): run --motion on every range, then --plan");
  CameraPlan plan = readCameraLog(path);
  checkFrameSize(path, plan.frameSize, input, options.run.input);
  if (static_cast<int>(plan.motion.size()) != frames)
    throw std::string("ERROR : " + path + " plans " + std::to_string(plan.motion.size()) +
                      " frames; " + options.run.input + " has " + std::to_string(frames));
  return plan;
}

// --frames A:B: frames A to B warped by the plan into their segment.
void renderRange(const EngineOptions& options, const std::atomic<bool>& stop) {
  std::vector<std::int64_t> times = presentationTimes(options.run.input);
  const int frames = static_cast<int>(times.size());
  VideoInput input(options.run.input, options.run.threads, &stop);
  const CameraPlan plan = readPlan(options, frames, input);
  const int last = rangeEnd(options.stage.frames, options.run.input, frames);
  const StagePart part = stagePart(options.stage.workDirectory, options.stage.frames.first, last);
  checkStageParts(options.run, options.stage, {part.segmentPath});
  VideoTarget video(options.encoding, segmentVideo(options.run, part.segmentPath), input, stop);
  const FrameNumbering numbering({options.stage.frames.first, last}, std::move(times));
  renderFrames(options, plan, input, video, numbering, stop, nullptr);
  video.finish();
  video.commit();
}

// --finish: the segments joined into OUT, the plan as OUT's camera log, the report.
void finishSmoothStages(const EngineOptions& options, const std::atomic<bool>& stop) {
  checkVideoRunFiles(options.run);
  const int frames = videoFrames(options);
  VideoInput input(options.run.input, 1, &stop);
  const CameraPlan plan = readPlan(options, frames, input);
  const std::vector<RangeFile> segments =
      rangeFilesIn(options.stage.workDirectory, "part", ".nut", frames);
  LogFile log(options.run.logPath, existingOutputs(options.run));
  checkSegments(segments, options.run.input, stop);
  writeCameraLog(log, plan);
  joinSegments(segments, options.run, options.encoding.copyAudio, stop);
  if (!options.run.reportPath.empty()) {
    writeReport(options, plan, input.width(), input.height());
  }
  log.commit();
}

}  // namespace

void runSmoothMode(const EngineOptions& options, const std::atomic<bool>& stop) {
  switch (options.stage.mode) {
    case EngineMode::WholeVideo:
      return stabilizeWholeVideo(options, stop);
    case EngineMode::MotionRange:
      return estimateMotionRange(options, stop);
    case EngineMode::Plan:
      return planFromMotionParts(options, stop);
    case EngineMode::FrameRange:
      return renderRange(options, stop);
    case EngineMode::Finish:
      return finishSmoothStages(options, stop);
    case EngineMode::Count:
      break;
  }
}
