/*
 * Checks the wording for known error numbers, for errno and for a number the system has no name
 * for; the expected texts are those of Linux.
 */
#include "src/engine/io/os_error.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

TEST(OsError, NamesTheErrorAndItsNumber) {
  EXPECT_EQ(engine::io::os_error_text(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(engine::io::os_error_text(ENOENT), "No such file or directory (os error 2)");
  errno = EIO;
  EXPECT_EQ(engine::io::last_os_error(), "Input/output error (os error 5)");
  // An unknown number still says which it was.
  EXPECT_NE(engine::io::os_error_text(9999).find("(os error 9999)"), std::string::npos);
}

}  // namespace
