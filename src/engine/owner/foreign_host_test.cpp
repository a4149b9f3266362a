// Plug-ins built only for aarch64 in the owner's pool: their strips run in our aarch64 build of
// the plug-in host under qemu-aarch64, with real processes and the test plug-ins built for
// aarch64 alone. The gain plays sample for sample as its native build does; a crash costs only
// its strip, and a hang in its processing is given up, as in the native host; without the
// emulator the plug-in is refused with the reason while a native plug-in plays.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/engine/owner/intel.hpp"
#include "src/engine/owner/testing/card_owner.hpp"
#include "src/engine/owner/testing/plugin_runs.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using sandbox::testing::BundleHome;
using sandbox::testing::host_of;
using test::CardOwner;
using test::HostRun;
using test::kMs;
using namespace std::chrono_literals;

// Copies the aarch64 build of `name` into the home's .vst3 as "<name>_aarch64.vst3" (a bundle
// whose only code is Contents/aarch64-linux/<name>_aarch64.so) and answers that bundle's name.
std::string foreign_bundle(const BundleHome& home, const std::string& name) {
  const std::string as = name + "_aarch64";
  const fs::path to = home.home / ".vst3" / (as + ".vst3");
  fs::copy(fs::path(CV_VST3_AARCH64_DIR) / (name + ".vst3"), to, fs::copy_options::recursive);
  fs::rename(to / "Contents/aarch64-linux" / (name + ".so"),
             to / "Contents/aarch64-linux" / (as + ".so"));
  return as + ".vst3";
}

// The owner's decision as the engine makes it, with this test's host file and PATH.
IntelHost decided(const char* path) {
  IntelProbe p = intel_probe();
  p.env = CV_FOREIGN_HOST_FILE;
  p.emulator = [path] { return find_on_path(kEmulator, path); };
  return decide_intel_host(p);
}
std::string system_path() {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

bool plays(const proto::Health* h) {
  return h && (std::holds_alternative<proto::health::Running>(*h) ||
               std::holds_alternative<proto::health::Late>(*h));
}

// The owner on its card with its pool over real hosts: the native one from CV_EXE and the
// aarch64 one as the engine decides it with this PATH; aarch64 plug-ins on. Its home holds CV
// Gain's native build.
struct ForeignRig {
  const IntelHost host = decided(system_path().c_str());
  const BundleHome home{{"cv_gain.vst3"}};
  CardOwner rig{{.pool = true,
                 .real =
                     [](sandbox::PoolConfig& c) {
                       c.launcher = sandbox::HostLauncher{CV_EXE, {}};
                       c.sweep_stale = false;
                     },
                 .ports = [h = host](Ports& p) { p.intel_host = [h] { return h; }; }}};
  ForeignRig() {
    rig.open();
    rig.command(proto::cmd::SetIntelPlugins{true});
  }
};

TEST(ForeignHost, GainPlaysSampleForSampleAsItsNativeBuild) {
  const std::string path = system_path();
  const IntelHost host = decided(path.c_str());
  ASSERT_TRUE(std::holds_alternative<ForeignHost>(host)) << std::get<std::string>(host);
  const BundleHome home({"cv_gain.vst3"});
  const auto arm = foreign_bundle(home, "cv_gain");
  HostRun run(std::nullopt, [&](Ports& p) { p.intel_host = [host] { return host; }; });
  const auto native = run.strip("N", 0, {home.kind("cv_gain.vst3", "CV Gain")});
  const auto foreign = run.strip("F", 1, {home.kind(arm.c_str(), "CV Gain")});
  const auto in_foreign_host = [&](proto::StripId strip) {
    const auto h = host_of(run.pool(), strip);
    for (const auto& [n, p] : run.pool().processes())
      if (h != 0 && p.child && p.child->pid() == static_cast<pid_t>(h)) return p.intel && p.alone;
    return false;
  };
  // With the setting off the strip runs natively, its plug-in not loaded; turned on, the strip
  // moves to the aarch64 host of its own.
  ASSERT_NE(host_of(run.pool(), foreign), 0u);
  EXPECT_FALSE(in_foreign_host(foreign));
  run.command(R"({"SetIntelPlugins":true})");
  ASSERT_NE(host_of(run.pool(), native), host_of(run.pool(), foreign));
  EXPECT_TRUE(in_foreign_host(foreign));
  EXPECT_FALSE(in_foreign_host(native));

  // Until both play the card's sine whole (a strip starts dry and fades in).
  const auto whole = [&](std::uint16_t out) {
    const auto frames = run.cycles() * HostRun::kFrames;
    return frames > 1024 && test::sine_delay(run.out(out), frames - 512).has_value();
  };
  ASSERT_TRUE(run.play_until(
      [&] { return run.running(native) && run.running(foreign) && whole(0) && whole(1); }, 60s))
      << ::testing::PrintToString(run.told());
  run.play(400);
  // Both strips play the card's sine through the same gain at the same delay: the same
  // samples, bit for bit.
  const auto& a = run.out(0);
  const auto& b = run.out(1);
  ASSERT_EQ(a.size(), b.size());
  const std::size_t n = 400 * HostRun::kFrames;
  const std::vector<float> tail_a(a.end() - n, a.end()), tail_b(b.end() - n, b.end());
  EXPECT_EQ(tail_a, tail_b);
  EXPECT_EQ(test::sine_delay(run.out(0), run.out(0).size() - 512),
            test::sine_delay(run.out(1), run.out(1).size() - 512));
}

TEST(ForeignHost, ACrashCostsOnlyItsStrip) {
  ForeignRig f;
  ASSERT_TRUE(std::holds_alternative<ForeignHost>(f.host)) << std::get<std::string>(f.host);
  const BundleHome& home = f.home;
  CardOwner& rig = f.rig;
  const auto crash = foreign_bundle(home, "cv_crash");
  const auto arm_gain = foreign_bundle(home, "cv_gain");
  const auto gain = rig.strip({home.kind("cv_gain.vst3", "CV Gain")});
  const auto crashing = rig.strip({home.kind(crash.c_str(), "CV Crash")});
  const auto other = rig.strip({home.kind(arm_gain.c_str(), "CV Gain")});
  const auto gain_host = host_of(rig.pool(), gain), other_host = host_of(rig.pool(), other);
  ASSERT_NE(gain_host, 0u);
  ASSERT_NE(other_host, 0u);
  ASSERT_NE(host_of(rig.pool(), crashing), 0u);
  ASSERT_NE(host_of(rig.pool(), crashing), other_host);
  rig.notices();

  std::vector<std::string> told;
  const auto play_until = [&](auto done) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      rig.cycles(5 * kMs);
      rig.poll();
      for (auto& t : rig.notices()) told.push_back(std::move(t));
      std::this_thread::sleep_for(2ms);
    }
    return done();
  };
  const auto count = [&](const std::string& part) {
    return std::count_if(told.begin(), told.end(),
                         [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  // The crashing strip's host dies twice within the minute and the strip is bypassed, as with
  // the native host; the other aarch64 strip and the native one keep their hosts.
  ASSERT_TRUE(play_until([&] { return test::bypassed_for(rig.health(crashing), true); }))
      << ::testing::PrintToString(told);
  EXPECT_EQ(count("Ch 2: the insert crashed ("), 1) << ::testing::PrintToString(told);
  EXPECT_EQ(count("Ch 2: the insert crashed twice within a minute"), 1)
      << ::testing::PrintToString(told);
  ASSERT_TRUE(play_until([&] { return plays(rig.health(gain)) && plays(rig.health(other)); }));
  EXPECT_EQ(host_of(rig.pool(), gain), gain_host);
  EXPECT_EQ(host_of(rig.pool(), other), other_host);
  EXPECT_EQ(count("the insert crashed"), 2) << ::testing::PrintToString(told);

  rig.command(proto::cmd::Shutdown{});
  EXPECT_EQ(rig.owner().pool(), nullptr);
}

TEST(ForeignHost, AnInsertHungInItsProcessingIsGivenUpAndThenBypassed) {
  ForeignRig f;
  ASSERT_TRUE(std::holds_alternative<ForeignHost>(f.host)) << std::get<std::string>(f.host);
  const BundleHome& home = f.home;
  CardOwner& rig = f.rig;
  const auto hang = foreign_bundle(home, "cv_hang");
  const auto gain = rig.strip({home.kind("cv_gain.vst3", "CV Gain")});
  const auto hung = rig.strip({home.kind(hang.c_str(), "CV Hang")});
  ASSERT_NE(host_of(rig.pool(), hung), 0u);
  ASSERT_NE(host_of(rig.pool(), hung), host_of(rig.pool(), gain));
  rig.notices();
  test::expect_hang_given_up(rig, hung, gain, "Ch 2");
  std::vector<std::string> told;
  EXPECT_TRUE(test::play_ticking(rig, told, [&] { return plays(rig.health(gain)); }))
      << ::testing::PrintToString(told);

  rig.command(proto::cmd::Shutdown{});
  EXPECT_EQ(rig.owner().pool(), nullptr);
}

TEST(ForeignHost, WithoutTheEmulatorTheReasonIsShownAndANativePluginPlays) {
  // A PATH without qemu-aarch64: the host file is there, the emulator is not.
  const IntelHost host = decided("/nonexistent");
  ASSERT_EQ(host, IntelHost(std::string(kNeedsEmulator)));
  const BundleHome home({"cv_gain.vst3"});
  const auto arm = foreign_bundle(home, "cv_gain");
  HostRun run(std::nullopt, [&](Ports& p) { p.intel_host = [host] { return host; }; });
  EXPECT_EQ(run.rig().state().intel_host_why,
            std::optional<std::string>(std::string(kNeedsEmulator)));
  run.command(R"({"SetIntelPlugins":true})");
  const auto native = run.strip("N", 0, {home.kind("cv_gain.vst3", "CV Gain")});
  const auto foreign = run.strip("F", 1, {home.kind(arm.c_str(), "CV Gain")});
  // The aarch64 plug-in's strip runs natively without it; the slot tells why it didn't load,
  // not to turn on a switch that is on.
  const auto refused = [&]() -> std::optional<std::string> {
    for (const auto& p : run.rig().state().plugins)
      if (p.strip == foreign && p.slot == 0)
        if (const auto* e = std::get_if<proto::load_result::Err>(&p.result)) return e->text;
    return std::nullopt;
  };
  ASSERT_TRUE(run.play_until(
      [&] {
        const auto frames = run.cycles() * HostRun::kFrames;
        return run.running(native) && refused().has_value() && frames > 1024 &&
               test::sine_delay(run.out(0), frames - 512).has_value();
      },
      60s))
      << ::testing::PrintToString(run.told());
  EXPECT_EQ(refused(), std::optional<std::string>(std::string(kIntelUnusable)));
}

}  // namespace
}  // namespace engine
