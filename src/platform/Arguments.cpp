/*
 * Turns command-line text into checked option values. A caller matches an argument with is, takes
 * its text with value, which may move i on, and then converts that text with wholeNumber or
 * number. Bad input leaves through fail as a thrown string, so the converters return only values
 * within the given range.
 */
#include "platform/Arguments.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::string shortest(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

bool Arguments::is(int i, const std::string& name) const {
  const std::string argument = argv_[i];
  // The "=" keeps a longer option from matching: "--size" accepts "--size=3" but not "--sizes".
  return argument == name || argument.rfind(name + "=", 0) == 0;
}

std::string Arguments::value(const std::string& name, int& i) const {
  const std::string argument = argv_[i];
  if (argument.size() > name.size() && argument[name.size()] == '=')
    return argument.substr(name.size() + 1);
  if (i + 1 >= argc_) fail(name + " needs a value");
  return argv_[++i];
}

std::uint64_t Arguments::wholeNumber(const std::string& name, const std::string& text,
                                     std::uint64_t lowest, std::uint64_t highest) const {
  // Twenty digits are enough for the largest 64-bit value; strtoull alone would also accept a sign
  // or leading spaces.
  const bool digitsOnly = !text.empty() && text.size() <= 20 &&
                          text.find_first_not_of("0123456789") == std::string::npos;
  errno = 0;
  const unsigned long long value = digitsOnly ? std::strtoull(text.c_str(), nullptr, 10) : 0;
  if (!digitsOnly || errno == ERANGE || value < lowest || value > highest)
    fail(name + " takes a whole number from " + std::to_string(lowest) + " to " +
         std::to_string(highest) + ", not \"" + text + "\"");
  return value;
}

double Arguments::number(const std::string& name, const std::string& text, double lowest,
                         double highest) const {
  char* end = nullptr;
  errno = 0;
  const double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (text.empty() || *end != '\0' || errno == ERANGE || !(value >= lowest && value <= highest))
    fail(name + " takes a number from " + shortest(lowest) + " to " + shortest(highest) +
         ", not \"" + text + "\"");
  return value;
}

void Arguments::fail(const std::string& what) const {
  throw std::string("ERROR : " + what + " (see " + tool_ + " --help)");
}
