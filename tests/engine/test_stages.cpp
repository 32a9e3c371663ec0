/*
 * Checks how the files of a frame range are named and how that range's log is read back. The log
 * cases write a part with TransformLog, correct or with a wrong set of frames, and readPartLog
 * must return its three rows or name the first frame out of place.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/stages/Stages.h"
#include "registration/TransformLog.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

TEST(StagesTest, PartNamesSortInFrameOrder) {
  const StagePart part = stagePart("work dir", 7, 1234);
  // Leading zeros make text order equal number order; without them 10 would sort before 7.
  EXPECT_EQ(part.segmentPath, "work dir/part-0000000007-0000001234.nut");
  EXPECT_EQ(part.logPath, "work dir/part-0000000007-0000001234.log.csv");
  EXPECT_EQ(stagePart("w/", 1, 2).logPath, "w/part-0000000001-0000000002.log.csv");
}

// A range's log part holds exactly its frames, in order; a refusal names the part.
TEST(StagesTest, APartLogHoldsExactlyItsFrames) {
  TempDirectory dir;
  struct Case {
    std::vector<int> frames;  // recorded, the first as the reference
    std::string message;      // empty: accepted as frames 5 to 7
  };
  const std::vector<Case> cases = {
      {{5, 6, 7}, ""},
      {{5, 6}, "part.csv: frames 7 to 7 are missing"},
      {{6, 7}, "part.csv line 12: frame 6 where frame 5 belongs"},
      {{5, 7}, "part.csv line 13: frame 7 where frame 6 belongs"},
      {{5, 6, 7, 8}, "part.csv line 15: frame 8 is not one of the part's frames 5 to 7"},
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the log's life before readPartLog opens the same file.
      TransformLog log(dir / "part.csv", 1, 99, 1, FrameSize{8, 6});
      log.recordReference(c.frames.front(), std::to_string(c.frames.front()), 1, "off");
      for (size_t i = 1; i < c.frames.size(); ++i)
        log.record(c.frames[i], std::to_string(c.frames[i]), FrameRegistration(), "off");
      log.finish("");
    }
    // The count is checked inside the lambda, so it applies only when nothing is thrown.
    const std::string thrown =
        thrownMessage([&] { EXPECT_EQ(readPartLog(dir / "part.csv", 5, 7).frames.size(), 3u); });
    if (c.message.empty())
      EXPECT_EQ(thrown, "(nothing thrown)");
    else
      EXPECT_NE(thrown.find(c.message), std::string::npos) << c.message << ": " << thrown;
  }
}

}  // namespace
