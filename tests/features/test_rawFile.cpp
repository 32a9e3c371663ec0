#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "features/rawFile.h"
#include "support/TempDirectory.h"

namespace {

// Descriptors read from a file with the given content, released together.
struct ReadFile {
  std::unique_ptr<std::vector<descriptor*>> descriptors;

  explicit ReadFile(const std::string& content) {
    // Its own folder: test cases run as parallel processes.
    const TempDirectory folder;
    const std::string path = folder / "raw.txt";
    writeFile(path, content);
    descriptors.reset(getDescriptorFromRawFile(path));
  }
  ~ReadFile() {
    for (descriptor* d : *descriptors) delete d;
  }
  size_t size() const { return descriptors->size(); }
  const descriptor& operator[](size_t k) const { return *(*descriptors)[k]; }
};

// The k-th of the 64 descriptor values, in file order.
double value(const descriptor& d, int k) {
  const vectorDescriptor& r = d.regions[k / 4];
  const double sums[4] = {r.sumDx, r.sumDy, r.sumAbsDx, r.sumAbsDy};
  return sums[k % 4];
}

// A well-formed line: keypoint fields, 64 values first + 0.5 * k, and the sign field.
std::string line(double x, double y, double scale, double orientation, double first,
                 const std::string& sign) {
  std::ostringstream out;
  out << x << ' ' << y << ' ' << scale << ' ' << orientation;
  for (int k = 0; k < 64; ++k) out << ' ' << first + 0.5 * k;
  out << ' ' << sign;
  return out.str();
}

TEST(RawFileTest, ReadsEveryLineInFileOrder) {
  const ReadFile file(line(10.5, 20.25, 2.4, -1.5, 0, "1") + "\n" + line(3, 4, 5, 0.5, 100, "0") +
                      "\n" + line(-7, 8e2, 1.2, 3, -50, "1"));
  ASSERT_EQ(file.size(), 3u);
  const double fields[3][5] = {
      {10.5, 20.25, 2.4, -1.5, 0}, {3, 4, 5, 0.5, 100}, {-7, 800, 1.2, 3, -50}};
  const bool signs[3] = {true, false, true};
  for (size_t n = 0; n < 3; ++n) {
    const keyPoint& p = *file[n].point;
    EXPECT_EQ(p.x, fields[n][0]);
    EXPECT_EQ(p.y, fields[n][1]);
    EXPECT_EQ(p.scale, fields[n][2]);
    EXPECT_EQ(p.orientation, fields[n][3]);
    EXPECT_EQ(p.laplacianSign, signs[n]);
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(value(file[n], k), fields[n][4] + 0.5 * k) << n << " " << k;
  }
}

TEST(RawFileTest, SignFieldIsTrueWhenNotZero) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"0", false},  {"1", true},    {"-1", true}, {"0.5", true},
      {"-0", false}, {"abc", false}, {"", false}};
  for (const auto& [sign, expected] : cases) {
    const ReadFile file(line(1, 2, 3, 0, 0, sign) + "\n");
    ASSERT_EQ(file.size(), 1u) << sign;
    EXPECT_EQ(file[0].point->laplacianSign, expected) << sign;
  }
}

TEST(RawFileTest, LineStructure) {
  struct Case {
    const char* name;
    std::string content;
    size_t count;
  };
  const std::string well = line(1, 2, 3, 0.25, 1, "1");
  const std::vector<Case> cases = {
      {"trailing newline adds nothing", well + "\n" + well + "\n", 2},
      {"no trailing newline", well + "\n" + well, 2},
      {"empty line inside is a keypoint of zeros", well + "\n\n" + well + "\n", 3},
      {"empty file", "", 0},
      {"first lines are keypoints too", "2 3\n" + well + "\n", 2},
  };
  for (const Case& c : cases) {
    const ReadFile file(c.content);
    EXPECT_EQ(file.size(), c.count) << c.name;
  }
  const ReadFile withEmpty(well + "\n\n" + well + "\n");
  const descriptor& empty = withEmpty[1];
  EXPECT_EQ(empty.point->x, 0.0);
  EXPECT_EQ(empty.point->scale, 0.0);
  EXPECT_FALSE(empty.point->laplacianSign);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(value(empty, k), 0.0);
  EXPECT_EQ(withEmpty[2].point->orientation, 0.25);
}

TEST(RawFileTest, DoubleSpaceIsAnEmptyFieldThatShiftsTheRest) {
  std::string text = line(1, 2, 3, 4, 10, "0");
  // Field 10 is value 6 (10 + 3); put a second space after it.
  size_t pos = 0;
  for (int spaces = 0; spaces < 11; ++spaces) pos = text.find(' ', pos) + 1;
  text.insert(pos, " ");
  const ReadFile file(text + "\n");
  ASSERT_EQ(file.size(), 1u);
  for (int k = 0; k <= 6; ++k) EXPECT_EQ(value(file[0], k), 10 + 0.5 * k);
  EXPECT_EQ(value(file[0], 7), 0.0);  // the empty field
  for (int k = 8; k < 64; ++k) EXPECT_EQ(value(file[0], k), 10 + 0.5 * (k - 1));
  // The old value 63 moves into the sign field and the old sign "0" falls off the end.
  EXPECT_TRUE(file[0].point->laplacianSign);
}

TEST(RawFileTest, FieldsReadWithStrtod) {
  const ReadFile file("1e2 -2.5x 0x10 abc\r\n inf\t7");
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file[0].point->x, 100.0);
  EXPECT_EQ(file[0].point->y, -2.5);           // trailing garbage ignored
  EXPECT_EQ(file[0].point->scale, 16.0);       // hexadecimal as strtod reads it
  EXPECT_EQ(file[0].point->orientation, 0.0);  // "abc\r" is not a number
  EXPECT_EQ(file[1].point->x, 0.0);            // empty first field
  EXPECT_TRUE(std::isinf(file[1].point->y));
}

TEST(RawFileTest, ShortAndLongLines) {
  // Fewer than 69 fields: what is missing stays 0 and the sign false.
  const ReadFile shortLine("5 6 7\n");
  ASSERT_EQ(shortLine.size(), 1u);
  EXPECT_EQ(shortLine[0].point->scale, 7.0);
  EXPECT_EQ(shortLine[0].point->orientation, 0.0);
  EXPECT_FALSE(shortLine[0].point->laplacianSign);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(value(shortLine[0], k), 0.0);

  // More than 69 fields: the extra ones are ignored.
  const ReadFile longLine(line(1, 2, 3, 4, 5, "0") + " 9 9 9\n");
  ASSERT_EQ(longLine.size(), 1u);
  EXPECT_FALSE(longLine[0].point->laplacianSign);
  EXPECT_EQ(value(longLine[0], 63), 5 + 0.5 * 63);
}

TEST(RawFileTest, UnopenableFileGivesEmptyVector) {
  for (const std::string& path : {std::string("/nonexistent/dir/file.txt"), testing::TempDir()}) {
    std::unique_ptr<std::vector<descriptor*>> descriptors(getDescriptorFromRawFile(path));
    EXPECT_TRUE(descriptors->empty()) << path;
  }
}

}  // namespace
