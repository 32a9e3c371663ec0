/*
 * Decodes two videos in step and encodes a third that shows them next to each other. Each pair of
 * frames is converted to 4:2:0 and copied onto a fresh black canvas, which takes its time from the
 * left video and goes to the encoder. The shorter video ends the loop. The encoder is then
 * flushed, the muxer finished and the file committed, in that order, and a throw on the way skips
 * the commit.
 */
#include "engine/run/Comparison.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/common/FrameNumbering.h"
#include "engine/common/RunFiles.h"
#include "platform/AtomicFile.h"
#include "platform/ThreadCount.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

namespace {

// The halves are 4:2:0 (what players take), so the right one starts on an even column.
constexpr AVPixelFormat kCompositeFormat = AV_PIX_FMT_YUV420P;
// In luma columns. It must stay even, or the right half's chroma would land half a sample off its
// luma.
constexpr int kGap = 8;

// Adds the lowest bit: 639 becomes 640, and 640 stays.
int evenUp(int value) { return value + (value & 1); }

// Rows are linesize bytes apart, which may be more than the visible width. The cast widens y
// first, so the product is not computed in int.
std::uint8_t* rowOf(const AVFrame& frame, int plane, int y) {
  return frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
}

// Frames of any working format (8-bit planar, plane 0 the luma) converted to the composite's
// format at their own size, the luma copied as it is: the halves show IN and OUT exactly.
class Converter {
 public:
  explicit Converter(const std::string& path) : path_(path) {}

  FramePtr convert(const AVFrame& frame) {
    // sws_getCachedContext reuses or frees the context it is given, so ownership is released to it
    // first; keeping it here as well would free it twice.
    context_.reset(sws_getCachedContext(
        context_.release(), frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
        frame.width, frame.height, kCompositeFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!context_) throw std::string("ERROR : " + path_ + ": cannot convert its pixel format");
    FramePtr converted = allocateFrame(kCompositeFormat, frame.width, frame.height);
    checked(sws_scale(context_.get(), frame.data, frame.linesize, 0, frame.height, converted->data,
                      converted->linesize),
            path_, "cannot convert a frame");
    // Replaces the luma sws_scale wrote, which a range conversion may have altered. Copying width
    // bytes a row relies on one byte per luma pixel.
    for (int y = 0; y < frame.height; ++y)
      std::memcpy(rowOf(*converted, 0, y), rowOf(frame, 0, y), static_cast<size_t>(frame.width));
    return converted;
  }

 private:
  std::string path_;
  ScaleContextPtr context_;
};

// Copies `half` (of the composite's format) into `composite` with its left edge at column `left`
// (even).
void place(const AVFrame& half, AVFrame& composite, int left) {
  for (int plane = 0; plane < 3; ++plane) {
    // Chroma has half the columns and rows, rounded up: a half 639 wide has 320 chroma samples a
    // row, and left 648 becomes chroma column 324.
    const int shift = plane == 0 ? 0 : 1;
    const int width = plane == 0 ? half.width : (half.width + 1) / 2;
    const int height = plane == 0 ? half.height : (half.height + 1) / 2;
    for (int y = 0; y < height; ++y)
      std::memcpy(rowOf(composite, plane, y) + (left >> shift), rowOf(half, plane, y),
                  static_cast<size_t>(width));
  }
}

// A composite frame of the given size, black.
FramePtr blackFrame(int width, int height) {
  FramePtr frame = allocateFrame(kCompositeFormat, width, height);
  // Limited-range black: luma 16, both chroma planes at their neutral 128.
  const int values[3] = {16, 128, 128};
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : (height + 1) / 2;
    for (int y = 0; y < rows; ++y)
      std::memset(rowOf(*frame, plane, y), values[plane],
                  static_cast<size_t>(frame->linesize[plane]));
  }
  return frame;
}

// Time base, frame rate and colour come from `input`, whose timestamps the composite frames carry.
EncoderSettings comparisonSettings(const RunOptions& run, const EncodingOptions& encoding,
                                   const VideoInput& input, int width, int height) {
  EncoderSettings settings;
  settings.codecName = encoding.codec;
  settings.options = encoding.encoderOptions;
  settings.container = Muxer::containerFor(run.comparePath);
  settings.threads = 0;
  settings.sourceFormat = kCompositeFormat;
  settings.width = width;
  settings.height = height;
  const AVStream* stream = input.videoStream();
  settings.timeBase = stream->time_base;
  // The casts are there because libavformat takes non-const pointers here.
  settings.frameRate = av_guess_frame_rate(const_cast<AVFormatContext*>(input.container()),
                                           const_cast<AVStream*>(stream), nullptr);
  settings.colourOf = input.decoder();
  return settings;
}

}  // namespace

void writeComparison(const RunOptions& run, const EncodingOptions& encoding,
                     const std::atomic<bool>& stop) {
  const int threads = run.threads;
  VideoInput before(run.input, threads, &stop);
  VideoInput after(run.output, threads, &stop);
  // A 639 wide IN gives 640 + 8 = 648. Where the heights differ, the canvas stays black below the
  // shorter half.
  const int left = evenUp(before.width()) + kGap;
  const int width = left + after.width();
  const int height = std::max(before.height(), after.height());
  AtomicFile file(run.comparePath, existingOutputs(run));
  Muxer muxer(run.comparePath, file.temporaryPath(), "", &stop);
  const EncoderSettings settings = comparisonSettings(run, encoding, before, width, height);
  VideoEncoder encoder(settings, muxer);
  muxer.writeHeader();
  Converter fromBefore(run.input);
  Converter fromAfter(run.output);
  // One frame's duration in time base ticks: 512 at 25 frames a second and a time base of 1/12800.
  Timeline timeline(av_rescale_q(1, av_inv_q(settings.frameRate), settings.timeBase));
  for (;;) {
    if (stop.load()) throw std::string("stopped");
    FramePtr original = before.nextFrame();
    // Frames pair up by position, not by timestamp, so one is read from each video every round.
    FramePtr stabilized = after.nextFrame();
    if (!original || !stabilized) break;
    FramePtr composite = blackFrame(width, height);
    place(*fromBefore.convert(*original), *composite, 0);
    place(*fromAfter.convert(*stabilized), *composite, left);
    composite->pts = timeline.place(original->best_effort_timestamp);
    encoder.encode(*composite);
  }
  // Frames the encoder still holds must reach the muxer before it finishes.
  encoder.flush();
  muxer.finish();
  file.commit();
}
