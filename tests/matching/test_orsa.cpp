/*
 * Exercises the outlier filter orsa from its building blocks up to complete runs. The log-binomial
 * tables, the seven-element sampler and the one-based arrays are checked alone first, then orsa
 * runs on synthetic matches whose inliers are known, and finally cleanMatchORSA runs in several
 * threads. Results come back in two ways: the returned value, negative when a meaningful model was
 * found, and the index vector, which holds the kept match numbers as floats. Tests that compare
 * random searches call srand right before orsa, since the draws depend on that process-wide state.
 * What orsa prints is captured to tell which search it chose.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "matching/orsa.h"
#include "support/SyntheticMatches.h"

// Under AddressSanitizer, requests above 1 GiB come back as null instead of aborting.
extern "C" const char* __asan_default_options() {  // NOLINT(bugprone-reserved-identifier)
  // The sanitizer runtime finds this function by its name at start-up, which is why it needs C
  // linkage. The oversized requests of OneBasedDeathTest then reach the code's own failure exit
  // instead of a sanitizer abort.
  return "allocator_may_return_null=1:max_allocation_size_mb=1024";
}

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Match numbers are small whole numbers, so the conversion from float loses nothing.
std::vector<int> asIndices(const std::vector<float>& index) {
  return std::vector<int>(index.begin(), index.end());
}

// Takes a copy so that kept matches can be compared as a set, whatever order orsa returned them
// in.
std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// C(5, 3) is 10, so its logarithm is 1, and C(11, 7) is 330. For k above n the result is 0, not
// the minus infinity that the logarithm of zero would give. C(800, 400) is around 10^239, far
// beyond a float, so it is checked through lgamma with a wider tolerance.
TEST(LogcombiTest, IsLog10OfBinomialCoefficient) {
  EXPECT_NEAR(logcombi(3, 5), 1.0f, 1e-6);
  EXPECT_EQ(logcombi(5, 5), 0.0f);
  EXPECT_EQ(logcombi(0, 5), 0.0f);
  EXPECT_EQ(logcombi(6, 5), 0.0f);
  EXPECT_NEAR(logcombi(7, 11), std::log10(330.0), 1e-6);
  EXPECT_NEAR(logcombi(400, 800),
              std::lgamma(801.0) / std::log(10.0) - 2 * std::lgamma(401.0) / std::log(10.0), 1e-3);
}

// One table fixes n and runs over k, the other fixes k = 7 and runs over n. Both need n + 1
// entries because index n itself is read, even for n = 0. Entries must equal logcombi exactly, not
// just closely.
TEST(LogcombiTest, TablesRunOverKAndOverN) {
  for (const int n : {0, 1, 2, 11, 12, 1501}) {
    const LogCombiTable overK(makelogcombi_n(n));
    const LogCombiTable over7(makelogcombi_k(7, n));
    for (int i = 0; i <= n; ++i) {
      ASSERT_EQ(overK[i], logcombi(i, n)) << i << " of " << n;
      ASSERT_EQ(over7[i], logcombi(7, i)) << i;
    }
  }
  const LogCombiTable over7(makelogcombi_k(7, 11));
  // C(8, 7) is 8. Mixing up the two arguments would give 0 here, as k would exceed n.
  EXPECT_NEAR(over7[8], std::log10(8.0), 1e-6);
}

// With seven values to choose from, only one sorted sample exists, whatever the draws are.
TEST(RandomP7Test, FullPoolYieldsEveryElement) {
  std::srand(11);
  int sample[7];
  for (int draw = 0; draw < 50; ++draw) {
    random_p7(sample, 7);
    EXPECT_THAT(sample, ElementsAre(0, 1, 2, 3, 4, 5, 6));
  }
}

// If the 120 subsets are equally likely, each turns up about 167 times in 20000 draws. A missing
// one therefore points to a sampler that cannot reach it, not to bad luck.
TEST(RandomP7Test, DrawsSortedDistinctSubsetsAndReachesThemAll) {
  std::srand(5);
  std::set<std::vector<int>> seen;
  int sample[7];
  for (int draw = 0; draw < 20000; ++draw) {
    random_p7(sample, 10);
    for (int i = 0; i < 7; ++i) {
      ASSERT_GE(sample[i], 0);
      ASSERT_LT(sample[i], 10);
      if (i > 0) {
        // Strictly increasing neighbours prove order and distinctness in one check.
        ASSERT_LT(sample[i - 1], sample[i]);
      }
    }
    seen.insert(std::vector<int>(sample, sample + 7));
  }
  EXPECT_EQ(seen.size(), 120u);  // C(10, 7)
}

TEST(DivideMatchTest, SplitsPointsInMatchOrder) {
  // The leftover 99 shows that the output is replaced, not appended to.
  std::vector<float> pts1 = {99}, pts2;
  divide_match({{1, 2, 3, 4}, {5, 6, 7, 8}}, pts1, pts2);
  EXPECT_THAT(pts1, ElementsAre(1, 2, 5, 6));
  EXPECT_THAT(pts2, ElementsAre(3, 4, 7, 8));
}

// The numbers stand in the order in which orsa takes them, around the matches and index arguments.
struct ArgumentCase {
  int width, height, t, verb, n_flag, mode, stop;
  const char* message;
};

class OrsaArgumentsTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(OrsaArgumentsTest, ReportsErrorAndReturnsOne) {
  const ArgumentCase& row = GetParam();
  // Nine matches, so that the check for at least seven, which ends the process, does not get in
  // the way.
  std::vector<Match> matches = homographyMatches(9, 0, 1).matches;
  std::vector<float> index = {42.0f};
  testing::internal::CaptureStderr();
  const float result =
      orsa(row.width, row.height, matches, index, row.t, row.verb, row.n_flag, row.mode, row.stop);
  // Compares the whole output, so a second message after the first failed check would fail the
  // test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(row.message) + "\n");
  EXPECT_EQ(result, 1.0f);
  // A bad image size is found before anything is touched; the other checks come after index
  // has been reset to one zero per match.
  if (row.width <= 0 || row.height <= 0) {
    EXPECT_THAT(index, ElementsAre(42.0f));
  } else {
    EXPECT_EQ(index, std::vector<float>(9, 0.0f));
  }
}

// Rows with several bad values pin the order of the checks. Size 0 with t = 0 and verb = 7 reports
// the size, and t = 0 with verb = 7 and mode = 9 reports t.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrsaArgumentsTest,
    testing::Values(ArgumentCase{0, 480, 100, 0, 1, 2, 0, "Wrong dimensions of image"},
                    ArgumentCase{640, -1, 100, 0, 1, 2, 0, "Wrong dimensions of image"},
                    ArgumentCase{0, 480, 0, 7, 1, 2, 0, "Wrong dimensions of image"},
                    ArgumentCase{640, 480, 0, 0, 1, 2, 0, "t should be greater than 0"},
                    ArgumentCase{640, 480, 0, 7, 1, 9, 0, "t should be greater than 0"},
                    ArgumentCase{640, 480, 100, 2, 1, 2, 0, "verb can only be 0 or 1"},
                    ArgumentCase{640, 480, 100, 0, -1, 2, 0, "n_flag can only be 0 or 1"},
                    ArgumentCase{640, 480, 100, 0, 1, 4, 0, "mode can only be 0 or 1 or 2 or 3"},
                    ArgumentCase{640, 480, 100, 0, 1, -1, 0, "mode can only be 0 or 1 or 2 or 3"},
                    ArgumentCase{640, 480, 100, 0, 1, 2, 3, "stop can only be 0 or 1"}));

// Unlike a bad argument, too few matches do not produce a return value. The call therefore has to
// run in the child process of a death test.
TEST(OrsaDeathTest, FewerThanSevenMatchesEndTheProcess) {
  std::vector<Match> matches = homographyMatches(6, 0, 1).matches;
  std::vector<float> index;
  EXPECT_EXIT(orsa(640, 480, matches, index, 100, 0, 1, 2, 0), testing::ExitedWithCode(1),
              "^Inconsistent sizes.\n$");
}

// Caps the address space of the (forked) death-test child so that a large request fails. The
// sanitizer runtimes reserve far more than any cap and get their own limit above.
void limitAddressSpace() {
#ifndef __SANITIZE_ADDRESS__
  // The 4 is widened to rlim_t before the shift, because 4 << 30 does not fit a 32-bit int.
  const rlim_t limit = rlim_t{4} << 30;
  rlimit current{};
  getrlimit(RLIMIT_AS, &current);
  // Only ever lowers the limit, so a stricter one that is already in force stays.
  if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > limit) {
    // Changes the soft limit and keeps the hard one. The soft limit was above the cap here, so the
    // hard one is too and the new pair is valid.
    const rlimit capped{limit, current.rlim_max};
    setrlimit(RLIMIT_AS, &capped);
  }
#endif
}

TEST(OneBasedDeathTest, AllocationFailuresEndTheProcess) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer reserves address space beyond any cap";
#endif
  const int big = 1 << 30;  // 1 Gi elements: 4 GiB of floats, 8 GiB of row pointers
  // The comma expression runs inside the child, so the cap never applies to the test process
  // itself. A huge row count makes the row pointers fail first, which gives failure 1.
  EXPECT_EXIT((limitAddressSpace(), onebased::matrix(1, big, 1, 3)), testing::ExitedWithCode(1),
              "allocation failure 1 in matrix\\(\\)\n$");
  // Three row pointers fit easily, but a single row already needs 4 GiB. That cannot fit under a 4
  // GiB cap which also covers the program itself, so the second allocation fails.
  EXPECT_EXIT((limitAddressSpace(), onebased::matrix(1, 3, 1, big)), testing::ExitedWithCode(1),
              "allocation failure 2 in matrix\\(\\)\n$");
  EXPECT_EXIT((limitAddressSpace(), onebased::vector(1, big)), testing::ExitedWithCode(1),
              "allocation failure in vector\\(\\)\n$");
}

// Both bounds are inclusive and may be negative: vector(-2, 2) has five elements. The arrays are
// released with the same bounds they were created with.
TEST(OneBasedTest, IndexesFromTheGivenFirstElements) {
  float** m = onebased::matrix(1, 3, 1, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m[i][j] = static_cast<float>(10 * i + j);
  EXPECT_EQ(m[3][3], 33.0f);
  EXPECT_EQ(m[1][2], 12.0f);
  onebased::free_matrix(m, 1, 3, 1, 3);
  float* v = onebased::vector(-2, 2);
  for (int i = -2; i <= 2; ++i) v[i] = static_cast<float>(i);
  EXPECT_EQ(v[-2] + v[2], 0.0f);
  onebased::free_vector(v, -2, 2);
}

// 8 matches on one exact epipolar geometry and 3 far from it.
class OrsaOnEightInliersTest : public testing::TestWithParam<int> {};

// Runs with each of the four accepted modes. The kept set must equal the inliers exactly, so one
// lost inlier or one extra outlier fails.
TEST_P(OrsaOnEightInliersTest, KeepsExactlyTheInliers) {
  const int mode = GetParam();
  SyntheticMatches data = epipolarMatches(8, 3, 21);
  std::vector<float> index;
  std::srand(1);
  const float nfa = orsa(640, 480, data.matches, index, 1000, 0, 1, mode, 0);
  EXPECT_LT(nfa, 0.0f);
  EXPECT_EQ(sorted(asIndices(index)), data.inliers);
}

INSTANTIATE_TEST_SUITE_P(Modes, OrsaOnEightInliersTest, testing::Values(0, 1, 2, 3));

// The 11 matches have C(11, 7) = 330 subsets of seven. A budget of 10000 covers them, so mode 3
// tries each one; a budget of 300 does not, so it falls back to random sampling.
TEST(OrsaTest, ModeThreeSearchesAllSubsetsWhenBudgetCoversThem) {
  SyntheticMatches data = epipolarMatches(8, 3, 21);
  std::vector<float> index;
  testing::internal::CaptureStdout();
  orsa(640, 480, data.matches, index, 10000, 1, 1, 3, 0);
  const std::string exhaustive = testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      exhaustive,
      HasSubstr("I will use deterministic mode (systematic search).\nI have to test 330 bases\n"));
  EXPECT_THAT(exhaustive, HasSubstr("best matching found:  8 points  log(alpha)="));
  EXPECT_THAT(exhaustive, HasSubstr("(330 iterations)\n"));

  std::srand(2);
  testing::internal::CaptureStdout();
  orsa(640, 480, data.matches, index, 300, 1, 1, 3, 0);
  const std::string sampled = testing::internal::GetCapturedStdout();
  EXPECT_THAT(sampled, HasSubstr("I will use optimized stochastic mode (ORSA).\n"));
  EXPECT_THAT(sampled, HasSubstr("optimization...\n"));
}

// The same data and budget with stop set to 1. The search has to end with a negative value before
// it has gone through all 330 subsets.
TEST(OrsaTest, StopEndsAtFirstMeaningfulModel) {
  SyntheticMatches data = epipolarMatches(8, 3, 21);
  std::vector<float> index;
  testing::internal::CaptureStdout();
  const float nfa = orsa(640, 480, data.matches, index, 10000, 1, 1, 0, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_LT(nfa, 0.0f);
  EXPECT_THAT(out, testing::Not(HasSubstr("(330 iterations)")));
}

// With seven matches no inlier count can be scored: no model is accepted, the optimization phase
// starts at the iteration limit and keeps drawing from all seven.
TEST(OrsaTest, SevenMatchesAcceptNoModel) {
  std::vector<Match> matches = homographyMatches(7, 0, 4).matches;
  std::vector<float> index;
  std::srand(3);
  // With no model accepted, the value returned is 10000, and index holds a single zero instead of
  // one entry per match.
  EXPECT_EQ(orsa(640, 480, matches, index, 50, 0, 1, 2, 0), 10000.0f);
  EXPECT_THAT(index, ElementsAre(0.0f));
}

// All twelve matches are the same point, so no sample determines a geometry. The result must still
// be a number, and each index must still be usable to look up one of the 12 matches.
TEST(OrsaTest, CoincidentPointsNeverGiveNotANumber) {
  std::vector<Match> matches(12, Match{320, 240, 320, 240});
  std::vector<float> index;
  std::srand(4);
  const float nfa = orsa(640, 480, matches, index, 200, 0, 1, 2, 0);
  EXPECT_FALSE(std::isnan(nfa));
  for (float i : index) {
    EXPECT_GE(i, 0.0f);
    EXPECT_LT(i, 12.0f);
  }
}

// Planar motion makes every seven-point sample degenerate; the filter must still find the
// homography's inliers.
TEST(OrsaTest, KeepsHomographyInliersAndDropsOutliers) {
  // The seed drives both the scene and the draws, so a failure can be repeated from the seed in
  // its message.
  for (unsigned seed : {1u, 2u, 3u}) {
    SyntheticMatches data = homographyMatches(70, 30, seed);
    std::vector<float> index;
    std::srand(seed);
    const float nfa = orsa(640, 480, data.matches, index, 10000, 0, 1, 2, 0);
    EXPECT_LT(nfa, 0.0f) << "seed " << seed;
    EXPECT_EQ(sorted(asIndices(index)), data.inliers) << "seed " << seed;
  }
}

// Rejecting models from a lower bound of their NFA, before their residuals are sorted, must
// change nothing: same draws, same NFA, same kept matches in the same order.
TEST(OrsaTest, BoundRejectionKeepsEveryResult) {
  // The rows cover 30, 120 and 400 matches, each size once as a planar scene and once as a general
  // one.
  struct Row {
    bool planar;
    int inliers, outliers;
    unsigned seed;
  };
  const Row rows[] = {{true, 21, 9, 31},   {false, 20, 10, 32},  {true, 80, 40, 33},
                      {false, 70, 50, 34}, {true, 280, 120, 35}, {false, 240, 160, 36}};
  for (const Row& row : rows) {
    for (int mode : {1, 2}) {
      SyntheticMatches data = row.planar ? homographyMatches(row.inliers, row.outliers, row.seed)
                                         : epipolarMatches(row.inliers, row.outliers, row.seed);
      float nfa[2];
      std::vector<float> index[2];
      for (int rejecting : {0, 1}) {
        orsa_testing::setBoundRejection(rejecting == 1);
        // Reseeding before both runs gives them the same sequence of draws. If the rejection used
        // up or skipped a draw, the later samples would differ and the results with them.
        std::srand(row.seed);
        nfa[rejecting] = orsa(640, 480, data.matches, index[rejecting], 10000, 0, 1, mode, 0);
      }
      const int n = row.inliers + row.outliers;
      EXPECT_EQ(nfa[0], nfa[1]) << "n " << n << " mode " << mode;
      // Compared unsorted on purpose, because the order of the kept matches must not change
      // either.
      EXPECT_EQ(index[0], index[1]) << "n " << n << " mode " << mode;
      EXPECT_LT(nfa[1], 0.0f) << "n " << n << " mode " << mode;  // a real search, not a no-op
    }
  }
  // The switch outlives the orsa calls, so it is put back for the tests that follow. The EXPECT
  // checks above do not return early, so this line is reached even after one of them fails.
  orsa_testing::setBoundRejection(true);
}

// Each call reseeds from the clock, so the kept set is not reproducible: the epipolar model of a
// planar scene has a random epipole, near which an inlier may fall off, or along whose lines an
// outlier may slip in. Over thousands of seeds neither happens more than twice per call.
TEST(CleanMatchOrsaTest, KeepsInliersWhenThreadsFilterAtOnce) {
  const int kThreads = 4;
  std::vector<SyntheticMatches> data;
  data.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) data.push_back(homographyMatches(40 + 10 * i, 15, 100 + i));
  // Sized before the threads start, so each thread assigns only its own element and the vector
  // never reallocates under them.
  std::vector<std::vector<Match>> kept(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // The loop counter is captured by value because it changes while the threads run. The vectors
    // are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] { kept[i] = cleanMatchORSA(data[i].matches); });
  }
  for (std::thread& thread : threads) thread.join();

  // Exact comparison works because kept matches are expected back with unchanged coordinates.
  auto samePair = [](const Match& a, const Match& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
  };
  for (int i = 0; i < kThreads; ++i) {
    int keptInliers = 0;
    for (int j : data[i].inliers) {
      const Match& inlier = data[i].matches[static_cast<size_t>(j)];
      keptInliers += std::any_of(kept[i].begin(), kept[i].end(),
                                 [&](const Match& m) { return samePair(m, inlier); });
    }
    const int inlierCount = static_cast<int>(data[i].inliers.size());
    EXPECT_GE(keptInliers, inlierCount - 2) << "thread " << i;
    // What is kept beyond the inliers are outliers, so this bounds how many of the 15 may slip
    // through.
    EXPECT_LE(static_cast<int>(kept[i].size()) - keptInliers, 2) << "thread " << i;
  }
}

// The call takes no image size, so the size has to come from the matches. No x exceeds 0.9, which
// leaves a width of 0 in whole pixels, and the size error of orsa must end in an empty result.
TEST(CleanMatchOrsaTest, CoordinatesBelowOnePixelGiveNoMatch) {
  std::vector<Match> matches(12, Match{0.5f, 100.0f, 0.9f, 50.0f});
  testing::internal::CaptureStderr();
  EXPECT_TRUE(cleanMatchORSA(matches).empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wrong dimensions of image\n");
}

}  // namespace
