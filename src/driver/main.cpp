/*
 * Runs the command-line tool: parses the arguments, answers a help or version request, or else
 * tunes the allocator and hands over to runStabilization. Everything happens inside one try block,
 * so an exception from parsing or from the run ends as a single message on standard error and exit
 * status 1. Standard output is left to the requested text, the progress lines or the log.
 */
#include <malloc.h>

#include <exception>
#include <iostream>
#include <string>

#include "driver/CommandLine.h"
#include "driver/Stabilizer.h"
#include "platform/ErrorMessage.h"

namespace {

// Adjacent literals join into one string, so a source line ending without \n continues on the same
// printed line. The limits and exit codes quoted here are enforced in code, and both must change
// together.
const char kUsage[] =
    "Usage: stabilize [OPTIONS] [INPUT_DIRECTORY]\n"
    "\n"
    "Removes camera shake from a sequence of 8-bit grayscale PGM frames by registering every\n"
    "frame onto the first one.\n"
    "\n"
    "Reads, relative to the working directory:\n"
    "  INPUT_DIRECTORY/image0001.pgm ...  the frames (default ./img_pgm/); the first present "
    "index\n"
    "                                     among 1..99 is the reference, the run ends at the first "
    "gap\n"
    "  ./outputs.dir/stab_param.dat       label line, count band (0: 300-500, 1: 1000-2000,\n"
    "                                     2: 3000-5000 keypoints), label line, transform (1:\n"
    "                                     similarity, 0: projective)\n"
    "  ./outputs.dir/mask.dat             whitespace-separated 'row column' pairs of pixels where\n"
    "                                     no keypoint may be taken\n"
    "Writes ./img_stab/imageNNNN_stab.pgm (plain PGM) for every frame; ./img_stab/ must exist.\n"
    "Prints one progress line per frame on standard output.\n"
    "\n"
    "A frame that cannot be registered is written unchanged, with a warning on standard error.\n"
    "\n"
    "Options:\n"
    "  --seed N     draw every random number from N and the frame's number instead of the clock:\n"
    "               the same input, seed and version give the same bytes in every output file\n"
    "               and in the log, whatever the number of threads\n"
    "  --index-offset K  the frames after the reference are frames K + 2, K + 3, ... of a longer\n"
    "               video cut into pieces that each start with the same reference: --seed then\n"
    "               draws for them as one long run would\n"
    "  --log FILE   write a CSV table of what was done to each frame (status, match counts,\n"
    "               the 3x3 transform applied, its RMS error), complete when the run ends, also\n"
    "               on an error; format described in its header lines. FILE '-' is standard\n"
    "               output, and the progress lines then go to standard error\n"
    "  --refine     refine each registered frame's transform on the pixels, robust to moving\n"
    "               objects and to brightness changes, for sub-pixel alignment; kept only when it\n"
    "               lowers the photometric error and stays within 3 px of the keypoint estimate\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every frame was written, 1 after an error (message on standard error).\n"
    "OMP_NUM_THREADS, when set to a positive number, sets the number of worker threads.\n";

// Every frame allocates and frees the same large images; by default glibc hands blocks this big
// back to the kernel and takes fresh zeroed pages for the next frame, which costs as much as a
// third of the run. Keeping them in the heap lets each frame reuse the last one's memory.
void keepLargeBlocksInTheHeap() {
  // Blocks under 32 MiB now come from the heap instead of their own mapping: a 2000 x 2000 float
  // image takes 16 MB and qualifies. Larger blocks are still mapped and unmapped each time.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // Free memory at the top of the heap goes back to the kernel only beyond 256 MiB, so the blocks
  // one frame frees are still there for the next.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const CommandLine line = parseCommandLine(argc, argv);
    // Help and version return before any file is touched, so they work in a directory without
    // inputs.
    if (line.help) {
      std::cout << kUsage;
      return 0;
    }
    if (line.version) {
      std::cout << "stabilize " << STABILIZE_VERSION << "\n";
      return 0;
    }
    for (const std::string& warning : line.warnings) std::cerr << warning << "\n";
    // Must come before the run, because the thresholds act only on later allocations and frees.
    keepLargeBlocksInTheHeap();
    runStabilization(line.inputDirectory, line.options);
  } catch (...) {
    std::cerr << errorMessage(std::current_exception()) << "\n";
    return 1;
  }
  return 0;
}
