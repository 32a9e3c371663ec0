#pragma once

#include <exception>
#include <string>

// The one line a run ends with, whatever was thrown: a std::string message as it is, and
// "ERROR : " followed by what went wrong for anything else ("out of memory" for std::bad_alloc,
// and for a thread the system cannot start).
std::string errorMessage(const std::exception_ptr& error);

// Text from a file as a message may quote it: printable ASCII as it is, any other byte as \xNN,
// so that no control sequence in a file reaches the terminal.
std::string printable(const std::string& text);
