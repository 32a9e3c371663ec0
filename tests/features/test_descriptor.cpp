#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "features/descriptor.h"
#include "support/FeatureEquality.h"
#include "support/FeatureReference.h"
#include "support/SyntheticImages.h"

namespace {

double norm(const descriptor& d) {
  double sum = 0;
  for (int r = 0; r < 16; ++r) {
    const vectorDescriptor& v = d.regions[r];
    sum +=
        v.sumDx * v.sumDx + v.sumDy * v.sumDy + v.sumAbsDx * v.sumAbsDx + v.sumAbsDy * v.sumAbsDy;
  }
  return std::sqrt(sum);
}

TEST(DescriptorTest, FlatRegionGivesZeros) {
  auto flat = synthetic::constant(100, 100, 80.0);
  const imageIntegral I(flat.get());
  const keyPoint p(50.5, 40.5, 2.4, 0.3, true);
  std::unique_ptr<descriptor> d(makeDescriptor(&I, &p));
  EXPECT_EQ(norm(*d), 0.0);
  expectSameKeyPoint(*d->point, p);
  EXPECT_NE(d->point, &p);
}

TEST(DescriptorTest, UnitNormAndEqualToStraightforwardForm) {
  auto tex = synthetic::texture(240, 200, 9);
  const imageIntegral I(tex.get());
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> xDist(0, 240);
  std::uniform_real_distribution<double> yDist(0, 200);
  std::uniform_real_distribution<double> scaleDist(1.2, 12.0);
  std::uniform_real_distribution<double> angleDist(-M_PI, M_PI);
  for (int n = 0; n < 200; ++n) {
    const keyPoint p(xDist(rng), yDist(rng), scaleDist(rng), angleDist(rng), n % 2 == 0);
    std::unique_ptr<descriptor> d(makeDescriptor(&I, &p));
    EXPECT_NEAR(norm(*d), 1.0, 1e-6);
    expectSameDescriptorValues(*d, *reference::makeDescriptor(&I, p));
    expectSameKeyPoint(*d->point, p);
  }
}

TEST(DescriptorTest, OrientationZeroSamplesColumnsAlongIAndRowsAlongJ) {
  // Bright below row 50 only: vertical responses, so only sumDy terms, positive (brighter below).
  auto img = synthetic::fromFunction(200, 120, [](int, int y) { return y >= 50 ? 200.0 : 0.0; });
  const imageIntegral I(img.get());
  const keyPoint p(100.0, 50.0, 2.0, 0.0, false);
  std::unique_ptr<descriptor> d(makeDescriptor(&I, &p));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const vectorDescriptor& v = d->regions[4 * i + j];
      EXPECT_EQ(v.sumDx, 0.0);
      // The edge lies in row bands j = 1 and 2 (rows 41 .. 59); bands 0 and 3 see flat ground.
      if (j == 1 || j == 2) {
        EXPECT_GT(v.sumDy, 0.0) << i << " " << j;
      } else {
        EXPECT_EQ(v.sumDy, 0.0) << i << " " << j;
      }
    }
}

TEST(DescriptorTest, SamplesPastThePaddingReadTheTableEdge) {
  // Fourth-octave scale next to (and far beyond) the border of a small image: every box corner is
  // clamped into the table, so the values stay finite and the norm is 1 or 0.
  auto tex = synthetic::texture(48, 40, 2);
  const imageIntegral I(tex.get());
  const std::vector<keyPoint> points = {
      {0.5, 0.5, 26.4, 0.7, false}, {47.5, 39.5, 26.4, -2.1, true},
      {-300, 20, 26.4, 1.0, true},  {1e12, -1e12, 26.4, 0.0, false},
      {NAN, 3.0, 20.0, 0.0, false}, {24.0, 20.0, -26.4, 0.3, false},
  };
  for (const keyPoint& p : points) {
    std::unique_ptr<descriptor> d(makeDescriptor(&I, &p));
    const double n = norm(*d);
    EXPECT_TRUE(std::fabs(n - 1.0) < 1e-6 || n == 0.0) << p.x << " " << p.y << " " << n;
  }
  // Entirely past the table: every wavelet reads one clamped column, so all values are 0.
  const keyPoint far(1e12, 20, 26.4, 0.0, false);
  std::unique_ptr<descriptor> d(makeDescriptor(&I, &far));
  EXPECT_EQ(norm(*d), 0.0);
}

TEST(DescriptorTest, ClampedReadsInsideTheTableEqualPlainReads) {
  // Scale 26.4 at the centre of a small image: the turned grid could leave the table, so reads are
  // clamped, yet at orientation 0 it reaches only 9.5 * 26.4 + 27 pixels and stays inside.
  auto tex = synthetic::texture(48, 40, 6);
  const imageIntegral I(tex.get());
  for (const keyPoint& p :
       {keyPoint(24.5, 20.5, 26.4, 0.0, false), keyPoint(10, 30, 24.0, 0.1, true)}) {
    std::unique_ptr<descriptor> d(makeDescriptor(&I, &p));
    expectSameDescriptorValues(*d, *reference::makeDescriptor(&I, p));
    EXPECT_NEAR(norm(*d), 1.0, 1e-6);
  }
}

TEST(GetDescriptorTest, OneDescriptorPerKeyPointInOrderAndReleasesTheTable) {
  auto tex = synthetic::texture(120, 100, 4);
  std::vector<keyPoint*> points = {new keyPoint(30.5, 40.5, 2.0, 0.5, false),
                                   new keyPoint(80.5, 20.5, 4.4, -1.0, true),
                                   new keyPoint(60.5, 60.5, 1.6, 3.0, false)};
  // getDescriptor takes ownership of the table; the leak checker sees whether it is released.
  std::unique_ptr<std::vector<descriptor*>> descriptors(
      getDescriptor(new imageIntegral(tex.get()), &points));
  ASSERT_EQ(descriptors->size(), points.size());
  const imageIntegral I(tex.get());
  for (size_t k = 0; k < points.size(); ++k) {
    expectSameKeyPoint(*(*descriptors)[k]->point, *points[k]);
    expectSameDescriptorValues(*(*descriptors)[k], *reference::makeDescriptor(&I, *points[k]));
  }
  for (descriptor* d : *descriptors) delete d;
  for (keyPoint* p : points) delete p;

  std::vector<keyPoint*> none;
  std::unique_ptr<std::vector<descriptor*>> empty(
      getDescriptor(new imageIntegral(tex.get()), &none));
  EXPECT_TRUE(empty->empty());
}

}  // namespace
