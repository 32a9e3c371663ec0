#include "platform/TemporaryFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/FileIdentity.h"

namespace {

const char kTemporaryMark[] = ".tmp-";
// The widest process id and counter, and the dash between them.
constexpr size_t kNumbersLength = 10 + 1 + 10;
// So that "." + name + mark + numbers never passes NAME_MAX, whatever the name's length.
constexpr size_t kLongestKeptName = NAME_MAX - 1 - (sizeof kTemporaryMark - 1) - kNumbersLength;

// Where locks are not supported, only a file untouched for this long counts as left behind.
constexpr std::time_t kUnlockableStaleAge = std::time_t{24} * 60 * 60;

std::string temporaryPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return directoryOf(path) + temporaryPrefixOf(baseNameOf(path)) + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

bool isNumber(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether `name` is a temporary name made above, and starts with `prefix`.
bool isTemporaryName(const std::string& name, const std::string& prefix) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string::npos || name.rfind(prefix, 0) != 0)
    return false;
  const std::string numbers = name.substr(mark + sizeof kTemporaryMark - 1);
  const size_t dash = numbers.find('-');
  return dash != std::string::npos && isNumber(numbers.substr(0, dash)) &&
         isNumber(numbers.substr(dash + 1));
}

bool lockingUnsupported(int error) {
  return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

// Returns false when a cleaner removed the file between its creation and the lock: the caller
// then takes another name.
bool lockAsWriter(int fd, const std::string& temporary) {
  if (::flock(fd, LOCK_EX) != 0) return lockingUnsupported(errno);
  struct stat held;
  struct stat named;
  return ::fstat(fd, &held) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
         isSameFile(held, named);
}

bool isStale(int fd, struct stat& held) {
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  return lockingUnsupported(errno) && std::time(nullptr) - held.st_mtime > kUnlockableStaleAge;
}

// Calls visit(fd, path) on each temporary starting with `prefix` in `directory`, opened for
// reading without following a link; stops when it returns false.
template <typename Visit>
void forEachTemporary(const std::string& directory, const std::string& prefix, Visit visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (!isTemporaryName(entry.path().filename().string(), prefix)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    const bool goOn = visit(fd, entry.path().string());
    ::close(fd);
    if (!goOn) return;
  }
}

void removeStale(const std::string& directory, const std::string& prefix) {
  forEachTemporary(directory, prefix, [](int fd, const std::string& path) {
    struct stat held;
    // Removed while still locked, and only if the name still means the file that was examined.
    struct stat named;
    if (isStale(fd, held) && ::lstat(path.c_str(), &named) == 0 && isSameFile(held, named))
      ::unlink(path.c_str());
    return true;
  });
}

}  // namespace

std::string temporaryPrefixOf(const std::string& name) {
  return "." + name.substr(0, kLongestKeptName) + kTemporaryMark;
}

int createLockedTemporary(const std::string& path, std::string& temporary) {
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryPathFor(path);
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Another host's writer may have the same process id: take the next name.
    if (fd < 0 && errno != EEXIST) break;
    if (fd >= 0 && !lockAsWriter(fd, temporary)) {
      ::close(fd);
      fd = -1;
    }
  }
  return fd;
}

void removeStaleTemporaries(const std::string& directory) { removeStale(directory, ""); }

void removeStaleTemporariesOf(const std::string& path) {
  removeStale(folderOf(path), temporaryPrefixOf(baseNameOf(path)));
}

std::set<std::string> prefixesBeingWritten(const std::string& directory) {
  std::set<std::string> prefixes;
  forEachTemporary(directory, "", [&](int fd, const std::string& path) {
    struct stat held;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) != 0 &&
        errno == EWOULDBLOCK) {
      const std::string name = baseNameOf(path);
      prefixes.insert(name.substr(0, name.rfind(kTemporaryMark) + sizeof kTemporaryMark - 1));
    }
    return true;
  });
  return prefixes;
}

void removeStaleTemporariesBeside(const std::string& path) {
  removeStaleTemporaries(folderOf(path));
}
