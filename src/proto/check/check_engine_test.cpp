// Engine settings, plug-in and editor commands, matching, cues and benchmarks.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Every delta applies, and the state then answers the same command with nothing.
void expect_mirrored_cases(const MixerState& s, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Outcome o = delta_for(s, c.command);
    EXPECT_EQ(text(o), c.want) << json(c.command);
    // Refusals and "nothing" have no delta, so for them the text is the whole test.
    if (!o.has_delta()) continue;
    MixerState after = s;
    apply(after, o.delta());
    expect_mirrored(s, o.delta(), after);
    // Asking a second time shows that the delta stored just what the command wanted. It also means
    // that this helper suits commands that set a value, not ones that step it.
    EXPECT_EQ(text(delta_for(after, c.command)), "nothing") << json(c.command);
  }
}

// The device block test addresses this endpoint by its id, as device "aoip:1" for id 1.
AoipConfig native_endpoint(std::uint32_t id) {
  AoipConfig e;
  e.id = id;
  e.format = AoipFormat::Native;
  e.iface = Ipv4::of(192, 168, 1, 10);
  e.native_rx = 8;
  return e;
}

TEST(CheckEngine, Settings) {
  MixerState s = fresh();
  // fresh() has 32 set, and with that the first row would answer "nothing" instead of storing the
  // default.
  s.block_size.reset();
  const std::vector<Case> cases = {
      {cmd::SetBlockSize{}, R"({"BlockSize":32})"},
      {cmd::SetBlockSize{15}, "refused: block size must be 16\u20134096 frames"},
      {cmd::SetBlockSize{4097}, "refused: block size must be 16\u20134096 frames"},
      {cmd::SetBlockSize{16}, R"({"BlockSize":16})"},
      {cmd::SetBlockSize{4096}, R"({"BlockSize":4096})"},
      {cmd::SetEngineThreads{9}, "refused: at most 8 engine threads"},
      {cmd::SetEngineThreads{8}, R"({"EngineThreads":8})"},
      {cmd::SetEngineThreads{}, "nothing"},
      {cmd::SetPluginProcesses{129}, "refused: at most 128 plugin processes"},
      {cmd::SetPluginProcesses{128}, R"({"PluginProcesses":128})"},
      {cmd::SetIntelPlugins{false}, "nothing"},
      {cmd::SetIntelPlugins{true}, R"({"IntelPlugins":true})"},
  };
  expect_mirrored_cases(s, cases);

  // Going back to automatic is a change when a count is set, while in the table, where none is
  // set, the same command does nothing.
  MixerState set = fresh();
  set.engine_threads = 4;
  EXPECT_EQ(text(delta_for(set, cmd::SetEngineThreads{})), R"({"EngineThreads":null})");
  EXPECT_EQ(text(delta_for(set, cmd::SetEngineThreads{4})), "nothing");
  EXPECT_EQ(text(delta_for(set, cmd::SetBlockSize{})), "nothing") << "32 is already set";
}

TEST(CheckEngine, DeviceBlocks) {
  MixerState s = fresh();
  open_clock(s, 48000, 64, "hw");
  s.endpoints = {native_endpoint(1)};
  // The second endpoint differs in format and rate. It is refused 8 frames, which the native one
  // accepts; its 96 frames are inside the general range and need no endpoint rule.
  AoipConfig aes = native_endpoint(2);
  aes.format = AoipFormat::Aes67;
  aes.rate = 96000;
  s.endpoints.push_back(aes);
  // An entry to start from, so the rows show both cases: a new device is added after "hw", and a
  // new value for "hw" replaces its entry.
  s.device_blocks = {{"hw", device_block::Own{}}};
  const auto frames = [](std::string device, std::uint32_t n) {
    return cmd::SetDeviceBlock{std::move(device), DeviceBlock{device_block::Frames{n}}};
  };
  // Limits are tried on both sides: an id of 256 bytes passes and 257 is refused, 16 and 4096
  // frames pass, 15 and 4097 don't. Removing an entry that isn't there gives "nothing".
  const std::vector<Case> cases = {
      {cmd::SetDeviceBlock{std::string(257, 'x'), std::nullopt},
       "refused: that device id is too long"},
      {cmd::SetDeviceBlock{std::string(256, 'x'), std::nullopt}, "nothing"},
      {frames("hw", 15), "refused: block size must be 16\u20134096 frames"},
      {frames("hw", 4097), "refused: block size must be 16\u20134096 frames"},
      {frames("hw", 16), R"({"DeviceBlocks":[["hw",{"Frames":16}]]})"},
      {frames("aoip:1", 8), R"({"DeviceBlocks":[["hw","Own"],["aoip:1",{"Frames":8}]]})"},
      {frames("hw", 8), "refused: block size must be 16\u20134096 frames"},
      {frames("aoip:2", 8), "refused: block size must be 16\u20134096 frames"},
      {frames("aoip:2", 96), R"({"DeviceBlocks":[["hw","Own"],["aoip:2",{"Frames":96}]]})"},
      {frames("hw", 4096), R"({"DeviceBlocks":[["hw",{"Frames":4096}]]})"},
      {cmd::SetDeviceBlock{"other", std::nullopt}, "nothing"},
      {cmd::SetDeviceBlock{"hw", std::nullopt}, R"({"DeviceBlocks":[]})"},
      {cmd::SetDeviceBlock{"hw", DeviceBlock{device_block::Own{}}}, "nothing"},
  };
  expect_mirrored_cases(s, cases);

  // A full list makes room only by dropping devices no longer in use.
  MixerState full = s;
  full.device_blocks.clear();
  // Puts "f" in use, so its entries can't be dropped to make room.
  full.secondaries = {Secondary{{"f", "F"}}};
  // 31 entries plus "hw" reach the limit of 32. They share one id because the clean-up looks at
  // whether a device is in use, not at duplicates.
  for (int i = 0; i < 31; ++i) full.device_blocks.emplace_back("f", device_block::Own{});
  full.device_blocks.emplace_back("hw", device_block::Own{});
  EXPECT_EQ(text(delta_for(full, frames("new", 64))),
            "refused: too many devices with a block size of their own");
  // Two entries lose their device. Both go although one would be enough, so 32 − 2 + 1 leaves 31
  // with the new one at the end.
  full.device_blocks[3].first = "gone";
  full.device_blocks[7].first = "gone too";
  const Outcome made = delta_for(full, frames("new", 64));
  ASSERT_TRUE(made.has_delta()) << text(made);
  const auto& list = std::get<delta::DeviceBlocks>(made.delta()).blocks;
  EXPECT_EQ(list.size(), 31u);
  EXPECT_EQ(list.back().first, "new");
  EXPECT_TRUE(std::none_of(list.begin(), list.end(),
                           [](const auto& p) { return p.first.starts_with("gone"); }));
}

TEST(CheckEngine, PluginsEditorsAndMatching) {
  MixerState s = fresh();
  Strip a = strip(1);
  // Slot 0 is empty, slot 1 holds an insert that is no plug-in and slot 2 the plug-in; slot 3 is
  // past the end. The commands below reach a refusal through each of the three wrong slots.
  a.inserts = {std::nullopt, InsertKind{insert::TestDelay{64}},
               InsertKind{insert::Vst3{"/Library/Audio/Plug-Ins/VST3/Verb.vst3"}}};
  // The compressor is the one stage turned on here, so the gate stands for a stage that is off,
  // and the fader and inserts for stages with no switch.
  a.section.comp.on = true;
  s.strips = {a};
  const auto param = [](std::uint8_t slot, ParamSet value) {
    return cmd::SetParam{StripId{1}, slot, 7, std::move(value)};
  };
  std::string wide;  // 64 characters outside the basic plane: 128 UTF-16 units
  // The limit is 127 units. These 128 are refused, though they are just 64 characters; dropping
  // the first four bytes takes away one character and leaves 126.
  for (int i = 0; i < 64; ++i) wide += "\xF0\x9F\x8E\xB5";
  const std::string no_plugin = "refused: no plugin in that slot";
  const std::string out_of_range = "refused: that parameter value is out of range";
  // Slot 0 appears with 2.0 and with 0.5 to show that the value is judged before the slot. The
  // last two rows name a strip that doesn't exist and still pass, as those commands aren't refused
  // for it.
  const std::vector<Case> cases = {
      {cmd::OpenEditor{StripId{1}, 2}, "nothing"},
      {cmd::OpenEditor{StripId{1}, 0}, no_plugin},
      {cmd::OpenEditor{StripId{1}, 1}, no_plugin},
      {cmd::CloseEditor{StripId{1}, 3}, no_plugin},
      {cmd::MatchGain{StripId{9}, 2}, no_plugin},
      {param(2, param_set::Normalized{1.0}), "nothing"},
      {param(2, param_set::Normalized{0.0}), "nothing"},
      {param(2, param_set::Normalized{1.0000001}), out_of_range},
      {param(2, param_set::Normalized{-0.1}), out_of_range},
      {param(2, param_set::Normalized{std::nan("")}), out_of_range},
      {param(0, param_set::Normalized{2.0}), out_of_range},
      {param(0, param_set::Normalized{0.5}), no_plugin},
      {param(2, param_set::Text{std::string(127, 'a')}), "nothing"},
      {param(2, param_set::Text{std::string(128, 'a')}), out_of_range},
      {param(2, param_set::Text{wide}), out_of_range},
      {param(2, param_set::Text{wide.substr(4)}), "nothing"},
      {cmd::MatchStage{StripId{9}, strip_dsp::params::Stage::Comp}, "refused: no such strip"},
      {cmd::MatchStage{StripId{1}, strip_dsp::params::Stage::Comp}, "nothing"},
      {cmd::MatchStage{StripId{1}, strip_dsp::params::Stage::Gate},
       "refused: turn it on to match its gain"},
      {cmd::MatchStage{StripId{1}, strip_dsp::params::Stage::Fader},
       "refused: turn it on to match its gain"},
      {cmd::MatchStage{StripId{1}, strip_dsp::params::Stage::Inserts},
       "refused: turn it on to match its gain"},
      {cmd::PlaceEditor{StripId{9}, 0, std::nullopt}, "nothing"},
      {cmd::RestartInserts{StripId{9}}, "nothing"},
  };
  expect_mirrored_cases(s, cases);
}

TEST(CheckEngine, Cues) {
  MixerState s = fresh();
  LinkStatus link;
  // Cue 4 finds no status with its id. Cue 3 finds this one, where Play is refused because the
  // peer isn't answering but Stop goes through.
  link.id = 3;
  link.peer = "Vantorell";
  link.control = true;
  s.link_status = {link};
  EXPECT_EQ(text(delta_for(s, cmd::Cue{4, CueAction::Stop})), "refused: No such Tessarine device");
  EXPECT_EQ(text(delta_for(s, cmd::Cue{3, CueAction::Play})), "refused: Vantorell isn't answering");
  EXPECT_EQ(text(delta_for(s, cmd::Cue{3, CueAction::Stop})), "nothing");
}

TEST(CheckEngine, Benchmarks) {
  const auto rows = [](int n, std::uint16_t count) {
    BenchSpec spec;
    for (int i = 0; i < n; ++i)
      spec.plugins.push_back(BenchPlugin{InsertKind{insert::TestDelay{8}}, count});
    return spec;
  };
  MixerState s = fresh();
  const auto start = [&](const BenchSpec& spec) {
    return text(delta_for(s, cmd::StartBenchmark{spec}));
  };

  // Set while no device is open, so two refusals apply at once and the text shows which one is
  // tested first. The steps below then clear one obstacle at a time.
  s.recorder = recorder::Recording{};
  EXPECT_EQ(start(rows(1, 1)), "refused: no audio device is open") << "the device comes first";
  open_clock(s, 48000, 64);
  EXPECT_EQ(start(rows(1, 1)), "refused: the recorder is recording");
  s.recorder = recorder::Idle{};
  s.playback.take = "Show/1";
  EXPECT_EQ(start(rows(1, 1)), "refused: a take is loaded for playback");
  s.playback.take.reset();
  EXPECT_EQ(start(rows(1, 0)), "refused: from 1 to 64 of each plugin");
  // Two rows of 64 make exactly the 128 strips allowed in all; a third makes 192.
  EXPECT_EQ(start(rows(2, 64)), "nothing");
  EXPECT_EQ(start(rows(3, 64)), "refused: at most 128 plugin strips in all");
  // The second number is the count of inputs: the device is open, but nothing can be fed into it.
  s.device_state = device_state::Open{48000, 0, 2, 64};
  EXPECT_EQ(start(rows(1, 1)),
            "refused: the audio device has no inputs to feed the test signal into");
  // The device still has no inputs, so this shows that a running benchmark is reported first.
  s.benchmark.run = BenchRun{};
  EXPECT_EQ(start(rows(1, 1)), "refused: a benchmark is already running");
  EXPECT_EQ(text(delta_for(s, cmd::CancelBenchmark{})), "nothing");
  EXPECT_EQ(text(delta_for(fresh(), cmd::CancelBenchmark{})), "refused: no benchmark is running");

  // Storing a setup is judged by its rows alone: the benchmark still marked as running and the
  // device without inputs don't matter here.
  EXPECT_EQ(text(delta_for(s, cmd::SetBenchSpec{rows(129, 1)})),
            "refused: at most 128 plugin rows");
  EXPECT_EQ(text(delta_for(s, cmd::SetBenchSpec{rows(128, 1)})), "nothing");
  EXPECT_EQ(text(delta_for(s, cmd::SetBenchSpec{rows(1, 65)})),
            "refused: from 1 to 64 of each plugin");
}

// Tries host_for on the choice of block size, the rounding, the cap and the cases that give 0. The
// row with neither a plugin nor a console block falls back to 32, which fits in one device block
// of 64.
TEST(CheckEngine, HostLatencyTable) {
  struct Row {
    std::optional<std::uint32_t> device_block;  // none: the clock is closed
    std::optional<std::uint32_t> plugin_block;
    std::optional<std::uint32_t> console_block;
    bool filled;
    std::uint32_t want;
  };
  const std::vector<Row> rows = {
      {64, 256, 32, true, 448},  // 64 × (2·4 − 1)
      {512, 32, 32, true, 512},  // one block is enough
      {64, std::nullopt, 128, true, 64 * 3},
      {64, std::nullopt, std::nullopt, true, 64},
      {256, 4096, 32, true, 256 * 7},  // k capped at 1024 / 256
      {1024, 4096, 32, true, 1024},
      {2048, 32, 32, true, 0},  // a device block above 1024 is not usable
      {std::nullopt, 256, 32, true, 0},
      {64, 256, 32, false, 0},
  };
  for (const auto& r : rows) {
    MixerState s = fresh();
    s.block_size = r.console_block;
    // Left out for the rows without a device block, since fresh() has no device open.
    if (r.device_block) open_clock(s, 48000, *r.device_block);
    Strip x = strip(1);
    x.plugin_block = r.plugin_block;
    x.inserts.resize(3);
    // The insert sits behind two empty slots, so a strip counts as filled wherever its insert is.
    if (r.filled) x.inserts[2] = InsertKind{insert::TestDelay{1}};
    EXPECT_EQ(host_for(s, x), r.want)
        << r.device_block.value_or(0) << "/" << r.plugin_block.value_or(0);
  }
}

}  // namespace
}  // namespace proto
