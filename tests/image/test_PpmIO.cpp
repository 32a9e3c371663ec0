/*
 * Tests binary PPM reading and writing: a round trip on disk, a hand-written header, and the
 * messages for paths, images and files that must be refused. readPpm takes its bytes from a file
 * and parsePpm from memory, and the malformed-file suite holds both to the same message. The
 * images come from randomImage, which keeps the rule writePpm depends on: three bytes for each
 * pixel of width x height.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <string>

#include "image/PpmIO.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// The sequence of std::mt19937 is fixed by the standard, so a seed gives the same image on any
// platform.
RgbImage randomImage(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  RgbImage image;
  image.width = width;
  image.height = height;
  // The cast comes first so that the whole product is computed in size_t and cannot overflow int.
  image.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (unsigned char& value : image.pixels) value = static_cast<unsigned char>(rng() & 0xFF);
  return image;
}

TEST(PpmIO, WritesBinaryPpmAndReadsItBackUnchanged) {
  TempDirectory dir;
  // Every byte value, white-space bytes among them, including the raster's first byte.
  const RgbImage image = randomImage(37, 11, 7);
  writePpm(dir / "frame.ppm", image);
  const std::string bytes = readFile(dir / "frame.ppm");
  EXPECT_EQ(bytes.substr(0, 13), "P6\n37 11\n255\n");
  // The header takes 3 + 6 + 4 = 13 bytes and the raster 37 * 11 * 3 = 1221, which makes 1234 in
  // total.
  EXPECT_EQ(bytes.size(), 13 + image.pixels.size());

  const RgbImage back = readPpm(dir / "frame.ppm");
  EXPECT_EQ(back.width, 37);
  EXPECT_EQ(back.height, 11);
  EXPECT_EQ(back.pixels, image.pixels);
  // Nothing but the file itself is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PpmIO, ReadsHeaderCommentsAndARasterThatStartsWithWhiteSpaceBytes) {
  // One white-space byte after the maximum value ends the header. Skipping more would swallow the
  // newlines, tab and space that open the raster of 2 * 1 * 3 = 6 bytes.
  const std::string bytes =
      std::string("P6 # made by hand\n2 # columns\n1\n# rows\n255\n") + std::string("\n\n\t ab", 6);
  const RgbImage image =
      parsePpm("hand.ppm", reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EXPECT_EQ(image.width, 2);
  EXPECT_EQ(image.height, 1);
  EXPECT_EQ(std::string(image.pixels.begin(), image.pixels.end()), std::string("\n\n\t ab", 6));
}

TEST(PpmIO, ReadingAMissingFileOrWritingIntoAMissingFolderNamesTheFile) {
  TempDirectory dir;
  EXPECT_EQ(thrownMessage([&] { readPpm(dir / "absent.ppm"); }),
            "ERROR : " + (dir / "absent.ppm") + " cannot be opened (No such file or directory)");
  const std::string path = dir / "no/such/folder/frame.ppm";
  const std::string message = thrownMessage([&] { writePpm(path, randomImage(2, 2, 1)); });
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(message.rfind("ERROR : " + path, 0), 0u) << message;
  EXPECT_EQ(thrownMessage([&] { readPpm(dir.path()); }),
            "ERROR : " + dir.path() + " is not a regular file");
}

TEST(PpmIO, RefusesToWriteAnImageWhosePixelsDoNotMatchItsSize) {
  TempDirectory dir;
  RgbImage image = randomImage(4, 3, 2);
  // 4 x 3 pixels need 36 bytes, so one fewer leaves the 35 that the message must report.
  image.pixels.pop_back();
  EXPECT_NE(thrownMessage([&] { writePpm(dir / "bad.ppm", image); }).find("holds 35 bytes"),
            std::string::npos);
  // The size check has to run before the output is created, or a refused image would leave a file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.ppm"));
}

struct MalformedFile {
  const char* name;
  const char* expected;  // part of the message
};

class MalformedPpmTest : public testing::TestWithParam<MalformedFile> {};

// Read from the file and from memory alike: the same message, naming the file.
TEST_P(MalformedPpmTest, IsRejectedWithAMessageNamingTheFile) {
  const std::string path = std::string(STABILIZE_SOURCE_DIR) + "/tests/data/" + GetParam().name;
  const std::string fromFile = thrownMessage([&] { readPpm(path); });
  EXPECT_EQ(fromFile.rfind("ERROR : " + path + ": ", 0), 0u) << fromFile;
  EXPECT_NE(fromFile.find(GetParam().expected), std::string::npos) << fromFile;
  const std::string bytes = readFile(path);
  // The path only labels the message here, since the bytes are already in memory.
  const std::string fromMemory = thrownMessage(
      [&] { parsePpm(path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); });
  EXPECT_EQ(fromMemory, fromFile);
}

// 100000 x 100000 is 10^10 pixels, above the limit of 2^28. The width 4294967297 is 2^32 + 1 and
// would wrap to 1 in 32 bits, passing for a 1 x 1 image, so the limit has to be applied to the
// full value.
INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPpmTest,
    testing::Values(
        MalformedFile{"ppm_empty_file.ppm", "not a binary PPM file"},
        MalformedFile{"ppm_graymap_magic.ppm", "not a binary PPM file"},
        MalformedFile{"ppm_missing_height.ppm", "file ends before the height"},
        MalformedFile{"ppm_non_numeric_width.ppm", "the width is not a number"},
        MalformedFile{"ppm_zero_width.ppm", "must be positive (found 0 x 4)"},
        MalformedFile{"ppm_zero_maximum_value.ppm", "maximum value is 0, not 1 to 255"},
        MalformedFile{"ppm_sixteen_bit.ppm", "maximum value is 65535, not 1 to 255"},
        MalformedFile{"ppm_huge_dimensions.ppm",
                      "image of 100000 x 100000 pixels exceeds the limit of 268435456 pixels"},
        MalformedFile{"ppm_width_of_two_to_the_32_plus_one.ppm",
                      "image of 4294967297 x 1 pixels exceeds the limit"},
        MalformedFile{"ppm_ends_after_header.ppm", "ends after the header, before the raster"},
        MalformedFile{"ppm_short_raster.ppm", "the raster is shorter than the header declares"}),
    [](const testing::TestParamInfo<MalformedFile>& info) {
      std::string name = info.param.name;
      // Drops the leading "ppm_" and the trailing ".ppm", 8 characters together:
      // "ppm_empty_file.ppm" becomes "empty_file".
      return name.substr(4, name.size() - 8);
    });

}  // namespace
