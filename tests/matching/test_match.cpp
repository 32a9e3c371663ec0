/*
 * Exercises descriptor matching: the squared distance, the nearest-neighbour search with its ratio
 * test, and the removal of matches that collide. DescriptorSet builds the inputs, and the
 * table-driven tests turn small rows of distances or matches into calls whose result can be worked
 * out by hand. For large random sets no hand result exists, so a plain double loop computes the
 * expected matches and both matcher entry points must reproduce them, order included. Coordinates
 * double as identity: points get distinct positions, so a returned match shows which descriptors
 * were paired.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "matching/match.h"

namespace {

// Owns descriptors and hands out the raw-pointer lists the matcher takes.
class DescriptorSet {
 public:
  // A descriptor whose only non-zero value is regions[0].sumDx = offset, so that two descriptors
  // of one set lie at squared distance (offset_a - offset_b)^2.
  descriptor* add(double offset, bool sign, double x = 0.0, double y = 0.0) {
    // Relies on a new descriptor having all its region values at zero, since only this one value
    // is set. Any other non-zero value would break the distance formula above.
    descriptor* d = addBlank(sign, x, y);
    d->regions[0].sumDx = offset;
    return d;
  }

  // The returned pointer stays owned by the set, so it is valid only while the set lives.
  descriptor* addBlank(bool sign, double x, double y) {
    owned_.push_back(std::make_unique<descriptor>());
    descriptor* d = owned_.back().get();
    d->point = new keyPoint(x, y, 1.0, 0.0, sign);
    list_.push_back(d);
    return d;
  }

  std::vector<descriptor*>* list() { return &list_; }

 private:
  // The descriptors sit behind unique_ptr so that growth of this vector moves only the pointers.
  // The addresses held in list_ and by callers stay valid.
  std::vector<std::unique_ptr<descriptor>> owned_;
  // Same descriptors in the same order as owned_, so position j here is the j-th descriptor added.
  std::vector<descriptor*> list_;
};

// The expected value is 12, the plain sum of squares. A distance with the root taken would give
// about 3.46 and fail.
TEST(EuclideanDistanceTest, SumsSquaredDifferencesOfAllSixtyFourValues) {
  DescriptorSet set;
  descriptor* a = set.addBlank(true, 0, 0);
  descriptor* b = set.addBlank(true, 0, 0);
  for (int r = 0; r < 16; ++r) {
    a->regions[r] = {0.5, -0.25, 0.125, 1.0};
    b->regions[r] = {0.0, 0.25, 0.125, 0.5};
  }
  // Per region 0.25 + 0.25 + 0 + 0.25.
  EXPECT_FLOAT_EQ(euclideanDistance(a, b), 16 * 0.75f);
  // Swapping the arguments only flips the signs of the differences, which squaring removes.
  EXPECT_FLOAT_EQ(euclideanDistance(b, a), 16 * 0.75f);
}

// Floats near 1e8 are 8 apart, so 1e8 + 1 survives only as a double. The subtraction has to come
// before any narrowing to float.
TEST(EuclideanDistanceTest, TakesDifferencesInDoublePrecision) {
  DescriptorSet set;
  descriptor* a = set.add(1e8 + 1.0, true);
  descriptor* b = set.add(1e8, true);
  // In single precision both values round to 1e8 and the distance would vanish.
  EXPECT_EQ(euclideanDistance(a, b), 1.0f);
}

// One descriptor of the second set, described by how it relates to the single descriptor of the
// first.
struct Candidate {
  double squaredDistance;
  bool sameSign;
};

struct RatioCase {
  const char* name;
  std::vector<Candidate> candidates;
  int expectedMatch;  // index of the matched candidate, -1 for no match
};

class RatioTest : public testing::TestWithParam<RatioCase> {};

// The query has offset 0 and candidate j has offset sqrt(squaredDistance), so their squared
// distance is the value in the row. Candidate j sits at (10 + j, 20 + j), which lets the returned
// x2 and y2 name the candidate chosen.
TEST_P(RatioTest, AcceptsOnlyClearlyNearestSameSignCandidate) {
  const RatioCase& row = GetParam();
  DescriptorSet first, second;
  first.add(0.0, true, 3.0, 4.0);
  for (size_t j = 0; j < row.candidates.size(); ++j) {
    const Candidate& c = row.candidates[j];
    second.add(std::sqrt(c.squaredDistance), c.sameSign, 10.0 + j, 20.0 + j);
  }
  const std::vector<Match> matches = matchDescriptor(first.list(), second.list());
  if (row.expectedMatch < 0) {
    EXPECT_TRUE(matches.empty());
    return;
  }
  // Must be an ASSERT: with an empty result the reads of matches[0] below would be out of range.
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].x1, 3.0f);
  EXPECT_EQ(matches[0].y1, 4.0f);
  EXPECT_EQ(matches[0].x2, 10.0f + row.expectedMatch);
  EXPECT_EQ(matches[0].y2, 20.0f + row.expectedMatch);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RatioTest,
    testing::Values(RatioCase{"LoneCandidateBelowLimit", {{1.0, true}}, 0},
                    RatioCase{"LoneCandidateAboveLimit", {{1.2, true}}, -1},
                    RatioCase{"LoneCandidateAtStartDistance", {{3.0, true}}, -1},
                    RatioCase{"LoneCandidateBeyondStartDistance", {{3.5, true}}, -1},
                    RatioCase{"ClearlyNearer", {{0.5, true}, {0.1, true}}, 1},
                    RatioCase{"NotClearlyNearer", {{0.1, true}, {0.25, true}}, -1},
                    RatioCase{"EqualNearestReject", {{0.2, true}, {0.9, true}, {0.2, true}}, -1},
                    RatioCase{"TwoIdenticalReject", {{0.0, true}, {0.0, true}}, -1},
                    RatioCase{"IdenticalMatched", {{2.0, true}, {0.0, true}}, 1},
                    RatioCase{"NearerOppositeSignIsNotBest", {{0.01, false}, {0.5, true}}, 1},
                    RatioCase{"NearOppositeSignIsNotSecond", {{0.1, true}, {0.2, false}}, 0},
                    RatioCase{"OnlyOppositeSign", {{0.01, false}}, -1}),
    [](const testing::TestParamInfo<RatioCase>& info) { return std::string(info.param.name); });

// Both directions matter: nothing to search in, and nothing to search for.
TEST(MatchDescriptorTest, EmptySetsGiveNoMatch) {
  DescriptorSet some, none;
  some.add(0.0, true);
  EXPECT_TRUE(matchDescriptor(some.list(), none.list()).empty());
  EXPECT_TRUE(matchDescriptor(none.list(), some.list()).empty());
}

// Unit-length random descriptors with random signs and positions.
void fillRandom(DescriptorSet& set, int count, std::mt19937& rng) {
  std::normal_distribution<double> value(0.0, 1.0);
  std::uniform_real_distribution<double> position(0.0, 500.0);
  std::bernoulli_distribution sign(0.5);
  for (int i = 0; i < count; ++i) {
    descriptor* d = set.addBlank(sign(rng), position(rng), position(rng));
    double norm = 0.0;
    for (int r = 0; r < 16; ++r) {
      // The last two values are made non-negative, as sums of absolute values are.
      d->regions[r] = {value(rng), value(rng), std::abs(value(rng)), std::abs(value(rng))};
      const vectorDescriptor& v = d->regions[r];
      norm +=
          v.sumDx * v.sumDx + v.sumDy * v.sumDy + v.sumAbsDx * v.sumAbsDx + v.sumAbsDy * v.sumAbsDy;
    }
    // Needs a second pass, because the norm is complete only after all 16 regions have been drawn.
    for (int r = 0; r < 16; ++r) {
      vectorDescriptor& v = d->regions[r];
      // The braces build a complete new value from the old fields before v is assigned, so no
      // division reads a field that is already scaled.
      v = {v.sumDx / std::sqrt(norm), v.sumDy / std::sqrt(norm), v.sumAbsDx / std::sqrt(norm),
           v.sumAbsDy / std::sqrt(norm)};
    }
  }
}

// The plain rule, pair by pair, as the oracle for the optimised matcher.
std::vector<Match> referenceMatches(std::vector<descriptor*>& first,
                                    std::vector<descriptor*>& second) {
  // Matches come out in the order of the first set, at most one for each of its descriptors.
  // Several of them may share a partner in the second set.
  std::vector<Match> out;
  for (descriptor* a : first) {
    int bestIndex = -1;
    // Starting at 3 also sets the limit for a lone candidate, and a distance of 3 or more can
    // never become the best.
    float best = 3.0f, secondBest = 3.0f;
    for (size_t j = 0; j < second.size(); ++j) {
      const float d = euclideanDistance(a, second[j]);
      if (a->point->laplacianSign != second[j]->point->laplacianSign) continue;
      // Runs before the best is updated, and a new best then overwrites it with the old one. For
      // 0.5 followed by 0.1, secondBest goes to 0.1 and then to 0.5, while best ends at 0.1. A tie
      // with the best fails the strict comparison below and stays here as second best, which makes
      // the ratio test reject it.
      if (secondBest > d) secondBest = d;
      if (best > d) {
        bestIndex = static_cast<int>(j);
        secondBest = best;
        best = d;
      }
    }
    // The distances are squared, so 0.36 stands for a ratio of 0.6 between the plain distances.
    if (bestIndex >= 0 && best < 0.36f * secondBest) {
      const keyPoint* p = second[bestIndex]->point;
      out.push_back({static_cast<float>(a->point->x), static_cast<float>(a->point->y),
                     static_cast<float>(p->x), static_cast<float>(p->y)});
    }
  }
  return out;
}

// Compares position by position and without tolerance, so a matcher that returns the right matches
// in another order fails.
void expectSameMatches(const std::vector<Match>& actual, const std::vector<Match>& expected) {
  // Leaves this helper on a size mismatch, which keeps the loop from indexing past the shorter
  // vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].x1, expected[i].x1) << i;
    EXPECT_EQ(actual[i].y1, expected[i].y1) << i;
    EXPECT_EQ(actual[i].x2, expected[i].x2) << i;
    EXPECT_EQ(actual[i].y2, expected[i].y2) << i;
  }
}

TEST(MatchDescriptorTest, AgreesWithPairwiseRuleOnNoisyCopies) {
  std::mt19937 rng(7);
  DescriptorSet first, second;
  fillRandom(second, 333, rng);  // not a multiple of any block size
  // First set: noisy copies of part of the second set, so that many pass the ratio test, plus
  // unrelated descriptors.
  std::normal_distribution<double> noise(0.0, 0.05);
  // Takes every second descriptor, up to index 298 of 333, so the rest have no copy. The noise
  // adds an expected squared distance of 64 * 0.05^2 = 0.16 between a copy and its source.
  for (int i = 0; i < 150; ++i) {
    const descriptor* source = (*second.list())[static_cast<size_t>(i) * 2];
    descriptor* d = first.addBlank(source->point->laplacianSign, i, 2.0 * i);
    for (int r = 0; r < 16; ++r) {
      const vectorDescriptor& v = source->regions[r];
      d->regions[r] = {v.sumDx + noise(rng), v.sumDy + noise(rng), v.sumAbsDx + noise(rng),
                       v.sumAbsDy + noise(rng)};
    }
  }
  fillRandom(first, 50, rng);

  const std::vector<Match> expected = referenceMatches(*first.list(), *second.list());
  // Guards against an empty comparison: if few matches passed the ratio test, agreement would
  // prove little.
  ASSERT_GT(expected.size(), 100u);
  expectSameMatches(matchDescriptor(first.list(), second.list()), expected);
  // This variant returns a pointer that the caller must delete, hence the unique_ptr.
  std::unique_ptr<std::vector<Match>> owned(matchDescriptorP(first.list(), second.list()));
  expectSameMatches(*owned, expected);
}

// The survivors are indices into input, listed in the order in which the matches must remain.
struct CleanCase {
  const char* name;
  std::vector<Match> input;
  std::vector<int> survivors;
};

class CleanMatchTest : public testing::TestWithParam<CleanCase> {};

// A conflict exists when the first point of one match and the second point of a later match fall
// on the same integer pixel. Both matches are dropped, and the others keep their order and their
// exact coordinates.
TEST_P(CleanMatchTest, RemovesBothMatchesOfEveryConflict) {
  const CleanCase& row = GetParam();
  // Works on a copy, since cleanMatch edits the vector in place and the expected result is built
  // from the untouched input.
  std::vector<Match> matches = row.input;
  cleanMatch(&matches);
  std::vector<Match> expected;
  for (int i : row.survivors) expected.push_back(row.input[static_cast<size_t>(i)]);
  expectSameMatches(matches, expected);
}

// In SeveralConflicts the first point of match 0 is pixel (5, 7), and so are the second points
// (5.5, 7) and (5, 7.9), so matches 0, 1 and 2 all go. In TruncatesTowardZero both points become
// (0, 0); rounding down would give (-1, 0) and (0, -1) and wrongly keep both matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanMatchTest,
    testing::Values(CleanCase{"Empty", {}, {}},
                    CleanCase{"NoConflict", {{1, 1, 2, 2}, {3, 3, 4, 4}}, {0, 1}},
                    // Match 0's first point is match 2's second point (same integer pixel).
                    CleanCase{"LaterSecondPointOnFirstPoint",
                              {{5.2, 7.9, 0, 0}, {1, 1, 2, 2}, {9, 9, 5.7, 7.1}},
                              {1}},
                    // Only later matches count: match 1's first point is match 0's second point.
                    CleanCase{"EarlierSecondPointIgnored", {{0, 0, 5, 7}, {5, 7, 9, 9}}, {0, 1}},
                    // Every later conflicting match goes, together with the first one.
                    CleanCase{"SeveralConflicts",
                              {{5, 7, 0, 0}, {5, 7.5, 5.5, 7}, {8, 8, 5, 7.9}, {1, 2, 3, 4}},
                              {3}},
                    // Truncation toward zero: -0.5 and 0.5 share the integer part 0.
                    CleanCase{"TruncatesTowardZero", {{-0.5, 0.5, 9, 9}, {3, 3, 0.5, -0.9}}, {}},
                    CleanCase{"DifferentPixel", {{5, 7, 0, 0}, {1, 1, 6, 7}}, {0, 1}}),
    [](const testing::TestParamInfo<CleanCase>& info) { return std::string(info.param.name); });

}  // namespace
