#pragma once

#include <functional>
#include <string>

// The std::string message an action throws, or "(nothing thrown)".
inline std::string thrownMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::string& message) {
    return message;
  }
  return "(nothing thrown)";
}
