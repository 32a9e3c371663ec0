/*
 * Gathers per-frame registration results into counts and correlation figures, and writes a
 * finished JSON report to standard output, a stream or a file. add() is called for each frame,
 * then addTo() puts the totals into the report.
 */
#include "engine/RunReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"
#include "platform/OutputPlan.h"

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
  throw std::string("ERROR : " + path + " cannot be written (" + std::strerror(error) + ")");
}

// write() may take only part of the text, so the loop goes on from the first byte not yet written;
// a call interrupted by a signal is repeated.
void writeAll(int fd, const std::string& text, const std::string& path) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO stands in for the reason.
    if (n <= 0) cannotWrite(path, n < 0 ? errno : EIO);
    written += static_cast<size_t>(n);
  }
}

}  // namespace

void RegistrationSummary::add(int number, const FrameAlignment& alignment,
                              std::optional<double> correlation) {
  const FrameRegistration& registration = alignment.registration;
  ++frames_;
  registered_ += registration.treatment == FrameTreatment::Registered;
  refitted_ += registration.treatment == FrameTreatment::Refitted;
  unchanged_ += registration.treatment != FrameTreatment::Reference && !registration.warped();
  refined_ += alignment.refine == "accepted";
  // The value comes first in the pair, so sorting orders by correlation, and equal values by frame
  // number.
  if (correlation) correlations_.emplace_back(*correlation, number);
}

void RegistrationSummary::addTo(JsonObject& report) {
  report.add("frames", frames_)
      .add("registered", registered_)
      .add("refitted", refitted_)
      .add("unchanged", unchanged_)
      .add("refined", refined_);
  if (correlations_.empty()) {
    report.addNull("correlation_median")
        .addNull("correlation_lowest")
        .addNull("correlation_lowest_frame");
    return;
  }
  std::sort(correlations_.begin(), correlations_.end());
  // With an even count this is the upper of the two middle values: of 4, the third smallest.
  report.add("correlation_median", correlations_[correlations_.size() / 2].first)
      .add("correlation_lowest", correlations_.front().first)
      .add("correlation_lowest_frame", correlations_.front().second);
}

void writeReportFile(const std::string& path, const JsonObject& report,
                     AtomicFile::Existing existing) {
  const std::string text = report.text() + "\n";
  if (path == "-") return writeAll(STDOUT_FILENO, text, path);
  if (isStreamTarget(path)) {
    // Opened in place, because a rename would put a regular file where the stream was.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) cannotWrite(path, errno);
    writeAll(fd, text, path);
    ::close(fd);
    return;
  }
  AtomicFile file(path, existing);
  const int fd = ::open(file.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) cannotWrite(path, errno);
  writeAll(fd, text, path);
  // Some file systems report a failed write only at close, so it is checked before the commit.
  if (::close(fd) != 0) cannotWrite(path, errno);
  file.commit();
}
