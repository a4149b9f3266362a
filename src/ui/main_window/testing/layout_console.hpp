#pragma once
// The populated console the layout walks look at, in the browser and in the desktop window: 16
// named strips (one name long) with colours, icons, inserts and outputs on an open device (the
// click with none, the lead vocal's into a stereo pair and a strip), the snare's EQ at both ends
// of its range, two automix groups, a send strip, a control strip, two templates, soft controls
// mapped, takes with one recording and one playing, a saved session, a benchmark result and the
// engine's loads. With 64 channels, 48 more ("Ch 17" on) stand on three more layers, fed
// from and feeding a device of 64 inputs and 16 outputs, the first of them into a stereo pair.

#include <memory>
#include <string>
#include <vector>

#include "src/proto/recall/strip_build.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace ui::main_window::testing {

inline proto::MixerState layout_state(std::uint32_t channels = 16) {
  proto::MixerState s;
  s.budget.ms = 30;
  s.block_size = 256;
  s.tempo_bpm = 120;
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 16, 8, 64};
  s.headroom = proto::Headroom{.spare_pct = 42};
  s.disk_free = 200ull << 30;
  // A session name as a person gives one, longer than the room a tablet's width leaves it.
  s.session = proto::SessionInfo{"Shows/Friday late show", true, false};
  s.sessions = {{"Shows", true}, {"Shows/Friday late show", false}, {"Rehearsal", false}};
  s.groups = {proto::DelayGroup{.name = "Wedges", .budget = {10}}};
  // An address as long as a network gives one: its Web Remote summary is wider than the tile.
  s.network.ifaces = {{"eth0", proto::Ipv4::of(198, 18, 2, 1), false}};
  s.solo.name = "Phones";
  s.plugin_list.bundles = {
      {"/usr/lib/vst3/Room.vst3", proto::scan_result::Ok{{{"Room Verb", "Reverb"}}}, false}};
  s.layers = {proto::Layer{"Band", {}}, proto::Layer{"Returns", {}}};
  for (auto& l : s.layers) l.slots.resize(16);
  const char* names[] = {
      "Kick", "Snare",  "Hi-Hat", "Tom 1",  "Tom 2",    "Overhead L",      "Overhead R",
      "Bass", "Guitar", "Keys L", "Keys R", "Lead Vox", "Backing Vocal 2", "Vox 3",
      "Sax",  "Click"};
  for (std::uint32_t n = 1; n <= 16; ++n) {
    proto::Strip strip;
    strip.id = proto::StripId{n};
    strip.name = names[n - 1];
    strip.color = static_cast<std::uint8_t>(n % 8);
    strip.icon = static_cast<std::uint8_t>(n);
    strip.fader_db = -static_cast<float>(n % 12);
    strip.pan = static_cast<float>(static_cast<int>(n % 5) - 2) / 2.0f;
    if (n <= 4) strip.groups = {proto::StripId{50}};
    if (n % 4 == 1) strip.inserts = {proto::InsertKind{proto::insert::TestDelay{48}}};
    // The snare's EQ at both ends of the ±18 dB range: handles at the plot's foot and top,
    // the longest pick texts.
    if (n == 2) {
      strip.section.eq.on = true;
      strip.section.eq.bands[2].on = true;
      strip.section.eq.bands[2].hz = 350;
      strip.section.eq.bands[2].gain_db = -18;
      strip.section.eq.bands[6].on = true;
      strip.section.eq.bands[6].hz = 2900;
      strip.section.eq.bands[6].gain_db = 18;
    }
    // The three vocals share one automix group.
    if (n >= 12 && n <= 14) strip.automix = proto::Automix{0, n == 12 ? 0.0f : -3.0f};
    s.strips.push_back(std::move(strip));
    s.layers[0].slots[n - 1] = proto::StripId{n};
    const auto i = static_cast<std::uint16_t>(n - 1);
    s.connections.push_back(proto::Connection{
        proto::ConnId{100 + n}, proto::source::Hw{proto::HwPort{"desk", i, proto::Width::Mono}},
        proto::dest::Strip{proto::StripId{n}}});
    // The click feeds nothing (the band hears it elsewhere); the lead vocal feeds a stereo pair.
    if (n == 16) continue;
    const auto to =
        n == 12 ? proto::HwPort{"desk", 0, proto::Width::Stereo}
                : proto::HwPort{"desk", static_cast<std::uint16_t>(i % 2), proto::Width::Mono};
    s.connections.push_back(proto::Connection{
        proto::ConnId{200 + n}, proto::source::Strip{proto::StripId{n}, proto::send::Post{0}},
        proto::dest::Hw{to}});
  }
  // ... and the backing vocal as a group: a strip's long outputs, a strip's input from a strip.
  s.connections.push_back(proto::Connection{
      proto::ConnId{300}, proto::source::Strip{proto::StripId{12}, proto::send::Group{}},
      proto::dest::Strip{proto::StripId{13}}});
  s.automix = {proto::AutomixGroup{"Vocals", true}, proto::AutomixGroup{"", false}};
  s.health = {{proto::StripId{1}, proto::health::Running{}}};
  proto::Strip control;
  control.id = proto::StripId{50};
  control.name = "Drum VCA";
  control.group = proto::Group{};
  control.group->fader = true;
  control.color = 5;
  s.strips.push_back(control);
  proto::Strip send;
  send.id = proto::StripId{60};
  send.name = "Wedge 1";
  send.send_of = proto::StripId{1};
  s.strips.push_back(send);
  // Two templates, the drums made from the first.
  s.templates = {
      proto::Template{.id = 1,
                      .name = "Drums",
                      .file = *proto::strip_file(s, proto::StripId{1}, proto::no_states)},
      proto::Template{.id = 2,
                      .name = "Vocals",
                      .file = *proto::strip_file(s, proto::StripId{12}, proto::no_states)}};
  s.next_template = 3;
  for (auto& strip : s.strips)
    if (strip.id.value <= 4) strip.template_ = 1;
  // Soft controls whose captions are the longest the console makes: two-word actions, a
  // strip's name under its action, a name of the user's own.
  namespace t = proto::target;
  const proto::Who overhead = proto::who::Strip{proto::StripId{6}};
  s.controls = {
      {proto::place::Soft{0}, t::AllFaders{}},
      {proto::place::Soft{1}, t::SendsOnFader{}},
      {proto::place::Soft{2}, t::MuteAll{}},
      {proto::place::Soft{3}, t::Mute{overhead}},
      {proto::place::Soft{4}, t::Record{}},
      {proto::place::Soft{5}, t::Screen{proto::Screen::Sessions}},
      {proto::place::Soft{6}, t::Solo{proto::who::Selected{}}},
      {proto::place::Soft{7}, t::Link{}, false, false, "Vocal Reverb Throw"},
      {proto::place::Push{0}, t::Mute{proto::who::Selected{}}},
      {proto::place::Rotary{0}, t::Fader{overhead}},
      {proto::place::Rec{0}, t::Record{}},
  };
  s.layers[1].slots[0] = proto::StripId{50};
  s.layers[1].slots[1] = proto::StripId{60};
  // The lead vocal on both layers: its layers' names side by side.
  s.layers[1].slots[2] = proto::StripId{12};
  s.next_id = 61;
  if (channels > 16) {
    s.device = proto::DeviceInfo{"desk", "Stage"};
    s.device_state = proto::device_state::Open{48000, 64, 16, 64};
    for (std::uint32_t n = 17; n <= channels; ++n) {
      if ((n - 1) % 16 == 0) {
        s.layers.push_back(proto::Layer{"", {}});
        s.layers.back().slots.resize(16);
      }
      proto::Strip strip;
      strip.id = proto::StripId{s.next_id++};
      strip.name = "Ch " + std::to_string(n);
      strip.color = static_cast<std::uint8_t>(n % 8);
      s.layers.back().slots[(n - 1) % 16] = strip.id;
      const auto i = static_cast<std::uint16_t>(n - 1);
      s.connections.push_back(proto::Connection{
          proto::ConnId{1000 + n}, proto::source::Hw{proto::HwPort{"desk", i, proto::Width::Mono}},
          proto::dest::Strip{strip.id}});
      // A pair's port is named by both its channels: "Stage Out 1–2".
      const auto out = n == 17 ? proto::Width::Stereo : proto::Width::Mono;
      s.connections.push_back(proto::Connection{
          proto::ConnId{2000 + n}, proto::source::Strip{strip.id, proto::send::Post{0}},
          proto::dest::Hw{proto::HwPort{"desk", static_cast<std::uint16_t>(i % 16), out}}});
      s.strips.push_back(std::move(strip));
    }
  }

  // A take recording the first four inputs, and a ten-minute take played back.
  proto::TakeInfo now;
  now.name = "Live/Friday";
  now.rate = 48000;
  now.open = true;
  now.markers = {{48000 * 30, "Intro"}};
  proto::TakeInfo played;
  played.name = "Soundcheck";
  played.started = "2026-12-18 19:30:00";
  played.rate = 48000;
  played.seconds = 600;
  played.bytes = 3ull * 48000 * 600 * 3;
  played.markers = {{48000 * 60, "Verse"}, {48000 * 240, "Chorus"}};
  for (std::uint16_t i = 0; i < 3; ++i) {
    proto::TrackInfo t;
    t.kind = i < 2 ? proto::TrackKind(proto::track_kind::Input{})
                   : proto::TrackKind(proto::track_kind::Output{});
    t.label = i < 2 ? "Desk In " + std::to_string(i + 1) : "Desk Out 1";
    t.origin = proto::HwPort{"desk", i, proto::Width::Mono};
    if (i < 2) t.strips = {names[i]};
    played.tracks.push_back(t);
  }
  // ... and one neither recorded nor played, whose first track every strip took (a layer's
  // worth on one input): its tracks can be remapped.
  proto::TakeInfo rehearsal;
  rehearsal.name = "Rehearsal";
  rehearsal.started = "2026-12-17 18:00:00";
  rehearsal.rate = 48000;
  rehearsal.seconds = 300;
  rehearsal.bytes = 3ull * 48000 * 300 * 3;
  for (std::uint16_t i = 0; i < 3; ++i) {
    proto::TrackInfo t;
    t.kind = proto::track_kind::Input{};
    t.label = "Desk In " + std::to_string(i + 1);
    t.origin = proto::HwPort{"desk", i, proto::Width::Mono};
    if (i == 0)
      for (const auto& strip : s.strips)
        if (strip.is_ordinary()) t.strips.push_back(strip.name);
    if (i == 1) t.strips = {names[1]};
    rehearsal.tracks.push_back(std::move(t));
  }
  s.takes = {now, played, rehearsal};
  std::vector<proto::TrackInfo> recording;
  for (std::uint16_t i = 0; i < 4; ++i) {
    proto::TrackInfo t;
    t.label = "Desk In " + std::to_string(i + 1);
    t.origin = proto::HwPort{"desk", i, proto::Width::Mono};
    t.strips = {names[i]};
    recording.push_back(std::move(t));
  }
  s.recorder = proto::recorder::Recording{
      .take = now.name, .started = "now", .tracks = std::move(recording)};
  // The last benchmark, for Settings › Performance and its popup.
  proto::BenchResult r;
  r.at = 1797681600;
  r.secs = 420;
  r.machine = "Workstation";
  r.clock = "Desk";
  r.rate = 48000;
  r.block = 64;
  r.workers = 4;
  r.max_k = 96;
  r.recommended = 72;
  r.limit = proto::bench_limit::Headroom{proto::Limit::Plugins};
  r.at_k.spare_pct = 27;
  r.ladder = {
      {64, true, {.spare_pct = 41}}, {96, true, {.spare_pct = 27}}, {128, false, {.late = 3}}};
  r.thermal = {proto::Thermal::Nominal, proto::Thermal::Nominal};
  s.benchmark.result = r;
  s.playback.take = "Soundcheck";
  s.playback.tracks = {
      {.index = 0, .on = true, .origin = played.tracks[0].origin, .label = "Desk In 1"}};
  return s;
}

// What the engine measures, for Settings › Performance: a workstation's 32 cores, more rows
// than the left pane holds at either size, so it scrolls; one plug-in process.
inline proto::PerfMeter layout_perf() {
  proto::PerfMeter p;
  p.headroom = {.spare_pct = 42, .by = proto::Limit::Plugins};
  p.counters.since = 1797681600;
  p.engine = proto::EngineLoad{.p50_pct = 21,
                               .p99_pct = 38,
                               .max_pct = 55,
                               .period_us = 5333.3f,
                               .block = 256,
                               .rate = 48000,
                               .workers = 3,
                               .forking = true};
  for (int c = 0; c < 32; ++c) p.cores.push_back(static_cast<std::uint8_t>(10 + c * 9 % 80));
  p.lanes = proto::LaneLoad{
      .worst_strip = proto::StripId{1}, .window_worst_pct = 74, .sandboxed = 1, .late_window = 1};
  p.processes = {proto::ProcLoad{.pid = 9,
                                 .members = 1,
                                 .worst_pct = 74,
                                 .footprint = 300ull << 20,
                                 .strip = proto::StripId{1}}};
  p.memory = proto::MemoryLoad{.total = 32ull << 30,
                               .used = 11ull << 30,
                               .pressure = 1,
                               .engine = 700ull << 20,
                               .plugins = 900ull << 20,
                               .plugin_count = 1};
  p.counters.engine.late_wakes = {2, 1797681600};
  // A glitched load: the longest value of the errors' column, beside its short name.
  p.counters.loading.loads = 5;
  p.counters.loading.glitched = {2, 1797681600};
  p.counters.loading.last = "session open";
  return p;
}

// What the engine told during the show, more than the Notifications panel's height holds.
inline std::vector<std::string> layout_notices() {
  std::vector<std::string> out;
  for (int n = 1; n <= 14; ++n)
    out.push_back("Strip " + std::to_string(n) + "'s plugin took longer than its block " +
                  std::to_string(n) + " times; a bigger plugin block in Edit \u203a Inserts helps");
  return out;
}

// A session file read for a preview: any path reads as the populated console, so the Sessions
// screen's preview and its partial dialogs show its strips.
inline proto::delta::SessionPeek layout_peek(std::string path, std::uint32_t channels = 16) {
  return {std::move(path), std::make_shared<const proto::MixerState>(layout_state(channels)),
          std::nullopt};
}

}  // namespace ui::main_window::testing
