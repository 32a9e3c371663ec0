#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/CImageNdg.h"
#include "support/TempDirectory.h"

// Standard error without the warnings of frames written unchanged (flat test frames have no
// features): what is left is the run's own message, if any.
inline std::string withoutUnregisteredFrames(const std::string& err) {
  std::istringstream in(err);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("WARNING : ", 0) != 0 || line.find(" not registered (") == std::string::npos)
      kept += line + "\n";
  return kept;
}

// A working directory laid out as the tool expects, and a way to run the built executable in it.
class RunFixture {
 public:
  struct Result {
    int status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> lines() const {
      std::vector<std::string> result;
      std::istringstream in(out);
      for (std::string line; std::getline(in, line);) result.push_back(line);
      return result;
    }
  };

  RunFixture() {
    for (const char* sub : {"img_pgm", "outputs.dir", "img_stab"})
      std::filesystem::create_directory(dir_ / sub);
    writeParameters("0", "1");
    writeMask("0 0\n");
  }

  std::string path(const std::string& relative) const { return dir_ / relative; }

  void writeParameters(const std::string& band, const std::string& transform) {
    writeFile(path("outputs.dir/stab_param.dat"),
              "count band\n" + band + "\ntransform\n" + transform + "\n");
  }
  void writeMask(const std::string& contents) { writeFile(path("outputs.dir/mask.dat"), contents); }

  // Writes image<index>.pgm as a raw PGM into img_pgm/ (or another folder of the fixture).
  void writeFrame(int index, const CImageNdg& frame, const std::string& folder = "img_pgm") {
    CImageNdg copy(frame);
    copy.ecrireNom(frameName(index));
    copy.sauvegardePGM("P5", path(folder) + "/");
  }

  static std::string frameName(int index) {
    char name[32];
    std::snprintf(name, sizeof name, "image%04d", index);
    return name;
  }

  CImageNdg output(int index) const {
    return CImageNdg(path("img_stab/" + frameName(index) + "_stab.pgm"), "pgm");
  }
  bool hasOutput(int index) const {
    return std::filesystem::exists(path("img_stab/" + frameName(index) + "_stab.pgm"));
  }

  // Writes a shaky sequence from tools/make_sequence with `options` into the fixture: frames,
  // run files and each frame's true motion. Returns "" or the command that failed.
  std::string generate(const std::string& options) const {
    const std::string command = std::string(STABILIZE_BINARY_DIR) + "/tools/make_sequence --out '" +
                                dir_.path() + "/' " + options;
    return std::system(command.c_str()) == 0 ? "" : "generator failed: " + command;
  }

  // The true motion make_sequence gave every frame: the 3x3 matrix, row-major, taking a pixel
  // (column, row) of the frame onto the reference frame.
  std::vector<std::array<double, 9>> trueMotions() const {
    std::vector<std::array<double, 9>> motions;
    std::ifstream in(path("motion.txt"));
    for (std::array<double, 9> m;
         in >> m[0] >> m[1] >> m[2] >> m[3] >> m[4] >> m[5] >> m[6] >> m[7] >> m[8];)
      motions.push_back(m);
    return motions;
  }

  Result run(const std::string& arguments = "", int threads = 2) const {
    const std::string binary = std::string(STABILIZE_BINARY_DIR) + "/stabilize";
    const std::string command = "cd '" + dir_.path() +
                                "' && OMP_NUM_THREADS=" + std::to_string(threads) + " '" + binary +
                                "' " + arguments + " > run.out 2> run.err";
    Result result;
    int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(path("run.out"));
    result.err = readFile(path("run.err"));
    return result;
  }

 private:
  TempDirectory dir_;
};
