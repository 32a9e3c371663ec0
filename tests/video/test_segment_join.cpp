#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/SegmentJoin.h"

namespace {

struct DecodeCase {
  const char* name;
  std::vector<std::int64_t> pts;  // in decode order
  std::vector<std::int64_t> dts;
};

// Each decode time is at or before its presentation time, they increase, and the reordering
// delay is the least that allows it.
TEST(SegmentJoinTest, DecodeTimesFollowTheReordering) {
  const std::vector<DecodeCase> cases = {
      {"no reordering", {0, 40, 80, 120}, {0, 40, 80, 120}},
      {"one B frame", {0, 80, 40, 160, 120}, {-40, 0, 40, 80, 120}},
      {"B pyramid", {0, 160, 80, 40, 120, 200}, {-80, -40, 0, 40, 80, 120}},
      {"variable timing", {0, 90, 10, 200, 100}, {-10, 0, 10, 90, 100}},
      {"one frame", {7}, {7}},
  };
  for (const DecodeCase& c : cases) {
    const std::vector<std::int64_t> dts = decodeTimes(c.pts);
    EXPECT_EQ(dts, c.dts) << c.name;
    for (size_t i = 0; i < dts.size(); ++i) {
      EXPECT_LE(dts[i], c.pts[i]) << c.name << " packet " << i;
      if (i > 0) {
        EXPECT_LT(dts[i - 1], dts[i]) << c.name << " packet " << i;
      }
    }
  }
}

}  // namespace
