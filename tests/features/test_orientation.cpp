/*
 * Tests the dominant direction that getOrientation finds around a pixel and the sector lookup
 * behind it. Brightness ramps fix the angle convention, a random texture compares the result with
 * the reference form, and orientationSector is checked against atan2 on gradients chosen to fall
 * on and beside sector boundaries. Sector counts outside the supported range have to give 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "features/image.h"
#include "features/orientation.h"
#include "support/FeatureReference.h"
#include "support/SyntheticImages.h"

namespace {

TEST(OrientationTest, RampsPointTowardsTheBrighterSide) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    double (*pixel)(int, int);
    double expected;
  };
  const std::vector<Case> cases = {
      {"flat", [](int, int) { return 100.0; }, 0.0},
      {"brighter right", [](int x, int) { return 2.0 * x; }, 0.0},
      // Single precision: pi / 2 comes back as 1.5707963705062866.
      {"brighter down", [](int, int y) { return 2.0 * y; }, 1.5707963705062866},
      // atan2(0, negative) = pi, the only angle that reaches sector 10.
      {"brighter left", [](int x, int) { return 2.0 * (127 - x); }, 3.1415927410125732},
      {"brighter up", [](int, int y) { return 2.0 * (127 - y); }, -1.5707963705062866},
  };
  for (const Case& c : cases) {
    auto img = synthetic::fromFunction(128, 128, c.pixel);
    const imageIntegral I(img.get());
    // The direction of a ramp does not depend on the size of the neighbourhood, so the three
    // scales have to give the same angle exactly.
    for (double scale : {1.2, 2.0, 3.3}) {
      EXPECT_EQ(static_cast<double>(getOrientation(&I, 64, 60, NUMBER_SECTOR, scale)), c.expected)
          << c.name << " at scale " << scale;
    }
  }
}

TEST(OrientationTest, EqualsStraightforwardFormOnTexture) {
  auto tex = synthetic::texture(200, 160, 21);
  const imageIntegral I(tex.get());
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> xDist(0, 199);
  std::uniform_int_distribution<int> yDist(0, 159);
  std::uniform_real_distribution<double> scaleDist(1.2, 26.4);
  for (int n = 0; n < 300; ++n) {
    const int x = xDist(rng);
    const int y = yDist(rng);
    const double scale = scaleDist(rng);
    for (int sectors : {NUMBER_SECTOR, 7, 36})
      ASSERT_EQ(getOrientation(&I, x, y, sectors, scale),
                reference::orientation(&I, x, y, sectors, scale))
          << x << " " << y << " " << scale << " " << sectors;
  }
}

// The sector must be the one atan2 gives for every gradient, those on and next to the sectors'
// boundaries and the axes above all: Haar responses are whole numbers, so gradients along a
// boundary direction come in every size.
TEST(OrientationTest, SectorIsAtan2sOnAndAroundEveryBoundary) {
  // The cast cuts towards zero, so small angles on either side of 0 both land in sector 0, and
  // negative results are wrapped by adding the count. With 36 sectors, -5 degrees gives -0.5 and
  // sector 0, while -15 degrees gives -1.5, then -1 and sector 35.
  const auto exact = [](double gx, double gy, int sectors) {
    const int k = static_cast<int>(sectors * std::atan2(gy, gx) / 6.283185307179586);
    return k + sectors * (k < 0);
  };
  std::vector<std::pair<double, double>> gradients = {{0, 0}, {1, 0},  {-1, 0},  {0, 1}, {0, -1},
                                                      {1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> component(-(1 << 20), 1 << 20);
  for (int n = 0; n < 200000; ++n) gradients.emplace_back(component(rng), component(rng));
  for (int sectors : {NUMBER_SECTOR, 7, 36, MAX_SECTORS}) {
    // Boundaries lie at multiples of a full turn over the count; m runs through negative values
    // too. Each is rounded to whole components and surrounded by its eight neighbours, which puts
    // gradients on both sides of the boundary.
    for (int m = -sectors; m <= sectors; ++m) {
      const double angle = 6.283185307179586 * m / sectors;
      for (double length : {3.0, 1e3, 1e6, 1e9})
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            gradients.emplace_back(std::round(length * std::cos(angle)) + dx,
                                   std::round(length * std::sin(angle)) + dy);
    }
  }
  // Gradients gathered for one count are tried with the others as well.
  for (int sectors : {NUMBER_SECTOR, 7, 36, MAX_SECTORS})
    for (const auto& [gx, gy] : gradients)
      ASSERT_EQ(orientationSector(gx, gy, sectors), exact(gx, gy, sectors))
          << gx << " " << gy << " in " << sectors << " sectors";
}

TEST(OrientationTest, RejectsUnusableSectorCounts) {
  auto img = synthetic::fromFunction(64, 64, [](int, int y) { return 3.0 * y; });
  const imageIntegral I(img.get());
  // The ramp has a clear downward direction, so 0 here means the count was refused; the largest
  // allowed count below still finds an angle.
  EXPECT_EQ(getOrientation(&I, 32, 32, 0, 2.0), 0.0f);
  EXPECT_EQ(getOrientation(&I, 32, 32, MAX_SECTORS + 1, 2.0), 0.0f);
  EXPECT_NE(getOrientation(&I, 32, 32, MAX_SECTORS, 2.0), 0.0f);
}

}  // namespace
