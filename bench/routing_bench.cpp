// The routing queries that views, command checks and the plug-in pool ask most often, on a
// synthetic console of 256 channels, 64 send strips and 4000 routes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace {

using namespace proto;

constexpr std::uint32_t kChannels = 256;
constexpr std::uint32_t kSendStrips = 64;
constexpr std::uint32_t kRoutes = 4000;
constexpr std::uint32_t kTemplates = 8;

HwPort port(std::string device, std::uint16_t channel) {
  return HwPort{std::move(device), channel, Width::Mono};
}

// Channels 1 to 256 (some in templates, listed in a shuffled order, most with a plug-in),
// send strips 257 to 320, and routes: an input per channel, channel to send strip sends at
// several taps, send strips and channels to outputs in four delay groups, and a few
// channel-to-channel routes, loops included.
MixerState console() {
  std::mt19937 rng(7);
  MixerState s;
  s.device = DeviceInfo{"main", "Main"};
  s.device_state = device_state::Open{48000, 64, 64, 64};
  s.block_size = 128;
  for (std::uint32_t t = 0; t < kTemplates; ++t) {
    Template tmpl;
    tmpl.id = 100 + t;
    s.templates.push_back(tmpl);
  }
  for (std::uint32_t i = 1; i <= kChannels; ++i) {
    Strip c;
    c.id = StripId{i};
    c.name = "Ch " + std::to_string(i);
    if (i % 3 != 0) c.template_ = 100 + i % (kTemplates + 2);  // some name no template
    if (i % 4 != 0) c.inserts = {InsertKind{insert::TestDelay{32 * (i % 5)}}};
    if (i % 17 == 0) c.late = late::Auto{};
    if (i % 11 == 0) c.key = Key{StripId{i - 1}, false};
    s.strips.push_back(c);
    if (i % 5 != 0) s.channel_list.push_back(c.id);
  }
  std::shuffle(s.channel_list.begin(), s.channel_list.end(), rng);
  for (std::uint32_t k = 0; k < kSendStrips; ++k) {
    Strip x;
    x.id = StripId{kChannels + 1 + k};
    x.send_of = StripId{1 + k * 4};
    s.strips.push_back(x);
  }
  for (std::uint32_t g = 0; g < 4; ++g) {
    DelayGroup group;
    group.budget = BudgetMs{2.0f + static_cast<float>(g)};
    for (std::uint16_t ch = 0; ch < 8; ++ch)
      group.outputs.emplace_back("main", static_cast<std::uint16_t>(g * 8 + ch));
    s.groups.push_back(group);
  }

  std::uint32_t id = 0;
  const auto add = [&](Source from, Dest to) {
    s.connections.push_back(Connection{ConnId{id++}, std::move(from), std::move(to)});
  };
  const std::array<Send, 4> sends{send::Pre{tap::Input{}, -10, true, false},
                                  send::Pre{tap::PreFader{}, -10, true, false}, send::Post{-6},
                                  send::Group{}};
  std::uniform_int_distribution<std::uint32_t> channel(1, kChannels);
  std::uniform_int_distribution<std::uint32_t> send_strip(kChannels + 1, kChannels + kSendStrips);
  std::uniform_int_distribution<std::uint16_t> output(0, 47);
  std::uniform_int_distribution<std::size_t> send_kind(0, sends.size() - 1);
  for (std::uint32_t i = 1; i <= kChannels; ++i)
    add(source::Hw{port("main", static_cast<std::uint16_t>(i % 64))}, dest::Strip{StripId{i}});
  for (std::uint32_t k = 0; k < kSendStrips; ++k)
    add(source::Strip{StripId{kChannels + 1 + k}, send::Group{}},
        dest::Hw{port("main", output(rng))});
  while (id < kRoutes) {
    const std::uint32_t from = channel(rng);
    switch (id % 8) {
      case 0:
        add(source::Strip{StripId{from}, sends[send_kind(rng)]},
            dest::Strip{StripId{channel(rng)}});
        break;
      case 1:
      case 2:
        add(source::Strip{StripId{from}, sends[send_kind(rng)]},
            dest::Hw{port("main", output(rng))});
        break;
      default:
        add(source::Strip{StripId{from}, sends[send_kind(rng)]},
            dest::Strip{StripId{send_strip(rng)}});
    }
  }
  s.next_conn = id;
  s.next_id = kChannels + kSendStrips + 1;
  return s;
}

const MixerState& state() {
  static const MixerState s = console();
  return s;
}

void BM_ChannelOrder(benchmark::State& st) {
  const MixerState& s = state();
  for (auto _ : st) benchmark::DoNotOptimize(channel_order(s));
}
BENCHMARK(BM_ChannelOrder)->Unit(benchmark::kMicrosecond);

void BM_Downstream(benchmark::State& st) {
  const MixerState& s = state();
  std::uint32_t i = 0;
  for (auto _ : st) {
    const std::array<StripId, 1> start{StripId{1 + i++ % kChannels}};
    benchmark::DoNotOptimize(downstream(s, start));
  }
}
BENCHMARK(BM_Downstream)->Unit(benchmark::kMicrosecond);

void BM_Reaches(benchmark::State& st) {
  const MixerState& s = state();
  std::uint32_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(
        reaches(s, StripId{1 + i % kChannels}, StripId{1 + (i * 7) % kChannels}));
    ++i;
  }
}
BENCHMARK(BM_Reaches)->Unit(benchmark::kMicrosecond);

void BM_FedBySolo(benchmark::State& st) {
  MixerState s = state();
  s.connections.push_back(Connection{ConnId{kRoutes}, source::Solo{0}, dest::Strip{StripId{3}}});
  for (auto _ : st) benchmark::DoNotOptimize(fed_by_solo(s));
}
BENCHMARK(BM_FedBySolo)->Unit(benchmark::kMicrosecond);

// One layout pass of the plug-in pool: one value, every strip with inserts asked.
void BM_StripGroupsPass(benchmark::State& st) {
  const MixerState& s = state();
  for (auto _ : st) {
    const StripGroups groups = strip_groups(s);
    std::uint32_t sum = 0;
    for (const auto& strip : s.strips)
      if (!strip.inserts.empty()) sum += groups.group(strip.id);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StripGroupsPass)->Unit(benchmark::kMicrosecond);

// One strip's question on its own, as the strip editor and budget checks ask it.
void BM_StripGroupOne(benchmark::State& st) {
  const MixerState& s = state();
  std::uint32_t i = 0;
  for (auto _ : st) benchmark::DoNotOptimize(strip_group(s, StripId{1 + i++ % kChannels}));
}
BENCHMARK(BM_StripGroupOne)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
