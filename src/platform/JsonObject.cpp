/*
 * Builds the member list of a JSON object as text. Each adder turns its value into JSON text and
 * passes it to addText, which puts the separator before every member but the first and returns the
 * object, so calls chain. A nested object is copied in as its text at that moment; members added
 * to it later do not appear.
 */
#include "platform/JsonObject.h"

#include <cmath>
#include <cstdio>

namespace {

std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

JsonObject& JsonObject::add(const std::string& key, std::int64_t value) {
  return addText(key, std::to_string(value));
}

JsonObject& JsonObject::add(const std::string& key, double value) {
  // 1234567.0 comes out as 1.23457e+06, which JSON accepts as a number.
  return std::isfinite(value) ? addText(key, formatted("%.6g", value)) : addNull(key);
}

JsonObject& JsonObject::addFixed(const std::string& key, double value) {
  return std::isfinite(value) ? addText(key, formatted("%.6f", value)) : addNull(key);
}

JsonObject& JsonObject::addNull(const std::string& key) { return addText(key, "null"); }

JsonObject& JsonObject::addString(const std::string& key, const std::string& value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return addText(key, quoted + "\"");
}

JsonObject& JsonObject::add(const std::string& key, const JsonObject& value) {
  return addText(key, value.text());
}

JsonObject& JsonObject::addText(const std::string& key, const std::string& value) {
  if (!members_.empty()) members_ += ", ";
  members_ += "\"" + key + "\": " + value;
  return *this;
}
