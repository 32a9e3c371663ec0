#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/TemporaryFiles.h"
#include "support/TempDirectory.h"

namespace {

std::set<std::string> namesIn(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.insert(entry.path().filename());
  return names;
}

// Whether another open file description could take the lock: false while a writer holds it.
bool unlocked(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // LOCK_NB makes a held lock fail at once instead of blocking. flock ties the lock to the open
  // file description, so this second open conflicts even within one process.
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// Any name the file system takes gives a temporary beside it that it takes too, held locked.
TEST(TemporaryFilesTest, EveryValidNameGetsALockedHiddenTemporaryBesideIt) {
  TempDirectory dir;
  // A name of NAME_MAX bytes leaves no room for even the leading dot, so the temporary's name
  // cannot simply be the target's with additions.
  for (const size_t length : {size_t{1}, size_t{200}, size_t{254}, size_t{NAME_MAX}}) {
    const std::string target = dir / std::string(length, 'n');
    std::string temporary;
    const int fd = createLockedTemporary(target, temporary);
    ASSERT_GE(fd, 0) << length << ": " << std::strerror(errno);
    const std::string name = std::filesystem::path(temporary).filename();
    EXPECT_EQ(std::filesystem::path(temporary).parent_path(), dir.path()) << length;
    EXPECT_LE(name.size(), size_t{NAME_MAX}) << length;
    EXPECT_EQ(name.rfind(".n", 0), 0u) << name;
    EXPECT_FALSE(unlocked(temporary)) << length;
    ::close(fd);
    EXPECT_TRUE(unlocked(temporary)) << length;
    std::filesystem::remove(temporary);
  }
}

// Only unlocked temporary files go, and for one target only that target's; anything named
// otherwise is never touched.
TEST(TemporaryFilesTest, OnlyUnlockedTemporariesOfTheTargetAreRemoved) {
  TempDirectory dir;
  const std::string longName(NAME_MAX, 'L');
  std::vector<std::string> temporaries;
  std::vector<int> held;
  for (const std::string& target : {std::string("run.csv"), std::string("other.csv"), longName}) {
    // Unlocked first, then locked: run.csv gets indices 0 and 1, other.csv 2 and 3, longName 4 and
    // 5.
    for (bool lock : {false, true}) {
      std::string temporary;
      const int fd = createLockedTemporary(dir / target, temporary);
      ASSERT_GE(fd, 0) << std::strerror(errno);
      temporaries.push_back(std::filesystem::path(temporary).filename());
      if (lock) {
        held.push_back(fd);
      } else {
        ::close(fd);  // as a killed writer's
      }
    }
  }
  // Near misses of the temporary name pattern, which have to survive all three cleanups.
  for (const char* bystander : {"run.csv", ".run.csv.tmp-x-1", "notes.tmp-1-2", ".keep"})
    writeFile(dir / bystander, "x");
  const std::set<std::string> before = namesIn(dir.path());

  removeStaleTemporariesOf(dir / "run.csv");
  std::set<std::string> expected = before;
  expected.erase(temporaries[0]);
  EXPECT_EQ(namesIn(dir.path()), expected);

  removeStaleTemporariesOf(dir / longName);
  expected.erase(temporaries[4]);
  EXPECT_EQ(namesIn(dir.path()), expected);

  removeStaleTemporaries(dir.path());
  // Index 2 is the last unlocked one; 1, 3 and 5 are still held.
  expected.erase(temporaries[2]);
  EXPECT_EQ(namesIn(dir.path()), expected);
  for (int fd : held) ::close(fd);
}

// A writer sweeps the unlocked temporaries of every target in its folder, never a locked one
// nor any other file.
TEST(TemporaryFilesTest, AWriterSweepsItsFolder) {
  TempDirectory dir;
  const auto makeTemporary = [&](const std::string& target) {
    std::string temporary;
    const int fd = createLockedTemporary(dir / target, temporary);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    return std::make_pair(fd, std::filesystem::path(temporary).filename().string());
  };
  const auto killed = makeTemporary("old.mp4");
  ::close(killed.first);
  const auto live = makeTemporary("live.mp4");
  writeFile(dir / "old.mp4", "x");
  writeFile(dir / ".old.mp4.tmp-notanumber-1", "x");

  removeStaleTemporariesBeside(dir / "new.mp4");
  EXPECT_EQ(namesIn(dir.path()),
            (std::set<std::string>{"old.mp4", ".old.mp4.tmp-notanumber-1", live.second}));
  ::close(live.first);
}

}  // namespace
