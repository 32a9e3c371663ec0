#include "platform/ErrorMessage.h"

#include <new>

std::string errorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::string& message) {
    return message;
  } catch (const std::bad_alloc&) {
    return "ERROR : out of memory";
  } catch (const std::exception& exception) {
    return std::string("ERROR : ") + exception.what();
  } catch (...) {
    return "ERROR : unknown error";
  }
}
