#pragma once

#include <string>

// A hidden temporary file beside an output path, renamed over the path by publish() once
// complete and removed otherwise, so that no reader ever sees a half-written output.
class TemporaryFile {
 public:
  // Creates the temporary; throws "ERROR : PATH: cannot be created (reason)".
  explicit TemporaryFile(std::string path);
  // Removes the temporary unless it was published; closes the descriptor if still held.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporary_; }

  // The open descriptor. A library that takes it over (and closes it) calls release() first.
  int fd() const { return fd_; }
  void release() { fd_ = -1; }

  // Closes the descriptor if still held and renames the temporary over the path; throws
  // "ERROR : PATH: could not be written (reason)" after removing the temporary.
  void publish();

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool finished_ = false;  // published, or removed after a failure
};
