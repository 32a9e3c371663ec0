#pragma once

#include <cstdint>
#include <string>

// One JSON object on one line, its members in the order they are added: what every report of
// the tools writes. Keys are the program's own and never need escaping.
class JsonObject {
 public:
  JsonObject& add(const std::string& key, std::int64_t value);
  JsonObject& add(const std::string& key, int value) { return add(key, std::int64_t{value}); }
  // Six significant digits; NaN and the infinities, which JSON lacks, as null.
  JsonObject& add(const std::string& key, double value);
  // Six digits after the point.
  JsonObject& addFixed(const std::string& key, double value);
  JsonObject& addNull(const std::string& key);
  // A string of printable characters; quotes and backslashes are escaped.
  JsonObject& addString(const std::string& key, const std::string& value);
  JsonObject& add(const std::string& key, const JsonObject& value);

  // "{}" or "{"key": value, ...}".
  std::string text() const { return "{" + members_ + "}"; }

 private:
  JsonObject& addText(const std::string& key, const std::string& value);
  std::string members_;
};
