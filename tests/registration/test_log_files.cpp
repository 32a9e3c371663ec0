// What every run log shares: how a frame and the frame size are recorded and read back, old logs
// included, and the bounds the reader keeps whatever a file holds.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "registration/LogLines.h"
#include "registration/TransformLog.h"
#include "registration/TransformLogReader.h"
#include "support/LogText.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// Binary mode keeps line ends and an embedded NUL byte as given. The stream closes on return, so
// the text is complete on disk before a reader opens it, and a second call replaces what the path
// held.
void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Both logs get the same settings and the same transform, so two calls can differ only by the size
// line and the frames' names. The file stays at the path for the reader; the returned text is what
// was written once finish() had run.
std::string loggedTwoFrames(const std::string& path, std::optional<FrameSize> size,
                            const std::string& first, const std::string& second) {
  TransformLog log(path, 1, 2, 3, size);
  log.recordReference(1, first, 10, "off");
  FrameRegistration shifted;
  shifted.treatment = FrameTreatment::Registered;
  // Number parsers often report such a tiny value as an underflow, so it checks that the reader
  // accepts it as well as that the digits suffice.
  shifted.frameToReference.setTrans(4.9406564584124654e-324, -0.5);  // a subnormal entry
  log.record(2, second, shifted, "off");
  log.finish("");
  return readFile(path);
}

TEST(LogFilesTest, FrameNumbersAndSizeAreWrittenAndReadBackOldLogsToo) {
  TempDirectory dir;
  // The engine's log: frames by number, the frame size before the seed.
  const std::string video = loggedTwoFrames(dir / "video.csv", FrameSize{320, 240}, "1", "2");
  EXPECT_NE(video.find("\n# frame size: 320 x 240\n# seed: 3\n"), std::string::npos);
  EXPECT_NE(video.find("\n2,registered,"), std::string::npos);
  const TransformLogContents read = readTransformLog(dir / "video.csv");
  EXPECT_EQ(read.format, 1);
  EXPECT_EQ(read.frameWidth, 320);
  EXPECT_EQ(read.frameHeight, 240);
  ASSERT_EQ(read.frames.size(), 2u);
  EXPECT_EQ(read.frames[1].number, 2);
  // Compared without a tolerance: the entry must survive the trip through text bit for bit.
  EXPECT_EQ(read.frames[1].frameToReference.mat()(0, 2), 4.9406564584124654e-324);

  // stabilize's log keeps its bytes: file names, and no size line.
  const std::string sequence =
      loggedTwoFrames(dir / "sequence.csv", std::nullopt, "image0001.pgm", "image0002.pgm");
  EXPECT_EQ(sequence.find("# frame size"), std::string::npos);
  std::string expected = video;
  // 24 is the length of the size line with its newline, so the whole line goes.
  expected.replace(expected.find("# frame size: 320 x 240\n"), 24, "");
  // The leading newline ties the match to the start of a row; the two characters replaced are that
  // newline and the number.
  expected.replace(expected.find("\n1,reference"), 2, "\nimage0001.pgm");
  expected.replace(expected.find("\n2,registered"), 2, "\nimage0002.pgm");
  EXPECT_EQ(sequence, expected);
  const TransformLogContents old = readTransformLog(dir / "sequence.csv");
  EXPECT_EQ(old.frameSizeLine, 0);
  ASSERT_EQ(old.frames.size(), 2u);
  EXPECT_EQ(old.frames[1].number, 2);
}

TEST(LogFilesTest, OnlyWholeFrameNumbersAndFrameFileNamesNameAFrame) {
  // 0 stands for a name that is refused. Ten digits are too many even where the value would fit an
  // int, as 1234567890 does.
  const std::vector<std::pair<std::string, int>> names = {
      {"7", 7},
      {"image0007.pgm", 7},
      {"123456789", 123456789},
      {"07", 0},
      {"0", 0},
      {"-7", 0},
      {"7a", 0},
      {"1234567890", 0},
      {"image7.pgm", 0},
      {"image0007.png", 0},
      {"", 0},
      {" 7", 0},
  };
  for (const auto& [name, number] : names) EXPECT_EQ(loggedFrameNumber(name), number) << name;
}

TEST(LogFilesTest, DamagedHeadersAndOverlongLinesAreRefusedNamingTheLine) {
  TempDirectory dir;
  const std::string good = loggedTwoFrames(dir / "good.csv", FrameSize{320, 240}, "1", "2");
  const std::string rows = good.substr(good.find("frame,status"));
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {good.substr(0, good.find("# frame size")) + "# frame size: 320 x\n" + rows,
       "line 9: expected \"# frame size: W x H\""},
      {good.substr(0, good.find("\n2,") + 1) + std::string(kMostLogLine + 1, 'x') + "\n",
       "line 13: a line longer than 65536 bytes"},
      {good.substr(0, good.find("\n2,") + 1) + "02" + good.substr(good.find("\n2,") + 2),
       "line 13: \"02\" is not a frame number"},
      {good.substr(0, good.find("\n2,") + 1) + "2,registered,9" + std::string(1, '\0') + "9" +
           good.substr(good.find("\n2,registered,") + 15),
       "line 13: a NUL byte"},
  };
  for (const Case& c : cases) {
    writeText(dir / "bad.csv", c.text);
    const std::string thrown = thrownMessage([&] { readTransformLog(dir / "bad.csv"); });
    // rfind from position 0 matches only at the start, so the message must open with the file's
    // path.
    EXPECT_EQ(thrown.rfind("ERROR : " + dir / "bad.csv" + " line ", 0), 0u) << thrown;
    EXPECT_NE(thrown.find(c.message), std::string::npos) << c.message << ": " << thrown;
  }
}

}  // namespace
