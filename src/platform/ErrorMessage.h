#pragma once

#include <exception>
#include <string>

// The one line a run ends with, whatever was thrown: a std::string message as it is, and
// "ERROR : " followed by what went wrong for anything else ("out of memory" for std::bad_alloc).
std::string errorMessage(const std::exception_ptr& error);
