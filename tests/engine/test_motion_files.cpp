/*
 * Writes camera logs and motion parts to a temporary folder and reads them back, expecting exactly
 * the same doubles. One small plan, twoFramePlan, feeds the tests. Those for older and damaged
 * files take the text the writer produced, edit it with replaced and hand the result to the
 * readers, so they depend on the digits and column order the writer prints.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/smooth/MotionFiles.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// Frame 1 keeps its default motion, which the log shows with the status first; frame 2 carries the
// awkward values.
CameraPlan twoFramePlan() {
  CameraPlan plan;
  plan.seed = 7;
  plan.frameSize = {64, 48};
  plan.zoom = 1.0 / 0.83;  // a zoom with no short decimal form
  plan.motion.resize(2);
  plan.motion[1].status = FrameMotion::Status::Interpolated;
  // Printed as 0.014285714285714287, which later tests search for as text, so a new value here has
  // to be carried over there.
  plan.motion[1].rmsError = 0.1 / 7;
  plan.motion[1].frameToFirst.setTrans(1.0 / 3, -2.0 / 7);
  plan.frameToOutput.resize(2);
  plan.frameToOutput[1].setZoom(1.1, 1.1);
  // Stands next to the 1.1 in the first matrix row, so the log holds
  // 1.1000000000000001,0.033333333333333333. Putting 0,0 there leaves a row of zeros, which has no
  // inverse.
  plan.frameToOutput[1].mat()(0, 1) = 0.1 / 3;
  return plan;
}

// A path that cannot be opened gives an empty string, so the failure shows up later, in replaced.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes the first occurrence only, so callers pass enough context to hit the right place. A
// missing `from` is recorded as a failure and the text comes back as it was, because replace would
// throw at npos.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The plan read back renders the same frames: every number and status comes back exactly.
TEST(MotionFilesTest, CameraLogAndMotionPartReadBackExactly) {
  TempDirectory dir;
  CameraPlan plan = twoFramePlan();
  using Status = FrameMotion::Status;
  // First is left out because frame 1 covers it. The loop ends on Held, which the motion part
  // below then writes too.
  for (const Status status :
       {Status::Keyframe, Status::Registered, Status::Interpolated, Status::Held}) {
    plan.motion[1].status = status;
    LogFile file(dir / "camera.log.csv");
    writeCameraLog(file, plan);
    // The reader opens the path by name while `file` is still in scope, so the commit has to come
    // first.
    file.commit();
    const CameraPlan read = readCameraLog(dir / "camera.log.csv");
    EXPECT_EQ(read.seed, 7u);
    EXPECT_EQ(read.frameSize.width, 64);
    EXPECT_EQ(read.frameSize.height, 48);
    EXPECT_EQ(read.zoom, plan.zoom);
    ASSERT_EQ(read.motion.size(), 2u);
    EXPECT_EQ(read.motion[0].status, Status::First);
    EXPECT_EQ(read.motion[1].status, status);
    EXPECT_EQ(read.motion[1].rmsError, plan.motion[1].rmsError);
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(read.motion[1].frameToFirst.mat()(k / 3, k % 3),
                plan.motion[1].frameToFirst.mat()(k / 3, k % 3));
      EXPECT_EQ(read.frameToOutput[1].mat()(k / 3, k % 3),
                plan.frameToOutput[1].mat()(k / 3, k % 3));
    }
  }

  // The part starts at frame 5, so its two rows are numbered 5 and 6.
  MotionPart part{"seed 7", {64, 48}, 5, plan.motion};
  {
    LogFile file(dir / "motion.csv");
    writeMotionPart(file, part);
    file.commit();
  }
  const MotionPart readPart = readMotionPart(dir / "motion.csv");
  EXPECT_EQ(readPart.settings, "seed 7");
  EXPECT_EQ(readPart.first, 5);
  EXPECT_EQ(readPart.frameSize.width, 64);
  EXPECT_EQ(readPart.frameSize.height, 48);
  ASSERT_EQ(readPart.motion.size(), 2u);
  EXPECT_EQ(readPart.motion[1].frameToFirst.mat()(0, 2), 1.0 / 3);
  EXPECT_EQ(readPart.motion[1].rmsError, 0.1 / 7);
}

// Files written before frames were named by number, the size and the residuals recorded are read
// as before, the residuals unknown (0).
TEST(MotionFilesTest, FilesWithFrameFileNamesAndNoSizeAreStillRead) {
  TempDirectory dir;
  {
    LogFile file(dir / "camera.log.csv");
    writeCameraLog(file, twoFramePlan());
    file.commit();
    MotionPart part{"seed 7", {64, 48}, 5, twoFramePlan().motion};
    LogFile partFile(dir / "motion.csv");
    writeMotionPart(partFile, part);
    partFile.commit();
  }
  const auto older = [](std::string text, int first) {
    text = replaced(text, "# frame size: 64 x 48\n", "");
    text = replaced(text, "format 2", "format 1");
    text = replaced(text, ",rms_px", "");
    // The residual of the first row is a bare 0, too common to search for alone, so the match
    // starts at the row's beginning: "\n5,first,1,0,0,0,0," loses its last "0,".
    const std::string firstRow = "\n" + std::to_string(first) + ",first,1,0,0,0,";
    text = replaced(text, firstRow + "0,", firstRow);
    text = replaced(text, ",0.014285714285714287,", ",");
    // Renaming comes last because the search for firstRow needs the plain number; here "\n5,"
    // becomes "\nimage0005.pgm,".
    for (int n = first; n <= first + 1; ++n)
      text = replaced(text, "\n" + std::to_string(n) + ",",
                      "\nimage000" + std::to_string(n) + ".pgm,");
    return text;
  };
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "old.log.csv") << older(contents(dir / "camera.log.csv"), 1);
    std::ofstream(dir / "old.csv") << older(contents(dir / "motion.csv"), 5);
  }
  const CameraPlan plan = readCameraLog(dir / "old.log.csv");
  EXPECT_EQ(plan.frameSize.width, 0);
  ASSERT_EQ(plan.motion.size(), 2u);
  EXPECT_EQ(plan.motion[1].frameToFirst.mat()(0, 2), 1.0 / 3);
  EXPECT_EQ(plan.motion[1].rmsError, 0);
  const MotionPart part = readMotionPart(dir / "old.csv");
  EXPECT_EQ(part.frameSize.width, 0);
  EXPECT_EQ(part.first, 5);
  ASSERT_EQ(part.motion.size(), 2u);
  EXPECT_EQ(part.motion[1].rmsError, 0);
}

// A camera log from elsewhere is checked line by line before any frame is rendered by it.
TEST(MotionFilesTest, DamagedCameraLogsAreRefusedNamingTheLine) {
  TempDirectory dir;
  {
    LogFile file(dir / "good.csv");
    writeCameraLog(file, twoFramePlan());
    file.commit();
  }
  const std::string good = contents(dir / "good.csv");
  // Steps past the newline to the start of frame 1's row; the case without frame rows keeps the
  // text before this point and resumes at the zoom line.
  const size_t rows = good.find("\n1,first") + 1;
  struct Case {
    std::string text;
    std::string message;
  };
  // Mostly one edit to the good text per case, with a fragment of the message expected. Dropping
  // the status, for example, turns 25 columns into 24.
  const std::vector<Case> cases = {
      {replaced(good, "format 2", "format 9"), "line 1: not a \"# stabilize-video camera log"},
      {replaced(good, "\n2,", "\n3,"), "\"3\" where frame 2 belongs"},
      {replaced(good, ",interpolated,", ",lost,"), "unknown status \"lost\""},
      {replaced(good, "1.1000000000000001,", "nan,"), "\"nan\" is not a finite number"},
      {replaced(good, "1.1000000000000001,0.033333333333333333", "0,0"),
       "a warp that cannot be inverted"},
      {good.substr(0, good.rfind("# complete")), "ends before \"# complete\""},
      {good.substr(0, rows) + good.substr(good.rfind("# zoom: ")), "no frame rows and zoom"},
      {replaced(good, "# zoom: ", "# zoom: -"), "not a zoom"},
      {replaced(good, "size: 64 x 48", "size: 64 x -48"), "expected \"# frame size: W x H\""},
      {replaced(good, "\n2,", "\n02,"), "a row that does not start with a frame number"},
      {replaced(good, ",interpolated,", ","), "expected 25 columns, found 24"},
      {replaced(good, ",0.014285714285714287,", ",-0.5,"), "a negative rms_px"},
      {replaced(good, ",0.014285714285714287,", ",inf,"), "\"inf\" is not a finite number"},
      {replaced(good, ",interpolated,1,", ",interpolated,\v1,"), "\"\\x0B1\" is not a count"},
  };
  for (const Case& c : cases) {
    {
      // The inner block closes the stream, so the damaged text is on disk before the reader opens
      // it.
      std::ofstream out(dir / "bad.csv");
      out << c.text;
    }
    const std::string thrown = thrownMessage([&] { readCameraLog(dir / "bad.csv"); });
    // Joining "bad.csv line " to the folder checks that the path is followed directly by a line
    // reference; only the first case also pins the line's number.
    EXPECT_NE(thrown.find(dir / "bad.csv line "), std::string::npos) << thrown;
    EXPECT_NE(thrown.find(c.message), std::string::npos) << c.message << ": " << thrown;
  }
}

}  // namespace
