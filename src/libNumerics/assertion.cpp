/*
 * Ends the process after a failed check, printing its place and expression to standard error,
 * prefixed by the program name unless that is empty.
 */
#include "libNumerics/assertion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace libNumerics {

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
  const char* program = program_invocation_short_name;
  std::fprintf(stderr, "%s%s%s:%d: %s: Assertion `%s' failed.\n", program,
               program[0] != '\0' ? ": " : "", file, line, function, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace libNumerics
