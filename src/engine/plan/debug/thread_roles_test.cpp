// Debug and sanitizer builds check the thread's role at owner-only and audio entries: a call
// on the wrong kind of thread aborts and names the entry and both roles.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/rt/role.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/process.hpp"
#include "src/engine/pool/pool.hpp"
#include "src/engine/sandbox/pool.hpp"

namespace engine::plan {
namespace {

TEST(ThreadRolesDeathTest, AnOwnerOnlyCallFromAPoolWorkerAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        // The role marks a worker's loop, not its start-up: the call is made from a unit the
        // worker took (the test's thread, taking units too, has no role and skips it).
        struct Unit {
          static void run(const void*, std::uint64_t, void*) {
            if (rt::role() != rt::Role::PoolWorker) return;
            Rt rt;
            rt.sync_params(proto::MixerState{});
          }
        };
        pool::Pool pool(1, {});
        const char ctx = 0;
        for (int level = 0; level < 100'000; ++level)
          pool.run_level(ctx, &Unit::run, 0, 64, std::numeric_limits<std::uint64_t>::max());
      },
      "plan::Rt::sync_params wants the owner thread, called on a pool worker");
}

TEST(ThreadRolesDeathTest, AnAudioEntryOnTheOwnerThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::Rig rig(1, 1);
  test::Graph g;
  g.node(1);
  rig.start(g);
  EXPECT_TRUE(rig.block(64));  // a thread without a role passes
  EXPECT_DEATH(
      {
        rt::set_role(rt::Role::Owner);
        rig.block(64);
      },
      "plan::process_with wants an audio thread, called on the owner thread");
}

// The sandbox pool is the owner's alone: its entries name themselves.
TEST(ThreadRolesDeathTest, TheSandboxPoolOnAnAudioThreadAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        sandbox::PoolConfig config;
        config.sweep_stale = false;
        sandbox::Pool pool(std::move(config));
        rt::set_role(rt::Role::Audio);
        pool.tick(proto::MixerState{});
      },
      "sandbox::Pool::tick wants the owner thread, called on an audio thread");
}

}  // namespace
}  // namespace engine::plan
