#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"
#include "video/VideoInput.h"
#include "video/VideoOutput.h"

namespace {

TEST(VideoFilesTest, WorkingFormatKeepsEightBitPlanesAndTheChromaSampling) {
  const std::vector<std::pair<AVPixelFormat, AVPixelFormat>> rows = {
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},  {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P},
      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P},  {AV_PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},
      {AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},     {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P},
      {AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV422P},  {AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV444P},
      {AV_PIX_FMT_GRAY16LE, AV_PIX_FMT_GRAY8},   {AV_PIX_FMT_YA8, AV_PIX_FMT_GRAY8},
      {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV420P},
  };
  for (const auto& [source, working] : rows)
    EXPECT_EQ(workingFormatFor(source), working) << av_get_pix_fmt_name(source);
}

// Frames whose luma is a smooth ramp down the rows, the same in every column.
FramePtr patternFrame(int width, int height, int number) {
  FramePtr frame = allocateFrame(AV_PIX_FMT_YUV420P, width, height);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? (height + 1) / 2 : height); ++y)
      for (int x = 0; x < (p ? (width + 1) / 2 : width); ++x)
        frame->data[p][y * frame->linesize[p] + x] =
            static_cast<uint8_t>(p ? 128 : 40 + 8 * y + number);
  frame->pts = number * 3;  // an irregular step of the time base 1/75 for 25 frames a second
  return frame;
}

// 33 x 17 4:2:0 frames, 25 a second in the time base 1/75.
EncoderSettings oddFrames(const std::string& codec) {
  EncoderSettings settings;
  settings.codecName = codec;
  settings.sourceFormat = AV_PIX_FMT_YUV420P;
  settings.width = 33;
  settings.height = 17;
  settings.timeBase = {1, 75};
  settings.frameRate = {25, 1};
  return settings;
}

// An odd frame size is padded to the even size 4:2:0 needs, repeating the last column and row;
// times survive the round trip.
TEST(VideoFilesTest, OddSizesArePaddedAndTimesKept) {
  TempDirectory dir;
  const std::string path = dir / "odd.mkv";
  {
    Muxer muxer(path, path);
    VideoEncoder encoder(oddFrames("ffv1"), muxer);
    EXPECT_TRUE(encoder.notices().empty());  // FFV1 takes odd sizes as they are
  }
  const std::string padded = dir / "odd.mp4";
  {
    Muxer muxer(padded, padded);
    VideoEncoder encoder(oddFrames("libx264"), muxer);
    ASSERT_EQ(encoder.notices().size(), 1u);
    EXPECT_NE(encoder.notices()[0].find("padded from 33 x 17 to 34 x 18"), std::string::npos)
        << encoder.notices()[0];
    muxer.writeHeader();
    for (int n = 0; n < 5; ++n) encoder.encode(*patternFrame(33, 17, n));
    encoder.flush();
    muxer.finish();
  }
  VideoInput input(padded, 1);
  ASSERT_EQ(input.width(), 34);
  ASSERT_EQ(input.height(), 18);
  std::vector<int64_t> times;
  while (FramePtr frame = input.nextFrame()) {
    times.push_back(av_rescale_q(frame->best_effort_timestamp, input.videoStream()->time_base,
                                 AVRational{1, 75}));
    const auto luma = [&](int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; };
    for (int y = 0; y < 18; ++y) EXPECT_NEAR(luma(33, y), luma(32, y), 4) << "row " << y;
    for (int x = 0; x < 34; ++x) EXPECT_NEAR(luma(x, 17), luma(x, 16), 4) << "column " << x;
  }
  EXPECT_EQ(times, (std::vector<int64_t>{0, 3, 6, 9, 12}));
}

EncoderSettings oddFramesThroughX264(const EncoderOptions& options) {
  EncoderSettings settings = oddFrames("libx264");
  settings.options = options;
  return settings;
}

// The largest difference of luma between frames encoded by libx264 with `options` and their
// decoding.
int lumaErrorThroughX264(const std::string& path, const EncoderOptions& options) {
  {
    Muxer muxer(path, path);
    VideoEncoder encoder(oddFramesThroughX264(options), muxer);
    muxer.writeHeader();
    for (int n = 0; n < 4; ++n) encoder.encode(*patternFrame(33, 17, n));
    encoder.flush();
    muxer.finish();
  }
  VideoInput input(path, 1);
  int largest = 0;
  for (int n = 0; FramePtr frame = input.nextFrame(); ++n) {
    const FramePtr source = patternFrame(33, 17, n);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x)
        largest = std::max(largest, std::abs(frame->data[0][y * frame->linesize[0] + x] -
                                             source->data[0][y * source->linesize[0] + x]));
  }
  return largest;
}

// The look-ahead libx264 is given unless the user sets one.
int64_t x264Lookahead(const std::string& path, const EncoderOptions& options) {
  Muxer muxer(path, path);
  VideoEncoder encoder(oddFramesThroughX264(options), muxer);
  int64_t frames = -1;
  av_opt_get_int(encoder.context()->priv_data, "rc-lookahead", 0, &frames);
  return frames;
}

// The user's encoder options reach the encoder, over the defaults chosen here; an unknown one, or
// a value the encoder refuses, stops the run with the option's name where the library gives it;
// what the encoder only warns of is passed on.
TEST(VideoFilesTest, EncoderOptionsAreAppliedOrRefused) {
  TempDirectory dir;
  EXPECT_EQ(lumaErrorThroughX264(dir / "lossless.mp4", {{"qp", "0"}}), 0);
  EXPECT_EQ(x264Lookahead(dir / "default.mp4", {}), 40);
  EXPECT_EQ(x264Lookahead(dir / "given.mp4", {{"rc-lookahead", "3"}}), 3);

  const struct {
    const char* codec;
    const char* key;
    const char* value;
    const char* error;
  } refusals[] = {
      {"ffv1", "crf", "18", "the encoder ffv1 has no option crf"},
      {"libx264", "crf", "abc", "the encoder libx264 cannot take crf=abc (Invalid argument)"},
      {"libx264", "preset", "nosuch",
       "the encoder libx264 refused the options given (Invalid argument)"},
  };
  for (const auto& refusal : refusals) {
    const std::string out = dir / (std::string(refusal.codec) + ".mkv");
    Muxer muxer(out, out);
    EncoderSettings settings = oddFrames(refusal.codec);
    settings.options = {{refusal.key, refusal.value}};
    EXPECT_EQ(thrownMessage([&] { VideoEncoder(settings, muxer); }),
              "ERROR : " + out + ": " + refusal.error);
  }

  // libx264 only warns of a key of x264-params it does not know: the warning reaches the user.
  silenceLibraryLog();
  const std::string warned = dir / "warned.mp4";
  Muxer muxer(warned, warned);
  const VideoEncoder encoder(oddFramesThroughX264({{"x264-params", "nosuch=1"}}), muxer);
  ASSERT_EQ(encoder.notices().size(), 2u);  // the warning, then the padding's notice
  const std::string& warning = encoder.notices()[0];
  EXPECT_EQ(warning.rfind("WARNING : " + warned + ": libx264: ", 0), 0u) << warning;
  EXPECT_NE(warning.find("nosuch"), std::string::npos) << warning;
}

TEST(VideoFilesTest, ErrorsNameTheFileAndTheLibrarysReason) {
  TempDirectory dir;
  writeFile(dir / "text.mp4", "not a video");
  EXPECT_EQ(thrownMessage([&] {
              VideoInput(dir / "text.mp4", 1);
            }).rfind("ERROR : " + (dir / "text.mp4") + ": cannot open the video (", 0),
            0u);
  EXPECT_EQ(
      thrownMessage([&] { Muxer(dir / "x.jpg", dir / "x.jpg"); }),
      "ERROR : " + (dir / "x.jpg") + ": image2 is not a video container (try .mp4, .mkv or .mov)");
  EXPECT_NE(thrownMessage([&] {
              Muxer(dir / "no/x.mp4", dir / "no/x.mp4");
            }).find("cannot be written (No such file or directory)"),
            std::string::npos);
  Muxer mp4(dir / "y.mp4", dir / "y.mp4");
  EXPECT_EQ(thrownMessage([&] { VideoEncoder(oddFrames("ffv1"), mp4); }),
            "ERROR : " + (dir / "y.mp4") + ": its container (mp4) cannot hold ffv1 video");
  EXPECT_THROW(checked(AVERROR(ENOMEM), dir / "y.mp4", "cannot encode a frame"), std::bad_alloc);
}

// A container that lists other files is refused naming the first one, which is never opened,
// whatever the container's own name says.
TEST(VideoFilesTest, OnlyTheFileItselfIsRead) {
  TempDirectory dir;
  writeFile(dir / "segment0.ts", "a segment");
  writeFile(dir / "list.mp4",
            "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nsegment0.ts\n#EXT-X-ENDLIST\n");
  EXPECT_EQ(thrownMessage([&] { VideoInput(dir / "list.mp4", 1); }),
            "ERROR : " + (dir / "list.mp4") + ": it refers to another file (" +
                (dir / "segment0.ts") +
                "), which is not read: only a self-contained video file is");
  writeFile(dir / "concat.mp4", "ffconcat version 1.0\nfile segment0.ts\n");
  EXPECT_EQ(thrownMessage([&] { VideoInput(dir / "concat.mp4", 1); }),
            "ERROR : " + (dir / "concat.mp4") +
                ": it is a list of other files (ffconcat), which are not read: only a "
                "self-contained video file is");
}

}  // namespace
