#pragma once

#include <optional>
#include <string>

#include "platform/AtomicFile.h"

// The file a run log goes to, whichever log it is (the transform log, the camera log, a motion
// part), or a run's report. "-" (standard output), the file standard output or error is, a named
// pipe and a character device are written straight through: a rename would take them from their
// reader. Anything else is a regular file, written under a locked hidden temporary beside the file
// its symbolic links lead to and renamed over that file by commit(), so that the file at the path
// is always a whole log and a link stays a link. A log never committed leaves nothing behind.
class LogFile {
 public:
  // Opens the target at once, so that a log that cannot be written stops a run before its work:
  // throws "ERROR : KIND PATH ..." (KIND "log" or "report") for a directory, a block device, a
  // socket or a folder where no file can be made. Temporary files that killed runs left for the
  // same file are removed. Like any writer of a named pipe, this waits for the pipe's reader.
  // `existing` says what commit() does to a file that another run put at the target meanwhile.
  explicit LogFile(const std::string& path,
                   AtomicFile::Existing existing = AtomicFile::Existing::Replaced,
                   std::string kind = "log");
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& path() const { return path_; }
  // Whether the log goes to this process's standard output, which then holds nothing else.
  bool writesToStandardOutput() const { return !ownsDescriptor_ && fd_ == 1; }

  // Throws the log's message when the text cannot be written, naming the reason.
  void write(const std::string& text);
  // Closes the log and puts a regular file in place.
  void commit();

 private:
  void open(AtomicFile::Existing existing);
  [[noreturn]] void cannotWrite(int error) const;

  std::string path_;                // as given, for messages
  std::string kind_;                // what the file is, for messages
  std::optional<AtomicFile> file_;  // a regular file's temporary; none when written through
  int fd_ = -1;
  bool ownsDescriptor_ = true;  // false for standard output and error, which stay open
};
