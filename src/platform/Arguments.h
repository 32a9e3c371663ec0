#pragma once

#include <cstdint>
#include <string>

// Reading a command line's options: "--name value" or "--name=value". Errors are thrown as
// std::string messages ending with "(see TOOL --help)".
class Arguments {
 public:
  Arguments(const char* tool, int argc, const char* const* argv)
      : tool_(tool), argc_(argc), argv_(argv) {}

  // True when argv[i] is option `name`, alone or with "=value".
  bool is(int i, const std::string& name) const;
  // The value of option `name` at argv[i]; advances i past a separate value.
  std::string value(const std::string& name, int& i) const;
  // A whole number from lowest to highest, digits only.
  std::uint64_t wholeNumber(const std::string& name, const std::string& text, std::uint64_t lowest,
                            std::uint64_t highest) const;
  // A finite decimal number from lowest to highest.
  double number(const std::string& name, const std::string& text, double lowest,
                double highest) const;
  [[noreturn]] void fail(const std::string& what) const;

 private:
  std::string tool_;
  int argc_;
  const char* const* argv_;
};
