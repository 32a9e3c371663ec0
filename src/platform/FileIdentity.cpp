/*
 * Tells whether two paths reach one file, finds where a chain of symbolic links ends, and splits
 * paths at the last slash, which the link follower needs for relative links.
 */
#include "platform/FileIdentity.h"

#include <cerrno>
#include <filesystem>

namespace {

// As the kernel's own limit on a chain of links (MAXSYMLINKS).
constexpr int kMostLinks = 40;

}  // namespace

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first;
  struct stat second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         isSameFile(first, second);
}

std::string followSymbolicLinks(const std::string& path, std::error_code& error) {
  std::string name = path;
  for (int links = 0;; ++links) {
    struct stat entry;
    if (::lstat(name.c_str(), &entry) != 0) {
      // A missing name ends the chain without error, since a write may create it.
      if (errno == ENOENT) return name;
      error.assign(errno, std::generic_category());
      return "";
    }
    if (!S_ISLNK(entry.st_mode)) return name;
    // Forty links are followed and a forty-first fails, which also stops links that form a loop.
    if (links == kMostLinks) {
      error.assign(ELOOP, std::generic_category());
      return "";
    }
    const std::string target = std::filesystem::read_symlink(name, error).string();
    if (error) return "";
    // A link out/a to b becomes out/b; an absolute target replaces the whole name.
    name = target[0] == '/' ? target : directoryOf(name).append(target);
  }
}

std::string directoryOf(const std::string& path) {
  // The slash stays with the directory, so directoryOf plus baseNameOf gives back the path.
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string folderOf(const std::string& path) {
  const std::string directory = directoryOf(path);
  return directory.empty() ? "." : directory;
}

std::string baseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
