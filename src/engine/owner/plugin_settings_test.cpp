// Plug-in settings and meters through real host processes: saved settings with the first
// chain and a glide recall, a reopen over the same plug-in, a plug-in's own meters (the
// crash, ghost and latency runs are in plugin_runs_test.cpp).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/engine/owner/port/attach.hpp"
#include "src/engine/owner/testing/plugin_runs.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine {
namespace {

using test::BundleHome;
using test::HostRun;
using namespace std::chrono_literals;

// The gain CV Gain's saved settings hold; none when they are not its settings.
std::optional<float> saved_gain(const proto::MixerState& state, proto::StripId strip) {
  for (const auto& p : state.plugin_states) {
    if (p.strip != strip || p.slot != 0) continue;
    const auto bytes = p.blob.component.bytes();
    if (!bytes || bytes->size() < 8 || !std::equal(bytes->begin(), bytes->begin() + 4, "CVG1"))
      return std::nullopt;
    float g = 0;
    std::memcpy(&g, bytes->data() + 4, 4);
    return g;
  }
  return std::nullopt;
}

// CV Gain's gain parameter on `s` to `value` (normalised: linear gain is twice it), and until a
// capture reports it.
bool set_gain(HostRun& run, proto::StripId s, double value) {
  const auto listed = [&] {
    return std::any_of(run.rig().state().params.begin(), run.rig().state().params.end(),
                       [&](const auto& l) { return l.strip == s && l.slot == 0; });
  };
  run.rig().command(proto::cmd::WatchParams{s, 0});
  EXPECT_TRUE(run.play_until([&] { return listed(); }, 10s));
  run.rig().command(
      proto::cmd::SetParam{s, 0, 0, proto::ParamSet{proto::param_set::Normalized{value}}});
  return run.play_until(
      [&] { return saved_gain(run.rig().state(), s) == static_cast<float>(value); }, 20s);
}

// Settings through a session: a captured gain is saved, the reopened session's first chain
// carries it (the insert never plays at its default level), and a recall that glides the
// insert back logs that the settings it captures next equal the recalled ones.
TEST(PluginRuns, SavedSettingsGoWithTheFirstChainAndAGlideRecallLands) {
  const BundleHome home({"cv_gain.vst3"});
  const auto dir = home.home / "config";
  std::filesystem::create_directories(dir);
  test::LogCapture logs;
  HostRun run(dir);
  const auto s = run.strip("S", 0, {home.kind("cv_gain.vst3", "CV Gain")});
  ASSERT_TRUE(run.play_until([&] { return run.running(s) && run.peak(0, 1) > 0.4f; }));
  const auto set_gain = [&](double value) { return engine::set_gain(run, s, value); };
  ASSERT_TRUE(set_gain(0.25)) << ::testing::PrintToString(run.told());
  // The capture can come back before the host's chunks at the new gain reach the output.
  EXPECT_TRUE(run.play_until([&] { return run.peak(0, 10) < 0.26f; }, 5s));
  run.rig().command(proto::cmd::SaveSessionAs{"Show"});
  run.settle_io(300ms);

  const std::size_t reopened = run.out(0).size();
  run.rig().command(proto::cmd::OpenSession{"Show"});
  ASSERT_TRUE(run.play_until([&] { return run.running(s) && run.peak(0, 1) > 0.2f; }))
      << ::testing::PrintToString(run.told());
  run.play(200);
  const auto& o = run.out(0);
  float loudest = 0;
  for (std::size_t i = reopened; i < o.size(); ++i) loudest = std::max(loudest, std::abs(o[i]));
  EXPECT_LT(loudest, 0.26f) << "the reopened insert played at its defaults first";
  EXPECT_GT(loudest, 0.24f);

  // Moved away, then recalled with a glide.
  ASSERT_TRUE(set_gain(0.5)) << ::testing::PrintToString(run.told())
                             << ::testing::PrintToString(logs.messages());
  EXPECT_FALSE(logs.logged("glide landed"));
  run.rig().command(proto::cmd::SetSceneFade{200});  // a recall with a fade glides
  proto::StripParts parts;
  parts.slots[0] = true;
  run.rig().command(proto::cmd::LoadPartial{"Show", proto::SceneScope{{{s, parts}}, {}}});
  EXPECT_TRUE(run.play_until([&] { return logs.logged("glide landed: blob equal"); }, 30s))
      << ::testing::PrintToString(run.told());
  EXPECT_FALSE(logs.logged("glide landed: blob differs"));
  EXPECT_EQ(saved_gain(run.rig().state(), s), 0.25f);
  // The insert plays at the recalled level again.
  EXPECT_TRUE(
      run.play_until([&] { return run.peak(0, 20) < 0.2501f && run.peak(0, 20) > 0.24f; }, 10s));
}

// A session saved at one gain, moved live on the same plug-in, then reopened seamlessly: the
// saved settings reach the host and it plays at the saved level again.
TEST(PluginRuns, ReopeningOverTheSamePluginRestoresTheSavedSettings) {
  const BundleHome home({"cv_gain.vst3"});
  const auto dir = home.home / "config";
  std::filesystem::create_directories(dir);
  HostRun run(dir);
  const auto s = run.strip("S", 0, {home.kind("cv_gain.vst3", "CV Gain")});
  ASSERT_TRUE(run.play_until([&] { return run.running(s) && run.peak(0, 1) > 0.4f; }));
  ASSERT_TRUE(set_gain(run, s, 0.25)) << ::testing::PrintToString(run.told());
  run.rig().command(proto::cmd::SaveSessionAs{"Show"});
  run.settle_io(300ms);
  ASSERT_TRUE(set_gain(run, s, 0.5)) << ::testing::PrintToString(run.told());
  ASSERT_TRUE(run.play_until([&] { return run.peak(0, 10) > 0.49f; }, 5s));

  run.rig().command(proto::cmd::OpenSession{"Show"});
  const auto at_saved = [&] {
    return saved_gain(run.rig().state(), s) == 0.25f && run.peak(0, 20) < 0.2501f &&
           run.peak(0, 20) > 0.24f;
  };
  EXPECT_TRUE(run.play_until(at_saved, 20s))
      << "gain " << saved_gain(run.rig().state(), s).value_or(-1) << " peak "
      << run.peak(0, 20) << ::testing::PrintToString(run.told());
  // It stays there: nothing brings the live settings back after the switch.
  run.play(300);
  EXPECT_TRUE(at_saved());
}

// DPF's Meters in a strip while the sine plays: the levels it writes as output parameters reach
// a client's parameter watch.
TEST(PluginRuns, APluginsOwnMetersReachTheParameterWatch) {
  const BundleHome home({"d_meters.vst3"});
  HostRun run;
  const auto s = run.strip("M", 0, {home.kind("d_meters.vst3", "Meters")});
  ASSERT_TRUE(run.play_until([&] { return run.running(s); })) << ::testing::PrintToString(run.told());
  run.rig().command(proto::cmd::WatchParams{s, 0});
  const auto metered = [&] {
    for (const auto& l : run.rig().state().params)
      if (l.strip == s && l.slot == 0)
        for (const auto& p : l.params)
          if (p.read_only && p.value > 0.4) return true;
    return false;
  };
  EXPECT_TRUE(run.play_until(metered, 20s)) << ::testing::PrintToString(run.rig().state().params);
}

}  // namespace
}  // namespace engine
