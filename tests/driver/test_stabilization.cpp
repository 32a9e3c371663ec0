// Whole runs on generated shaky sequences with known motion: each output lines up with the
// reference where the frame reaches and is black where it does not. The runs are seeded, so each
// case is the same run every time; one smoke run keeps the clock-seeded default covered.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/RunFixture.h"

namespace {

struct Sequence {
  const char* name;
  const char* generatorOptions;
  int frames;
  int transform;
};

std::string generate(const RunFixture& run, const Sequence& sequence) {
  return run.generate("--frames " + std::to_string(sequence.frames) + " --transform " +
                      std::to_string(sequence.transform) + " " + sequence.generatorOptions);
}

// Mean absolute difference to `reference` over the pixels of `image` that are not 0 (not filled
// by the warp), at least `margin` pixels inside the frame; also the share of such pixels.
struct Difference {
  double mean = 0;
  double covered = 0;
};

Difference differenceTo(const CImageNdg& reference, const CImageNdg& image, const CImageNdg& mask,
                        int margin) {
  double sum = 0;
  long count = 0, total = 0;
  for (int i = margin; i < reference.lireHauteur() - margin; ++i)
    for (int j = margin; j < reference.lireLargeur() - margin; ++j) {
      ++total;
      if (mask(i, j) == 0) continue;
      sum += std::abs(int(image(i, j)) - int(reference(i, j)));
      ++count;
    }
  return {count ? sum / count : 1e9, double(count) / total};
}

// Output pixels whose true source position lies clearly outside the frame must be black fill.
void expectBlackWhereTheFrameDoesNotReach(const CImageNdg& output,
                                          const std::array<double, 9>& frameToReference) {
  const std::array<double, 9>& m = frameToReference;
  // Adjugate of m: maps reference pixels into the frame, up to scale.
  const double r[9] = {
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  const int h = output.lireHauteur(), w = output.lireLargeur();
  long outside = 0;
  for (int k = 0; k < h; ++k)
    for (int l = 0; l < w; ++l) {
      const double z = r[6] * l + r[7] * k + r[8];
      const double x = (r[0] * l + r[1] * k + r[2]) / z, y = (r[3] * l + r[4] * k + r[5]) / z;
      if (x > -1 && x < w && y > -1 && y < h) continue;
      ++outside;
      ASSERT_EQ(output(k, l), 0) << "row " << k << ", column " << l << " maps to " << x << "," << y;
    }
  EXPECT_GT(outside, 0) << "the motion should uncover part of the view";
}

// How far each frame after the reference is from it, before and after stabilization.
struct Alignment {
  Difference before;
  Difference after;
};

std::vector<Alignment> alignmentOf(const RunFixture& run, const Sequence& sequence,
                                   const CImageNdg& reference) {
  const int margin = reference.lireLargeur() / 20;
  std::vector<Alignment> alignment;
  for (int i = 2; i <= sequence.frames; ++i) {
    const CImageNdg input(run.path("img_pgm/" + RunFixture::frameName(i) + ".pgm"), "pgm");
    const CImageNdg output = run.output(i);
    alignment.push_back({differenceTo(reference, input, input, margin),
                         differenceTo(reference, output, output, margin)});
  }
  return alignment;
}

// Runs the tool on the generated sequence with `options` and checks every output: the reference
// unchanged, every later frame much closer to the reference than its input, with the pixels its
// frame does not reach black.
void expectEveryFrameAligned(const RunFixture& run, const Sequence& sequence,
                             const std::string& options) {
  const RunFixture::Result result = run.run(options, 2);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.lines().size(), static_cast<size_t>(sequence.frames));

  const CImageNdg reference(run.path("img_pgm/image0001.pgm"), "pgm");
  const CImageNdg referenceOutput = run.output(1);
  ASSERT_EQ(0, std::memcmp(reference.lireData(), referenceOutput.lireData(),
                           static_cast<size_t>(reference.lireNbPixels())));
  const std::vector<Alignment> alignment = alignmentOf(run, sequence, reference);
  const std::vector<std::array<double, 9>> motions = run.trueMotions();
  ASSERT_EQ(motions.size(), static_cast<size_t>(sequence.frames));
  for (int i = 2; i <= sequence.frames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    expectBlackWhereTheFrameDoesNotReach(run.output(i), motions.at(static_cast<size_t>(i - 1)));
    const Alignment& a = alignment.at(static_cast<size_t>(i - 2));
    EXPECT_LT(a.after.mean, 0.2 * a.before.mean)
        << "before " << a.before.mean << ", after " << a.after.mean;
    EXPECT_LT(a.after.mean, 3.0);
    EXPECT_GT(a.after.covered, 0.7);
  }
}

class StabilizationTest : public testing::TestWithParam<Sequence> {};

TEST_P(StabilizationTest, OutputLinesUpWithTheReference) {
  const Sequence& sequence = GetParam();
  RunFixture run;
  ASSERT_EQ(generate(run, sequence), "");
  expectEveryFrameAligned(run, sequence, "--seed 5");
}

INSTANTIATE_TEST_SUITE_P(
    Motions, StabilizationTest,
    testing::Values(Sequence{"whole_pixel_shifts",
                             "--width 320 --height 240 --motion translate --shift 9", 4, 1},
                    Sequence{"rotation_and_zoom",
                             "--width 320 --height 240 --angle 2 --zoom 0.03 --shift 8", 4, 1},
                    Sequence{"mild_perspective",
                             "--width 320 --height 240 --angle 1 --perspective 6 --shift 6", 4, 0},
                    Sequence{"wide_frames_at_level_one",
                             "--width 1700 --height 360 --angle 1 --shift 10", 3, 1}),
    [](const testing::TestParamInfo<Sequence>& info) { return info.param.name; });

// Without --seed the filters draw from the clock: the default run, whatever second it starts in.
TEST(StabilizationTest, ClockSeededRunLinesUp) {
  // Whole-pixel shifts give exact matches, so the epipolar filter keeps only sound ones.
  const Sequence sequence{"clock_seeded", "--width 320 --height 240 --motion translate --shift 9",
                          4, 1};
  RunFixture run;
  ASSERT_EQ(generate(run, sequence), "");
  expectEveryFrameAligned(run, sequence, "");
}

TEST(StabilizationTest, FrameWithoutUsableMatchesIsWrittenUnchanged) {
  RunFixture run;
  ASSERT_EQ(generate(run, Sequence{"flat", "--width 320 --height 240 --flat 3", 4, 1}), "");
  RunFixture::Result result = run.run("", 2);
  ASSERT_EQ(result.status, 0) << result.err;
  const CImageNdg input(run.path("img_pgm/image0003.pgm"), "pgm");
  const CImageNdg output = run.output(3);
  EXPECT_EQ(0, std::memcmp(input.lireData(), output.lireData(),
                           static_cast<size_t>(input.lireNbPixels())));
  const CImageNdg next(run.path("img_pgm/image0004.pgm"), "pgm");
  EXPECT_NE(0, std::memcmp(next.lireData(), run.output(4).lireData(),
                           static_cast<size_t>(next.lireNbPixels())))
      << "its neighbours are still warped";
}

}  // namespace
