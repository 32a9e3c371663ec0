/*
 * Turns a caught exception of whatever type into one line of text, and escapes bytes unfit for a
 * message.
 */
#include "platform/ErrorMessage.h"

#include <cstdio>
#include <new>
#include <system_error>

std::string errorMessage(const std::exception_ptr& error) {
  // Rethrowing lets the catch clauses sort by type. The std::exception clause must stay after
  // bad_alloc and system_error, which derive from it. The pointer must not be null.
  try {
    std::rethrow_exception(error);
  } catch (const std::string& message) {
    return message;
  } catch (const std::bad_alloc&) {
    return "ERROR : out of memory";
  } catch (const std::system_error& exception) {
    // What std::thread throws when the system has no memory left for another thread's stack.
    if (exception.code() == std::errc::resource_unavailable_try_again)
      return std::string("ERROR : out of memory: a thread cannot be started (") +
             exception.code().message() + ")";
    return std::string("ERROR : ") + exception.what();
  } catch (const std::exception& exception) {
    return std::string("ERROR : ") + exception.what();
  } catch (...) {
    return "ERROR : unknown error";
  }
}

std::string printable(const std::string& text) {
  std::string shown;
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      shown.push_back(static_cast<char>(c));
    } else {
      // Room for the backslash, the x, two digits and the terminator: a newline becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}
