#pragma once

#include <string>
#include <vector>

// Every file a run reads and writes, checked against each other before any work: no output may
// be an input or another output (compared by file identity, so "./a", "a//b", a hard link or a
// symbolic link to a file are caught as the file itself), an output's folder must exist, and an
// existing output is replaced only where the run allows it.
class OutputPlan {
 public:
  // What an output that already exists means.
  enum class Existing {
    Refused,   // the user's: replaced only with --overwrite
    Replaced,  // the run's own (a part in the work folder): always replaced
  };

  explicit OutputPlan(bool overwrite) : overwrite_(overwrite) {}

  // `role` names the file in a refusal: "the input video", "the mask file", "OUT", "the log".
  void reads(const std::string& path, const std::string& role);
  void writes(const std::string& path, const std::string& role, Existing existing);

  // Throws "ERROR : PATH ..." for the first output that cannot be written as planned.
  void check() const;

 private:
  struct Planned {
    std::string path;
    std::string role;
    Existing existing = Existing::Refused;
  };
  bool overwrite_;
  std::vector<Planned> reads_;
  std::vector<Planned> writes_;
};
