/*
 * Checks the analysis operations of CImageNdg (histogram, statistics, thresholding, logical
 * combination and line extraction) on tiny images whose results can be worked out by hand.
 * Refusals and progress are reported on standard output, so most calls run inside printedBy, which
 * captures the text while the lambda stores the result; an invalid histogram width throws instead.
 * The binary flag set by ecrireBinaire decides which operations accept an image, and thresholding
 * and combination set it on their results. The histogram export writes to a path relative to the
 * working directory, which WorkingDirectory switches for a scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "support/TempDirectory.h"

namespace {

// The name "im" is fixed here so that tests can recognise names derived from it, such as "imS".
// The flag is set independently of the pixels: a binary image may hold 2, as the operation test
// relies on.
CImageNdg imageOf(int height, int width, const std::vector<int>& values, bool binary = false) {
  CImageNdg image(height, width, -1);
  for (int k = 0; k < image.lireNbPixels(); ++k) image(k) = static_cast<unsigned char>(values[k]);
  image.ecrireNom("im");
  image.ecrireBinaire(binary);
  return image;
}

std::vector<int> pixelsOf(const CImageNdg& image) {
  std::vector<int> values;
  for (int k = 0; k < image.lireNbPixels(); ++k) values.push_back(image(k));
  return values;
}

// Runs `action` and returns what it printed on standard output.
std::string printedBy(const std::function<void()>& action) {
  // GoogleTest supports one standard output capture at a time, so an action must not call
  // printedBy itself. It must not throw either, since the capture would then stay open.
  testing::internal::CaptureStdout();
  action();
  return testing::internal::GetCapturedStdout();
}

// Makes `directory` the working directory for the lifetime of the object.
class WorkingDirectory {
 public:
  // The old directory is saved in the initialiser list, before the body changes it. The working
  // directory belongs to the whole process, so without the restoring destructor later tests would
  // run in the wrong place.
  explicit WorkingDirectory(const std::string& directory)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::create_directories(directory);
    std::filesystem::current_path(directory);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// Samples three bytes instead of comparing the whole palette: entry 1 starts with 255, 0 and entry
// 9 repeats the 255. The image must have a palette, which a default-constructed one does not.
bool isBinaryPalette(const CImageNdg& image) {
  const unsigned char* palette = image.lirePalette();
  return palette[4 * 1 + 0] == 255 && palette[4 * 1 + 1] == 0 && palette[4 * 9 + 0] == 255;
}

TEST(CImageNdgAnalysisTest, HistogramBinsByWidth) {
  const CImageNdg image = imageOf(1, 6, {0, 3, 4, 128, 255, 255});
  struct Case {
    int pas;
    size_t bins;
    std::vector<std::pair<size_t, unsigned long>> counts;  // (bin, count)
  };
  // A value v falls in bin v / pas. With width 3, the values 3 and 4 share bin 1, 128 goes to bin
  // 42 and 255 to bin 85, hence 86 bins; a width above 255 puts everything in bin 0.
  const std::vector<Case> cases = {
      {1, 256, {{0, 1}, {3, 1}, {4, 1}, {128, 1}, {255, 2}}},
      {4, 64, {{0, 2}, {1, 1}, {32, 1}, {63, 2}}},
      // Widths that do not divide 256 get a narrower last bin that still holds 255.
      {3, 86, {{0, 1}, {1, 2}, {42, 1}, {85, 2}}},
      {300, 1, {{0, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pas);
    const std::vector<unsigned long> histo = image.histogramme(false, c.pas);
    ASSERT_EQ(histo.size(), c.bins);
    // Starting from zeros means that bins not listed in the case must be empty too.
    std::vector<unsigned long> expected(c.bins, 0);
    for (const auto& [bin, count] : c.counts) expected[bin] = count;
    EXPECT_EQ(histo, expected);
  }
  // Invalid widths throw a plain std::string, so the handler catches that type; it does not derive
  // from std::exception.
  for (int pas : {0, -4}) {
    try {
      image.histogramme(false, pas);
      ADD_FAILURE() << "pas " << pas << " accepted";
    } catch (const std::string& message) {
      EXPECT_EQ(message, "ERREUR : pas d'histogramme invalide (entier positif attendu)");
    }
  }
}

TEST(CImageNdgAnalysisTest, HistogramExportWritesOneCountPerLine) {
  TempDirectory root;
  CImageNdg image = imageOf(1, 3, {0, 200, 255});
  image.ecrireNom("export");
  {
    // The export goes to ../Res seen from the working directory, so Res has to be created beside
    // "run", not inside it.
    WorkingDirectory inside(root / "run");
    std::filesystem::create_directories(root / "Res");
    EXPECT_EQ(printedBy([&] { image.histogramme(true, 128); }), "");
  }
  // With width 128, 0 falls in bin 0 while 200 and 255 share bin 1.
  EXPECT_EQ(readFile(root / "Res/export.csv"), "1\n2\n");

  std::vector<unsigned long> histo;
  {
    WorkingDirectory nowhere(root / "deep/run");  // no ../Res beside it
    // An export that cannot be opened only prints a line; the histogram is still computed and
    // returned.
    EXPECT_EQ(printedBy([&] { histo = image.histogramme(true, 128); }),
              "Impossible d'ouvrir le fichier en ecriture !\n");
  }
  EXPECT_EQ(histo, (std::vector<unsigned long>{1, 2}));
}

TEST(CImageNdgAnalysisTest, SignaturesOfTheOwnHistogram) {
  // The mean is 70 / 4 = 17.5 and the variance 1500 / 4 - 17.5^2 = 68.75, whose root is 8.2916.
  // Half of the 4 pixels is 2, which bin 10 reaches alone, so the median is 10 and not 15.
  const Signatures s = imageOf(2, 2, {10, 10, 20, 30}).signatures();
  EXPECT_EQ(s.minimum, 10);
  EXPECT_EQ(s.maximum, 30);
  EXPECT_EQ(s.mediane, 10);
  EXPECT_FLOAT_EQ(s.moyenne, 17.5f);
  EXPECT_NEAR(s.ecartType, 8.2916, 1e-4);

  const Signatures odd = imageOf(1, 5, {7, 1, 9, 3, 5}).signatures();
  EXPECT_EQ(odd.mediane, 3);  // half is 2: bins 1 and 3 reach it
  EXPECT_FLOAT_EQ(odd.moyenne, 5);
  EXPECT_FLOAT_EQ(odd.ecartType, std::sqrt(8.0f));
}

TEST(CImageNdgAnalysisTest, SignaturesOfDegenerateHistograms) {
  const CImageNdg empty;
  // When no bin is filled, the minimum comes out as the number of bins: 256 here, 0 for the
  // histogram without bins further down.
  const Signatures none = empty.signatures();
  EXPECT_EQ(none.minimum, 256);
  EXPECT_EQ(none.maximum, 0);
  EXPECT_EQ(none.mediane, 0);
  EXPECT_EQ(none.moyenne, 0);
  EXPECT_EQ(none.ecartType, 0);

  // Histograms of other images: the counts never reach half of these 4 pixels (the median
  // search stops at the last non-empty bin), or the variance over this pixel count is
  // negative (clamped to 0 rather than NaN).
  const CImageNdg eight = imageOf(2, 4, std::vector<int>(8, 0));
  // Sums run over the bins but are divided by the 8 pixels of the image: the mean is (1 + 3) / 8 =
  // 0.5 and the variance (1 + 9) / 8 - 0.25 = 1.
  const Signatures foreign = eight.signatures({0, 1, 0, 1, 0});
  EXPECT_EQ(foreign.minimum, 1);
  EXPECT_EQ(foreign.maximum, 3);
  EXPECT_EQ(foreign.mediane, 3);
  EXPECT_FLOAT_EQ(foreign.moyenne, 0.5f);
  EXPECT_FLOAT_EQ(foreign.ecartType, 1.0f);
  // Three counts over one pixel give a mean of 3 and a variance of 3 - 9 = -6.
  const Signatures negative = imageOf(1, 1, {0}).signatures({0, 3});
  EXPECT_FLOAT_EQ(negative.moyenne, 3);
  EXPECT_EQ(negative.ecartType, 0);

  const Signatures noBins = eight.signatures({});
  EXPECT_EQ(noBins.minimum, 0);
  EXPECT_EQ(noBins.maximum, 0);
  EXPECT_EQ(noBins.mediane, 0);

  const Signatures uniform = imageOf(1, 3, {77, 77, 77}).signatures();
  EXPECT_EQ(uniform.mediane, 77);
  EXPECT_EQ(uniform.ecartType, 0);
}

TEST(CImageNdgAnalysisTest, SeuillageWithAGivenBand) {
  const CImageNdg image = imageOf(1, 4, {49, 50, 100, 101});
  struct Case {
    int bas, haut;
    std::vector<int> expected;
    const char* line;
  };
  // Both bounds are inclusive: 50 and 100 become 1, 49 and 101 become 0. Bounds outside 0 to 255
  // are printed as given, and reversed bounds select nothing.
  const std::vector<Case> cases = {
      {50, 100, {0, 1, 1, 0}, "Seuillage des pixels entre 50 et 100\n"},
      {-5, 300, {1, 1, 1, 1}, "Seuillage des pixels entre -5 et 300\n"},
      {101, 1000, {0, 0, 0, 1}, "Seuillage des pixels entre 101 et 1000\n"},
      {100, 50, {0, 0, 0, 0}, "Seuillage des pixels entre 100 et 50\n"},
  };
  for (const Case& c : cases) {
    CImageNdg result;
    EXPECT_EQ(printedBy([&] { result = image.seuillage("manuel", c.bas, c.haut); }), c.line);
    EXPECT_EQ(pixelsOf(result), c.expected) << c.line;
    EXPECT_EQ(result.lireNom(), "imS");
    EXPECT_TRUE(result.lireBinaire());
    EXPECT_TRUE(isBinaryPalette(result));
  }
}

TEST(CImageNdgAnalysisTest, SeuillageAutoPicksOtsusThreshold) {
  struct Case {
    std::vector<int> pixels;
    std::vector<int> expected;
    const char* line;
  };
  // The band starts at the chosen threshold itself, so pixels equal to it are set. That is why
  // threshold 20 turns the whole image to 1, while threshold 1 leaves just the three zeros unset.
  const std::vector<Case> cases = {
      // Every candidate between the two values ties with 20, the first one.
      {{20, 200, 200, 200}, {1, 1, 1, 1}, "Seuillage des pixels entre 20 et 255\n"},
      {{20, 20, 20, 200}, {1, 1, 1, 1}, "Seuillage des pixels entre 20 et 255\n"},
      // V(0) = 5/8 * 3/8 * 7.4^2 = 12.8, V(1) = 1/2 * 1/2 * 8.75^2 = 19.1, then ties.
      {{0, 0, 0, 1, 9, 9, 9, 9}, {0, 0, 0, 1, 1, 1, 1, 1}, "Seuillage des pixels entre 1 et 255\n"},
      {{5, 5, 5}, {1, 1, 1}, "Seuillage des pixels entre 5 et 255\n"},
  };
  for (const Case& c : cases) {
    const CImageNdg image = imageOf(1, static_cast<int>(c.pixels.size()), c.pixels);
    CImageNdg result;
    EXPECT_EQ(printedBy([&] { result = image.seuillage("auto", 0, 0); }), c.line);
    EXPECT_EQ(pixelsOf(result), c.expected) << c.line;
  }
  const CImageNdg empty;
  // The bounds 7 and 9 do not appear in the output: "auto" replaces both of them, and without
  // pixels the lower one is 0.
  EXPECT_EQ(printedBy([&] { empty.seuillage("auto", 7, 9); }),
            "Seuillage des pixels entre 0 et 255\n");
}

TEST(CImageNdgAnalysisTest, SeuillageRefusesBinaryImages) {
  const CImageNdg binary = imageOf(1, 3, {0, 1, 1}, true);
  CImageNdg result;
  EXPECT_EQ(printedBy([&] { result = binary.seuillage("auto", 0, 255); }),
            "Seuillage image binaire impossible\n");
  // A refused threshold returns the image as it was, under its own name without the "S".
  EXPECT_EQ(pixelsOf(result), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(result.lireNom(), "im");
}

TEST(CImageNdgAnalysisTest, OperationCombinesBinaryImages) {
  const CImageNdg other = [] {
    CImageNdg image = imageOf(1, 4, {0, 1, 0, 1}, true);
    image.ecrireNom("b");
    return image;
  }();
  // Nonzero counts as set, and this is not a bitwise operation: 2 "et" 1 gives 1, although 2 & 1
  // is 0. "xor" leaves the pixels as they were, but name, flag and palette are still updated.
  const struct {
    const char* methode;
    std::vector<int> expected;
  } cases[] = {{"et", {0, 0, 0, 1}}, {"ou", {0, 1, 1, 1}}, {"xor", {0, 0, 2, 2}}};
  for (const auto& c : cases) {
    // The operation changes its receiver and returns a reference to it, so each case needs a fresh
    // image. The new name comes from the argument: "b" plus "L".
    CImageNdg image = imageOf(1, 4, {0, 0, 2, 2}, true);
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(&image.operation(other, c.methode), &image); }), "");
    EXPECT_EQ(pixelsOf(image), c.expected) << c.methode;
    EXPECT_EQ(image.lireNom(), "bL");
    EXPECT_TRUE(image.lireBinaire());
    EXPECT_TRUE(isBinaryPalette(image));
  }
}

TEST(CImageNdgAnalysisTest, OperationRefusals) {
  const std::string notBinary = "operation logique uniquement possible entre 2 images binaires\n";
  CImageNdg image = imageOf(1, 2, {1, 0}, true);
  // The second operand is 2 x 1 against 1 x 2. The pixel counts agree, so height and width have to
  // be compared separately.
  const struct {
    CImageNdg autre;
    std::string line;
  } cases[] = {
      {imageOf(1, 2, {1, 1}, false), notBinary},
      {imageOf(2, 1, {1, 1}, true),
       "operation logique uniquement possible entre 2 images de meme taille\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printedBy([&] { image.operation(c.autre, "ou"); }), c.line);
    EXPECT_EQ(pixelsOf(image), (std::vector<int>{1, 0}));
    EXPECT_EQ(image.lireNom(), "im");
  }
  // An image combined with itself gets the same refusal line, even though its flag is set.
  EXPECT_EQ(printedBy([&] { image.operation(image, "ou"); }), notBinary);
  // Here the receiver lacks the flag and the argument has it, the reverse of the first case above,
  // so both sides have to be checked.
  CImageNdg gray = imageOf(1, 2, {1, 0});
  EXPECT_EQ(printedBy([&] { gray.operation(image, "ou"); }), notBinary);
  EXPECT_EQ(pixelsOf(gray), (std::vector<int>{1, 0}));
}

TEST(CImageNdgAnalysisTest, ExtractLigneKeepsTheTopmostSetPixelOfEachColumn) {
  // Indices are (row, column). Column 3 has rows 7 and 9 set and keeps 7; column 0 has rows 2 and
  // 4 and keeps 2.
  CImageNdg binary(10, 5, 0);
  binary.ecrireBinaire(true);
  binary.ecrireNom("m");
  binary(7, 3) = 1;
  binary(9, 3) = 1;
  binary(2, 0) = 1;
  binary(4, 0) = 1;
  const CImageNdg line = binary.extractLigne();
  CImageNdg expected(10, 5, 0);
  expected(7, 3) = 1;
  expected(2, 0) = 1;  // columns 1, 2 and 4 hold no set pixel and stay 0
  EXPECT_EQ(pixelsOf(line), pixelsOf(expected));
  EXPECT_EQ(line.lireNom(), "mLine");
  EXPECT_TRUE(line.lireBinaire());

  const CImageNdg gray = imageOf(1, 2, {3, 4});
  CImageNdg copy;
  EXPECT_EQ(printedBy([&] { copy = gray.extractLigne(); }),
            "Extraction de ligne sur une image non binaire impossible\n");
  EXPECT_EQ(pixelsOf(copy), (std::vector<int>{3, 4}));
  EXPECT_EQ(copy.lireNom(), "im");
}

}  // namespace
