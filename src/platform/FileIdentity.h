#pragma once

#include <sys/stat.h>

#include <string>
#include <system_error>

// Whether two status records describe one file: the same device and inode.
inline bool isSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether two paths lead to one file once symbolic links are followed: the same path spelt two
// ways, a hard link, a link to it. False when either cannot be examined (e.g. does not exist).
bool isSameFile(const std::string& a, const std::string& b);

// The name a write through `path` finally lands on: `path` itself unless it is a symbolic link,
// else the end of its chain of links, which need not exist (a relative link is taken from the
// link's own directory). Sets `error` (e.g. too many levels of links) and returns "" on failure.
std::string followSymbolicLinks(const std::string& path, std::error_code& error);

// The directory part of a path, "" or ending in "/"; and the name after it.
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// The folder a path's file is in, as a path that names it: its directory part, or "." for none.
std::string folderOf(const std::string& path);
