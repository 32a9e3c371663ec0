/*
 * Checks which sets of input and output paths an OutputPlan accepts before anything is written.
 * Each case goes through one helper that builds a new plan, registers the inputs, then the
 * outputs, and returns what the check threw as text, so a refusal and its exact wording are
 * compared together. The fixture makes real files, links and folders in a temporary directory and
 * works from inside it, because the outcome depends on what is on disk and the cases use relative
 * names.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/OutputPlan.h"
#include "platform/TemporaryFiles.h"
#include "support/TempDirectory.h"
#include "support/ThrownMessage.h"

namespace {

// One output to register: its path, the role that messages call it by, and what to do if the file
// exists. Refused is the default, so a case names a policy only when it differs.
struct Planned {
  std::string path;
  std::string role;
  OutputPlan::Existing existing = OutputPlan::Existing::Refused;
};

// Gives the error text of the check, or "(nothing thrown)" when the plan is accepted. Every input
// gets the role IN, which is why the expected messages say "is IN".
std::string checked(const std::vector<std::string>& reads, const std::vector<Planned>& writes,
                    bool overwrite = false) {
  OutputPlan plan(overwrite);
  for (const std::string& path : reads) plan.reads(path, "IN");
  for (const Planned& output : writes) plan.writes(output.path, output.role, output.existing);
  return thrownMessage([&] { plan.check(); });
}

class OutputPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir / "fr");
    writeFile(dir / "fr/img_0001.png");
    writeFile(dir / "out.mp4");
    // Two more names for the same image: a symbolic link, which has to be followed, and a hard
    // link, which no comparison of path text can tell from a separate file.
    std::filesystem::create_symlink(dir / "fr/img_0001.png", dir / "link.png");
    std::filesystem::create_hard_link(dir / "fr/img_0001.png", dir / "hard.png");
    // The working directory belongs to the whole process, so the old one is kept for TearDown to
    // restore, before the temporary directory is destroyed with the fixture.
    cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
  }
  void TearDown() override { std::filesystem::current_path(cwd); }

  static void writeFile(const std::string& path) { std::ofstream(path) << "x"; }

  TempDirectory dir;
  std::filesystem::path cwd;
};

// An input is the same file under every spelling of its name, and so is a file not made yet.
TEST_F(OutputPlanTest, AnOutputIsRefusedUnderEveryNameOfAnInputOrOfAnotherOutput) {
  const std::vector<std::string> input = {"fr/img_0001.png"};
  // Overwriting is on here, so the refusal can come only from the clash with the input, not from
  // the file existing already.
  for (const std::string& spelling : std::vector<std::string>{
           "fr/img_0001.png", "./fr/img_0001.png", "fr//img_0001.png", "fr/../fr/img_0001.png",
           "link.png", "hard.png", dir / "fr/img_0001.png"})
    EXPECT_EQ(checked(input, {{spelling, "OUT"}}, true),
              "ERROR : " + spelling + " is IN; OUT cannot replace it");
  // Neither file exists yet, so there is no file to compare. The message quotes the path of the
  // later output and lists the roles in the order registered.
  EXPECT_EQ(checked({}, {{"fr/new.csv", "the log"}, {"./fr//new.csv", "the report"}}),
            "ERROR : ./fr//new.csv is both the log and the report");
  EXPECT_EQ(checked({}, {{"new.csv", "the log"}, {"new.csv", "the report"}}),
            "ERROR : new.csv is both the log and the report");
  // Sharing a folder with an input is no clash.
  EXPECT_EQ(checked(input, {{"fr/img_0002.png", "OUT"}, {"fr/log.csv", "the log"}}),
            "(nothing thrown)");
}

TEST_F(OutputPlanTest, ExistingOutputsFoldersAndLiveWriters) {
  using Existing = OutputPlan::Existing;
  EXPECT_EQ(checked({}, {{"out.mp4", "OUT"}}), "ERROR : out.mp4 exists (--overwrite replaces it)");
  EXPECT_EQ(checked({}, {{"out.mp4", "OUT"}}, true), "(nothing thrown)");
  // Replaced on a single output allows what the overwrite flag allows, with that flag off.
  EXPECT_EQ(checked({}, {{"out.mp4", "a part", Existing::Replaced}}), "(nothing thrown)");
  EXPECT_EQ(checked({}, {{"fr", "OUT"}}, true), "ERROR : fr is a folder");
  EXPECT_EQ(checked({}, {{"nowhere/o.csv", "the log"}}),
            "ERROR : nowhere/o.csv cannot be written: no folder nowhere/");
  // Standard output and a pipe are written through: they exist, and are never replaced.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(checked({}, {{"-", "the log"}, {"pipe", "the report"}}), "(nothing thrown)");

  std::string temporary;
  // The lock lasts as long as this descriptor stays open. new.mp4 itself is never created, so the
  // refusal below comes from the locked temporary alone, even with overwriting on.
  const int fd = createLockedTemporary("new.mp4", temporary);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(checked({}, {{"./new.mp4", "OUT"}}, true),
            "ERROR : ./new.mp4 is being written by another run");
  ::close(fd);  // the writer is gone: its temporary no longer stands in the way
  EXPECT_EQ(checked({}, {{"./new.mp4", "OUT"}}, true), "(nothing thrown)");
}

}  // namespace
