/*
 * Exercises CImageNdg through its constructors, palettes and PGM reading and writing, comparing
 * exact bytes, pixels and thrown messages. Small images come from imageOf, and expectSamePixels is
 * the comparison shared by the round-trip, reading and assignment tests. Saving joins the
 * directory text, the image name and ".pgm" without adding a separator, so ecrireNom has to run
 * before sauvegardePGM and the directory must end in "/". A parameterised suite then loads
 * malformed files from tests/data and looks for a fragment of the message each one must raise.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// values follows the linear pixel order and must hold at least height * width entries, because the
// loop is bounded by the image and not by the vector.
CImageNdg imageOf(int height, int width, const std::vector<int>& values) {
  CImageNdg image(height, width, -1);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = static_cast<unsigned char>(values[k]);
  return image;
}

// The sizes are asserted first because the loop indexes b with the pixel count of a. A failed
// ASSERT returns from this helper only, so the calling test carries on.
void expectSamePixels(const CImageNdg& a, const CImageNdg& b) {
  ASSERT_EQ(a.lireHauteur(), b.lireHauteur());
  ASSERT_EQ(a.lireLargeur(), b.lireLargeur());
  for (int k = 0; k < a.lireNbPixels(); ++k) ASSERT_EQ(a(k), b(k)) << "pixel " << k;
}

TEST(CImageNdgTest, PlainOutputIsByteExact) {
  TempDirectory dir;
  CImageNdg image = imageOf(2, 3, {0, 1, 2, 255, 4, 5});
  image.ecrireNom("small");
  image.sauvegardePGM("P2", dir.path() + "/");
  // The header puts width before height, so 2 rows of 3 read "3 2". The last value is followed by
  // a space like the others, and no newline ends the raster.
  EXPECT_EQ(readFile(dir / "small.pgm"), "P2\n3 2\n255\n0 1 2 255 4 5 ");
}

TEST(CImageNdgTest, RoundTripsInBothVariants) {
  TempDirectory dir;
  CImageNdg image(37, 53, -1);
  // 7919 is odd, so 256 consecutive values of k give all 256 bytes (0, 239, 222, ...). The 1961
  // pixels therefore include zero and white-space bytes, which a raw raster must carry unchanged.
  for (int k = 0; k < image.lireNbPixels(); ++k)
    image(k) = static_cast<unsigned char>(k * 7919 % 256);
  for (const char* format : {"P2", "P5"}) {
    image.ecrireNom(std::string("round_") + format);
    image.sauvegardePGM(format, dir.path() + "/");
    CImageNdg loaded(dir / (std::string("round_") + format + ".pgm"), "pgm");
    expectSamePixels(loaded, image);
    // A loaded image is named after its path, directory included, with the ".pgm" ending removed.
    EXPECT_EQ(loaded.lireNom(), dir / (std::string("round_") + format));
  }
}

TEST(CImageNdgTest, ReadsRawAndPlainRasters) {
  TempDirectory dir;
  // The zero pixel is appended as a char: inside a literal it would end the conversion to
  // std::string and drop the pixels after it.
  writeFile(dir / "raw.pgm", std::string("P5\n3 2\n255\n") + '\x00' + "\x01\x02\xff\x04\x05");
  writeFile(dir / "lines.pgm", "P2\n3 2\n255\n0\n1 2\n\n255 4\t5");
  writeFile(dir / "p3.pgm", "P3 3 2 255 0 1 2 255 4 5");
  // A stored 255 above the declared maximum of 15 is kept as it is, neither scaled nor refused.
  writeFile(dir / "low15.pgm", "P2 3 2 15 0 1 2 255 4 5");
  const CImageNdg expected = imageOf(2, 3, {0, 1, 2, 255, 4, 5});
  for (const char* name : {"raw.pgm", "lines.pgm", "p3.pgm", "low15.pgm"}) {
    SCOPED_TRACE(name);
    expectSamePixels(CImageNdg(dir / name, "pgm"), expected);
  }
}

TEST(CImageNdgTest, PlainValuesKeepTheirLowByte) {
  TempDirectory dir;
  // 300 is 256 + 44 and keeps 44, while -1 wraps to 255.
  writeFile(dir / "wide.pgm", "P2 2 1 255 300 -1");
  CImageNdg image(dir / "wide.pgm", "pgm");
  EXPECT_EQ(image(0), 44);
  EXPECT_EQ(image(1), 255);
}

TEST(CImageNdgTest, MaximumValueAbove255IsRejected) {
  TempDirectory dir;
  writeFile(dir / "max255.pgm", "P2 1 1 255 7");
  writeFile(dir / "max256.pgm", "P2 1 1 256 7");
  EXPECT_EQ(CImageNdg(dir / "max255.pgm", "pgm")(0), 7);
  EXPECT_EQ(thrownMessage([&] { CImageNdg(dir / "max256.pgm", "pgm"); }),
            "ERREUR FORMAT : image differente 8bit");
}

TEST(CImageNdgTest, ConstructionCopyAndPalettes) {
  // The fill value is reduced to its low byte as well: 300 - 256 = 44.
  CImageNdg filled(2, 3, 300);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(filled(k), 44);
  EXPECT_EQ(filled.lireNom(), "inconnu");

  CImageNdg empty;
  CImageNdg copy(empty);
  EXPECT_EQ(copy.lireData(), nullptr);
  EXPECT_EQ(copy.lirePalette(), nullptr);
  EXPECT_EQ(copy.lireNom(), "vide");

  // The target starts as 4 x 4, so the assignment has to change its size along with its pixels.
  CImageNdg assigned(4, 4, 9);
  assigned = filled;
  expectSamePixels(assigned, filled);
  assigned(0) = 1;
  EXPECT_EQ(filled(0), 44) << "assignment must copy deeply";

  filled.choixPalette("binaire");
  // p stays in use after the second choixPalette, so changing the palette must refill the same
  // buffer instead of allocating a new one.
  const unsigned char* p = filled.lirePalette();
  // Entry n occupies bytes 4n to 4n + 3. The compared entries fit a pattern of period 8: 9 % 8 = 1
  // and 255 % 8 = 7.
  for (int byte = 0; byte < 4; ++byte) {
    EXPECT_EQ(p[0 + byte], 0);
    EXPECT_EQ(p[4 * 9 + byte], p[4 * 1 + byte]);
    EXPECT_EQ(p[4 * 255 + byte], p[4 * 7 + byte]);
  }
  EXPECT_EQ(p[4 * 7 + 0], 0);
  EXPECT_EQ(p[4 * 7 + 1], 128);
  EXPECT_EQ(p[4 * 7 + 2], 255);
  filled.choixPalette("rouge");
  EXPECT_EQ(p[4 * 200 + 2], 200);
  EXPECT_EQ(p[4 * 200 + 0], 0);
}

TEST(CImageNdgTest, FileErrors) {
  TempDirectory dir;
  writeFile(dir / "ok.pgm", "P2 1 1 255 7");
  EXPECT_EQ(thrownMessage([&] { CImageNdg(dir / "ok.pgm", "png"); }),
            "ERREUR : Format non pris en compte");
  // Both the format and the path are wrong here, and the format message wins: the format is
  // checked before the file is opened.
  EXPECT_EQ(thrownMessage([&] { CImageNdg(dir / "missing.pgm", "png"); }),
            "ERREUR : Format non pris en compte");
  EXPECT_EQ(thrownMessage([&] { CImageNdg(dir / "missing.pgm", "pgm"); }),
            "ERREUR : Image absente");

  CImageNdg empty;
  EXPECT_EQ(thrownMessage([&] { empty.sauvegardePGM("P2", dir.path() + "/"); }),
            "Pas de donnee a sauvegarder !");
  CImageNdg image(1, 1, 7);
  image.ecrireNom("image");
  EXPECT_EQ(thrownMessage([&] { image.sauvegardePGM("P2", dir / "no-such-dir/"); }),
            "Impossible de creer le fichier de sauvegarde !");
}

TEST(CImageNdgTest, RefusedFormatLeavesAnExistingFileIntact) {
  TempDirectory dir;
  writeFile(dir / "kept.pgm", "P2 1 1 255 7");
  CImageNdg image(1, 1, 9);
  image.ecrireNom("kept");
  // The format has to be refused before the target is opened for writing, or the earlier content
  // would already be truncated.
  EXPECT_EQ(thrownMessage([&] { image.sauvegardePGM("P6", dir.path() + "/"); }),
            "ERREUR FORMAT : format PGM non pris en compte");
  EXPECT_EQ(readFile(dir / "kept.pgm"), "P2 1 1 255 7");
}

TEST(CImageNdgTest, SavingLeavesNoTemporaryFiles) {
  TempDirectory dir;
  CImageNdg image(8, 8, 3);
  image.ecrireNom("only");
  image.sauvegardePGM("P2", dir.path() + "/");
  // The second save has the same name and replaces the first, so one file remains and it starts
  // with "P5".
  image.sauvegardePGM("P5", dir.path() + "/");
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "only.pgm");
    ++files;
  }
  EXPECT_EQ(files, 1);
  EXPECT_EQ(readFile(dir / "only.pgm").substr(0, 3), "P5\n");
}

// The unnamed namespace gives this type internal linkage, so the PPM tests can define their own
// MalformedFile without a clash.
struct MalformedFile {
  const char* name;
  const char* expected;  // part of the message
};

class MalformedPgmTest : public testing::TestWithParam<MalformedFile> {};

TEST_P(MalformedPgmTest, IsRejectedWithAMessageNamingTheFile) {
  const std::string path = std::string(STABILIZE_SOURCE_DIR) + "/tests/data/" + GetParam().name;
  std::string message = thrownMessage([&] { CImageNdg(path, "pgm"); });
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
  // The 8-bit message is a fixed text without the path, so it is exempt from the path check. The
  // std::string makes this a comparison of contents rather than of pointers.
  if (std::string(GetParam().expected) != "image differente 8bit") {
    EXPECT_NE(message.find(path), std::string::npos) << message;
  }
}

// 10^22 does not fit in 64 bits, yet the expected text shows all its digits, so an oversized
// dimension must be reported as written and not wrapped.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPgmTest,
    testing::Values(MalformedFile{"comment_in_header.pgm", "comment"},
                    MalformedFile{"non_numeric_width.pgm", "width is not a number"},
                    MalformedFile{"zero_width.pgm", "must be positive"},
                    MalformedFile{"negative_height.pgm", "height is not a number"},
                    MalformedFile{"huge_dimensions.pgm", "exceeds the limit"},
                    MalformedFile{"width_of_ten_to_the_22.pgm",
                                  "image of 10000000000000000000000 x 5 pixels exceeds the limit"},
                    MalformedFile{"short_raw_raster.pgm", "shorter than the header"},
                    MalformedFile{"short_plain_raster.pgm", "shorter than the header"},
                    MalformedFile{"missing_maximum_value.pgm", "ends before the maximum value"},
                    MalformedFile{"non_numeric_pixel.pgm", "not a number"},
                    MalformedFile{"empty_file.pgm", "ends before the magic number"},
                    MalformedFile{"huge_maximum_value.pgm", "image differente 8bit"},
                    MalformedFile{"pixel_out_of_range.pgm", "out of range"},
                    MalformedFile{"raw_ends_after_header.pgm", "shorter than the header"}),
    [](const testing::TestParamInfo<MalformedFile>& info) {
      std::string name = info.param.name;
      // GoogleTest allows only letters, digits and underscores in these names, so the four
      // characters of ".pgm" are cut.
      return name.substr(0, name.size() - 4);
    });

}  // namespace
