#include "engine/OutputFile.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kPrefix[] = ".stabilize-video-";

// The process id in a temporary's name, or 0 when the name is not one.
long ownerOf(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return 0;
  const char* digits = name.c_str() + std::strlen(kPrefix);
  char* end = nullptr;
  const long pid = std::strtol(digits, &end, 10);
  return end != digits && *end == '-' ? pid : 0;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

OutputFile::OutputFile(const std::string& target) : target_(target) {
  std::string pattern = folderOf(target) + kPrefix + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0)
    throw std::string("ERROR : " + target + " cannot be written (" + std::strerror(errno) + ")");
  // mkstemp makes the file private; the finished file gets the mode any new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temporaryPath_ = name.data();
}

OutputFile::~OutputFile() {
  if (!committed_) std::remove(temporaryPath_.c_str());
}

void OutputFile::commit() {
  if (std::rename(temporaryPath_.c_str(), target_.c_str()) != 0)
    throw std::string("ERROR : " + target_ + " cannot be written (" + std::strerror(errno) + ")");
  committed_ = true;
}

void removeAbandonedTemporaries(const std::string& target) {
  const std::string folder = folderOf(target);
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return;
  std::vector<std::string> abandoned;
  while (const dirent* entry = readdir(directory)) {
    const long owner = ownerOf(entry->d_name);
    if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH)
      abandoned.push_back(folder + entry->d_name);
  }
  closedir(directory);
  for (const std::string& path : abandoned) std::remove(path.c_str());
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
