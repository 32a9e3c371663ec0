/*
 * Tests keypoint detection on whole images first and then its two numeric building blocks.
 * Detection runs getKeyPoints and owns the results, which the tests compare with a reference
 * detector, with a masked run or with a shifted crop. A fastHessian object is swept through rising
 * thresholds and has to agree with a fresh run at each one. The last tests use no image at all:
 * Stack fills four response maps from a formula, and isMaximum and interpolationScaleSpace read
 * them directly. Outside the shift tests keypoints are paired by index, so their order counts as
 * much as their values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "features/fastHessian.h"
#include "image/CImageNdg.h"
#include "support/FeatureEquality.h"
#include "support/FeatureReference.h"
#include "support/SyntheticImages.h"

namespace {

// The keypoints and descriptors of one detection, released together.
struct Detection {
  std::vector<keyPoint*> points;
  std::unique_ptr<std::vector<descriptor*>> descriptors;

  // A null mask selects the overload without a mask argument, so one constructor serves both
  // masked and unmasked runs. The keypoints arrive through the out-parameter, the descriptors as
  // the returned vector.
  Detection(const image* img, float threshold, const CImageNdg* mask = nullptr) {
    descriptors.reset(mask ? getKeyPoints(img, &points, threshold, *mask)
                           : getKeyPoints(img, &points, threshold));
  }
  // Both vectors hold raw pointers, so their elements are deleted one by one here; the unique_ptr
  // then frees the descriptor vector itself.
  ~Detection() {
    for (descriptor* d : *descriptors) delete d;
    for (keyPoint* p : points) delete p;
  }
  // A copy would hold the same raw pointers and delete them a second time.
  Detection(const Detection&) = delete;
  Detection& operator=(const Detection&) = delete;
};

// The size check comes first because it guards the indexing below. A failed ASSERT leaves this
// helper but not the calling test, which runs on.
void expectSameKeyPoints(const std::vector<keyPoint*>& a, const std::vector<keyPoint*>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE("keypoint " + std::to_string(k));
    expectSameKeyPoint(*a[k], *b[k]);
  }
}

// Descriptor k has to carry keypoint k by value: equal fields at a different address. A descriptor
// that merely pointed at the caller's keypoint would pass the field checks, so the address is
// compared too.
void expectDescriptorsFollowKeyPoints(const Detection& d) {
  ASSERT_EQ(d.descriptors->size(), d.points.size());
  for (size_t k = 0; k < d.points.size(); ++k) {
    const keyPoint& copy = *(*d.descriptors)[k]->point;
    EXPECT_NE(&copy, d.points[k]);
    EXPECT_EQ(copy.x, d.points[k]->x);
    EXPECT_EQ(copy.y, d.points[k]->y);
    EXPECT_EQ(copy.scale, d.points[k]->scale);
    EXPECT_EQ(copy.orientation, d.points[k]->orientation);
    EXPECT_EQ(copy.laplacianSign, d.points[k]->laplacianSign);
  }
}

std::unique_ptr<image> workingTexture(int width, int height, unsigned seed) {
  auto tex = synthetic::texture(width, height, seed);
  // Stretches the pixels to 0 .. 255, so a threshold such as 60 is applied to the same pixel range
  // whatever the seed and size.
  tex->normalizeImage();
  return tex;
}

// Keypoints and descriptors equal those of the straightforward detector value for value.
void expectStraightforwardDetection(const image* img, float threshold, const CImageNdg* mask) {
  Detection d(img, threshold, mask);
  const std::vector<keyPoint> expected = reference::detect(img, threshold, mask);
  // More than 20 keypoints are demanded before anything is compared; otherwise two empty results
  // would agree and prove nothing.
  ASSERT_GT(expected.size(), 20u);
  ASSERT_EQ(d.points.size(), expected.size());
  const imageIntegral I(img);
  int describedInside = 0;
  for (size_t k = 0; k < expected.size(); ++k) {
    const keyPoint& p = *d.points[k];
    EXPECT_EQ(p.x, expected[k].x) << k;
    EXPECT_EQ(p.y, expected[k].y) << k;
    EXPECT_EQ(p.scale, expected[k].scale) << k;
    EXPECT_EQ(p.orientation, expected[k].orientation) << k;
    EXPECT_EQ(p.laplacianSign, expected[k].laplacianSign) << k;
    // Keypoints whose samples stay inside the table read as the plain form does; the others are
    // clamped into it.
    const double reach = 15 * p.scale + 3;
    // The table covers columns -312 .. width + 311 and the matching rows. At scale 2 the reach is
    // 15 * 2 + 3 = 33, so x has to lie above -279 and below width + 278 for its descriptor to be
    // compared.
    if (p.x - reach > -312 && p.y - reach > -312 && p.x + reach < img->getWidth() + 311 &&
        p.y + reach < img->getHeight() + 311) {
      ++describedInside;
      expectSameDescriptorValues(*(*d.descriptors)[k], *reference::makeDescriptor(&I, p));
    }
  }
  // Guards the condition above: if it let hardly any keypoint through, the descriptor comparison
  // would pass without having tested much.
  EXPECT_GT(describedInside, 20);
  expectDescriptorsFollowKeyPoints(d);
}

TEST(GetKeyPointsTest, DiscGivesKeyPointAtItsCentreWithLaplacianSign) {
  struct Case {
    const char* name;
    double inside;
    double outside;
    bool laplacianSign;
  };
  const std::vector<Case> cases = {{"bright disc on dark", 230, 20, false},
                                   {"dark disc on bright", 20, 230, true}};
  for (const Case& c : cases) {
    auto img = synthetic::disc(96, 80, 47.5, 39.5, 6.0, c.inside, c.outside);
    Detection d(img.get(), 100.0f);
    expectDescriptorsFollowKeyPoints(d);
    // A disc may give several keypoints, so the one closest to the centre is judged. It stays null
    // when there are none, and the ASSERT below stops the test before it is dereferenced.
    const keyPoint* nearest = nullptr;
    for (const keyPoint* p : d.points)
      if (!nearest ||
          std::hypot(p->x - 48, p->y - 40) < std::hypot(nearest->x - 48, nearest->y - 40))
        nearest = p;
    ASSERT_NE(nearest, nullptr) << c.name;
    // Keypoint coordinates are sample coordinates plus 0.5, which puts the centre 47.5, 39.5 at
    // 48, 40.
    EXPECT_NEAR(nearest->x, 48.0, 1.5) << c.name;
    EXPECT_NEAR(nearest->y, 40.0, 1.5) << c.name;
    EXPECT_EQ(nearest->laplacianSign, c.laplacianSign) << c.name;
  }
}

TEST(GetKeyPointsTest, NothingFromFlatImagesOrTinyImages) {
  const std::vector<std::pair<int, int>> sizes = {{64, 48}, {20, 20}, {3, 3}, {1, 1}, {0, 0}};
  for (const auto& [w, h] : sizes) {
    for (double value : {0.0, 97.0}) {
      auto img = synthetic::constant(w, h, value);
      // Normalising a constant image gives zeros, so the value 97 ends up as the same input as 0.
      img->normalizeImage();
      // Threshold 0 is the hardest case for a flat image: a single response above zero could
      // become a keypoint. A response of exactly 0 is no candidate, since isMaximum wants strictly
      // more than the threshold.
      Detection d(img.get(), 0.0f);
      EXPECT_TRUE(d.points.empty()) << w << "x" << h;
      EXPECT_TRUE(d.descriptors->empty());
    }
  }
  // Small textured images: octaves too small to search are skipped without reading outside.
  for (int size : {4, 7, 20, 33}) {
    auto img = workingTexture(size, size, 8);
    Detection d(img.get(), 0.0f);
    // Whether so small a texture gives keypoints is left open; the run has to finish and return
    // one descriptor for each keypoint.
    EXPECT_EQ(d.descriptors->size(), d.points.size());
  }
}

// Sizes whose octave maps are odd and even in turn (157 gives 157, 78, 39, 19 columns), so no map
// size is simply the previous one halved.
TEST(GetKeyPointsTest, EqualsStraightforwardDetectorOnTexture) {
  const std::vector<std::pair<int, int>> sizes = {{160, 128}, {157, 123}, {141, 99}};
  for (const auto& [width, height] : sizes) {
    auto img = workingTexture(width, height, 31);
    // The mask takes rows before columns, the other way round from image. It starts open (1), and
    // the loop closes blocks of 16 rows by 24 columns: in rows 0 .. 15 columns 0 .. 23 and 72 ..
    // 95 are closed, in rows 16 .. 31 columns 48 .. 71.
    CImageNdg patchy(height, width, 1);
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col)
        if ((row / 16 + col / 24) % 3 == 0) patchy(row, col) = 0;
    // The vector's type is spelled out because a bare list of nullptr and a pointer has no common
    // type to deduce.
    for (const CImageNdg* mask : std::vector<const CImageNdg*>{nullptr, &patchy}) {
      for (float threshold : {0.0f, 60.0f}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << (mask ? " masked" : "")
                                        << " threshold " << threshold);
        expectStraightforwardDetection(img.get(), threshold, mask);
      }
    }
  }
  // Pixels far beyond 8 bits, whose box sums need 64 bits.
  auto bright = workingTexture(157, 123, 31);
  // A pixel of 255 becomes 25,500,000, so a box of 85 such pixels already exceeds the 32-bit limit
  // of 2,147,483,647.
  for (int k = 0; k < 157 * 123; ++k) bright->data()[k] *= 100000.0;
  SCOPED_TRACE("pixels times 100000");
  expectStraightforwardDetection(bright.get(), 0.0f, nullptr);
}

// One set of responses serves every threshold from its lowest up: counts and keypoints equal
// those of a fresh straightforward detection at each threshold, and descriptors equal those of
// getKeyPoints bit for bit.
TEST(FastHessianTest, AnswersEveryThresholdLikeAFreshDetection) {
  auto img = workingTexture(160, 128, 37);
  CImageNdg patchy(128, 160, 1);
  for (int row = 0; row < 128; ++row)
    for (int col = 0; col < 160; ++col)
      if ((row / 20 + col / 12) % 4 == 0) patchy(row, col) = 0;
  for (const CImageNdg* mask : std::vector<const CImageNdg*>{nullptr, &patchy}) {
    // Built once per mask with threshold 0, the lowest value asked for below; every query in the
    // sweep uses this same object, so an answer that disturbed its state would show at the next
    // threshold.
    const fastHessian responses(img.get(), mask, 0.0f);
    // The largest size_t, so that the first comparison in the sweep holds for any count.
    size_t previous = SIZE_MAX;
    for (float threshold : {0.0f, 1e-3f, 5.0f, 40.0f, 200.0f, 1000.0f, 1e5f, 1e30f}) {
      const std::vector<keyPoint> expected = reference::detect(img.get(), threshold, mask);
      EXPECT_EQ(responses.countKeyPoints(threshold), static_cast<int>(expected.size()))
          << threshold;
      // The thresholds rise, so a keypoint may drop out but none may appear.
      EXPECT_LE(expected.size(), previous) << "the sweep must thin out the keypoints";
      previous = expected.size();

      std::vector<keyPoint*> points;
      std::unique_ptr<std::vector<descriptor*>> descriptors(
          responses.getKeyPoints(&points, threshold));
      Detection fresh(img.get(), threshold, mask);
      ASSERT_EQ(points.size(), expected.size()) << threshold;
      for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(points[k]->x, expected[k].x) << k;
        EXPECT_EQ(points[k]->y, expected[k].y) << k;
        EXPECT_EQ(points[k]->scale, expected[k].scale) << k;
        EXPECT_EQ(points[k]->orientation, expected[k].orientation) << k;
        EXPECT_EQ(points[k]->laplacianSign, expected[k].laplacianSign) << k;
      }
      ASSERT_EQ(descriptors->size(), fresh.descriptors->size());
      for (size_t k = 0; k < descriptors->size(); ++k)
        for (int r = 0; r < 16; ++r) {
          const vectorDescriptor& got = (*descriptors)[k]->regions[r];
          const vectorDescriptor& want = (*fresh.descriptors)[k]->regions[r];
          // Exact equality is asked for, since both sides describe the same keypoint of the same
          // image; the shift test below has to allow a small tolerance.
          EXPECT_EQ(got.sumDx, want.sumDx);
          EXPECT_EQ(got.sumDy, want.sumDy);
          EXPECT_EQ(got.sumAbsDx, want.sumAbsDx);
          EXPECT_EQ(got.sumAbsDy, want.sumAbsDy);
        }
      for (descriptor* d : *descriptors) delete d;
      for (keyPoint* p : points) delete p;
    }
    // The sweep has to end at 1e30 with nothing left, so the empty answer is covered as well.
    EXPECT_EQ(previous, 0u);
  }
}

TEST(GetKeyPointsTest, MaskClosedEverywhereGivesNoneAndOpenEverywhereChangesNothing) {
  auto img = workingTexture(128, 96, 12);
  Detection unmasked(img.get(), 0.0f);
  // Without any keypoints the comparison of masked and unmasked runs would hold trivially.
  ASSERT_FALSE(unmasked.points.empty());
  // Any nonzero mask value means open, so 1 and 255 have to give the same result.
  for (int value : {1, 255}) {
    CImageNdg open(96, 128, value);
    Detection masked(img.get(), 0.0f, &open);
    expectSameKeyPoints(masked.points, unmasked.points);
  }
  CImageNdg closed(96, 128, 0);
  // A mask without any pixels covers no sample, and a sample outside the mask counts as closed.
  CImageNdg tooSmall(0, 0, 0);
  for (const CImageNdg* mask : {&closed, &tooSmall}) {
    Detection masked(img.get(), 0.0f, mask);
    EXPECT_TRUE(masked.points.empty());
    EXPECT_TRUE(masked.descriptors->empty());
  }
}

TEST(GetKeyPointsTest, MaskedSamplesNeverBecomeKeyPoints) {
  auto img = workingTexture(128, 96, 13);
  CImageNdg leftClosed(96, 128, 255);
  for (int row = 0; row < 96; ++row)
    for (int col = 0; col < 64; ++col) leftClosed(row, col) = 0;
  Detection d(img.get(), 0.0f, &leftClosed);
  ASSERT_FALSE(d.points.empty());
  // px = s * (x + ox) + 0.5 with |ox| < 1 and unmasked sample column x * s >= 64.
  for (const keyPoint* p : d.points) EXPECT_GT(p->x, 64 - 8 + 0.5);
}

// Keypoints of `moved` that correspond to those of `original` shifted by (dx, dy).
struct ShiftMatch {
  // Keypoints of the original that lie far enough from the borders to be judged.
  int compared = 0;
  // Those among them that found a partner; at most one is counted per keypoint, so this cannot
  // exceed compared.
  int matched = 0;
};

// Searches all of `moved` for each original keypoint and takes the first one within tolerance in x
// and y, with the same sign and a scale less than 20 % off (for scale 2, between 1.6 and 2.4).
// Partners are not marked as taken, so two originals may share one. The near borders are checked
// at the unshifted position, which suits shifts that are zero or positive, as the callers use.
ShiftMatch matchShifted(const Detection& original, const Detection& moved, double dx, double dy,
                        int width, int height, double tolerance,
                        const std::function<void(const descriptor&, const descriptor&)>& same) {
  ShiftMatch result;
  for (size_t k = 0; k < original.points.size(); ++k) {
    const keyPoint& p = *original.points[k];
    // Far enough from both images' borders that padding cannot reach the detector or descriptor.
    const double margin = 15 * p.scale + 20;
    // At scale 2 the margin is 50, so in a 320 pixel image shifted by 8 an x from 50 to 262 is
    // compared.
    if (p.x < margin || p.y < margin || p.x + dx > width - margin || p.y + dy > height - margin)
      continue;
    ++result.compared;
    for (size_t m = 0; m < moved.points.size(); ++m) {
      const keyPoint& q = *moved.points[m];
      if (std::fabs(q.x - p.x - dx) < tolerance && std::fabs(q.y - p.y - dy) < tolerance &&
          std::fabs(q.scale - p.scale) < 0.2 * p.scale && q.laplacianSign == p.laplacianSign) {
        ++result.matched;
        // An empty function tests false, so a caller that passes nullptr gets the counts alone.
        if (same) same(*(*original.descriptors)[k], *(*moved.descriptors)[m]);
        break;
      }
    }
  }
  return result;
}

TEST(GetKeyPointsTest, ShiftByEightMovesEveryKeyPointExactly) {
  // 8 is a multiple of every octave's sampling step, so every response is the same, moved.
  auto tex = synthetic::texture(328, 320, 41);
  auto original = synthetic::crop(*tex, 8, 0, 320, 320);
  auto moved = synthetic::crop(*tex, 0, 0, 320, 320);  // moved(x + 8, y) = original(x, y)
  Detection a(original.get(), 10.0f);
  Detection b(moved.get(), 10.0f);
  const ShiftMatch m =
      matchShifted(a, b, 8, 0, 320, 320, 1e-9, [](const descriptor& p, const descriptor& q) {
        EXPECT_EQ(p.point->scale, q.point->scale);
        EXPECT_EQ(p.point->orientation, q.point->orientation);
        // Scale and orientation have to be equal exactly, while the descriptor sums get 1e-12,
        // because coordinates that are 8 larger can round differently in their last bits.
        for (int r = 0; r < 16; ++r) {
          EXPECT_NEAR(p.regions[r].sumDx, q.regions[r].sumDx, 1e-12);
          EXPECT_NEAR(p.regions[r].sumDy, q.regions[r].sumDy, 1e-12);
        }
      });
  // Keeps the next check from being met by 0 of 0.
  EXPECT_GT(m.compared, 30);
  EXPECT_EQ(m.matched, m.compared);
}

TEST(GetKeyPointsTest, OnePixelShiftMovesTheKeyPoints) {
  auto tex = synthetic::texture(321, 320, 43);
  auto original = synthetic::crop(*tex, 1, 0, 320, 320);
  auto moved = synthetic::crop(*tex, 0, 0, 320, 320);  // moved(x + 1, y) = original(x, y)
  Detection a(original.get(), 10.0f);
  Detection b(moved.get(), 10.0f);
  // Octaves that sample every 2, 4 or 8 pixels see other pixels after a shift of 1, so only 80 %
  // have to match, and loosely. The tolerance stays below 1 on purpose: a keypoint that did not
  // move at all is off by 1 and fails.
  const ShiftMatch m = matchShifted(a, b, 1, 0, 320, 320, 0.75, nullptr);
  EXPECT_GT(m.compared, 30);
  EXPECT_GT(m.matched, 0.8 * m.compared) << m.matched << " of " << m.compared;
}

// Maps filled by a function of (x, y, interval).
struct Stack {
  std::vector<std::unique_ptr<image>> owned;
  image* maps[4];
  Stack(int w, int h, const std::function<double(int, int, int)>& f) {
    for (int i = 0; i < 4; ++i) {
      owned.push_back(synthetic::fromFunction(w, h, [&](int x, int y) { return f(x, y, i); }));
      maps[i] = owned.back().get();
    }
  }
};

TEST(IsMaximumTest, StrictAgainstAllTwentySixNeighbours) {
  const auto peak = [](int x, int y, int i) { return x == 3 && y == 3 && i == 1 ? 10.0 : 1.0; };
  Stack single(8, 8, peak);
  EXPECT_TRUE(isMaximum(single.maps, 3, 3, 1, 5.0f));
  EXPECT_FALSE(isMaximum(single.maps, 3, 3, 1, 10.0f));  // not strictly above the threshold
  // The neighbour's value 1 is above the threshold 0 but lies beside the 10, so the comparison
  // with the neighbours has to reject it.
  EXPECT_FALSE(isMaximum(single.maps, 4, 3, 1, 0.0f));

  struct Tie {
    int x, y, i;
  };
  // Each entry raises one neighbour to the peak's own value of 10: two in the same interval, two
  // in the one below and one in the one above. An equal neighbour is enough to reject the peak.
  for (const Tie& t : std::vector<Tie>{{4, 4, 1}, {2, 3, 1}, {3, 3, 0}, {2, 2, 2}, {4, 2, 0}}) {
    Stack tied(8, 8, [&](int x, int y, int i) {
      return (x == t.x && y == t.y && i == t.i) ? 10.0 : peak(x, y, i);
    });
    EXPECT_FALSE(isMaximum(tied.maps, 3, 3, 1, 0.0f)) << t.x << " " << t.y << " " << t.i;
  }
}

TEST(InterpolationScaleSpaceTest, RecoversTheVertexOfAQuadratic) {
  // Second differences of a quadratic are exact, so the fit lands on its vertex.
  const double x0 = 5.3;
  const double y0 = 3.8;
  const double s0 = 1.6;
  Stack quadratic(10, 8, [&](int x, int y, int i) {
    return 100 - (x - x0) * (x - x0) - 2 * (y - y0) * (y - y0) - 3 * (i - s0) * (i - s0);
  });
  double px = 0, py = 0, pscale = 0;
  // Starts from sample (5, 4, 2), so the fit has to find the offsets 0.3, -0.2 and -0.4. With step
  // 4 this gives px = 4 * 5.3 + 0.5 = 21.7 and py = 15.7, and with the last argument 8 the scale
  // is 0.4 * (8 * 2.6 + 1) = 8.72.
  ASSERT_TRUE(interpolationScaleSpace(quadratic.maps, 5, 4, 2, px, py, pscale, 4, 8));
  EXPECT_NEAR(px, 4 * x0 + 0.5, 1e-12);
  EXPECT_NEAR(py, 4 * y0 + 0.5, 1e-12);
  EXPECT_NEAR(pscale, 0.4 * (8 * (s0 + 1) + 1), 1e-12);
}

TEST(InterpolationScaleSpaceTest, RejectsBordersFarVerticesAndFlatFits) {
  const auto vertexAt = [](double x0) {
    // x0 is captured by copy because the returned lambda outlives the call that made it.
    return [x0](int x, int y, int i) {
      return 100 - (x - x0) * (x - x0) - (y - 3) * (y - 3) - (i - 1.0) * (i - 1.0);
    };
  };
  double px, py, pscale;
  // The offset from sample 5 is 0.99, just inside the limit of 1.
  Stack near(10, 8, vertexAt(5.99));
  EXPECT_TRUE(interpolationScaleSpace(near.maps, 5, 3, 1, px, py, pscale, 1, 2));
  Stack far(10, 8, vertexAt(6.0));  // offset exactly 1 is dropped
  EXPECT_FALSE(interpolationScaleSpace(far.maps, 5, 3, 1, px, py, pscale, 1, 2));
  // The vertex lies exactly on sample 8, so the offset is 0 and the border alone is the reason to
  // reject it.
  Stack atEdge(10, 8, vertexAt(8.0));
  EXPECT_FALSE(interpolationScaleSpace(atEdge.maps, 8, 3, 1, px, py, pscale, 1, 2));  // x = w - 2
  EXPECT_FALSE(interpolationScaleSpace(near.maps, 5, 6, 1, px, py, pscale, 1, 2));    // y = h - 2
  Stack flat(10, 8, [](int, int, int) { return 4.0; });                               // det 0
  EXPECT_FALSE(interpolationScaleSpace(flat.maps, 5, 3, 1, px, py, pscale, 1, 2));
}

}  // namespace
