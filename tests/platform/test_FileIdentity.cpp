/*
 * Builds small trees of files, hard links and symbolic links in a temporary directory and checks
 * how names resolve in them. One table asks whether two names reach the same file, the next where
 * a chain of links ends. The last checks split literal paths at the final slash.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/FileIdentity.h"
#include "support/TempDirectory.h"

namespace {

// One file under several names, and the names that are not it.
TEST(FileIdentityTest, SameFileUnderEveryNameAndNoOther) {
  TempDirectory dir;
  writeFile(dir / "file", "x");
  writeFile(dir / "other", "x");  // same contents, another file
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "file", dir / "hard");
  // A relative target is resolved from the link's own folder, so from sub it reaches the file one
  // level up.
  std::filesystem::create_symlink("../file", dir / "sub/link");
  std::filesystem::create_symlink("missing", dir / "dangling");
  struct Row {
    std::string name;
    bool same;
  };
  for (const Row& row :
       {Row{dir / "file", true}, Row{dir / "sub/../file", true}, Row{dir / "hard", true},
        Row{dir / "sub/link", true}, Row{dir / "other", false}, Row{dir / "dangling", false},
        Row{dir / "missing", false}}) {
    EXPECT_EQ(isSameFile(dir / "file", row.name), row.same) << row.name;
    // Asked in both orders, since sameness must not depend on which name comes first.
    EXPECT_EQ(isSameFile(row.name, dir / "file"), row.same) << row.name;
  }
}

// A write lands at the end of the chain of links, relative links taken from their own folder,
// also where that end does not exist yet.
TEST(FileIdentityTest, FollowingLinksEndsWhereAWriteWouldLand) {
  TempDirectory dir;
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  std::filesystem::create_symlink("../b/middle", dir / "a/first");
  std::filesystem::create_symlink("last.csv", dir / "b/middle");
  std::filesystem::create_symlink(dir / "b/absolute.csv", dir / "a/absolute");
  // Each link points to the other, so following them has no end: the result is an empty path and
  // ELOOP.
  std::filesystem::create_symlink("loop2", dir / "loop1");
  std::filesystem::create_symlink("loop1", dir / "loop2");
  writeFile(dir / "plain.csv", "x");
  struct Row {
    std::string path, end;
    int error;
  };
  // Ends are compared as text: a/first gives a/../b/last.csv, the link's folder joined with its
  // target, the .. left in.
  for (const Row& row :
       {Row{dir / "plain.csv", dir / "plain.csv", 0}, Row{dir / "new.csv", dir / "new.csv", 0},
        Row{dir / "a/first", dir / "a/../b/last.csv", 0},
        Row{dir / "a/absolute", dir / "b/absolute.csv", 0}, Row{dir / "loop1", "", ELOOP}}) {
    std::error_code error;
    EXPECT_EQ(followSymbolicLinks(row.path, error), row.end) << row.path;
    EXPECT_EQ(error.value(), row.error) << row.path;
  }
}

TEST(FileIdentityTest, DirectoryAndBaseName) {
  // The directory keeps its slash, so the two parts joined give the path back.
  EXPECT_EQ(directoryOf("a/b/c.csv"), "a/b/");
  EXPECT_EQ(baseNameOf("a/b/c.csv"), "c.csv");
  EXPECT_EQ(directoryOf("c.csv"), "");
  EXPECT_EQ(baseNameOf("c.csv"), "c.csv");
  EXPECT_EQ(directoryOf("/c"), "/");
  EXPECT_EQ(baseNameOf("dir/"), "");
}

}  // namespace
