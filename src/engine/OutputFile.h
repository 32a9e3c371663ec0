#pragma once

#include <string>

// A file written under a hidden temporary name beside its target and renamed into place by
// commit(); a file never committed is removed. The temporary's name carries the process id, so
// that a later run can remove what a killed run left (removeAbandonedTemporaries).
class OutputFile {
 public:
  explicit OutputFile(const std::string& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temporaryPath() const { return temporaryPath_; }
  const std::string& target() const { return target_; }
  void commit();

 private:
  std::string target_;
  std::string temporaryPath_;
  bool committed_ = false;
};

// Removes the temporaries of runs that are no longer alive from the folder of `target`.
void removeAbandonedTemporaries(const std::string& target);

// The folder part of a path ("" for a bare name), with its trailing "/".
std::string folderOf(const std::string& path);

// True when both paths name the same existing file (device and inode).
bool sameFile(const std::string& a, const std::string& b);
