#pragma once

#include <string>

// A file written under a hidden temporary name beside its target, locked while this process
// writes it, and renamed into place by commit(); a file never committed is removed. A run that
// was killed leaves its temporary unlocked, and the next run writing into that folder removes it.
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
  int lockedDescriptor_ = -1;  // held open: the lock says a live writer owns the temporary
  bool committed_ = false;
};
