/*
 * Gives a stack run its frames and takes its results, through the stack library or as video,
 * behind one source and one output interface; the path alone picks which. Video input keeps the
 * first plane of each decoded frame as 8-bit samples, and video output maps samples to 8 bits
 * through levels fixed at the first frame. An output takes its frames through write() in order and
 * then finish(), which completes the files. If finish() is not reached, the frame files of a
 * pattern are deleted on destruction and a video is not committed.
 */
#include "engine/stack/StackFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>

#include "engine/common/RunFiles.h"
#include "platform/AtomicFile.h"
#include "stack/FramePattern.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

namespace {

// A video's frames as 8-bit stack frames: the luma plane, the plane registration works on.
class VideoFrameSource : public FrameSource {
 public:
  // The count is the number of presentation times found for the path, so frameCount() can answer
  // before any frame is decoded.
  VideoFrameSource(const std::string& path, int threads, const std::atomic<bool>& stop)
      : input_(path, threads, &stop),
        frameCount_(static_cast<int>(presentationTimes(path).size())) {
    format_ = {input_.width(), input_.height(), SampleType::UInt8};
    checkFrameSize(path, format_.width, format_.height);
    if (frameCount_ == 0) throw std::string("ERROR : " + path + ": no video frame");
  }
  int frameCount() const override { return frameCount_; }
  const FrameFormat& format() const override { return format_; }
  bool next(Frame& frame) override {
    const FramePtr decoded = input_.nextFrame();
    if (!decoded) return false;
    frame.format = format_;
    frame.samples.resize(static_cast<size_t>(format_.width) * format_.height);
    // Decoded rows may be padded, so a row 100 pixels wide can take 128 bytes. Stepping by
    // linesize and copying only the width keeps the padding out of the samples.
    for (int y = 0; y < format_.height; ++y) {
      const unsigned char* row =
          decoded->data[0] + static_cast<std::ptrdiff_t>(y) * decoded->linesize[0];
      std::copy(row, row + format_.width, frame.row(y));
    }
    return true;
  }
  const VideoInput& input() const { return input_; }

 private:
  VideoInput input_;
  int frameCount_;
  FrameFormat format_;
};

// A TIFF stack or frame files through the stack library. The frames a pattern run wrote are
// removed again when the run fails, as a TIFF stack's temporary is.
class FileOutput : public StackOutput {
 public:
  FileOutput(const RunOptions& run, const FrameFormat& format, int frameCount) {
    const std::string& path = run.output;
    // Set only for a frame pattern, whose file names the destructor has to rebuild; for any other
    // stack it stays null and cleaning up is left to the sink.
    if (isFramePattern(path)) pattern_ = std::make_unique<FramePattern>(path);
    sink_ = createFrameSink(path, format, frameCount);
  }
  ~FileOutput() override {
    if (finished_ || !pattern_) return;
    // With three frames begun and no finish(), files 1 to 3 go. A file that was never created
    // makes std::remove fail, which does no harm here.
    for (int index = 1; index <= written_; ++index) std::remove(pattern_->path(index).c_str());
  }
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  void write(const Frame& frame) override {
    ++written_;  // counted first: a frame file failing half-way is removed too
    sink_->write(frame);
  }
  void finish() override {
    // The flag is set after the sink has finished, so an exception thrown there still lets the
    // destructor remove the files.
    sink_->finish();
    finished_ = true;
  }

 private:
  std::unique_ptr<FramePattern> pattern_;
  std::unique_ptr<FrameSink> sink_;
  int written_ = 0;
  bool finished_ = false;
};

constexpr AVRational kStackFrameRate{25, 1};

// Grey 8-bit video frames, 25 a second.
class VideoOutput : public StackOutput {
 public:
  // Members are built in the order they are declared: file_ must precede muxer_, which writes to
  // its temporary path, and the encoder comes after both.
  VideoOutput(const RunOptions& run, const EncodingOptions& encoding, const FrameFormat& format,
              const std::atomic<bool>& stop)
      : path_(run.output),
        type_(format.type),
        file_(path_, existingOutputs(run)),
        muxer_(path_, file_.temporaryPath(), "", &stop) {
    EncoderSettings settings;
    settings.codecName = encoding.codec;
    settings.options = encoding.encoderOptions;
    settings.container = Muxer::containerFor(path_);
    settings.threads = 0;
    settings.sourceFormat = AV_PIX_FMT_GRAY8;
    settings.width = format.width;
    settings.height = format.height;
    // One tick is one frame, 1/25 s, so the plain frame counter serves as the timestamp: frame
    // index 50 is shown at 2 s.
    settings.timeBase = av_inv_q(kStackFrameRate);
    settings.frameRate = kStackFrameRate;
    encoder_ = std::make_unique<VideoEncoder>(settings, muxer_);
    for (const std::string& notice : encoder_->notices()) std::cerr << notice << std::endl;
    // Written after the encoder is set up, because a container's header describes the streams it
    // holds.
    muxer_.writeHeader();
  }

  void write(const Frame& frame) override {
    // The first frame fixes the levels for the whole video, as levels chosen for each frame would
    // make the brightness jump. Later samples outside that range are clamped. 8-bit frames use 0
    // .. 255, which leaves their values as they are.
    if (!levels_) {
      levels_ = type_ == SampleType::UInt8 ? EightBitLevels(0, 255) : EightBitLevels::of(frame);
      if (type_ != SampleType::UInt8) warnDepthReduced();
    }
    FramePtr grey = allocateFrame(AV_PIX_FMT_GRAY8, frame.width(), frame.height());
    for (int y = 0; y < frame.height(); ++y) {
      unsigned char* row = grey->data[0] + static_cast<std::ptrdiff_t>(y) * grey->linesize[0];
      const float* samples = frame.row(y);
      for (int x = 0; x < frame.width(); ++x) row[x] = levels_->level(samples[x]);
    }
    grey->pts = frames_++;
    encoder_->encode(*grey);
  }
  void finish() override {
    // The order matters: the encoder may still hold frames, the muxer can close the file only
    // after receiving them, and the commit comes last so that OUT gets a complete video.
    encoder_->flush();
    muxer_.finish();
    file_.commit();
  }

 private:
  void warnDepthReduced() const {
    char range[96];
    std::snprintf(range, sizeof range, "%.9g .. %.9g", levels_->lowest(), levels_->highest());
    std::cerr << "WARNING : " << path_ << ": a video holds 8 bits a sample; the "
              << sampleTypeName(type_) << " frames are stretched from the first frame's range "
              << range << " onto 0 .. 255 (a .tif OUT keeps them whole)" << std::endl;
  }

  std::string path_;
  SampleType type_;
  AtomicFile file_;
  Muxer muxer_;
  std::unique_ptr<VideoEncoder> encoder_;
  std::optional<EightBitLevels> levels_;
  std::int64_t frames_ = 0;
};

}  // namespace

EightBitLevels EightBitLevels::of(const Frame& frame) {
  // Starting from inverted infinities, a frame with no finite sample ends with highest below
  // lowest. It takes the 0 .. 1 fallback, as a constant frame does, so level() does not divide by
  // zero for the result.
  double lowest = std::numeric_limits<double>::infinity();
  double highest = -lowest;
  for (const float v : frame.samples)
    if (std::isfinite(v)) {
      lowest = std::min<double>(lowest, v);
      highest = std::max<double>(highest, v);
    }
  return highest > lowest ? EightBitLevels(lowest, highest) : EightBitLevels(0, 1);
}

unsigned char EightBitLevels::level(float sample) const {
  // NaN would pass through the clamp, and converting it to an integer is undefined. Infinities
  // need no such test, as they clamp to 0 or 255. With levels 100 .. 300, a sample of 200 scales
  // to 127.5 and rounds to 128.
  if (std::isnan(sample)) return 0;
  const double scaled = std::round(255.0 * (sample - lowest_) / (highest_ - lowest_));
  return static_cast<unsigned char>(std::clamp(scaled, 0.0, 255.0));
}

std::unique_ptr<FrameSource> openStackInput(const std::string& path, int threads,
                                            const std::atomic<bool>& stop,
                                            std::vector<std::string>* notices) {
  // Stack paths are taken before the file test below, which a folder of frames would fail.
  if (isStackPath(path)) return openFrameSource(path);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw std::string("ERROR : " + path + ": no such stack or video file");
  auto video = std::make_unique<VideoFrameSource>(path, threads, stop);
  if (notices)
    for (const std::string& notice : video->input().notices()) notices->push_back(notice);
  if (notices && video->input().workingFormat() != AV_PIX_FMT_GRAY8)
    notices->push_back("NOTICE : " + path +
                       ": the luma of its colour frames is registered and written; a stack "
                       "holds no colour");
  return video;
}

std::unique_ptr<StackOutput> createStackOutput(const RunOptions& run,
                                               const EncodingOptions& encoding,
                                               const FrameFormat& format, int frameCount,
                                               const std::atomic<bool>& stop) {
  if (isStackPath(run.output)) return std::make_unique<FileOutput>(run, format, frameCount);
  return std::make_unique<VideoOutput>(run, encoding, format, stop);
}
