// stabilize-apply: applies the transforms of a stabilize transform log to colour frames.
//   stabilize-apply LOG INPUT_DIRECTORY OUTPUT_DIRECTORY
// For every row of LOG (frame imageNNNN.pgm), reads INPUT_DIRECTORY/imageNNNN.ppm (8-bit P6) and
// writes OUTPUT_DIRECTORY/imageNNNN_stab.ppm: each channel resampled with the same bicubic warp
// the grey frame had, or an exact copy for the reference and frames written unchanged. A grey
// frame given as a PPM with three equal channels comes out as three copies of the grey output.

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "image/PpmIO.h"
#include "libNumerics/homography.h"
#include "registration/Registration.h"

namespace {

// Reads and checks the whole transform log before touching an image, then handles its rows one by
// one: load the colour frame, warp or copy it, write the result. Each row becomes a LogRow whose
// flag chooses between warp and copy. The log stores frame-to-reference matrices while the warp
// takes the opposite direction, so main inverts them. Failures travel as thrown strings to main,
// which prints them and returns 1; frames written before a failure stay.
const char kUsage[] =
    "Usage: stabilize-apply LOG INPUT_DIRECTORY OUTPUT_DIRECTORY\n"
    "\n"
    "Applies the transforms of a complete stabilize --log file to colour frames: for every row\n"
    "(frame imageNNNN.pgm) reads INPUT_DIRECTORY/imageNNNN.ppm (8-bit binary PPM, P6) and writes\n"
    "OUTPUT_DIRECTORY/imageNNNN_stab.ppm, each channel warped as the grey frame was (rows\n"
    "'registered' and 'refitted'), or an exact copy (the reference and frames left unchanged).\n"
    "Every file is written to a temporary name and renamed when complete.\n"
    "Exit status: 0 when every frame was written, 1 after an error (one line on standard error).\n";

// Compared with the log's first line character for character, so another format number is refused.
const char kFirstLine[] = "# stabilize transform log, format 1";
const char kColumns[] =
    "frame,status,keypoints,matches,kept,inliers,h00,h01,h02,h10,h11,h12,h20,h21,h22,rms_px,"
    "refine";
// Must agree with kColumns: six leading fields, nine matrix entries in fields 6 to 14, then rms_px
// and refine.
constexpr size_t kColumnCount = 17;
constexpr size_t kFirstMatrixColumn = 6;

struct LogRow {
  std::string frame;  // e.g. image0007.pgm
  // False means the frame is copied, and parseRow then insists that the matrix is the identity.
  bool warped = false;
  libNumerics::Homography frameToReference;
};

// Never returns, so parseRow can go on after a failed check knowing that the condition holds.
[[noreturn]] void badLog(const std::string& log, int line, const std::string& what) {
  throw std::string("ERROR : " + log + " line " + std::to_string(line) + ": " + what);
}

// The first kColumnCount - 1 commas split the row; the refine column keeps the rest.
std::vector<std::string> splitRow(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  // Stops at 16 fields so that commas inside the last column do not split it. A short row simply
  // yields fewer fields, which parseRow reports; an empty line yields one empty field.
  while (fields.size() + 1 < kColumnCount) {
    const size_t comma = line.find(',', start);
    if (comma == std::string::npos) break;
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Accepts four or more digits, so image0007.pgm and image12345.pgm pass while image7.pgm does not.
// The length test comes first because the later subtractions rely on it. With digits alone in the
// middle, the name holds no slash when main builds paths from it.
bool isFrameName(const std::string& name) {
  const std::string prefix = "image";
  const std::string suffix = ".pgm";
  if (name.size() < prefix.size() + 4 + suffix.size() || name.rfind(prefix, 0) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  const std::string digits =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

LogRow parseRow(const std::string& log, int lineNumber, const std::string& line) {
  const std::vector<std::string> fields = splitRow(line);
  if (fields.size() != kColumnCount)
    badLog(log, lineNumber,
           "expected " + std::to_string(kColumnCount) + " columns, found " +
               std::to_string(fields.size()));
  LogRow row;
  row.frame = fields[0];
  if (!isFrameName(row.frame))
    badLog(log, lineNumber, "\"" + row.frame + "\" is not a frame name like image0001.pgm");
  const std::string& status = fields[1];
  // These two statuses carry a real transform. The others allowed are "reference" and whatever
  // starts with "unchanged-"; an unknown status stops the run rather than being taken for a copy.
  row.warped = status == "registered" || status == "refitted";
  if (!row.warped && status != "reference" && status.rfind("unchanged-", 0) != 0)
    badLog(log, lineNumber, "unknown status \"" + status + "\"");
  for (int k = 0; k < 9; ++k) {
    const std::string& text = fields[kFirstMatrixColumn + static_cast<size_t>(k)];
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old value would
    // be mistaken for a failure.
    errno = 0;
    // Empty text needs its own test: strtod would consume nothing and leave end at the terminator,
    // which looks like a valid 0. The same test below runs first, so the null end is not read.
    const double value = text.empty() ? NAN : std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
      badLog(log, lineNumber,
             "h" + std::to_string(k / 3) + std::to_string(k % 3) + " \"" + text +
                 "\" is not a finite number");
    // Row-major order: k = 5 reads field 11, h12, into row 1, column 2.
    row.frameToReference.mat()(k / 3, k % 3) = value;
  }
  if (!row.warped) {
    // A copy ignores the matrix, so a row that claims no warp but carries one is contradictory and
    // is refused. The comparison is exact, without tolerance.
    const libNumerics::Homography identity;
    for (int k = 0; k < 9; ++k)
      if (row.frameToReference.mat()(k / 3, k % 3) != identity.mat()(k / 3, k % 3))
        badLog(log, lineNumber,
               "frame " + row.frame + " is " + status + " but its transform is not the identity");
  }
  return row;
}

// Only a complete log is applied: the log of a failed run lacks frames.
std::vector<LogRow> readLog(const std::string& log) {
  std::ifstream in(log);
  if (!in) throw std::string("ERROR : " + log + " cannot be opened (" + std::strerror(errno) + ")");
  std::vector<LogRow> rows;
  std::string line;
  std::string last;
  int lineNumber = 0;
  bool columnsSeen = false;
  while (std::getline(in, line)) {
    ++lineNumber;
    if (lineNumber == 1 && line != kFirstLine)
      badLog(log, 1,
             "not a stabilize transform log (expected \"" + std::string(kFirstLine) + "\")");
    // Recorded before comment lines are skipped, because the completion mark is itself a comment
    // line.
    last = line;
    if (!line.empty() && line[0] == '#') continue;
    // The first line that is not a comment must be the column names; all later ones are data rows.
    if (!columnsSeen) {
      if (line != kColumns)
        badLog(log, lineNumber, "expected the column names " + std::string(kColumns));
      columnsSeen = true;
      continue;
    }
    rows.push_back(parseRow(log, lineNumber, line));
  }
  // getline ends the loop on a read error as well as at the end of the file, so the two are told
  // apart here.
  if (in.bad()) throw std::string("ERROR : " + log + ": read error");
  if (lineNumber == 0) throw std::string("ERROR : " + log + " is empty");
  // The mark must be the very last line; even an empty line after it causes refusal. A complete
  // log without rows is accepted and gives an empty list.
  if (last != "# complete")
    throw std::string("ERROR : " + log +
                      " does not end with \"# complete\": its run did not finish, so it is "
                      "not applied");
  return rows;
}

RgbImage warpChannels(const RgbImage& frame, const libNumerics::Homography& referenceToFrame) {
  const size_t count = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
  // The copy supplies the size and the pixel buffer; all three channels are then overwritten.
  RgbImage output = frame;
  CImageNdg channel(frame.height, frame.width, 0);
  for (size_t c = 0; c < 3; ++c) {
    unsigned char* grey = channel.lireData();
    // Pixels are interleaved, so channel c of pixel k sits at 3 * k + c. One grey image is
    // refilled for each channel, and the same matrix keeps the channels aligned.
    for (size_t k = 0; k < count; ++k) grey[k] = frame.pixels[3 * k + c];
    const CImageNdg warped = warpFrame(channel, referenceToFrame);
    const unsigned char* out = warped.lireData();
    for (size_t k = 0; k < count; ++k) output.pixels[3 * k + c] = out[k];
  }
  return output;
}

// Lets callers append a file name directly: "out" and "out/" both give "out/".
std::string withSlash(std::string directory) {
  if (directory.empty() || directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (arguments.size() != 3) {
    std::cerr << "ERROR : stabilize-apply takes LOG INPUT_DIRECTORY OUTPUT_DIRECTORY (see "
                 "stabilize-apply --help)\n";
    return 1;
  }
  try {
    const std::vector<LogRow> rows = readLog(arguments[0]);
    const std::string input = withSlash(arguments[1]);
    const std::string output = withSlash(arguments[2]);
    for (const LogRow& row : rows) {
      // Drops ".pgm", which isFrameName has guaranteed to be there.
      const std::string stem = row.frame.substr(0, row.frame.size() - 4);
      const RgbImage frame = readPpm(input + stem + ".ppm");
      writePpm(output + stem + "_stab.ppm",
               row.warped ? warpChannels(frame, row.frameToReference.inverse()) : frame);
    }
  } catch (const std::string& message) {
    std::cerr << message << "\n";
    return 1;
  }
  return 0;
}
