#pragma once

// The character classes of the text formats the tool reads (PGM/PPM headers, run files): the
// "C" locale's, whatever the process locale says.
inline bool isAsciiSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
