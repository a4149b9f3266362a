// The plug-in pool in the owner with real host processes and the test plug-ins: a crash
// costs only the strips on the crashed host; a host whose insert hangs in its processing is
// given up by the tick.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/plugin_runs.hpp"
#include "src/engine/sandbox/testing/real_hosts.hpp"

namespace engine {
namespace {

using sandbox::testing::BundleHome;
using sandbox::testing::host_of;
using test::CardOwner;
using test::kMs;
using namespace std::chrono_literals;

// Running, or late: this device does not wait for the hosts, so chunks may come late.
bool plays(const proto::Health* h) {
  return h && (std::holds_alternative<proto::health::Running>(*h) ||
               std::holds_alternative<proto::health::Late>(*h));
}
bool crashed_out(const proto::Health* h) {
  const auto* b = h ? std::get_if<proto::health::Bypassed>(h) : nullptr;
  return b && std::holds_alternative<proto::fault::Crashed>(b->fault);
}

TEST(OwnerHosts, ACrashCostsOnlyTheStripsOnItsHost) {
  const BundleHome home({"cv_gain.vst3", "cv_crash.vst3"});
  const auto plugin = [&](const char* b, const char* n) { return proto::Inserts{home.kind(b, n)}; };
  CardOwner rig({.pool = true, .real = [](sandbox::PoolConfig& c) {
                   c.launcher = sandbox::HostLauncher{CV_EXE, {}};
                   c.sweep_stale = false;
                 }});
  rig.open();
  // A (crashes while processing) and B share one host; C runs on a second one.
  rig.command(proto::cmd::SetPluginProcesses{1});
  const auto b = rig.strip(plugin("cv_gain.vst3", "CV Gain"));
  const auto a = rig.strip(plugin("cv_crash.vst3", "CV Crash"));
  ASSERT_NE(host_of(rig.pool(), a), 0u);
  ASSERT_EQ(host_of(rig.pool(), a), host_of(rig.pool(), b));
  rig.command(proto::cmd::SetPluginProcesses{2});
  const auto c = rig.strip(plugin("cv_gain.vst3", "CV Gain"));
  const auto c_host = host_of(rig.pool(), c);
  ASSERT_NE(c_host, 0u);
  ASSERT_NE(c_host, host_of(rig.pool(), a));
  rig.notices();

  // The device plays; hosts answer and crash on their own time.
  std::vector<std::string> told;
  const auto play_until = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      rig.cycles(5 * kMs);
      rig.poll();
      for (auto& n : rig.notices()) told.push_back(std::move(n));
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  const auto count = [&](const std::string& part) {
    return std::count_if(told.begin(), told.end(),
                         [&](const std::string& n) { return n.find(part) != std::string::npos; });
  };
  ASSERT_TRUE(play_until([&] { return count(": the insert crashed (") >= 2; }))
      << ::testing::PrintToString(told);
  // Both strips of the crashed host are told; the other host lives on.
  EXPECT_EQ(host_of(rig.pool(), c), c_host);

  ASSERT_TRUE(play_until([&] { return crashed_out(rig.health(a)); }))
      << ::testing::PrintToString(told);
  EXPECT_EQ(count("crashed twice within a minute"), 1) << ::testing::PrintToString(told);
  // B, placed again away from A, plays; C never stopped.
  ASSERT_TRUE(play_until([&] { return plays(rig.health(b)) && plays(rig.health(c)); }));
  EXPECT_EQ(host_of(rig.pool(), c), c_host);
  EXPECT_NE(host_of(rig.pool(), b), 0u);

  rig.command(proto::cmd::Shutdown{});
  EXPECT_EQ(rig.owner().pool(), nullptr);
}

TEST(OwnerHosts, AnInsertHungInItsProcessingIsGivenUpAndThenBypassed) {
  const BundleHome home({"cv_gain.vst3", "cv_hang.vst3"});
  CardOwner rig({.pool = true, .real = [](sandbox::PoolConfig& c) {
                   c.launcher = sandbox::HostLauncher{CV_EXE, {}};
                   c.sweep_stale = false;
                 }});
  rig.open();
  rig.command(proto::cmd::SetPluginProcesses{2});
  const auto gain = rig.strip({home.kind("cv_gain.vst3", "CV Gain")});
  const auto hang = rig.strip({home.kind("cv_hang.vst3", "CV Hang")});
  ASSERT_NE(host_of(rig.pool(), hang), 0u);
  ASSERT_NE(host_of(rig.pool(), hang), host_of(rig.pool(), gain));
  rig.notices();
  test::expect_hang_given_up(rig, hang, gain, "Ch 2");
  std::vector<std::string> told;
  EXPECT_TRUE(test::play_ticking(rig, told, [&] { return plays(rig.health(gain)); }))
      << ::testing::PrintToString(told);

  rig.command(proto::cmd::Shutdown{});
  EXPECT_EQ(rig.owner().pool(), nullptr);
}

}  // namespace
}  // namespace engine
