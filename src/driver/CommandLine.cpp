#include "driver/CommandLine.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "driver/FrameSequence.h"

namespace {

// Far beyond any video's frame count, and small enough that index + offset stays an int.
constexpr std::uint64_t kLargestIndexOffset = 1000000000;

[[noreturn]] void badOption(const std::string& what) {
  throw std::string("ERROR : " + what + " (see stabilize --help)");
}

// A whole number from 0 to highest, digits only.
std::uint64_t parseWholeNumber(const std::string& option, const std::string& text,
                               std::uint64_t highest) {
  const bool digitsOnly = !text.empty() && text.size() <= 20 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long long value = digitsOnly ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digitsOnly || errno == ERANGE || value > highest)
    badOption(option + " takes a whole number from 0 to " + std::to_string(highest) + ", not \"" +
              text + "\"");
  return value;
}

// "--name=value" or "--name value"; advances i past a separate value.
std::string valueOf(const std::string& name, const std::string& argument, int argc,
                    const char* const* argv, int& i) {
  if (argument.size() > name.size() && argument[name.size()] == '=')
    return argument.substr(name.size() + 1);
  if (i + 1 >= argc) badOption(name + " needs a value");
  return argv[++i];
}

bool isOption(const std::string& argument, const std::string& name) {
  return argument == name || argument.rfind(name + "=", 0) == 0;
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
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
    } else if (isOption(argument, "--seed")) {
      line.options.seed =
          parseWholeNumber("--seed", valueOf("--seed", argument, argc, argv, i), UINT64_MAX);
    } else if (isOption(argument, "--index-offset")) {
      const std::string value = valueOf("--index-offset", argument, argc, argv, i);
      line.options.indexOffset =
          static_cast<int>(parseWholeNumber("--index-offset", value, kLargestIndexOffset));
    } else if (isOption(argument, "--log")) {
      line.options.logPath = valueOf("--log", argument, argc, argv, i);
      if (line.options.logPath.empty()) badOption("--log needs a file name");
    } else {
      badOption("unknown option " + argument);
    }
  }
  if (!positional.empty()) {
    const char* directoryArgument[] = {argv[0], positional[0].c_str()};
    line.inputDirectory = inputDirectory(2, directoryArgument);
    if (positional[0].empty())
      line.warnings.push_back("WARNING : empty input directory argument; frames are searched in /");
  }
  for (size_t i = 1; i < positional.size(); ++i)
    line.warnings.push_back("WARNING : extra argument \"" + positional[i] + "\" ignored");
  return line;
}
