#pragma once
// A console of `strips` strips over layers of 16 slots whose meters move, for the page's cost
// at meter rate (bench/ui_page_bench's CPU rows and the console page's soak): a stand-in engine
// on the host's loop sends a meter frame every 33 ms, the engine's meter tick, holding the
// levels of the strips the page last asked for with WatchMeters (all of them until it asks).

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/real_loop.hpp"

namespace ui::main_window::testing {

inline constexpr auto kMeterTick = std::chrono::milliseconds(33);

// With `dynamics`, every strip's gate, compressor and de-esser are on, so their insert rows
// carry reduction meters; with `tracks`, a take of that many input tracks ("Show") plays with
// every track on, so the Recorder's tracks popup carries a meter per track.
inline proto::MixerState metering_console(std::uint32_t strips, bool dynamics = false,
                                          std::uint16_t tracks = 0) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 256};
  s.devices = {{"desk", "Desk"}};
  s.layers.resize((strips + 15) / 16);
  for (auto& l : s.layers) l.slots.resize(16);
  for (std::uint32_t n = 1; n <= strips; ++n) {
    proto::Strip strip;
    strip.id = proto::StripId{n};
    strip.name = "Ch " + std::to_string(n);
    strip.color = static_cast<std::uint8_t>(n % 8);
    strip.fader_db = -static_cast<float>(n % 12);
    if (dynamics) strip.section.gate.on = strip.section.comp.on = strip.section.deess.on = true;
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({n});
    s.layers[(n - 1) / 16].slots[(n - 1) % 16] = proto::StripId{n};
  }
  s.next_id = strips + 1;
  if (tracks > 0) {
    proto::TakeInfo take;
    take.name = "Show";
    take.started = "2026-12-01 20:00:00";
    take.rate = 48000;
    take.seconds = 3600;
    for (std::uint16_t i = 0; i < tracks; ++i) {
      proto::TrackInfo t;
      t.kind = proto::track_kind::Input{};
      t.label = "In " + std::to_string(i + 1);
      take.tracks.push_back(std::move(t));
      s.playback.tracks.push_back({.index = i, .on = true});
    }
    s.takes = {std::move(take)};
    s.playback.take = "Show";
  }
  return s;
}

// Each key its own slow wave between about −40 and 0 dBFS, so every meter moves every frame.
inline float metering_wave(double t, std::uint32_t k) {
  const double db = -20 + 20 * std::sin(t * (0.7 + 0.13 * (k % 23)) + k);
  return static_cast<float>(std::pow(10.0, db / 20));
}

// The frame at `t` s: the levels of the `watched` strips (all `strips` until the page asks);
// with `sections`, each strip's gate, compressor and de-esser reduce and their detectors move;
// with `tracks`, the player runs and that many track levels move.
inline proto::Meters meter_frame(double t,
                                 const std::optional<std::vector<proto::StripId>>& watched,
                                 std::uint32_t strips, bool sections = false,
                                 std::uint16_t tracks = 0) {
  proto::Meters m;
  const auto add = [&](proto::StripId id) {
    m.strips.push_back({id, {metering_wave(t, id.value), metering_wave(t, id.value + 1000)}});
    if (!sections) return;
    // Reductions in dB from the same waves: about 0–10 of the compressor's 24, 0–40 of the
    // gate's 80, 0–6 of the de-esser's 12.
    const auto db = [&](std::uint32_t k) { return 20 * std::log10(metering_wave(t, k)) + 40.0f; };
    proto::SectionMeter s;
    s.comp_db = db(id.value + 2000) / 4;
    s.gate_db = db(id.value + 3000);
    s.deess_db = db(id.value + 4000) / 6.7f;
    s.comp_in = db(id.value + 5000) - 40;
    s.gate_in = db(id.value + 6000) - 40;
    m.sections.push_back({id, s});
  };
  if (watched)
    for (auto id : *watched) add(id);
  else
    for (std::uint32_t n = 1; n <= strips; ++n) add(proto::StripId{n});
  if (tracks > 0) {
    m.playback = proto::PlayMeter{.frame = static_cast<std::uint64_t>(t * 48000),
                                  .len = std::uint64_t{3600} * 48000};
    for (std::uint16_t i = 0; i < tracks; ++i) m.play_levels.push_back(metering_wave(t, 7000 + i));
  }
  return m;
}

// Sends `conn` meter_frame() every meter tick from now on while the returned flag is set.
inline std::shared_ptr<bool> serve_meters(connection::testing::RealLoop& loop,
                                          std::shared_ptr<connection::testing::FakeConn> conn,
                                          std::uint32_t strips, bool sections = false,
                                          std::uint16_t tracks = 0) {
  auto on = std::make_shared<bool>(true);
  struct State {
    std::optional<std::vector<proto::StripId>> watched;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  };
  auto st = std::make_shared<State>();
  auto serve = std::make_shared<std::function<void()>>();
  *serve = [&loop, conn, strips, sections, tracks, on, st,
            weak = std::weak_ptr<std::function<void()>>(serve)] {
    auto again = weak.lock();
    if (!*on || !again) return;
    for (const auto& c : conn->sent)
      if (const auto* w = std::get_if<proto::cmd::WatchMeters>(&c)) st->watched = w->strips;
    conn->sent.clear();
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - st->start).count();
    auto m = meter_frame(t, st->watched, strips, sections, tracks);
    conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    loop.post_after(kMeterTick, [again] { (*again)(); });
  };
  loop.post([serve] { (*serve)(); });
  return on;
}

}  // namespace ui::main_window::testing
