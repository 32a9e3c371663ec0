#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/lock/ViewProbes.h"

namespace {

// Every fourth frame is a probe and consults nothing; another frame consults the two latest probes
// at least eight frames before it, or nothing while there are not two such after the reference.
TEST(ViewProbesTest, FramesConsultTheTwoLatestProbesEightFramesBack) {
  struct Case {
    int frame;
    std::vector<int> probes;
  };
  for (const Case& c : std::vector<Case>{{2, {}},
                                         {4, {}},
                                         {15, {}},
                                         {16, {}},
                                         {17, {8, 4}},
                                         {19, {8, 4}},
                                         {21, {12, 8}},
                                         {103, {92, 88}}}) {
    EXPECT_EQ(probesConsulted(c.frame), c.probes) << "frame " << c.frame;
  }
  EXPECT_FALSE(isProbe(1));
  EXPECT_TRUE(isProbe(4));
  EXPECT_FALSE(isProbe(6));
}

// A frame is tried unless both probes it consults failed; it waits for an outcome not posted yet,
// or for its probe to be abandoned.
TEST(ViewProbesTest, AFrameIsTriedUnlessBothProbesFailed) {
  ViewProbes probes;
  probes.post(4, true);
  probes.post(8, false);
  probes.post(12, false);
  EXPECT_TRUE(probes.worthTrying(17));   // 8 failed, 4 registered
  EXPECT_FALSE(probes.worthTrying(21));  // 12 and 8 failed
  EXPECT_TRUE(probes.worthTrying(16));   // a probe is always tried
  EXPECT_TRUE(probes.worthTrying(9));    // too early to consult two probes

  bool tried = false;
  std::thread waiting([&] { tried = probes.worthTrying(25); });  // consults 16 and 12
  probes.post(16, true);
  waiting.join();
  EXPECT_TRUE(tried);

  // A probe whose alignment threw is abandoned: its waiters go on (the run is failing anyway).
  std::thread abandoned([&] { tried = probes.worthTrying(33); });  // consults 24 and 20
  probes.abandon();
  abandoned.join();
  EXPECT_TRUE(tried);
}

}  // namespace
