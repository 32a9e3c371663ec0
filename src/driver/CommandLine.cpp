/*
 * Turns the argument list into a CommandLine in a single pass. Options are stored as they are met,
 * while other arguments are set aside so that the input directory is settled after the loop,
 * wherever it stood among the options. What cannot be accepted ends the parse through Arguments;
 * what is merely surprising becomes a warning for the caller to print.
 */
#include "driver/CommandLine.h"

#include <cstdint>

#include "driver/FrameSequence.h"
#include "platform/Arguments.h"

namespace {

// Far beyond any video's frame count, and small enough that index + offset stays an int.
constexpr std::uint64_t kLargestIndexOffset = 1000000000;

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  const Arguments arguments("stabilize", argc, argv);
  CommandLine line;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The empty test comes before argument[0] is examined. A lone "-" counts as positional, and so
    // does everything after "--": "-- -frames" gives the directory "-frames/".
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      positional.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--refine") {
      line.options.refine = true;
    } else if (arguments.is(i, "--seed")) {
      line.options.seed =
          arguments.wholeNumber("--seed", arguments.value("--seed", i), 0, UINT64_MAX);
    } else if (arguments.is(i, "--index-offset")) {
      const std::string value = arguments.value("--index-offset", i);
      line.options.indexOffset =
          static_cast<int>(arguments.wholeNumber("--index-offset", value, 0, kLargestIndexOffset));
    } else if (arguments.is(i, "--log")) {
      line.options.logPath = arguments.value("--log", i);
      if (line.options.logPath.empty()) arguments.fail("--log needs a file name");
    } else {
      arguments.fail("unknown option " + argument);
    }
  }
  if (!positional.empty()) {
    // inputDirectory reads its directory from index 1 of an argv-shaped array, so one is built
    // around the first positional argument.
    const char* directoryArgument[] = {argv[0], positional[0].c_str()};
    line.inputDirectory = inputDirectory(2, directoryArgument);
    if (positional[0].empty())
      line.warnings.push_back("WARNING : empty input directory argument; frames are searched in /");
  }
  for (size_t i = 1; i < positional.size(); ++i)
    line.warnings.push_back("WARNING : extra argument \"" + positional[i] + "\" ignored");
  return line;
}
