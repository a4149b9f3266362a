// The General page's view of the mirrored state.
#include "src/ui/settings_screen/general_view.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"

namespace ui::settings_screen {
namespace {

// Builds one filled insert slot. The path is what ties it to a scanned bundle; the name plays no
// part in the Intel count.
std::optional<proto::InsertKind> vst(std::string path, std::optional<std::string> name) {
  return proto::InsertKind{proto::insert::Vst3{.path = std::move(path), .name = std::move(name)}};
}

// One automatic worker is the smallest count that can lose one, so the label shows the step from 1
// to 0.
TEST(GeneralView, AutoWorkersLoseOneCoreToANetworkClock) {
  proto::MixerState s;
  s.engine_threads_auto = 1;
  s.device = proto::DeviceInfo{"virtual:a", "A"};
  // The endpoint exists from the start while the clock is a virtual device, which shows that
  // having an endpoint costs no worker until it is the clock.
  s.endpoints.push_back(proto::AoipConfig{.id = 2});
  EXPECT_EQ(general_view(s).thread_options[0].second, "Auto (up to 1 worker)");
  s.device = proto::DeviceInfo{"aoip:2", "Net"};
  EXPECT_EQ(general_view(s).thread_options[0].second, "Auto (up to 0 workers)");
  // The acting clock wins over the configured one.
  s.device = proto::DeviceInfo{"virtual:a", "A"};
  s.acting_master = "aoip:2";
  EXPECT_EQ(general_view(s).thread_options[0].second, "Auto (up to 0 workers)");
  // With no worker to give up, the count must stay at 0 and not wrap round.
  s.engine_threads_auto = 0;
  EXPECT_EQ(general_view(s).thread_options[0].second, "Auto (up to 0 workers)");
  EXPECT_EQ(general_view(s).threads, "");
}

// Only a count outside 8, 16, 32 and 64 adds an entry. A listed count, the 0 of One per strip and
// an absent value all leave the list as it is.
TEST(GeneralView, ProcessChoicesTakeAnOddCount) {
  const auto labels = [](std::optional<std::uint8_t> n) {
    proto::MixerState s;
    s.plugin_processes_auto = 12;
    s.plugin_processes = n;
    std::vector<std::string> out;
    for (const auto& [v, l] : general_view(s).process_options) out.push_back(l);
    return out;
  };
  using V = std::vector<std::string>;
  // 24 has to land between 16 and 32, which checks the sort as well as the insertion.
  EXPECT_EQ(labels(24), (V{"Auto (12)", "8", "16", "24", "32", "64", "One per strip"}));
  for (auto n : {std::optional<std::uint8_t>{32}, std::optional<std::uint8_t>{0},
                 std::optional<std::uint8_t>{}})
    EXPECT_EQ(labels(n), (V{"Auto (12)", "8", "16", "32", "64", "One per strip"}));
}

TEST(GeneralView, PluginRowsAndIntelStrips) {
  proto::MixerState s;
  // One bundle for each case: a good one that also holds a nameless plug-in, an Intel-only one,
  // and one whose scan failed.
  s.plugin_list.bundles = {
      {"/v/Gain.vst3", proto::scan_result::Ok{{{"Gain", "Fx"}, {"", ""}}}, false},
      {"/v/Old.vst3", proto::scan_result::Ok{{{"Old", "Fx"}}}, true},
      {"/v/Broken.vst3", proto::scan_result::Err{"no factory"}, false},
  };
  auto a = proto::check_testing::strip(1, "a");
  // The same Intel plug-in sits in two slots of one strip, so counting slots instead of strips
  // would give 2.
  a.inserts = {vst("/v/Old.vst3", "Old"), vst("/v/Old.vst3", "Old"), vst("/v/Gain.vst3", "Gain")};
  auto b = proto::check_testing::strip(2, "b");
  b.inserts = {vst("/v/Gain.vst3", "Gain")};
  s.strips = {a, b};
  const auto v = general_view(s);
  // A strip with two Intel plug-ins counts once; the other strip none.
  EXPECT_EQ(v.intel.strips, 1u);
  // The setting is left off here, so the Intel bundle alone makes the part show.
  EXPECT_TRUE(v.intel.shown);
  EXPECT_FALSE(v.intel.on);
  std::vector<std::string> rows;
  for (const auto& r : v.plugins)
    rows.push_back(r.name + "|" + r.detail + "|" + r.error.value_or("-"));
  // The nameless plug-in gives no row; the failed bundle comes last with its text twice.
  EXPECT_EQ(rows, (std::vector<std::string>{"Gain|Gain.vst3|-",
                                            "Old|Old.vst3 \u00b7 aarch64, under qemu-aarch64|-",
                                            "Broken.vst3|no factory|no factory"}));
}

// Covers no open device, the limit itself and a block above it; 1024 must not count as big.
TEST(GeneralView, BigBlockAboveOneThousandTwentyFour) {
  proto::MixerState s;
  EXPECT_FALSE(general_view(s).big_block);
  s.device_state = proto::device_state::Open{48000, 2, 2, 1024};
  EXPECT_FALSE(general_view(s).big_block);
  s.device_state = proto::device_state::Open{48000, 2, 2, 2048};
  EXPECT_TRUE(general_view(s).big_block);
}

TEST(GeneralView, RemoteAddressesSkipLoopbackAndLinkLocal) {
  EXPECT_TRUE(remote_urls(nullptr).empty());
  proto::MixerState s;
  for (auto [name, addr] : {std::pair{"lo", proto::Ipv4::of(127, 0, 0, 1)},
                            {"ll", proto::Ipv4::of(169, 254, 3, 4)},
                            {"odd", proto::Ipv4::of(169, 253, 0, 1)},
                            {"eth0", proto::Ipv4::of(10, 0, 0, 2)}})
    s.network.ifaces.push_back({name, addr, false});
  // The kept entries stay in interface order, which decides the fallback: the first of them is
  // picked when nothing is chosen or the choice is gone.
  const auto urls = remote_urls(&s);
  EXPECT_EQ(urls, (std::vector<RemoteUrl>{{"odd", "http://169.253.0.1:27421"},
                                          {"eth0", "http://10.0.0.2:27421"}}));
  EXPECT_EQ(remote_pick(urls, std::nullopt)->second, "http://169.253.0.1:27421");
  EXPECT_EQ(remote_pick(urls, "http://10.0.0.2:27421")->first, "eth0");
  EXPECT_EQ(remote_pick(urls, "http://10.9.9.9:27421")->first, "odd") << "a chosen address gone";
  // An empty list must give no pick at all, even though the fallback is the first entry.
  EXPECT_FALSE(remote_pick({}, std::nullopt));
}

}  // namespace
}  // namespace ui::settings_screen
