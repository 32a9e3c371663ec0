// The transform log on its own: rows reach the file in frame order as soon as every earlier
// frame's row has, and frame numbers outside what the log was opened for are refused.

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "registration/TransformLog.h"
#include "support/LogText.h"
#include "support/TempDirectory.h"

namespace {

std::string lastLine(const std::string& text) {
  const size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
}

// What the log has written so far: its hidden temporary file beside the path.
std::string writtenSoFar(const TempDirectory& dir) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    if (name.rfind(".run.csv.tmp-", 0) == 0) {
      EXPECT_TRUE(found.empty()) << "two temporary files";
      found = readFile(entry.path());
    }
  }
  return found;
}

std::string name(int index) { return "image" + std::to_string(1000 + index).substr(1) + ".pgm"; }

TEST(TransformLogTest, RowsAreWrittenInFrameOrderAsSoonAsEveryEarlierOneIs) {
  TempDirectory dir;
  TransformLog log(dir / "run.csv", 1, 999, 7);
  const FrameRegistration unchanged;
  EXPECT_EQ(lastLine(writtenSoFar(dir)).rfind("frame,status,", 0), 0u) << "header written at once";
  log.record(7, name(7), unchanged, "off");  // the table starts at the reference: 7 waits
  EXPECT_TRUE(parseLog(writtenSoFar(dir)).frames().empty());
  log.recordReference(5, name(5), 300, "off");
  EXPECT_EQ(parseLog(writtenSoFar(dir)).frames(), std::vector<std::string>{name(5)});
  log.record(8, name(8), unchanged, "off");
  EXPECT_EQ(parseLog(writtenSoFar(dir)).frames(), std::vector<std::string>{name(5)});
  log.record(6, name(6), unchanged, "off");
  EXPECT_EQ(parseLog(writtenSoFar(dir)).frames(),
            (std::vector<std::string>{name(5), name(6), name(7), name(8)}));
  log.record(10, name(10), unchanged, "off");  // after a frame the run never finished
  log.finish("ERROR : frame 9 failed");

  const std::string text = readFile(dir / "run.csv");
  EXPECT_EQ(parseLog(text).frames(),
            (std::vector<std::string>{name(5), name(6), name(7), name(8), name(10)}));
  EXPECT_NE(text.find("\n# seed: 7\n"), std::string::npos);
  EXPECT_EQ(lastLine(text), "# error: ERROR : frame 9 failed");
  EXPECT_EQ(writtenSoFar(dir), "") << "the temporary file is renamed into place";
}

TEST(TransformLogTest, FramesOutsideItsRangeBeforeTheReferenceOrTwiceAreRefused) {
  TempDirectory dir;
  TransformLog log(dir / "run.csv", 3, 6, std::nullopt);
  const FrameRegistration unchanged;
  EXPECT_THROW(log.record(2, name(2), unchanged, "off"), std::out_of_range);
  EXPECT_THROW(log.record(7, name(7), unchanged, "off"), std::out_of_range);
  log.record(5, name(5), unchanged, "off");
  EXPECT_THROW(log.record(5, name(5), unchanged, "off"), std::logic_error);
  EXPECT_THROW(log.recordReference(6, name(6), 300, "off"), std::out_of_range)
      << "frame 5, recorded, would come before it";
  log.recordReference(4, name(4), 300, "off");
  EXPECT_THROW(log.record(3, name(3), unchanged, "off"), std::out_of_range);
  EXPECT_THROW(log.record(4, name(4), unchanged, "off"), std::logic_error);
  EXPECT_THROW(log.record(5, name(5), unchanged, "off"), std::logic_error);
  log.finish("");
  const std::string text = readFile(dir / "run.csv");
  EXPECT_EQ(parseLog(text).frames(), (std::vector<std::string>{name(4), name(5)}));
  EXPECT_EQ(lastLine(text), "# complete");
}

// A video's log may be opened for any number of frames: nothing is set aside per frame.
TEST(TransformLogTest, AnyRangeCostsOnlyTheRowsThatWait) {
  TempDirectory dir;
  TransformLog log(dir / "run.csv", 1, INT_MAX, std::nullopt);
  log.recordReference(1, "first", 300, "off");
  log.record(INT_MAX, "last", FrameRegistration(), "off");
  log.finish("");
  EXPECT_EQ(parseLog(readFile(dir / "run.csv")).frames(),
            (std::vector<std::string>{"first", "last"}));
}

}  // namespace
