/*
 * Runs the stabilizer end to end on small synthetic stacks and checks the files it leaves, the
 * frames and the transform log beside them. Tests write a stack into a temporary directory, call
 * runStabilizeVideo with command-line arguments, then compare what they read back with known
 * motion, a warp computed here or another run. shakyStack and trueFrameToFirst both draw on
 * shakyMotions, which is what makes the rendered motion the expected answer. The --apply tests
 * feed a log, from an earlier run or written by hand, to a second run. Refusal tests look for part
 * of the message and for absent output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/StackRunFixtures.h"
#include "engine/common/FrameWarnings.h"
#include "engine/common/TransformChecks.h"
#include "engine/stack/AppliedLog.h"
#include "registration/TransformLog.h"
#include "registration/TransformLogReader.h"
#include "stack/FrameFiles.h"
#include "stack/PgmFrame.h"
#include "stack/StackFixtures.h"
#include "stack/StackReference.h"
#include "stack/Warp.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// Shared by the rendered frames, the grid in largestMisplacement and covered(), so those helpers
// fit only square frames of this side. The log texts in ApplyChecksTheWholeLogBeforeReadingAFrame
// spell out 128 and must change with it.
constexpr int kSide = 128;
// Also the highest k that trueFrameToFirst accepts, since it indexes a list of this many motions.
constexpr int kFrames = 6;

// The shaky stack in a type: spots over the type's range (most of it for integers).
std::vector<Frame> shakyStack(SampleType type, int frames = kFrames) {
  const FrameFormat format{kSide, kSide, type};
  const double offset = type == SampleType::Float32 ? -3.5 : 0;
  // 180 of 255 and 46000 of 65535 are both about 70 % of the type's range, so the two integer
  // stacks have similar relative contrast.
  const double levels = type == SampleType::UInt8 ? 180 : type == SampleType::UInt16 ? 46000 : 2.0;
  const SpotScene scene(5);
  std::vector<Frame> stack;
  for (const libNumerics::Homography& frameToScene : shakyMotions(frames))
    stack.push_back(renderSpots(scene, frameToScene, format, offset, levels));
  return stack;
}

// Largest distance, over a grid of the frame's inner pixels, between where `found` and `truth`
// map them.
double largestMisplacement(const libNumerics::Homography& found,
                           const libNumerics::Homography& truth) {
  double largest = 0;
  // The grid runs 16, 32 .. 112 both ways, 49 points, and leaves out the outer 16 pixels.
  for (double y = 16; y <= kSide - 16; y += 16)
    for (double x = 16; x <= kSide - 16; x += 16) {
      // A homography overwrites the coordinates it is given, so each one gets its own copy of the
      // grid point.
      double fx = x, fy = y, tx = x, ty = y;
      found(fx, fy);
      truth(tx, ty);
      largest = std::fmax(largest, std::hypot(fx - tx, fy - ty));
    }
  return largest;
}

// Frame k onto frame 1 of shakyMotions: frame 1's pixel shows the scene where frame k's does.
libNumerics::Homography trueFrameToFirst(int k) {
  const std::vector<libNumerics::Homography> motions = shakyMotions(kFrames);
  // Read right to left: frame k's pixel goes to the scene, then from the scene into frame 1. k
  // counts from 1, so k = 1 gives the identity up to rounding.
  return motions[0].inverse() * motions[static_cast<size_t>(k - 1)];
}

TEST(StackRunTest, FullRangeSixteenBitFramesRegisterAsTheirEightBitSelves) {
  // Working images are normalised from each frame's range: the same frames at 16 bits, spanning
  // 0 .. 65535, give the 8-bit run's transforms exactly; warped values stay within the range.
  TempDirectory dir;
  // Each 8-bit frame stretched onto 0 .. 255, so that its 16-bit self (x 257) spans 0 .. 65535
  // and both have the same working image, bit for bit.
  std::vector<Frame> eight = shakyStack(SampleType::UInt8);
  std::vector<Frame> sixteen;
  for (Frame& frame : eight) {
    const auto [lowest, highest] = std::minmax_element(frame.samples.begin(), frame.samples.end());
    // Copied out of the iterators because the loop below overwrites the samples they point to.
    const float low = *lowest;
    const float range = *highest - low;
    // With samples from 20 to 200, the value 110 becomes 90 * 255 / 180 = 127.5 and rounds to 128.
    // The frame must not be flat, or the range would be zero.
    for (float& v : frame.samples) v = std::round((v - low) * 255 / range);
    Frame wide = frame;
    wide.format.type = SampleType::UInt16;
    // 255 * 257 = 65535, and floats hold whole numbers of this size exactly, so the 16-bit frame
    // is an exact multiple of the 8-bit one.
    for (float& v : wide.samples) v *= 257;
    sixteen.push_back(wide);
  }
  writeStack(dir / "eight.tif", eight);
  writeStack(dir / "sixteen.tif", sixteen);
  runStabilizeVideo({dir / "eight.tif", dir / "e.tif", "--threads", "2"});
  runStabilizeVideo({dir / "sixteen.tif", dir / "s.tif", "--threads", "2"});
  // Without --log the log lands beside OUT under its stem: e.tif gives e.log.csv.
  const TransformLogContents e = readTransformLog(dir / "e.log.csv");
  const TransformLogContents s = readTransformLog(dir / "s.log.csv");
  ASSERT_EQ(e.frames.size(), s.frames.size());
  for (size_t k = 0; k < e.frames.size(); ++k) {
    EXPECT_EQ(e.frames[k].status, s.frames[k].status) << "frame " << k + 1;
    // Compared with zero, not a tolerance: equal working images must give equal transforms, so any
    // influence of the sample depth on registration shows here.
    EXPECT_EQ(largestMisplacement(e.frames[k].frameToReference, s.frames[k].frameToReference), 0)
        << "frame " << k + 1;
  }
  // Each output is the full-depth warp of its frame by the logged transform, rounded once:
  // values near 65535 are clamped, never wrapped round to small ones.
  const std::vector<Frame> out = readStack(dir / "s.tif");
  ASSERT_EQ(out.size(), sixteen.size());
  for (size_t k = 0; k < out.size(); ++k) {
    const LoggedFrame& row = s.frames[k];
    // The log maps a frame to the reference, while the warp asks where each output pixel lies in
    // the frame, hence the inverse. Rows that were not warped must hold the input samples
    // untouched.
    const Frame expected =
        row.warped ? warpFrame(sixteen[k], row.frameToReference.inverse(), Border::Black)
                   : sixteen[k];
    EXPECT_EQ(out[k].type(), SampleType::UInt16);
    EXPECT_EQ(out[k].samples, expected.samples) << "frame " << k + 1;
  }
}

TEST(StackRunTest, EachReferenceChoiceRecoversTheKnownMotion) {
  TempDirectory dir;
  writeStack(dir / "in.tif", shakyStack(SampleType::UInt16));
  // Another session's image: frame 1's view shifted by (3, -2), so every frame maps 3 px left
  // and 2 px down of where it maps onto frame 1.
  const Frame other = renderSpots(SpotScene(5), rigidMotion(0, 3, -2),
                                  {kSide, kSide, SampleType::UInt16}, 0, 46000);
  writeFrameFile(dir / "other.pgm", other);
  // The inverse of the other image's motion: its pixel (x, y) shows scene point (x + 3, y - 2), so
  // scene point (10, 10) lies at its (7, 12).
  const libNumerics::Homography firstToOther = rigidMotion(0, -3, 2);
  struct Row {
    const char* reference;
    bool toOther;
  };
  // On the pixels (the rows end in "direct") or by keypoints for every frame.
  for (const std::string registration : {"fast", "design"})
    for (const Row& row : std::vector<Row>{
             {"first", false}, {"mean:3", false}, {"median:4", false}, {"other.pgm", true}}) {
      // The messages below name only the reference, so the trace adds which registration was
      // running.
      SCOPED_TRACE(registration);
      // A dot marks a file name, which needs the directory in front; "first", "mean:3" and
      // "median:4" are passed as they are.
      const std::string reference =
          std::strchr(row.reference, '.') ? dir / row.reference : row.reference;
      // All eight combinations write the same out.tif, so every run after the first needs
      // --overwrite.
      runStabilizeVideo({dir / "in.tif", dir / "out.tif", "--reference", reference,
                         "--registration", registration, "--overwrite", "--refine"});
      const TransformLogContents log = readTransformLog(dir / "out.log.csv");
      ASSERT_EQ(log.frames.size(), static_cast<size_t>(kFrames)) << row.reference;
      // Frame 1 is the reference itself only for "first"; with an averaged or a foreign image it
      // must get another status.
      EXPECT_EQ(log.frames[0].status == "reference", std::string(row.reference) == "first")
          << row.reference;
      // Starts at frame 2 because frame 1 is not warped when it is the reference.
      for (int k = 2; k <= kFrames; ++k) {
        const LoggedFrame& frame = log.frames[static_cast<size_t>(k - 1)];
        ASSERT_TRUE(frame.warped) << row.reference << " frame " << k;
        // ",direct" is seven characters long. The size test comes first because size() - 7 is
        // unsigned and would wrap round on a shorter row.
        const bool direct =
            frame.text.size() > 7 && frame.text.substr(frame.text.size() - 7) == ",direct";
        EXPECT_EQ(direct, registration == "fast") << row.reference << " frame " << k;
        // Mean and median references are held to the same truth as "first", so they must lie in
        // frame 1's coordinates. For the other image, the frame goes to frame 1 first and from
        // there to that image.
        const libNumerics::Homography truth =
            row.toOther ? firstToOther * trueFrameToFirst(k) : trueFrameToFirst(k);
        EXPECT_LT(largestMisplacement(frame.frameToReference, truth), 0.1)
            << row.reference << " frame " << k;
        // Asserted, since the next line dereferences the optional.
        ASSERT_TRUE(frame.correlation.has_value());
        EXPECT_GT(*frame.correlation, 0.95) << row.reference << " frame " << k;
      }
    }
}

// Whether the warp samples output pixel (x, y) of a frame warped by frameToReference.
bool covered(const libNumerics::Homography& frameToReference, int x, int y) {
  double fx = x, fy = y;
  // Goes back from the output to the frame, as the warp does. For a frame moved 5 px right, output
  // x = 2 asks for frame x = -3, which is outside, so that pixel is uncovered.
  frameToReference.inverse()(fx, fy);
  return isSampleable(fx, fy, kSide, kSide);
}

TEST(StackRunTest, BordersBlackNanAndCropMarkExactlyWhatNoFrameCovers) {
  TempDirectory dir;
  writeStack(dir / "in.tif", shakyStack(SampleType::Float32));
  // No --border here: the checks below expect 0 in uncovered pixels, so black has to be the
  // default.
  runStabilizeVideo({dir / "in.tif", dir / "black.tif"});
  runStabilizeVideo({dir / "in.tif", dir / "nan.tif", "--border", "nan"});
  runStabilizeVideo({dir / "in.tif", dir / "crop.tif", "--border", "crop"});
  // This one log stands for all three runs, which holds only as long as the border choice does not
  // influence registration.
  const TransformLogContents log = readTransformLog(dir / "black.log.csv");
  EXPECT_EQ(readTransformLog(dir / "nan.log.csv").frames.size(), log.frames.size());
  const std::vector<Frame> black = readStack(dir / "black.tif");
  const std::vector<Frame> nan = readStack(dir / "nan.tif");
  const std::vector<Frame> crop = readStack(dir / "crop.tif");
  std::vector<libNumerics::Homography> outputToFrame;
  for (size_t k = 0; k < log.frames.size(); ++k) {
    const LoggedFrame& row = log.frames[k];
    // Only warped frames can restrict the common area; a frame written unchanged covers the whole
    // output.
    if (row.warped) outputToFrame.push_back(row.frameToReference.inverse());
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const bool in = !row.warped || covered(row.frameToReference, x, y);
        // Checked in both directions: a NaN inside the covered part fails just as a number outside
        // it does. It also comes before the equality test below, which a NaN could never pass.
        ASSERT_EQ(std::isnan(nan[k].at(y, x)), !in)
            << "frame " << k + 1 << " (" << x << ", " << y << ")";
        if (in) {
          ASSERT_EQ(black[k].at(y, x), nan[k].at(y, x));
        } else {
          ASSERT_EQ(black[k].at(y, x), 0.0f);
        }
      }
  }
  // Recomputes the crop from the logged transforms, independently of the size the run wrote.
  const PixelRect area = commonArea(outputToFrame, kSide, kSide);
  ASSERT_EQ(crop.size(), black.size());
  // Keeps the comparison meaningful: an empty or tiny area would let the loops below pass while
  // checking almost nothing.
  ASSERT_GT(area.width, kSide / 2);
  for (size_t k = 0; k < crop.size(); ++k) {
    // Sizes are asserted before any pixel is read, so that the indexing below stays inside both
    // frames.
    ASSERT_EQ(crop[k].width(), area.width);
    ASSERT_EQ(crop[k].height(), area.height);
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x)
        ASSERT_EQ(crop[k].at(y, x), black[k].at(area.top + y, area.left + x));
  }
}

TEST(StackRunTest, ApplyGivesAnotherChannelTheFirstChannelsAlignment) {
  TempDirectory dir;
  const std::vector<Frame> first = shakyStack(SampleType::UInt16);
  writeStack(dir / "c1.tif", first);
  std::vector<Frame> second = first;
  // Inverting the samples gives a channel with different content but the same geometry, and makes
  // the expected sum a constant.
  for (Frame& frame : second)
    for (float& v : frame.samples) v = 65535 - v;
  writeStack(dir / "c2.tif", second);
  for (const char* border : {"black", "crop"}) {
    const std::string b = border;
    // Three runs for each border: register the first channel, apply its log to that same channel,
    // then apply the log to the second channel.
    runStabilizeVideo({dir / "c1.tif", dir / ("c1-" + b + ".tif"), "--border", border});
    runStabilizeVideo({"--apply", dir / ("c1-" + b + ".log.csv"), dir / "c1.tif",
                       dir / ("again-" + b + ".tif"), "--border", border});
    runStabilizeVideo({"--apply", dir / ("c1-" + b + ".log.csv"), dir / "c2.tif",
                       dir / ("c2-" + b + ".tif"), "--border", border});
    const std::vector<Frame> aligned = readStack(dir / ("c1-" + b + ".tif"));
    const std::vector<Frame> again = readStack(dir / ("again-" + b + ".tif"));
    const std::vector<Frame> other = readStack(dir / ("c2-" + b + ".tif"));
    const TransformLogContents log = readTransformLog(dir / ("c1-" + b + ".log.csv"));
    ASSERT_EQ(again.size(), aligned.size());
    ASSERT_EQ(other.size(), aligned.size());
    for (size_t k = 0; k < aligned.size(); ++k) {
      // Exact equality means that the numbers written to the log are precise enough to reproduce
      // the warp, and with crop also the same area.
      EXPECT_EQ(again[k].samples, aligned[k].samples) << border << " frame " << k + 1;
      // Asserted because the loops below index both frames with one size.
      ASSERT_EQ(other[k].format, aligned[k].format);
      // The inverted channel warped by the same transform: where the first channel's frame is
      // covered, the two add up to 65535 up to the rounding of each.
      for (int y = 0; y < aligned[k].height(); ++y)
        for (int x = 0; x < aligned[k].width(); ++x) {
          // With crop every remaining pixel is covered. covered() could not be asked there anyway,
          // as x and y then count from the corner of the cropped area, not of the full output.
          const bool in =
              !log.frames[k].warped || b == "crop" || covered(log.frames[k].frameToReference, x, y);
          if (in) {
            // Each channel is off by at most 0.5 after rounding. If 1000.5 and 64534.5 both round
            // up, the sum is 65536, one too many.
            ASSERT_NEAR(aligned[k].at(y, x) + other[k].at(y, x), 65535, 1);
          }
        }
    }
  }
}

// A log of the stack's frames made by the writer, to be tampered with.
std::string validLog(const std::string& path, int frames, int width, int height) {
  TransformLog log(path, 1, frames, 1, FrameSize{width, height}, true);
  log.recordReference(1, "1", 100, "off", 1.0);
  FrameRegistration shifted;
  shifted.treatment = FrameTreatment::Registered;
  shifted.frameToReference = rigidMotion(0.5, 1.25, -2);
  // Rows from frame 2 on differ only in their number, so a tampered row can be blamed on its one
  // change.
  for (int k = 2; k <= frames; ++k) log.record(k, std::to_string(k), shifted, "off", 0.99);
  // Must come before the file is read back: the log has to be complete, ending in the "# complete"
  // line that one of the cases removes.
  log.finish("");
  return readFile(path);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Changes the first occurrence only. If nothing matches, the text comes back unchanged, and the
  // case that uses it then fails because a valid log raises no error.
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(StackRunTest, ApplyChecksTheWholeLogBeforeReadingAFrame) {
  TempDirectory dir;
  const std::string log = validLog(dir / "valid.csv", 3, kSide, kSide);
  // The search includes the newline so that "2," matches only at the start of a row, and + 1 steps
  // over it. row2 and rows3 keep their own newline, so they can be removed or swapped as whole
  // lines.
  const std::string frame2 = log.substr(log.find("\n2,") + 1);
  const std::string row2 = frame2.substr(0, frame2.find('\n') + 1);
  const std::string row3 = log.substr(log.find("\n3,") + 1);
  const std::string rows3 = row3.substr(0, row3.find('\n') + 1);
  struct Row {
    const char* fault;
    std::string text;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"another format", replaced(log, "format 2", "format 3"), "line 1: not a stabilize"},
      {"format-1 columns", replaced(log, "rms_px,correlation,", "rms_px,"), "line 13: expected"},
      {"no frame size", replaced(log, "# frame size: 128 x 128\n", ""),
       "no \"# frame size: W x H\" line"},
      {"other frame size", replaced(log, "size: 128 x 128", "size: 128 x 96"),
       "line 11: the log's frames are 128 x 96, the stack's are 128 x 128"},
      {"garbled frame size", replaced(log, "size: 128 x 128", "size: 128 by 128"),
       "line 11: expected \"# frame size: W x H\""},
      {"a frame less", replaced(log, rows3, ""), "line 15: the log ends at frame 2"},
      {"a frame more", replaced(log, "# complete", replaced(rows3, "3,", "4,") + "# complete"),
       "line 17: a row for frame 4"},
      {"frames swapped", replaced(log, row2 + rows3, rows3 + row2),
       "line 15: frame 3 where frame 2 belongs"},
      {"infinite entry", replaced(log, ",0,0,1,", ",0,inf,1,"), "is not a finite number"},
      {"singular matrix",
       replaced(log, row2, "2,registered,1,1,1,1,1,2,0,2,4,0,0,0,1,0.1,0.9,off\n"),
       "line 15: the transform of frame 2 is not invertible"},
      {"moved out of view",
       replaced(log, row2, "2,registered,1,1,1,1,1,0,3e9,0,1,0,0,0,1,0.1,0.9,off\n"),
       "line 15: the transform of frame 2 moves the whole frame out of view"},
      {"unchanged but moved",
       replaced(log, row2, "2,unchanged-few-matches,1,1,0,0,1,0,5,0,1,0,0,0,1,,0.9,off\n"),
       "line 15: frame 2 is \"unchanged-few-matches\" but its transform"},
      {"correlation out of range", replaced(log, ",0.990000,", ",1.5,"),
       "correlation \"1.5\" is not a number from -1 to 1"},
      {"run did not finish", replaced(log, "# complete\n", ""), "does not end with \"# complete\""},
      {"empty", "", "is empty"},
      {"no column names", replaced(log, log.substr(log.find("frame,status")), "# complete\n"),
       "no line of column names"},
  };
  writeStack(dir / "in.tif", shakyStack(SampleType::UInt8, 3));
  for (const Row& row : rows) {
    writeFile(dir / "log.csv", row.text);
    const std::string message = thrownMessage([&] {
      runStabilizeVideo({"--apply", dir / "log.csv", dir / "in.tif", dir / "out.tif"});
    });
    EXPECT_NE(message.find(row.message), std::string::npos) << row.fault << ": " << message;
    // The refusal must come before OUT is created, so a bad log leaves no partial result.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.tif")) << row.fault;
  }
  // The untouched log has to pass, which shows that the refusals above came from the tampering and
  // not from the stack or the arguments.
  writeFile(dir / "log.csv", log);
  runStabilizeVideo({"--apply", dir / "log.csv", dir / "in.tif", dir / "out.tif"});
  EXPECT_EQ(readStack(dir / "out.tif").size(), 3u);
  // A subnormal entry is a finite number.
  writeFile(dir / "log.csv",
            replaced(log, row2, "2,registered,1,1,1,1,1,0,1e-320,0,1,0,0,0,1,0.1,0.9,off\n"));
  // 1e-320 lies below the smallest normal double, about 2.2e-308. Number conversions may report
  // such a value as out of range, yet the log must be accepted.
  runStabilizeVideo(
      {"--apply", dir / "log.csv", dir / "in.tif", dir / "subnormal.tif", "--border", "black"});
  EXPECT_EQ(readStack(dir / "subnormal.tif").size(), 3u);
}

// Frames that cannot be registered are warned about one line each up to a limit, then in one
// line that counts the rest.
TEST(StackRunTest, ManyUnregisteredFramesGiveAFewLinesAndACount) {
  TempDirectory dir;
  std::vector<Frame> frames = shakyStack(SampleType::UInt8, 1);
  const Frame blank = makeFrame("blank", frames[0].format);
  // One textured frame as the reference, then 14 blank frames more than the warnings show singly;
  // blank frames offer nothing to register on.
  frames.insert(frames.end(), FrameWarnings::kShownLines + 14, blank);
  writeStack(dir / "in.tif", frames);
  testing::internal::CaptureStderr();
  runStabilizeVideo({dir / "in.tif", dir / "out.tif"});
  const std::string said = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The opening bracket belongs to the pattern: the closing line that counts the rest says "not
  // registered," and so is not counted here.
  for (size_t at = said.find("not registered ("); at != std::string::npos;
       at = said.find("not registered (", at + 1))
    ++lines;
  EXPECT_EQ(lines, size_t{FrameWarnings::kShownLines}) << said;
  EXPECT_NE(said.find("WARNING : 14 more frames not registered, written unchanged"),
            std::string::npos)
      << said;
  // A frame that is warned about is still written, so the output keeps the length of the input.
  EXPECT_EQ(readStack(dir / "out.tif").size(), frames.size());
}

// A frame is out of view only when none of it is left in the frame's bounds: a corner pixel
// still in view, or a corner past the horizon (its image unbounded), keeps it.
TEST(StackRunTest, OnlyATransformLeavingNothingInViewIsOutOfView) {
  const auto shifted = [](double dx, double dy) {
    libNumerics::Homography h;
    h.setTrans(dx, dy);
    return h;
  };
  // The divisor is 1 - 0.1 x, zero at x = 10. Corners at x = 0 land at 500 and those at x = 39
  // near -186, all outside 40 x 30, but the image runs through infinity between them and the frame
  // must count as in view.
  libNumerics::Homography horizon;
  horizon.mat()(2, 0) = -0.1;
  horizon.mat()(0, 2) = 500;
  // Pixels run from 0 to 39 and 0 to 29, so a shift of (39, 29) leaves one corner pixel in view
  // and a shift of 40 leaves none.
  const struct {
    libNumerics::Homography transform;
    bool outOfView;
  } cases[] = {{shifted(3e9, 0), true}, {shifted(0, -3e9), true}, {shifted(40, 0), true},
               {shifted(-40, 0), true}, {shifted(39, 29), false}, {shifted(-39, -29), false},
               {shifted(0, 0), false},  {horizon, false}};
  for (const auto& c : cases)
    EXPECT_EQ(movesFrameOutOfView(c.transform, 40, 30), c.outOfView)
        << c.transform.mat()(0, 2) << ", " << c.transform.mat()(1, 2);
}

// Frame files of every kind, made from one frame of each type; every sample kept exactly from
// IN to OUT by a run that writes its frames unchanged.
TEST(StackRunTest, EveryInputAndOutputKindKeepsTheSamplesAndTheirType) {
  TempDirectory dir;
  struct Row {
    const char* name;
    SampleType type;
    std::string in;   // made from the frames below
    std::string out;  // name under dir
  };
  const std::vector<Row> rows = {
      {"8-bit TIFF stack to TIFF stack", SampleType::UInt8, "a8.tif", "o8.tif"},
      {"16-bit TIFF stack to PNG frames", SampleType::UInt16, "a16.tif", "o16_%03d.png"},
      {"float TIFF stack to TIFF frames", SampleType::Float32, "af.tif", "of_%03d.tif"},
      {"16-bit PNG frames to PGM frames", SampleType::UInt16, "p16_%02d.png", "q16_%03d.pgm"},
      {"16-bit raw PGM frames to TIFF stack", SampleType::UInt16, "g16_%02d.pgm", "h16.tiff"},
      {"8-bit PNG folder to TIFF stack", SampleType::UInt8, "folder8", "f8.tif"},
  };
  for (const Row& row : rows) {
    std::vector<Frame> frames;
    for (unsigned k = 0; k < 3; ++k) frames.push_back(randomStackFrame({20, 16, row.type}, k));
    const std::string in = dir / row.in;
    // The folder input is built by hand, one file per frame, while writeStack makes the stack
    // files and the numbered patterns.
    if (std::string(row.in) == "folder8") {
      std::filesystem::create_directory(in);
      for (size_t k = 0; k < frames.size(); ++k)
        writeFrameFile(in + "/f" + std::to_string(k + 1) + ".png", frames[k]);
    } else {
      writeStack(in, frames);
    }
    // Every frame written unchanged: a log of identities.
    std::string log =
        "# stabilize transform log, format 1\nframe,status,keypoints,matches,kept,"
        "inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,refine\n";
    // Format 1 puts an image name in the first column and has no correlation and no frame size. No
    // row is a reference, and the identity matrix agrees with the unchanged status.
    for (int k = 1; k <= 3; ++k)
      log += frameFileName(k) + ",unchanged-few-matches,0,0,0,0,1,0,0,0,1,0,0,0,1,,off\n";
    writeFile(dir / "identity.csv", log + "# complete\n");
    // Applying the log skips registration, which random frames this small are not meant for, and
    // leaves only reading and writing to be tested.
    runStabilizeVideo({"--apply", dir / "identity.csv", in, dir / row.out});
    const std::vector<Frame> out = readStack(dir / row.out);
    ASSERT_EQ(out.size(), frames.size()) << row.name;
    for (size_t k = 0; k < out.size(); ++k)
      EXPECT_TRUE(sameSamples(out[k], frames[k])) << row.name << " frame " << k + 1;
  }
}

TEST(StackRunTest, PlainSixteenBitPgmFramesAreReadAtFullDepth) {
  TempDirectory dir;
  // 300 does not fit in 8 bits and 40000 not in a signed 16-bit number, so a reader that narrows
  // the samples changes them.
  writeFile(dir / "p_1.pgm", "P2\n3 2\n65535\n0 65535 300\n40000 1 2\n");
  writeFile(dir / "p_2.pgm", "P2\n3 2\n65535\n7 8 9\n10 11 65534\n");
  writeFile(dir / "id.csv",
            "# stabilize transform log, format 1\nframe,status,keypoints,matches,kept,inliers,h00,"
            "h01,h02,h10,h11,h12,h20,h21,h22,rms_px,refine\n"
            "image0001.pgm,reference,0,,,,1,0,0,0,1,0,0,0,1,,off\n"
            "image0002.pgm,unchanged-few-matches,0,0,0,0,1,0,0,0,1,0,0,0,1,,off\n# complete\n");
  // The log's image names differ from the files p_1.pgm and p_2.pgm, and the run must accept that.
  runStabilizeVideo({"--apply", dir / "id.csv", dir / "p_%d.pgm", dir / "o.tif"});
  const std::vector<Frame> out = readStack(dir / "o.tif");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].type(), SampleType::UInt16);
  EXPECT_EQ(out[0].samples, (std::vector<float>{0, 65535, 300, 40000, 1, 2}));
  EXPECT_EQ(out[1].samples, (std::vector<float>{7, 8, 9, 10, 11, 65534}));
}

TEST(StackRunTest, TiffPagesOfMixedSizesOrTypesAreRefusedNamingThePage) {
  TempDirectory dir;
  TiffPage first;
  first.width = 32;
  first.height = 32;
  first.bits = 16;
  TiffPage wider = first;
  // Differs from the first page in width alone, 3 pixels against 32.
  wider.width = 3;
  TiffPage floating = first;
  floating.bits = 32;
  // Sample format 3 is IEEE floating point in TIFF, so this page has the right size but another
  // sample type.
  floating.sampleFormat = 3;
  for (const auto& pages : {std::vector<TiffPage>{first, wider}, {first, first, floating}}) {
    writeFile(dir / "mixed.tif", tiffFile(pages));
    const std::string message = thrownMessage([&] {
      runStabilizeVideo({dir / "mixed.tif", dir / "o.tif"});
    });
    // The odd page is the last in both lists, so the list's length is its number counted from 1:
    // page 2, then page 3 after two matching ones.
    EXPECT_NE(message.find("page " + std::to_string(pages.size())), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir / "o.log.csv"));
  }
}

TEST(StackRunTest, OptionsThatDoNotFitTheStackAreRefusedBeforeAnyOutput) {
  TempDirectory dir;
  writeStack(dir / "in.tif", shakyStack(SampleType::UInt16, 3));
  // Not a valid image, which does not matter: the file only has to exist for OUT to be refused.
  writeFile(dir / "exists.tif", "x");
  writeFrameFile(dir / "small.pgm", makeFrame("t", {10, 10, SampleType::UInt8}));
  struct Row {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case breaks one rule: mean:4 asks for more frames than the stack's 3, and --overwrite
  // does not permit replacing IN.
  const std::vector<Row> rows = {
      {{dir / "in.tif", dir / "o.tif", "--border", "nan"}, "--border nan needs a float stack"},
      {{dir / "in.tif", dir / "o.tif", "--mode", "smooth"}, "--mode smooth is for videos"},
      {{dir / "in.tif", dir / "o.tif", "--reference", "mean:4"}, "has 3"},
      {{dir / "in.tif", dir / "o.tif", "--reference", dir / "small.pgm"},
       "the reference is 10 x 10"},
      {{dir / "in.tif", dir / "exists.tif"}, "exists (--overwrite replaces it)"},
      {{dir / "in.tif", dir / "in.tif", "--overwrite"}, "is IN"},
      {{dir / "in.tif", dir / "o.tif", "--log", dir / "o.tif"}, "is both OUT and the log"},
      {{dir / "in.tif", dir / "o.png"}, "o.png"},
      {{dir / "in.tif", dir / "o_%03d.pgm", "--report", dir / "in.tif"}, "is IN"},
  };
  for (const Row& row : rows) {
    const std::string message = thrownMessage([&] { runStabilizeVideo(row.arguments); });
    EXPECT_NE(message.find(row.message), std::string::npos) << row.message << ": " << message;
    // These are the names a run could have created: the stack, its default log and the first file
    // of the numbered pattern.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.tif")) << row.message;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.log.csv")) << row.message;
    EXPECT_FALSE(std::filesystem::exists(dir / "o_001.pgm")) << row.message;
  }
}

}  // namespace
