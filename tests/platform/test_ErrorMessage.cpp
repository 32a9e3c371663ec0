/*
 * Checks that caught exceptions of four kinds each become one printable line: a thrown string
 * passes unchanged, the others gain a prefix.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "platform/ErrorMessage.h"

namespace {

template <class Thrown>
std::string messageOf(const Thrown& thrown) {
  try {
    throw thrown;
  } catch (...) {
    // std::current_exception() holds the exception only inside the handler, so the message is
    // built here.
    return errorMessage(std::current_exception());
  }
}

TEST(ErrorMessageTest, OneLineForWhateverWasThrown) {
  EXPECT_EQ(messageOf(std::string("ERREUR : Image absente")), "ERREUR : Image absente");
  EXPECT_EQ(messageOf(std::bad_alloc()), "ERROR : out of memory");
  EXPECT_EQ(messageOf(std::out_of_range("frame 1000 is outside 1 ... 999")),
            "ERROR : frame 1000 is outside 1 ... 999");
  EXPECT_EQ(messageOf(42), "ERROR : unknown error");
}

}  // namespace
