#pragma once

#include <string>

// A message may quote a file, but only as a short, printable excerpt: no byte of the input that
// could drive a terminal, and no unbounded echo.
inline void checkPrintableMessage(const std::string& message) {
  if (message.size() > 400) __builtin_trap();
  for (unsigned char c : message)
    if (c < 0x20 || c >= 0x7F) __builtin_trap();
}
