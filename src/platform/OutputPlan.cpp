#include "platform/OutputPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>

#include "platform/FileIdentity.h"
#include "platform/TemporaryFiles.h"

namespace {

// What a path means on disk: the file itself when it exists (its device and inode), else the
// name it would take in its folder (the folder's device and inode, and the name). Two paths with
// one identity are one file, however they are spelt.
struct PathIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty for an existing file

  bool operator<(const PathIdentity& other) const {
    return std::tie(device, inode, name) < std::tie(other.device, other.inode, other.name);
  }
};

std::optional<PathIdentity> identityOf(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return PathIdentity{status.st_dev, status.st_ino, ""};
  std::error_code error;
  const std::string target = followSymbolicLinks(path, error);
  if (error || ::stat(folderOf(target).c_str(), &status) != 0) return std::nullopt;
  return PathIdentity{status.st_dev, status.st_ino, baseNameOf(target)};
}

[[noreturn]] void refuse(const std::string& path, const std::string& what) {
  throw std::string("ERROR : " + path + " " + what);
}

// The folder an output lands in: it exists and takes new files. Returns it.
std::string checkFolderOf(const std::string& path) {
  std::error_code error;
  std::string target = followSymbolicLinks(path, error);
  if (error) refuse(path, "cannot be written (" + error.message() + ")");
  const std::string folder = folderOf(target);
  struct stat status;
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    refuse(path, "cannot be written: no folder " + folder);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    refuse(path, "cannot be written: the folder " + folder + " takes no new file (" +
                     std::strerror(errno) + ")");
  return target;
}

// Which targets live writers hold temporaries of, each folder listed once.
class LiveWriters {
 public:
  bool writing(const std::string& target) {
    const std::string folder = folderOf(target);
    auto found = byFolder_.find(folder);
    if (found == byFolder_.end())
      found = byFolder_.emplace(folder, prefixesBeingWritten(folder)).first;
    return found->second.count(temporaryPrefixOf(baseNameOf(target))) != 0;
  }

 private:
  std::map<std::string, std::set<std::string>> byFolder_;
};

// Whether an output is written straight through rather than to a temporary renamed into place:
// "-" (standard output), a FIFO or a character device (through symbolic links).
bool isStreamTarget(const std::string& path) {
  struct stat status;
  return path == "-" || (::stat(path.c_str(), &status) == 0 &&
                         (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)));
}

// An output that can be written as planned: into a folder that takes it, not over a folder, not
// over another live run's file, and over an existing file only where `refuseExisting` is false.
void checkOutput(const std::string& path, bool refuseExisting, LiveWriters& liveWriters) {
  if (isStreamTarget(path)) return;
  struct stat status;
  const bool exists = ::stat(path.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) refuse(path, "is a folder");
  const std::string target = checkFolderOf(path);
  if (liveWriters.writing(target)) refuse(path, "is being written by another run");
  if (exists && refuseExisting) refuse(path, "exists (--overwrite replaces it)");
}

}  // namespace

void OutputPlan::reads(const std::string& path, const std::string& role) {
  reads_.push_back({path, role, Existing::Refused});
}

void OutputPlan::writes(const std::string& path, const std::string& role, Existing existing) {
  writes_.push_back({path, role, existing});
}

void OutputPlan::check() const {
  std::map<PathIdentity, const Planned*> read;
  for (const Planned& input : reads_)
    if (const std::optional<PathIdentity> identity = identityOf(input.path))
      read.emplace(*identity, &input);
  std::map<PathIdentity, const Planned*> written;
  LiveWriters liveWriters;
  for (const Planned& output : writes_) {
    const std::string& path = output.path;
    if (path == "-") continue;
    // A path without one lies in no folder: checkOutput refuses it.
    const std::optional<PathIdentity> identity = identityOf(path);
    if (identity) {
      const auto input = read.find(*identity);
      if (input != read.end())
        refuse(path, "is " + input->second->role + "; " + output.role + " cannot replace it");
      const auto other = written.emplace(*identity, &output);
      if (!other.second)
        refuse(path, "is both " + other.first->second->role + " and " + output.role);
    }
    checkOutput(path, output.existing == Existing::Refused && !overwrite_, liveWriters);
  }
}
