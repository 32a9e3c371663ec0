#pragma once

#include <string>

// An output file written under a hidden temporary name beside its target, locked while this
// process writes it (so that other runs tell a live writer's temporary from a dead one's), and
// renamed into place by commit(): no reader ever sees it half-written. A file never committed is
// removed.
class AtomicFile {
 public:
  // What commit() does when a file has appeared at the target since the run checked it.
  enum class Existing { Replaced, Refused };

  // Whether the constructor first removes the temporaries killed writers left in the target's
  // folder; a writer of many files into one folder sweeps it once itself.
  enum class Sweep { Folder, None };

  // Creates the temporary. Throws "ERROR : TARGET: cannot be written (reason)".
  explicit AtomicFile(std::string target, Existing existing = Existing::Replaced,
                      Sweep sweep = Sweep::Folder);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

  // The open, locked descriptor of the temporary. A library that takes it over (and closes it)
  // calls release() first; the lock then lasts as long as the library keeps it open.
  int fd() const { return fd_; }
  void release() { fd_ = -1; }

  // Renames the temporary over the target. Throws "ERROR : TARGET: cannot be written (reason)",
  // or with Existing::Refused "ERROR : TARGET: another run wrote it meanwhile (--overwrite
  // replaces it)", after removing the temporary.
  void commit();

 private:
  [[noreturn]] void fail(const std::string& what);

  std::string target_;
  std::string temporaryPath_;
  Existing existing_;
  int fd_ = -1;
  bool finished_ = false;  // committed, or removed after a failure
};
