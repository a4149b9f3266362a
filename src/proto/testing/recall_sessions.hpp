#pragma once
// Sessions of any size for the recall and switch tests and benchmarks: channels with an
// input, an output, a pre-fader send to one of eight buses and an insert on every other
// channel, so that a scene of the other parity moves every insert and every strip load is
// judged against the delay budgets. Needs no test framework.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "src/proto/recall/verdict.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto::recall_sessions {

inline constexpr std::uint32_t kBuses = 8;

struct Shape {
  std::uint32_t channels = 16;
  float fader_db = 0.0f;
  std::uint32_t plugged = 1;  // channels whose number % 2 is this carry the insert
  // The insert; none: a plug-in (its chain runs the host pipeline).
  std::optional<std::uint32_t> delay;
  // Each channel's delay grows by this much per channel number, so the strip loads move
  // arrivals by different amounts.
  std::uint32_t delay_step = 0;
  std::uint16_t out_shift = 0;  // channel i plays to out i + out_shift
  bool buses_out = false;       // the buses play to outputs of their own
  bool bus_loop = false;        // the first two buses feed each other
  float budget_ms = 20.0f;
};

// GCC 12's false -Wmaybe-uninitialized: the variants moved here are whole; it follows the
// move of an alternative they do not hold.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
inline MixerState session(const Shape& shape) {
  const std::uint32_t channels = shape.channels;
  MixerState s;
  s.block_size = 64;
  s.tempo_bpm = 120.0f;
  s.budget = BudgetMs{shape.budget_ms};
  s.device = DeviceInfo{"clock", "Clock"};
  s.device_state = device_state::Open{48000, 8, 8, 64};  // plug-in chains run a host pipeline
  s.layers.emplace_back();
  s.automix.emplace_back();
  s.oscs.emplace_back();
  std::uint32_t conn = 1;
  const auto add = [&](Source from, Dest to) {
    s.connections.push_back(Connection{ConnId{conn++}, std::move(from), std::move(to)});
  };
  const auto port = [](const char* device, std::uint32_t channel) {
    return HwPort{device, static_cast<std::uint16_t>(channel), Width::Mono};
  };
  for (std::uint32_t b = 0; b < kBuses; ++b) {
    Strip bus;
    bus.id = StripId{channels + 1 + b};
    bus.name = "Bus " + std::to_string(b + 1);
    s.strips.push_back(bus);
  }
  for (std::uint32_t i = 1; i <= channels; ++i) {
    Strip c;
    c.id = StripId{i};
    c.name = "Ch " + std::to_string(i);
    c.fader_db = shape.fader_db;
    c.pan = (i % 2) ? -0.25f : 0.25f;
    if (i % 2 == shape.plugged) {
      if (shape.delay)
        c.inserts.push_back(InsertKind{insert::TestDelay{*shape.delay + i * shape.delay_step}});
      else
        c.inserts.push_back(InsertKind{insert::Vst3{"/plugins/Verb.vst3"}});
    }
    s.strips.push_back(c);
    s.channel_list.push_back(c.id);
    if (i <= 16) s.layers[0].slots.push_back(c.id);
    add(source::Hw{port("in", i)}, dest::Strip{c.id});
    add(source::Strip{c.id, send::Post{}}, dest::Hw{port("out", i + shape.out_shift)});
    add(source::Strip{c.id, send::Pre{tap::PreFader{}, -10.0f, false, false}},
        dest::Strip{StripId{channels + 1 + i % kBuses}});
  }
  for (std::uint32_t b = 0; shape.buses_out && b < kBuses; ++b)
    add(source::Strip{StripId{channels + 1 + b}, send::Post{}}, dest::Hw{port("bus out", b + 1)});
  if (shape.bus_loop) {
    add(source::Strip{StripId{channels + 1}, send::Post{}}, dest::Strip{StripId{channels + 2}});
    add(source::Strip{StripId{channels + 2}, send::Post{}}, dest::Strip{StripId{channels + 1}});
  }
  s.next_id = channels + kBuses + 1;
  s.next_conn = conn;
  return s;
}
#pragma GCC diagnostic pop

// Every strip of the scene with every part, and the console-wide parts.
inline SceneScope whole_scope(const MixerState& scene) {
  SceneScope scope;
  for (const auto& s : scene.strips) scope.strips.emplace_back(s.id, every_part());
  auto& c = scope.console;
  c.pan_law = c.air = c.limiters = c.solo_buses = c.automix = c.layers = c.aliases = true;
  return scope;
}

}  // namespace proto::recall_sessions
