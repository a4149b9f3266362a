/*
 * Compares the fresh and the held reading with what stat reports through /proc/self/exe, which it
 * follows to the running program.
 */
#include "api/src/client/mtime.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace api::client {
namespace {

TEST(Mtime, ExecutableTimeIsTheFilesAndHeld) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/exe", &st), 0);
  const auto now = exe_mtime_now();
  EXPECT_EQ(now, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
  EXPECT_EQ(exe_mtime_now(), now);
  EXPECT_EQ(exe_mtime(), now);
}

}  // namespace
}  // namespace api::client
