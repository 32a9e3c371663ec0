// The run files: stab_param.dat and mask.dat, read as the tool has always read them, with limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registration/RunFiles.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

TEST(MaskFileTest, ExcludesExactlyTheListedPixels) {
  TempDirectory dir;
  // The contents mix a blank line, leading spaces, a tab, two pairs on one line and a repeated
  // pair, so pairs have to be split at white space and not at line ends. The row comes first: "3
  // 0" excludes mask(3, 0).
  writeFile(dir / "mask.dat", "10 20\n\n  3\t0 10 20\n");
  CImageNdg mask = readMask(dir / "mask.dat", 24, 32);
  ASSERT_EQ(mask.lireHauteur(), 24);
  ASSERT_EQ(mask.lireLargeur(), 32);
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 32; ++j) {
      bool excluded = (i == 10 && j == 20) || (i == 3 && j == 0);
      EXPECT_EQ(mask(i, j), excluded ? 0 : 127) << i << "," << j;
    }
}

TEST(MaskFileTest, WhiteSpaceOnlyExcludesNothing) {
  TempDirectory dir;
  writeFile(dir / "mask.dat", " \n\n");
  CImageNdg mask = readMask(dir / "mask.dat", 4, 4);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(mask(k), 127);
}

TEST(ParameterFileTest, ReadsBandAndTransform) {
  TempDirectory dir;
  // Band 2 has to give the limits 3000 to 5000, and transform 0 the projective model.
  writeFile(dir / "p.dat",
            "a label of some length\n2\nanother label\n0\ntrailing text is not read");
  RunParameters parameters = readParameters(dir / "p.dat");
  EXPECT_EQ(parameters.countBand.lowest, 3000);
  EXPECT_EQ(parameters.countBand.highest, 5000);
  EXPECT_EQ(parameters.model, libNumerics::TransformModel::Projective);
}

// Lines that end within the 127 characters a discard takes read exactly as the stream always
// read them; a line that does not is refused rather than read on as the next value.
TEST(ParameterFileTest, LinesWithinTheLimitReadAsBeforeLongerOnesAreRefused) {
  struct Row {
    std::string contents;
    int band;  // -1: refused
    int transform;
  };
  const std::string label126(126, 'l');
  // A discard of 127 characters includes the line end: 126 letters and "\n" just fit, as do 125
  // and "\r\n", while 126 and "\r\n" make 128 and are refused. The same limit holds for what
  // follows a value on its line, hence the rows with 126 and 127 spaces. In the row with 127
  // letters directly before "1", a discard that stopped there unchecked would read that 1 as the
  // band.
  const std::vector<Row> rows = {
      {label126 + "\n1\n" + label126 + "\n0\n", 1, 0},
      {std::string(125, 'l') + "\r\n2\r\n" + std::string(125, 'l') + "\r\n1\r\n", 2, 1},
      {"l\n\n\n 0 and the rest of the line\nl\n1 more\n", 0, 1},
      {"l\n0" + std::string(126, ' ') + "\nl\n1\n", 0, 1},
      {std::string(127, 'l') + "\n1\nl\n0\n", -1, 0},
      {std::string(127, 'l') + "1\nl\n0\n", -1, 0},
      {"l\n0" + std::string(127, ' ') + "\nl\n1\n", -1, 0},
      {"l\n1\n" + label126 + "\r\n0\n", -1, 0}};
  TempDirectory dir;
  for (const Row& row : rows) {
    writeFile(dir / "p.dat", row.contents);
    const std::string shown =
        row.contents.substr(0, 20) + "... (" + std::to_string(row.contents.size()) + " bytes)";
    if (row.band < 0) {
      // The message names stab_param.dat although the file read here is p.dat: its text is fixed
      // and does not follow the path.
      EXPECT_EQ(thrownMessage([&] { readParameters(dir / "p.dat"); }),
                "ERROR READING PARAMETERS : stab_param.dat contents")
          << shown;
      continue;
    }
    const RunParameters parameters = readParameters(dir / "p.dat");
    // The limits are looked up from the row's band, so this checks which band was read, not the
    // numbers behind it.
    EXPECT_EQ(parameters.countBand.lowest, countBandLimits(row.band).lowest) << shown;
    EXPECT_EQ(parameters.countBand.highest, countBandLimits(row.band).highest) << shown;
    EXPECT_EQ(parameters.model, row.transform == 1 ? libNumerics::TransformModel::Similarity
                                                   : libNumerics::TransformModel::Projective)
        << shown;
  }
}

}  // namespace
