/*
 * Runs the smooth mode in two passes over the video. MotionEstimator decodes the luma and chains
 * each frame's motion back to frame 1 through keyframes; gaps are interpolated, and planRender
 * turns the whole list into one output-to-frame warp per frame and a single zoom. The second pass
 * warps, encodes and logs the frames from that plan. Entries are found by frame number minus one,
 * so both passes must decode the same number of frames. Failures travel as exceptions, and the log
 * keeps its temporary name until the end.
 */
#include "engine/SmoothRun.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/FramePipeline.h"
#include "engine/OutputFile.h"
#include "engine/PlaneWarp.h"
#include "engine/VideoTarget.h"
#include "path/CameraPath.h"
#include "path/CropZoom.h"
#include "path/PathQuality.h"
#include "registration/TransformLog.h"
#include "video/VideoInput.h"

namespace {

// Pixels along each frame edge that no output pixel samples from: the bicubic warp needs one on
// each side.
constexpr double kBorderMargin = 1;

// Runs body(i) for i = 0 .. count - 1 on `threads` threads; rethrows the first failure.
template <class Body>
void parallelFor(size_t count, int threads, const Body& body) {
  std::atomic<size_t> next{0};
  std::mutex errorMutex;
  std::exception_ptr error;
  const auto work = [&] {
    try {
      // Each thread claims the next free index, so a slow call holds up only its own thread.
      for (size_t i = next++; i < count; i = next++) body(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!error) error = std::current_exception();
      // Moving the counter to the end makes the other threads stop after the call they are in.
      next = count;
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(threads));
  // Counting starts at 1 because the calling thread works too: for 4 threads, 3 are started.
  for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // All threads are joined before the error is rethrown, since they use this function's locals by
  // reference.
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

// keyToFirst is the left factor that turns a motion onto this keyframe into a motion onto frame 1.
struct Keyframe {
  int number = 1;
  libNumerics::Homography keyToFirst;
  std::unique_ptr<FrameAligner> aligner;
};

struct LumaFrame {
  int number = 0;
  CImageNdg luma;
};

// Registers the frames in blocks of kMotionBlock, every frame of a block against the keyframe
// in effect when the block starts, the frames of a block in parallel. The first frame of a block
// that is near the edge of what its keyframe supports becomes the keyframe of the next block;
// frames beyond what it supports are registered again against that new keyframe. Blocks are
// counted in frames, not threads, so the result does not depend on --threads.
class MotionEstimator {
 public:
  // Keeps references to the options and the input, so both must outlive the estimator.
  MotionEstimator(const EngineOptions& options, VideoInput& input, int threads)
      : options_(options), input_(input), threads_(threads) {}
  // Also runs when run() throws. The flag releases a decoder waiting on a full queue, so that the
  // join can end; destroying a thread that is still joinable would terminate the program.
  ~MotionEstimator() {
    {
      std::lock_guard<std::mutex> lock(decodedMutex_);
      finished_ = true;
    }
    decodedChanged_.notify_all();
    if (decoder_.joinable()) decoder_.join();
  }
  MotionEstimator(const MotionEstimator&) = delete;
  MotionEstimator& operator=(const MotionEstimator&) = delete;

  // Call it once: it consumes the input, appends to motion_ and finally moves it out.
  std::vector<FrameMotion> run(const std::atomic<bool>& stop) {
    FramePtr first = input_.nextFrame();
    if (!first) throw std::string("ERROR : " + options_.input + ": no video frame");
    lastRegistered_ = {1, lumaOf(*first)};
    mask_ = maskFor(options_, first->height, first->width);
    startKeyframe(lastRegistered_, libNumerics::Homography());
    motion_.resize(1);
    motion_[0].keypoints = key_.aligner->reference().features.size();
    ProgressLine progress(0);
    // Started only after the first frame has been read here, so the input is used by one thread at
    // a time. That is also why decodeAhead numbers its first frame 2.
    decoder_ = std::thread([this] { decodeAhead(); });
    for (std::vector<LumaFrame> block = nextBlock(); !block.empty(); block = nextBlock()) {
      if (stop.load()) throw std::string("stopped");
      settle(block);
      for (size_t i = 0; i < block.size(); ++i) progress.frameDone();
    }
    return std::move(motion_);
  }

 private:
  // Decodes the frames' luma on a thread of its own, at most two blocks ahead of registration.
  void decodeAhead() {
    try {
      int number = 1;
      while (FramePtr frame = input_.nextFrame()) {
        LumaFrame luma{++number, lumaOf(*frame)};
        std::unique_lock<std::mutex> lock(decodedMutex_);
        // The frame is decoded before the wait, so up to 16 frames are queued and one more is held
        // here.
        decodedChanged_.wait(lock, [&] { return finished_ || decoded_.size() < 2 * kMotionBlock; });
        if (finished_) return;
        decoded_.push_back(std::move(luma));
        decodedChanged_.notify_all();
      }
    } catch (...) {
      // Kept for nextBlock to rethrow, as an exception leaving the thread's function would
      // terminate the program.
      std::lock_guard<std::mutex> lock(decodedMutex_);
      decodeError_ = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(decodedMutex_);
    // Set after a decoding error as well; otherwise nextBlock would wait forever on an empty
    // queue.
    inputEnded_ = true;
    decodedChanged_.notify_all();
  }

  // Waits for a full block however slow the decoding is, because the block boundaries decide which
  // keyframe a frame meets. Only the end of the input makes a block short: 20 frames after the
  // first give blocks of 8, 8 and 4, then an empty one that ends the loop in run().
  std::vector<LumaFrame> nextBlock() {
    std::vector<LumaFrame> block;
    std::unique_lock<std::mutex> lock(decodedMutex_);
    while (block.size() < kMotionBlock) {
      decodedChanged_.wait(lock, [&] { return !decoded_.empty() || inputEnded_; });
      if (decoded_.empty()) break;
      block.push_back(std::move(decoded_.front()));
      decoded_.pop_front();
      decodedChanged_.notify_all();
    }
    // An error discards the frames already gathered in this block.
    if (decodeError_) std::rethrow_exception(decodeError_);
    return block;
  }

  // Replaces the aligner that align() uses from several threads, so it must not be called while an
  // alignment is running. settle() calls it between its two alignments.
  void startKeyframe(const LumaFrame& frame, const libNumerics::Homography& keyToFirst) {
    key_.number = frame.number;
    key_.keyToFirst = keyToFirst;
    key_.aligner = std::make_unique<FrameAligner>(frame.luma, mask_, options_.alignment, 0);
  }

  std::vector<FrameAlignment> align(const std::vector<const LumaFrame*>& frames) const {
    // Sized beforehand, so that each thread writes its own element and the results keep the order
    // of `frames`.
    std::vector<FrameAlignment> aligned(frames.size());
    parallelFor(frames.size(), threads_, [&](size_t i) {
      aligned[i] = key_.aligner->align(frames[i]->luma, frames[i]->number);
    });
    return aligned;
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
    // The tests run from cheap to costly: the overlap is computed only for a warped frame with at
    // least 15 inliers.
    if (r.warped() && r.inliers >= kLeastInliers &&
        overlapWithKeyframe(r.frameToReference, frame.luma.lireLargeur(),
                            frame.luma.lireHauteur()) >= kLeastOverlap) {
      m.status = FrameMotion::Status::Registered;
      // The right factor acts first: frame to keyframe, then keyframe to frame 1. An Interpolated
      // frame keeps the default matrix until interpolateUnregistered fills it.
      m.frameToFirst = key_.keyToFirst * r.frameToReference;
    }
    return m;
  }

  // A registration can be good enough to use and still call for a new keyframe: 30 inliers pass
  // kLeastInliers (15) but not kLeastKeyframeInliers (40).
  bool nearTheEdge(const LumaFrame& frame, const FrameAlignment& aligned) const {
    const FrameRegistration& r = aligned.registration;
    return r.inliers < kLeastKeyframeInliers ||
           overlapWithKeyframe(r.frameToReference, frame.luma.lireLargeur(),
                               frame.luma.lireHauteur()) < kLeastKeyframeOverlap;
  }

  // Appends one entry to motion_ for each frame of the block, in frame order, then overwrites the
  // entries of frames that register on the second try. That order keeps frame n at entry n - 1.
  void settle(const std::vector<LumaFrame>& block) {
    std::vector<const LumaFrame*> frames;
    frames.reserve(block.size());
    for (const LumaFrame& frame : block) frames.push_back(&frame);
    const std::vector<FrameAlignment> aligned = align(frames);
    const size_t start = motion_.size();
    std::vector<const LumaFrame*> again;
    const LumaFrame* nextKey = nullptr;
    for (size_t i = 0; i < block.size(); ++i) {
      motion_.push_back(motionOf(block[i], aligned[i]));
      if (motion_.back().status == FrameMotion::Status::Interpolated) {
        again.push_back(&block[i]);
        continue;
      }
      // A copy, because the block is gone by the time a later block may need this frame as its
      // keyframe.
      lastRegistered_ = block[i];
      if (!nextKey && nearTheEdge(block[i], aligned[i])) nextKey = &block[i];
    }
    // A frame the keyframe cannot register is tried again against the block's new keyframe, or
    // else against the last registered frame.
    if (!nextKey && !again.empty() && lastRegistered_.number != key_.number)
      nextKey = &lastRegistered_;
    // With no other keyframe to try, the failed frames stay Interpolated.
    if (!nextKey) return;
    // The new keyframe may come from an earlier block, so its entry is found by frame number and
    // not by its place in this block.
    FrameMotion& keyframe = motion_[static_cast<size_t>(nextKey->number - 1)];
    // Only the status changes: the entry still names the keyframe it was registered against, with
    // the counts of that registration.
    keyframe.status = FrameMotion::Status::Keyframe;
    startKeyframe(*nextKey, keyframe.frameToFirst);
    if (again.empty()) return;
    const std::vector<FrameAlignment> retried = align(again);
    for (size_t i = 0; i < again.size(); ++i) {
      const FrameMotion m = motionOf(*again[i], retried[i]);
      // After a failed retry the first attempt's entry stays, counts included.
      if (m.status != FrameMotion::Status::Registered) continue;
      // `start` is the entry of the block's first frame. For frames 10 to 17 it is 9, so frame 12
      // goes to 9 + 12 - 10 = 11.
      motion_[start + static_cast<size_t>(again[i]->number - block.front().number)] = m;
    }
  }

  const EngineOptions& options_;
  VideoInput& input_;
  int threads_;
  CImageNdg mask_;
  Keyframe key_;
  LumaFrame lastRegistered_;
  std::vector<FrameMotion> motion_;
  std::thread decoder_;
  // Guards decoded_, inputEnded_, finished_ and decodeError_, which the decoder thread shares with
  // the thread in run().
  std::mutex decodedMutex_;
  std::condition_variable decodedChanged_;
  std::deque<LumaFrame> decoded_;
  bool inputEnded_ = false;
  bool finished_ = false;
  std::exception_ptr decodeError_;
};

const char* statusName(FrameMotion::Status status) {
  switch (status) {
    case FrameMotion::Status::First:
      return "first";
    case FrameMotion::Status::Keyframe:
      return "keyframe";
    case FrameMotion::Status::Registered:
      return "registered";
    case FrameMotion::Status::Interpolated:
      return "interpolated";
  }
  return "";
}

// Every entry brings its own leading comma, so record() puts no separator before a matrix. 17
// significant digits let a double be read back exactly.
std::string matrixColumns(const libNumerics::Homography& h) {
  std::string columns;
  char text[32];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      std::snprintf(text, sizeof text, ",%.17g", h.mat()(i, j));
      columns += text;
    }
  return columns;
}

const char kCameraLogHeader[] =
    "# stabilize-video camera log, format 1\n"
    "# Pixels: x = column, y = row, pixel centres at whole numbers, (0, 0) the centre of the\n"
    "# top-left pixel, at full resolution. Matrices are 3x3, row-major, applied to (x, y, 1).\n"
    "# c00..c22: the camera's motion, mapping a pixel of the frame onto the first frame.\n"
    "# w00..w22: the warp applied, mapping a pixel of the frame onto its output frame; output\n"
    "# pixel p is sampled from the frame at the inverse image of p.\n"
    "# status: first; registered (against its keyframe); keyframe (registered, then the keyframe\n"
    "# of the frames after it); interpolated (not registered: its motion is interpolated from\n"
    "# its neighbours'). keyframe: the frame it was registered against.\n"
    "# zoom (last lines): the zoom of every output frame about its centre.\n";

// The camera log, written in frame order as the frames are encoded.
class CameraLog {
 public:
  CameraLog(const std::string& path, std::uint64_t seed)
      : file_(path), out_(file_.temporaryPath(), std::ios::trunc) {
    out_ << kCameraLogHeader << "# seed: " << seed << "\n"
         << "frame,status,keyframe,keypoints,matches,inliers,c00,c01,c02,c10,c11,c12,c20,c21,"
            "c22,w00,w01,w02,w10,w11,w12,w20,w21,w22\n";
  }
  void record(int number, const FrameMotion& m, const libNumerics::Homography& frameToOutput) {
    out_ << frameFileName(number) << "," << statusName(m.status) << "," << m.keyframe << ","
         << m.keypoints << "," << m.matches << "," << m.inliers << matrixColumns(m.frameToFirst)
         << matrixColumns(frameToOutput) << "\n";
  }
  // To be called after the last record and before commit(). The stream is tested after closing, so
  // a failure while flushing is caught too.
  void finish(double zoom) {
    out_ << "# zoom: " << zoom << "\n# complete\n";
    out_.close();
    if (!out_) throw std::string("ERROR : " + file_.target() + " cannot be written");
  }
  void commit() { file_.commit(); }

 private:
  // Must be declared before out_, which opens this file's temporary path during construction.
  OutputFile file_;
  std::ofstream out_;
};

void writeReport(const std::string& path, const PathQuality& quality, double zoom,
                 std::uint64_t uncovered, int frames, int keyframes, int interpolated) {
  OutputFile file(path);
  std::ofstream out(file.temporaryPath(), std::ios::trunc);
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"frames\": %d, \"cropping\": %.6f, \"distortion\": %.6f, \"stability\": %.6f, "
                "\"roughness_px\": %.6f, \"zoom\": %.6f, \"uncovered_pixels\": %llu, "
                "\"keyframes\": %d, \"interpolated_frames\": %d}\n",
                frames, quality.cropping, quality.distortion, quality.stability, quality.roughness,
                zoom, static_cast<unsigned long long>(uncovered), keyframes, interpolated);
  out << text;
  // Closing flushes the text, so the test below covers the whole write before the file is renamed.
  out.close();
  if (!out) throw std::string("ERROR : " + path + " cannot be written");
  file.commit();
}

// Every frame's motion onto the first frame.
std::vector<libNumerics::Homography> cameraPath(const std::vector<FrameMotion>& motion) {
  std::vector<libNumerics::Homography> frameToFirst;
  frameToFirst.reserve(motion.size());
  for (const FrameMotion& m : motion) frameToFirst.push_back(m.frameToFirst);
  return frameToFirst;
}

// Entry t of outputToFrame belongs to frame t + 1; the zoom is shared by all frames.
struct RenderPlan {
  std::vector<libNumerics::Homography> outputToFrame;
  double zoom = 1;
  std::uint64_t uncovered = 0;
};

// Smooths the whole path first, then settles the zoom, and only then builds the final warps, since
// each of them contains that zoom.
RenderPlan planRender(const EngineOptions& options, const std::vector<FrameMotion>& motion,
                      int width, int height) {
  PathOptions path;
  path.model = options.alignment.parameters.model == libNumerics::TransformModel::Projective
                   ? PathModel::Affine
                   : PathModel::Similarity;
  // The crop is the inverse of the zoom allowed: a zoom of 1.25 leaves 1 / 1.25 = 0.8 of the
  // frame's width and height. A fixed zoom takes precedence over maxZoom.
  path.cropRatio = 1 / (options.zoom > 0 ? options.zoom : options.maxZoom);
  path.smoothness = options.smoothness;
  path.borderMargin = kBorderMargin;
  const SmoothedPath smoothed = smoothCameraPath(cameraPath(motion), width, height, path);
  RenderPlan plan;
  if (options.zoom > 0) {
    plan.zoom = options.zoom;
  } else {
    const ZoomCoverage coverage = leastCoveringZoom(smoothed.stabilizedToFrame, width, height,
                                                    kBorderMargin, options.maxZoom);
    plan.zoom = coverage.zoom;
  }
  for (const libNumerics::Homography& update : smoothed.stabilizedToFrame) {
    plan.outputToFrame.push_back(outputToFrameAtZoom(update, width, height, plan.zoom));
    // Counted at the zoom finally used and summed over the frames: an output pixel left uncovered
    // in ten frames counts ten times.
    plan.uncovered += uncoveredPixels(plan.outputToFrame.back(), width, height, kBorderMargin);
  }
  return plan;
}

}  // namespace

// Tests the centres of a 12 x 12 grid of cells and returns the share that lands inside. At width
// 1201 the columns lie at 50, 150, ... 1150; a shift of 260 to the right keeps the 9 columns up to
// 850, so the result is 108 / 144 = 0.75, below kLeastKeyframeOverlap.
double overlapWithKeyframe(const libNumerics::Homography& frameToKey, int width, int height) {
  constexpr int kGrid = 12;
  int inside = 0;
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      double x = (width - 1) * (j + 0.5) / kGrid;
      double y = (height - 1) * (i + 0.5) / kGrid;
      // Changes x and y in place to the mapped point.
      frameToKey(x, y);
      if (x >= 0 && x <= width - 1 && y >= 0 && y <= height - 1) ++inside;
    }
  return static_cast<double>(inside) / (kGrid * kGrid);
}

int interpolateUnregistered(std::vector<FrameMotion>& motion) {
  int interpolated = 0;
  const int n = static_cast<int>(motion.size());
  for (int t = 0; t < n; ++t) {
    // The status stays Interpolated after filling, so a filled frame never serves as a neighbour
    // for the next one.
    if (motion[static_cast<size_t>(t)].status != FrameMotion::Status::Interpolated) continue;
    ++interpolated;
    int before = t - 1;
    while (before >= 0 &&
           motion[static_cast<size_t>(before)].status == FrameMotion::Status::Interpolated)
      --before;
    int after = t + 1;
    while (after < n &&
           motion[static_cast<size_t>(after)].status == FrameMotion::Status::Interpolated)
      ++after;
    libNumerics::Homography a = motion[static_cast<size_t>(std::max(before, 0))].frameToFirst;
    libNumerics::Homography b = after < n ? motion[static_cast<size_t>(after)].frameToFirst : a;
    // A homography is defined only up to scale, so both matrices are brought to a common scale
    // before their entries are mixed.
    a.normalize();
    b.normalize();
    // The share grows with the distance from the earlier neighbour: between entries 2 and 5, entry
    // 3 gets 1/3 of the later motion and entry 4 gets 2/3. With no later neighbour it is 0, which
    // repeats the earlier motion.
    const double share = after < n ? static_cast<double>(t - before) / (after - before) : 0;
    libNumerics::Homography& h = motion[static_cast<size_t>(t)].frameToFirst;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        h.mat()(i, j) = (1 - share) * a.mat()(i, j) + share * b.mat()(i, j);
  }
  return interpolated;
}

void stabilizeSmoothly(const EngineOptions& options, const std::atomic<bool>& stop) {
  const int threads = options.threads > 0 ? options.threads : processorCount();
  // Everything is opened first, so that an output that cannot be written stops the run before
  // any work; the frames are decoded twice, once for the motion and once for the warp.
  VideoInput input(options.input, threads, &stop);
  VideoTarget video(options, input, options.output, "", stop);
  CameraLog log(options.logPath, options.alignment.seed.value_or(0));
  const int width = input.width();
  const int height = input.height();
  std::vector<FrameMotion> motion;
  {
    // A second opening of the same video, closed at the end of this scope, leaves `input` at its
    // first frame for the warping pass. The estimator is a temporary, so its decoder thread has
    // been joined before motionInput goes away.
    VideoInput motionInput(options.input, threads, &stop);
    if (motionInput.reducesDepth())
      std::cerr << "NOTICE : " << options.input << ": frames are worked on with 8 bits a sample"
                << std::endl;
    motion = MotionEstimator(options, motionInput, threads).run(stop);
  }
  // Must come before planRender, which reads every frame's matrix whatever its status.
  const int interpolated = interpolateUnregistered(motion);
  const RenderPlan plan = planRender(options, motion, width, height);

  FrameFlow flow(2 * threads + 2, stop);
  ProgressLine progress(static_cast<int>(motion.size()));
  Timeline timeline(video.frameInterval());
  const auto frameCount = static_cast<int>(motion.size());
  runPipeline(
      flow, threads,
      [&](DecodedFrame& decoded, StabilizedFrame& warped) {
        const libNumerics::Homography& outputToFrame =
            plan.outputToFrame[static_cast<size_t>(decoded.number - 1)];
        // Luma is warped first; the same transform is then handed on for the other planes.
        warped.frame = warpedPlanes(
            *decoded.frame, warpFrame(lumaOf(*decoded.frame), outputToFrame), outputToFrame);
      },
      [&](int number, StabilizedFrame& frame) {
        video.encode(*frame.frame);
        const auto t = static_cast<size_t>(number - 1);
        // The plan holds output-to-frame warps, as sampling needs them, while the log records the
        // opposite direction.
        log.record(number, motion[t], plan.outputToFrame[t].inverse());
        progress.frameDone();
      },
      [&] {
        int number = 0;
        while (FramePtr frame = input.nextFrame()) {
          // An extra frame is not pushed, because the plan has no entry for it. `number` is then
          // frameCount + 1, so the check below throws.
          if (++number > frameCount) break;
          frame->pts = timeline.place(frame->best_effort_timestamp);
          if (!flow.push({number, std::move(frame)})) break;
        }
        if (number != frameCount)
          throw std::string("ERROR : " + options.input + ": " + std::to_string(number) +
                            " frames decoded the second time, " + std::to_string(frameCount) +
                            " the first");
        return number;
      });
  // Throwing here keeps a stopped run from reaching the commits, and the log's temporary is
  // removed on the way out.
  if (stop.load()) throw std::string("stopped");
  video.finish();
  log.finish(plan.zoom);
  if (!options.reportPath.empty()) {
    int keyframes = 0;
    // Frame 1 has the status First, so it is not counted, although it serves as the first
    // keyframe.
    for (const FrameMotion& m : motion) keyframes += m.status == FrameMotion::Status::Keyframe;
    writeReport(options.reportPath,
                measurePathQuality(cameraPath(motion), plan.outputToFrame, width, height),
                plan.zoom, plan.uncovered, frameCount, keyframes, interpolated);
  }
  // The log is renamed first: if that fails, the exception comes before the video is committed.
  log.commit();
  video.commit();
  if (interpolated > 0)
    std::cerr << "WARNING : " << options.input << ": " << interpolated
              << " frames not registered; their motion is interpolated from their neighbours'"
              << std::endl;
  if (plan.uncovered > 0)
    std::cerr << "WARNING : " << options.output << ": " << plan.uncovered
              << " pixels over the frames are not covered at zoom " << plan.zoom
              << " and stay black (--max-zoom allows more zoom)" << std::endl;
}
