/*
 * Checks through real files in a temporary directory that output reaches its target path only on
 * commit, and that an existing target is replaced only on request. The last test compares the
 * exact text built for a JSON object.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/AtomicFile.h"
#include "platform/JsonObject.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A short or failed write fails the test, but ASSERT_EQ returns only from this helper, so the
// caller runs on.
void writeThrough(const AtomicFile& file, const std::string& text) {
  ASSERT_EQ(::write(file.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(AtomicFileTest, NothingAtTheTargetUntilCommittedAndNothingLeftWithoutIt) {
  TempDirectory dir;
  const std::string target = dir / "out.csv";
  {
    // The inner scope destroys the file uncommitted before the directory is checked.
    AtomicFile file(target);
    writeThrough(file, "half");
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  AtomicFile file(target);
  writeThrough(file, "whole");
  file.commit();
  EXPECT_EQ(contents(target), "whole");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file that appeared at the target meanwhile (another run's) is replaced only when allowed.
TEST(AtomicFileTest, AFileThatAppearedMeanwhileIsKeptUnlessReplacingIsAllowed) {
  TempDirectory dir;
  const std::string target = dir / "out.mp4";
  // Both are opened before the target exists, so the refusal can only come from commit.
  AtomicFile refused(target, AtomicFile::Existing::Refused);
  AtomicFile replaced(target, AtomicFile::Existing::Replaced);
  // The temporary stream closes at the end of this statement, so its text is on disk before
  // commit.
  std::ofstream(target) << "the other run's";
  EXPECT_EQ(thrownMessage([&] { refused.commit(); }),
            "ERROR : " + target + ": another run wrote it meanwhile (--overwrite replaces it)");
  EXPECT_EQ(contents(target), "the other run's");
  writeThrough(replaced, "ours");
  replaced.commit();
  EXPECT_EQ(contents(target), "ours");
  // The refused file is still in scope, so its failed commit must have left nothing beside the
  // target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  EXPECT_EQ(
      thrownMessage([&] { AtomicFile(dir / "no/such/out.mp4"); }),
      "ERROR : " + dir / "no/such/out.mp4" + ": cannot be written (No such file or directory)");
}

TEST(JsonObjectTest, MembersInOrderNumbersAsReportsGiveThemAndNoNaN) {
  JsonObject json;
  json.add("frames", 3)
      .add("ratio", 0.123456789)
      .addFixed("zoom", 1.25)
      .add("bad", std::nan(""))
      .addFixed("worse", INFINITY)
      .addNull("none")
      .add("area", JsonObject().add("left", 1).add("top", std::int64_t{1} << 40));
  // 2^40 must come out in full, beyond 32 bits and unrounded, unlike the ratio's six significant
  // digits.
  EXPECT_EQ(json.text(),
            "{\"frames\": 3, \"ratio\": 0.123457, \"zoom\": 1.250000, \"bad\": null, \"worse\": "
            "null, \"none\": null, \"area\": {\"left\": 1, \"top\": 1099511627776}}");
  EXPECT_EQ(JsonObject().text(), "{}");
}

}  // namespace
