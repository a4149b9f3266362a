/*
 * Runs small checks through in_child and compares the text that comes back: empty for a pass, the
 * check's own failures, or a fixed sentence and how the child ended.
 */
#include "platform/ns/ns_testing.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <string>

namespace platform::ns::testing {
namespace {

// A check's child that ends any way but by giving its result fails, and says how it ended.
TEST(InChild, AChildThatEndsBeforeItsResultFailsAndSaysHow) {
  const std::string lost = "the check in its child process ended before it gave its result\n";
  const struct {
    const char* name;
    std::function<std::string()> check;
    std::string want;
  } cases[] = {
      {"passes", [] { return std::string(); }, ""},
      {"fails", [] { return std::string("one\n"); }, "one\n"},
      {"exits 66 mid-check",
       [] {
         // This failure is recorded but does not reach the expected text, because _exit ends the
         // child before the return.
         Checks ok;
         ok(false, "seen before the exit");
         ::_exit(66);
         return ok.failures;
       },
       lost + "the check's child process exited with status 66\n"},
      {"exits 0 mid-check",
       [] {
         ::_exit(0);
         // Not reached. Status 0 adds no second line, yet ending without a result still counts as
         // a failure.
         return std::string();
       },
       lost},
      {"is killed",
       [] {
         ::raise(SIGKILL);
         return std::string();
       },
       lost + "the check's child process was killed by signal SIGKILL\n"},
  };
  for (const auto& c : cases) {
    const auto got = in_child(c.check);
    if (!got) GTEST_SKIP() << "no private network namespace (needs root)";
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace platform::ns::testing
