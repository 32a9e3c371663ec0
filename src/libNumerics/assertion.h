#pragma once

// Precondition check of the numerics library. Unlike <cassert> it stays active
// when NDEBUG is defined: a violated shape or index precondition must stop the
// process in every build type, not read or write past an array.
#define LIBNUMERICS_ASSERT(expr) \
  (static_cast<bool>(expr)       \
       ? static_cast<void>(0)    \
       : ::libNumerics::assertionFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

namespace libNumerics {

// Writes "program: file:line: function: Assertion `expr' failed." to standard
// error, the format of the C library's assert, then aborts.
[[noreturn]] void assertionFailed(const char* expr, const char* file, int line,
                                  const char* function);

}  // namespace libNumerics
