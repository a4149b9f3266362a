/*
 * Sets roles only on short-lived threads or in a death-test statement, which runs in a child
 * process, so the main test thread keeps Role::None from test to test.
 */
#include "platform/rt/role.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace rt {
namespace {

TEST(Role, IsTheThreadsOwnAndNoneUntilSet) {
  Role seen = Role::Owner;
  std::thread([&] { seen = role(); }).join();
  EXPECT_EQ(seen, Role::None);
  std::thread([&] {
    set_role(Role::Disk);
    seen = role();
  }).join();
  EXPECT_EQ(seen, Role::Disk);
  EXPECT_EQ(role(), Role::None);
}

TEST(Role, AThreadWithoutARoleOrWithTheWantedOnePasses) {
  std::thread([] {
    expect_role(Role::Owner, "no role yet");
    set_role(Role::Owner);
    expect_role(Role::Owner, "the owner's own");
  }).join();
}

TEST(RoleDeathTest, AnotherRoleAbortsNamingTheEntryAndBothRoles) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_role(Role::PoolWorker);
        expect_role(Role::Owner, "Owner::post");
      },
      "Owner::post wants the owner thread, called on a pool worker");
}

}  // namespace
}  // namespace rt
