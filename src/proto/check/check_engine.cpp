// Engine settings, plug-ins, benchmarks, editors, matching and cues. Only the engine settings
// change the state; the rest is carried out by the engine, and the check refuses only what
// cannot work.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_device.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/routing/cue.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace proto {

namespace {

// Shared by the console's and the devices' block size, so both refuse in the same words.
std::string block_range_text() {
  return "block size must be " + std::to_string(kMinBlock) + "\u2013" + std::to_string(kMaxBlock) +
         " frames";
}

// Clients send optional counts; absent means automatic, and both forms travel as they are.
template <class D>
Outcome optional_setting(std::optional<std::uint8_t> wanted, std::optional<std::uint8_t> now,
                         std::uint8_t max, std::string_view what) {
  // The limit itself is allowed. An absent count skips this test, since automatic has no number to
  // compare.
  if (wanted && *wanted > max)
    return refuse("at most " + std::to_string(max) + " " + std::string(what));
  // Two optionals are equal when both are absent or both hold the same number. Going from 4 back
  // to automatic is therefore a change and travels as an absent value.
  if (wanted == now) return {};
  return D{wanted};
}

// A character outside the basic plane takes two UTF-16 units, the one limit the plug-in
// parameter texts have.
std::size_t utf16_units(std::string_view text) {
  // Counts from the UTF-8 bytes without decoding: a byte that isn't a continuation byte starts a
  // character and adds one unit, and a lead byte from 0xF0 up adds the second unit of a pair. So
  // "é" (C3 A9) counts 1 and a four-byte emoji counts 2.
  std::size_t n = 0;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++n;
    if (b >= 0xF0) ++n;
  }
  return n;
}

// An empty outcome means the command may go on to the engine. The slot is compared with the size
// before it is used as an index, and an insert that isn't a VST3 plug-in is refused just like an
// empty slot.
Outcome needs_plugin(const MixerState& state, StripId id, std::uint8_t slot) {
  const Strip* s = find_strip(state.strips, id);
  if (!s || slot >= s->inserts.size() || !s->inserts[slot] || !s->inserts[slot]->vst3())
    return refuse("no plugin in that slot");
  return {};
}

bool stage_on(const strip_dsp::params::Section& section, strip_dsp::params::Stage stage) {
  using strip_dsp::params::Stage;
  switch (stage) {
    case Stage::Gate:
      return section.gate.on;
    case Stage::Eq:
      return section.eq.on;
    case Stage::Comp:
      return section.comp.on;
    case Stage::DeEsser:
      return section.deess.on;
    case Stage::Sat:
      return section.sat.on;
    // These two have no switch of their own and count as off, so MatchStage refuses them. With no
    // default label, a compiler that warns about unhandled values points here when a stage is
    // added.
    case Stage::Inserts:
    case Stage::Fader:
      break;
  }
  return false;
}

}  // namespace

// The delay in samples that running the inserts in the sandbox adds, from the device block c and
// the plugin block e. The plugin block spans n = ⌈e / c⌉ device blocks, capped at kMaxHostBlock,
// and the delay is c × (2k − 1). With c = 64, e = 200 gives n = 4 and 448 samples.
std::uint32_t host_for(const MixerState& state, const Strip& strip) {
  const auto* open = open_of(state.device_state);
  const std::uint64_t c = open ? open->block : 0;
  const bool empty =
      std::all_of(strip.inserts.begin(), strip.inserts.end(), [](const auto& k) { return !k; });
  // Must come before the divisions: a closed device gives c = 0, and a block above the maximum
  // would make the cap below zero blocks.
  if (empty || c == 0 || c > kMaxHostBlock) return 0;
  // The strip's own plugin block wins, then the console's block size, then the default. The sums
  // use 64 bits, so rounding up can't wrap for a large plugin block.
  const std::uint64_t e = strip.plugin_block.value_or(state.block_size.value_or(kDefaultBlock));
  const std::uint64_t n = (e + c - 1) / c;
  const std::uint64_t k = std::max<std::uint64_t>(1, std::min(n, kMaxHostBlock / c));
  return static_cast<std::uint32_t>(n != 0 ? c * (2 * k - 1) : c);
}

// The first test that fails picks the text, so the order is visible to users: a running benchmark
// is reported before a missing device, and that before the recorder.
std::optional<std::string> bench_refusal(const MixerState& state, const BenchSpec& spec) {
  if (state.benchmark.run) return "a benchmark is already running";
  const auto* open = open_of(state.device_state);
  if (!open) return "no audio device is open";
  if (open->inputs == 0) return "the audio device has no inputs to feed the test signal into";
  if (std::holds_alternative<recorder::Recording>(state.recorder))
    return "the recorder is recording";
  if (state.playback.take) return "a take is loaded for playback";
  // Judged before the total, so a bad count in one row is reported as such.
  if (auto bad = bench_rows_refusal(spec)) return bad;
  std::uint64_t strips = 0;
  for (const auto& row : spec.plugins) strips += row.count;
  if (strips > kMaxBenchStrips)
    return "at most " + std::to_string(kMaxBenchStrips) + " plugin strips in all";
  return std::nullopt;
}

// An absent size means the default and is stored as that number, unlike the thread and process
// counts, which keep "absent". A state with no size yet differs from the default, so the first
// request still gives a delta.
Outcome arm(const MixerState& state, const cmd::SetBlockSize& c) {
  if (c.frames && (*c.frames < kMinBlock || *c.frames > kMaxBlock))
    return refuse(block_range_text());
  const std::uint32_t frames = c.frames.value_or(kDefaultBlock);
  if (state.block_size == frames) return {};
  return delta::BlockSize{frames};
}

Outcome arm(const MixerState& state, const cmd::SetEngineThreads& c) {
  return optional_setting<delta::EngineThreads>(c.threads, state.engine_threads, kMaxEngineThreads,
                                                "engine threads");
}

Outcome arm(const MixerState& state, const cmd::SetPluginProcesses& c) {
  return optional_setting<delta::PluginProcesses>(c.processes, state.plugin_processes,
                                                  kMaxPluginProcesses, "plugin processes");
}

Outcome arm(const MixerState& state, const cmd::SetIntelPlugins& c) {
  if (c.on == state.intel_plugins) return {};
  return delta::IntelPlugins{c.on};
}

Outcome arm(const MixerState& state, const cmd::SetDeviceBlock& c) {
  if (c.device.size() > kDeviceIdBytes) return refuse("that device id is too long");
  if (c.block) {
    if (const auto* f = std::get_if<device_block::Frames>(&*c.block)) {
      // A size outside the general range is still allowed for a network endpoint that can run it.
      // A device without an endpoint has to keep to the range.
      const bool plain = f->frames >= kMinBlock && f->frames <= kMaxBlock;
      const AoipConfig* e = endpoint(state.endpoints, c.device);
      if (!plain && !(e && network_block_ok(*e, f->frames))) return refuse(block_range_text());
    }
  }
  // The device's old entry is left out before the list is counted, so changing an entry works even
  // when the list is full. A new value goes to the end, and an absent one simply leaves the entry
  // out.
  std::vector<DeviceBlockPair> list;
  for (const auto& pair : state.device_blocks)
    if (pair.first != c.device) list.push_back(pair);
  if (c.block) {
    if (list.size() >= kMaxDeviceBlocks) {
      // Room is made only when it is needed, and then every entry whose device is no longer in use
      // goes, not just one.
      const auto in_use = devices_in_use(state);
      std::erase_if(list, [&](const DeviceBlockPair& pair) {
        return std::none_of(in_use.begin(), in_use.end(),
                            [&](const DeviceInfo* d) { return d->id == pair.first; });
      });
      if (list.size() >= kMaxDeviceBlocks)
        return refuse("too many devices with a block size of their own");
    }
    list.emplace_back(c.device, *c.block);
  }
  if (list == state.device_blocks) return {};
  return delta::DeviceBlocks{std::move(list)};
}

// A benchmark that may run gives no delta here; the engine carries it out.
Outcome arm(const MixerState& state, const cmd::StartBenchmark& c) {
  if (auto bad = bench_refusal(state, c.spec)) return refuse(std::move(*bad));
  return {};
}

// The total number of strips and the device aren't tested here, so three rows of 64 are accepted
// as a setup though StartBenchmark refuses them.
Outcome arm(const MixerState&, const cmd::SetBenchSpec& c) {
  if (c.spec.plugins.size() > kMaxBenchRows)
    return refuse("at most " + std::to_string(kMaxBenchRows) + " plugin rows");
  if (auto bad = bench_rows_refusal(c.spec)) return refuse(std::move(*bad));
  return {};
}

Outcome arm(const MixerState& state, const cmd::CancelBenchmark&) {
  if (!state.benchmark.run) return refuse("no benchmark is running");
  return {};
}

Outcome arm(const MixerState& state, const cmd::OpenEditor& c) {
  return needs_plugin(state, c.strip, c.slot);
}
Outcome arm(const MixerState& state, const cmd::CloseEditor& c) {
  return needs_plugin(state, c.strip, c.slot);
}
Outcome arm(const MixerState& state, const cmd::MatchGain& c) {
  return needs_plugin(state, c.strip, c.slot);
}

Outcome arm(const MixerState& state, const cmd::MatchStage& c) {
  const Strip* s = find_strip(state.strips, c.strip);
  if (!s) return refuse("no such strip");
  if (!stage_on(s->section, c.stage)) return refuse("turn it on to match its gain");
  return {};
}

Outcome arm(const MixerState& state, const cmd::Cue& c) {
  // The first status with this id decides, and its refusal text is passed on unchanged.
  for (const auto& status : state.link_status) {
    if (status.id != c.link) continue;
    if (auto bad = cue_refusal(status, c.action)) return refuse(std::move(*bad));
    return {};
  }
  return refuse("No such Tessarine device");
}

Outcome arm(const MixerState& state, const cmd::SetParam& c) {
  const bool in_range = std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // Written so that NaN fails both comparisons and is refused. Any other kind of value is
        // read through `text`, so a new alternative without that field won't compile.
        if constexpr (std::is_same_v<V, param_set::Normalized>)
          return v.value >= 0.0 && v.value <= 1.0;
        else
          return utf16_units(v.text) <= kMaxParamTextUnits;
      },
      static_cast<const ParamSet::variant&>(c.value));
  // The value comes before the slot: a bad value for an empty slot is reported as out of range.
  if (!in_range) return refuse("that parameter value is out of range");
  return needs_plugin(state, c.strip, c.slot);
}

}  // namespace proto
