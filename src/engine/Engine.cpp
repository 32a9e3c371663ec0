#include "engine/Engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/OutputFile.h"
#include "engine/PlaneWarp.h"
#include "engine/Stages.h"
#include "registration/RunFiles.h"
#include "registration/TransformLog.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

namespace {

struct DecodedFrame {
  int number = 0;
  FramePtr frame;
};

struct StabilizedFrame {
  FramePtr frame;
  FrameAlignment alignment;
};

// Frames flow from the decoding thread through the workers to the writing thread; at most
// `window` frames are between decoding and writing at any time, which bounds the memory.
class FrameFlow {
 public:
  FrameFlow(int window, const std::atomic<bool>& stop) : window_(window), stop_(stop) {}

  // Waits for room, then hands a decoded frame to the workers; false once the run is failing.
  bool push(DecodedFrame frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] { return frame.number - nextToWrite_ < window_; });
    if (failed_) return false;
    decoded_.push_back(std::move(frame));
    changed_.notify_all();
    return true;
  }
  void endInput(int lastNumber) {
    std::lock_guard<std::mutex> lock(mutex_);
    lastNumber_ = lastNumber;
    changed_.notify_all();
  }
  // A worker's next frame, or false when there is none left.
  bool take(DecodedFrame& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] { return !decoded_.empty() || lastNumber_ >= 0; });
    if (failed_ || decoded_.empty()) return false;
    frame = std::move(decoded_.front());
    decoded_.pop_front();
    return true;
  }
  void done(int number, StabilizedFrame frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.emplace(number, std::move(frame));
    changed_.notify_all();
  }
  // The writer's next frame in order, or false after the last (or when the run is failing).
  bool next(int& number, StabilizedFrame& frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    waitFor(lock, [&] {
      return finished_.count(nextToWrite_) || (lastNumber_ >= 0 && nextToWrite_ > lastNumber_);
    });
    const auto found = finished_.find(nextToWrite_);
    if (failed_ || found == finished_.end()) return false;
    number = nextToWrite_;
    frame = std::move(found->second);
    finished_.erase(found);
    return true;
  }
  void written() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++nextToWrite_;
    changed_.notify_all();
  }
  void startAt(int number) { nextToWrite_ = number; }

  void fail(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) error_ = message;
    failed_ = true;
    changed_.notify_all();
  }
  // Rethrows the first failure once every thread has stopped.
  void rethrowFailure() const {
    if (failed_) throw error_;
  }

 private:
  // Waits for the condition, a failure or a stop request (checked a few times a second, since a
  // signal cannot notify).
  template <class Condition>
  void waitFor(std::unique_lock<std::mutex>& lock, const Condition& condition) {
    while (!failed_ && !condition()) {
      if (stop_.load()) {
        error_ = "stopped";
        failed_ = true;
        changed_.notify_all();
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  const int window_;
  const std::atomic<bool>& stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<DecodedFrame> decoded_;
  std::map<int, StabilizedFrame> finished_;
  int nextToWrite_ = 1;
  int lastNumber_ = -1;
  bool failed_ = false;
  std::string error_;
};

// Runs `body`, turning whatever it throws into the flow's failure.
template <class Body>
void guarded(FrameFlow& flow, const Body& body) {
  try {
    body();
  } catch (const std::string& message) {
    flow.fail(message);
  } catch (const std::bad_alloc&) {
    flow.fail("ERROR : out of memory");
  } catch (const std::exception& error) {
    flow.fail(std::string("ERROR : ") + error.what());
  } catch (...) {
    flow.fail("ERROR : unexpected failure");
  }
}

int processorCount() {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(std::min<long>(count, 256));
}

// Frames done, frames per second and time left, on one line of a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(int total) : total_(total), shown_(isatty(STDERR_FILENO)) {}
  ~ProgressLine() {
    if (shown_ && printed_) std::fputc('\n', stderr);
  }
  void frameDone() {
    ++done_;
    const auto now = std::chrono::steady_clock::now();
    if (!shown_ || now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    if (total_ > 0 && rate > 0)
      std::fprintf(stderr, "\r%d / %d frames, %.1f frames/s, %.0f s left  ", done_, total_, rate,
                   (total_ - done_) / rate);
    else
      std::fprintf(stderr, "\r%d frames, %.1f frames/s  ", done_, rate);
    printed_ = true;
  }

 private:
  int total_;
  bool shown_;
  bool printed_ = false;
  int done_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// Checks made before any work: the files exist, nothing would overwrite an input, OUT is new.
void checkPaths(const EngineOptions& options, const std::string& output) {
  struct stat status;
  if (::stat(options.input.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + options.input + ": no such video file");
  if (!options.maskPath.empty() && ::stat(options.maskPath.c_str(), &status) != 0)
    throw std::string("ERROR : " + options.maskPath + ": no such mask file");
  for (const std::string* target : {&output, &options.logPath}) {
    if (sameFile(*target, options.input))
      throw std::string("ERROR : " + *target + " is the input video");
    if (!options.maskPath.empty() && sameFile(*target, options.maskPath))
      throw std::string("ERROR : " + *target + " is the mask file");
    if (::stat(target->c_str(), &status) == 0 && S_ISDIR(status.st_mode))
      throw std::string("ERROR : " + *target + " is a folder");
  }
  if (output == options.logPath || sameFile(output, options.logPath))
    throw std::string("ERROR : " + output + " is both the video and the log");
  if (!options.overwrite && ::stat(output.c_str(), &status) == 0)
    throw std::string("ERROR : " + output + " exists (--overwrite replaces it)");
}

// Timestamps as decoded, with a missing or repeated one replaced by the next tick after its
// predecessor, so the encoder sees strictly increasing times.
class Timeline {
 public:
  explicit Timeline(std::int64_t tick) : tick_(tick < 1 ? 1 : tick) {}
  std::int64_t place(std::int64_t decoded) {
    std::int64_t pts = decoded;
    if (pts == AV_NOPTS_VALUE) pts = started_ ? last_ + tick_ : 0;
    if (started_ && pts <= last_) pts = last_ + 1;
    started_ = true;
    last_ = pts;
    return pts;
  }

 private:
  std::int64_t tick_;
  std::int64_t last_ = 0;
  bool started_ = false;
};

// Which frames of the video a run writes and how decoded frames are numbered.
class FrameNumbering {
 public:
  FrameNumbering(const EngineOptions& options, std::vector<std::int64_t> times)
      : first_(options.mode == EngineMode::FrameRange ? options.firstFrame : 1),
        last_(options.mode == EngineMode::FrameRange ? options.lastFrame : 0),
        times_(std::move(times)) {}
  int first() const { return first_; }
  bool ranged() const { return first_ > 1 || last_ > 0; }
  int total() const { return static_cast<int>(times_.size()); }
  std::int64_t timeOf(int number) const { return times_[static_cast<size_t>(number - 1)]; }
  // The number of the frame shown at pts (decoded after `previous`): its place among the
  // presentation times when known, else the next number.
  int numberOf(std::int64_t pts, int previous) const {
    if (!ranged()) return previous + 1;
    const auto at = std::lower_bound(times_.begin(), times_.end(), pts);
    return at != times_.end() && *at == pts ? static_cast<int>(at - times_.begin()) + 1 : 0;
  }
  bool beyond(int number) const { return last_ > 0 && number > last_; }

 private:
  int first_;
  int last_;
  std::vector<std::int64_t> times_;
};

std::vector<std::int64_t> timesIfKnown(const EngineOptions& options) {
  try {
    return presentationTimes(options.input);
  } catch (const std::string&) {
    if (options.mode == EngineMode::FrameRange) throw;
    return {};  // the whole video is numbered as decoded; only the progress line needs a total
  }
}

struct Run {
  const EngineOptions& options;
  const std::atomic<bool>& stop;
  int threads;
  VideoInput input;
  FrameNumbering numbering;
  std::unique_ptr<FrameAligner> aligner;
  std::mutex audioMutex;
  std::deque<PacketPtr> audio;

  Run(const EngineOptions& o, const std::atomic<bool>& s, int t)
      : options(o), stop(s), threads(t), input(o.input, t, &s), numbering(o, timesIfKnown(o)) {}
};

void prepareReference(Run& run, const AVFrame& first) {
  const CImageNdg reference = lumaOf(first);
  const CImageNdg mask =
      run.options.maskPath.empty()
          ? CImageNdg(reference.lireHauteur(), reference.lireLargeur(), 127)
          : readMask(run.options.maskPath, reference.lireHauteur(), reference.lireLargeur());
  run.aligner = std::make_unique<FrameAligner>(reference, mask, run.options.alignment, 0);
}

void alignFrames(Run& run, FrameFlow& flow) {
  DecodedFrame decoded;
  while (flow.take(decoded)) {
    const CImageNdg luma = lumaOf(*decoded.frame);
    StabilizedFrame stabilized;
    stabilized.alignment = run.aligner->align(luma, decoded.number);
    const FrameRegistration& registration = stabilized.alignment.registration;
    stabilized.frame =
        stabilizedPlanes(*decoded.frame, stabilizedFrame(luma, registration), registration);
    flow.done(decoded.number, std::move(stabilized));
  }
}

void writeFrames(Run& run, FrameFlow& flow, Muxer& muxer, VideoEncoder& encoder,
                 TransformLog& log) {
  ProgressLine progress(run.numbering.total());
  int number = 0;
  StabilizedFrame frame;
  while (flow.next(number, frame)) {
    {
      std::lock_guard<std::mutex> lock(run.audioMutex);
      for (PacketPtr& packet : run.audio) muxer.writeInputPacket(run.input.container(), *packet);
      run.audio.clear();
    }
    encoder.encode(*frame.frame);
    const FrameRegistration& registration = frame.alignment.registration;
    if (registration.treatment == FrameTreatment::Reference)
      log.recordReference(number, frameFileName(number), registration.keypoints,
                          frame.alignment.refine);
    else
      log.record(number, frameFileName(number), registration, frame.alignment.refine);
    if (registration.treatment != FrameTreatment::Reference && !registration.warped())
      std::cerr << unregisteredWarning(frameFileName(number), registration) << std::endl;
    frame = StabilizedFrame();
    flow.written();
    progress.frameDone();
  }
}

// Decodes on the calling thread, in order; returns the last number handed on (0 for none).
int decodeFrames(Run& run, FrameFlow& flow, FramePtr first, Timeline& timeline) {
  int number = 1;
  if (run.numbering.first() == 1) {
    first->pts = timeline.place(first->best_effort_timestamp);
    StabilizedFrame reference;
    reference.alignment.registration.treatment = FrameTreatment::Reference;
    reference.alignment.registration.keypoints = run.aligner->reference().features.size();
    reference.alignment.refine = run.aligner->referenceRefine();
    reference.frame = std::move(first);
    flow.done(1, std::move(reference));
  } else {
    run.input.seekBefore(run.numbering.timeOf(run.numbering.first()));
    number = 0;
  }
  int last = run.numbering.first() == 1 ? 1 : 0;
  while (FramePtr frame = run.input.nextFrame()) {
    const std::int64_t decodedTime = frame->best_effort_timestamp;
    number = run.numbering.numberOf(decodedTime, number);
    if (number == 0)
      throw std::string("ERROR : " + run.options.input +
                        ": a decoded frame is at a time no packet announced");
    if (number < run.numbering.first()) continue;
    if (run.numbering.beyond(number)) break;
    frame->pts = timeline.place(decodedTime);
    if (!flow.push({number, std::move(frame)})) break;
    last = number;
  }
  return last;
}

// The whole video, or one range of it, from IN to `output` and its log.
void stabilizeFrames(const EngineOptions& options, const std::atomic<bool>& stop,
                     const std::string& output, const std::string& logPath,
                     const std::string& segmentFormat) {
  const int threads = options.threads > 0 ? options.threads : processorCount();
  Run run(options, stop, threads);
  if (run.input.reducesDepth())
    std::cerr << "NOTICE : " << options.input << ": frames are worked on with 8 bits a sample"
              << std::endl;

  removeAbandonedTemporaries(output);
  OutputFile video(output);
  Muxer muxer(output, video.temporaryPath(), segmentFormat, &stop);
  if (!segmentFormat.empty()) muxer.keepTimestamps();
  const AVStream* stream = run.input.videoStream();
  EncoderSettings settings;
  settings.codecName = options.codec;
  settings.container = Muxer::containerFor(options.output);
  settings.threads = 0;  // the encoder's own choice: its bytes then do not depend on --threads
  settings.sourceFormat = run.input.workingFormat();
  settings.width = run.input.width();
  settings.height = run.input.height();
  settings.timeBase = stream->time_base;
  settings.frameRate = av_guess_frame_rate(const_cast<AVFormatContext*>(run.input.container()),
                                           const_cast<AVStream*>(stream), nullptr);
  settings.colourOf = run.input.decoder();
  VideoEncoder encoder(settings, muxer);
  if (!encoder.notice().empty()) std::cerr << encoder.notice() << std::endl;
  copyDisplayMatrix(*stream, *muxer.context()->streams[encoder.stream()->index]);
  if (options.copyAudio && segmentFormat.empty()) {
    for (const std::string& warning : muxer.addAudioStreamsOf(run.input.container()))
      std::cerr << warning << std::endl;
    run.input.setOtherPacketSink([&run](AVPacket& packet) {
      PacketPtr copy(av_packet_clone(&packet));
      if (!copy) throw std::bad_alloc();
      std::lock_guard<std::mutex> lock(run.audioMutex);
      run.audio.push_back(std::move(copy));
    });
  }
  TransformLog log(logPath, 1, run.numbering.total() > 0 ? run.numbering.total() : 1000000,
                   options.alignment.seed);
  muxer.writeHeader();

  FramePtr first = run.input.nextFrame();
  if (!first) throw std::string("ERROR : " + options.input + ": no video frame");
  prepareReference(run, *first);

  FrameFlow flow(2 * threads + 2, stop);
  flow.startAt(run.numbering.first());
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] { guarded(flow, [&] { alignFrames(run, flow); }); });
  std::thread writer([&] { guarded(flow, [&] { writeFrames(run, flow, muxer, encoder, log); }); });
  guarded(flow, [&] {
    Timeline timeline(av_rescale_q(1, av_inv_q(settings.frameRate), stream->time_base));
    flow.endInput(decodeFrames(run, flow, std::move(first), timeline));
  });
  for (std::thread& worker : workers) worker.join();
  writer.join();
  flow.rethrowFailure();
  if (stop.load()) throw std::string("stopped");

  for (PacketPtr& packet : run.audio) muxer.writeInputPacket(run.input.container(), *packet);
  encoder.flush();
  muxer.finish();
  log.finish("");
  video.commit();
}

// One range of frames into its part files in the work folder; the range's end is the video's
// last frame at the most.
void stabilizeRange(EngineOptions options, const std::atomic<bool>& stop) {
  const int frames = static_cast<int>(presentationTimes(options.input).size());
  if (options.lastFrame == 0 || options.lastFrame > frames) options.lastFrame = frames;
  if (options.firstFrame > options.lastFrame)
    throw std::string("ERROR : " + options.input + " has " + std::to_string(frames) +
                      " frames, fewer than " + std::to_string(options.firstFrame));
  const StagePart part = stagePart(options.workDirectory, options.firstFrame, options.lastFrame);
  options.logPath = part.logPath;
  options.overwrite = true;  // a range run again replaces its own part
  checkPaths(options, part.segmentPath);
  stabilizeFrames(options, stop, part.segmentPath, part.logPath, kSegmentFormat);
}

}  // namespace

void runEngine(const EngineOptions& options, const std::atomic<bool>& stop) {
  switch (options.mode) {
    case EngineMode::Count:
      std::cout << presentationTimes(options.input).size() << std::endl;
      return;
    case EngineMode::WholeVideo:
      checkPaths(options, options.output);
      stabilizeFrames(options, stop, options.output, options.logPath, "");
      return;
    case EngineMode::FrameRange:
      stabilizeRange(options, stop);
      return;
    case EngineMode::Finish:
      checkPaths(options, options.output);
      finishStages(options, stop);
      return;
  }
}
