// The main window's root served by HttpShell for the browser tests, with no engine
// answering (a transport that refuses). Prints "URL <address>", then "reveal", "exit <code>"
// and "event ..." lines as they happen. Standard input: "close" asks to close the window,
// "notice <text>" adds a warning notice, "type [id, text, key, shift, after]" (a JSON list of
// texts; shift "1", after "blur" for the blur statement) and "cancel <id>" are the on-screen
// keyboard's field commands, "ping" answers "pong"; end of input stops it. For the screens:
// "populate" lets a fake engine answer with a small console, "alert [title, content, yes, no,
// cancel]" (a JSON list; empty content and no are absent, cancel "1") shows an alert whose
// answer prints "answer <n>", "offer <text>" posts an engine offer, "lock" locks and
// "locked?" answers "locked 0|1"; "settings" fills the console for the Settings screen and
// shows it; "strips" fills it for the strip files menu and selects Kick, "scope" opens the
// pending copy's parts; "recorder" shows the Recorder with a take recording and one playing,
// "recorder stage" with 64 channels on a stage box, nothing recording and a take of its inputs;
// "frame" fills a console for the top and bottom bars (markup in the session's and a layer's
// names, a swap picked); "sent?" prints each command sent since to the last of those two as
// "sent <json>"; "performance" fills a console with benchmark results and opens Settings ›
// Performance, "perf" sends it a performance report, "run" starts a soak in its mirror;
// "edit <strip> <section>" fills the console for the Edit screen and opens it (section "strip"
// or "insert"; strip 10, a send strip of Kick, opened from the Console's first slot); "stage"
// fills it for the stock stages, "inserts" fills it with 2,100 scanned plug-ins and opens Kick's
// empty second insert slot ("echo" carries out what it sends), "params" opens Kick's first
// slot holding a plug-in without an editor that reports 36 parameters, "hover-js" prints the
// hand-drawn hover's page program as "hover-js <json>", "empty <layer> <slot>" opens the
// empty-slot panel there, "stage spectrum" sends it a spectrum of Kick's EQ and "stage
// sent?" prints what was sent since as "sent <json>" lines, then "sent done"; "stage comp <dB>"
// sends one meter frame of Kick's compressor reduction, "stage bright" a snapshot with Kick's
// saturation Bright; "console" fills
// 40 strips over three layers for the console page, "eight 0|1", "swap <strip> <layer> <slot>
// <count>" and "copy <strip> <count>" set its modes, and "echo" prints what it sent and applies
// it to that console as the engine would, while "held?" prints what waits for it as "held <json>"
// lines, then "held done". With --untrusted the accessibility trust is missing,
// so the permission screen shows.
#include <array>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/platform/platform.hpp"

namespace {

using namespace ui;
using shell::testing::say;

// Says "reveal" when shown, and asks the root's close handler on a close request.
struct HostWindow final : main_window::testing::HostWindow {
  std::function<bool()> close_handler;
  HostWindow() : main_window::testing::HostWindow([] { say("reveal"); }) {}
  void close_request() override {
    if (close_handler) close_handler();
  }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
};

// A console with a few named strips, a delay group and a link, for offers to act on.
proto::MixerState demo_state() {
  proto::MixerState s;
  s.budget.ms = 30;
  s.groups = {proto::DelayGroup{.name = "Wedges", .budget = {10}}};
  proto::LinkConfig link;
  link.id = 1;
  link.ins = 2;
  s.links = {link};
  std::uint32_t id = 5;
  for (const char* name : {"Kick", "Snare", "Bass", "Keys", "Lead Vox"}) {
    proto::Strip strip;
    strip.id = proto::StripId{id++};
    strip.name = name;
    s.strips.push_back(std::move(strip));
  }
  s.layers = {proto::Layer{"", {}}};
  for (const auto& strip : s.strips) s.layers[0].slots.push_back(strip.id);
  return s;
}

// The Settings screen's console: plug-ins (one whose failure and one whose name are markup),
// a network adapter for the Web Remote, solo buses and oscillators.
proto::MixerState settings_state() {
  proto::MixerState s = demo_state();
  s.block_size = 256;
  s.engine_threads_auto = 4;
  s.plugin_processes_auto = 16;
  s.tempo_bpm = 120;
  s.scene_fade = 1500;
  s.network.ifaces = {{"eth0", proto::Ipv4::of(10, 0, 0, 2), false}};
  s.plugin_list.bundles = {
      {"/usr/lib/vst3/Gain.vst3",
       proto::scan_result::Ok{{{"Gain", "Fx"}, {"<img src=x onerror=alert(1)>", "Fx"}}}, false},
      {"/usr/lib/vst3/Broken.vst3", proto::scan_result::Err{"<img src=x onerror=alert(1)>"},
       false}};
  s.solo.name = "Phones";
  s.solo_buses = {proto::SoloBus{.name = "Wedges", .mode = proto::SoloMode::Afl}};
  s.oscs = {proto::Osc{.id = 1, .on = true, .signal = proto::OscSignal::Sine, .hz = 440},
            proto::Osc{.id = 2, .signal = proto::OscSignal::Sweep}};
  return s;
}

// The strip files menu's console: the demo strips on the first layer, strip files in
// folders (one of many files, one file and one folder named as markup) and a send to reset.
proto::MixerState strips_state() {
  proto::MixerState s = demo_state();
  s.connections = {proto::Connection{proto::ConnId{1},
                                     proto::source::Strip{proto::StripId{5}, proto::send::Post{-6}},
                                     proto::dest::Strip{proto::StripId{9}}}};
  const auto file = proto::strip_file(s, proto::StripId{5}, proto::no_states);
  const std::string markup = "<img src=x onerror=alert(1)>";
  s.strip_files = {
      {"Drums", std::nullopt, std::nullopt},       {"Drums/Kick", file, std::nullopt},
      {"Drums/Snare", file, std::nullopt},         {"Vox", file, std::nullopt},
      {"Old", std::nullopt, "not a strip file"},   {markup, std::nullopt, std::nullopt},
      {markup + "/" + markup, file, std::nullopt}, {"Many", std::nullopt, std::nullopt}};
  for (int i = 1; i <= 60; ++i)
    s.strip_files.push_back({"Many/Take " + std::to_string(i), file, std::nullopt});
  return s;
}

// GCC 12's false -Wmaybe-uninitialized: the variants moved here are whole; it follows the
// move of an alternative they do not hold.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Four patched inputs, a take recording (its marker a name in markup) and a take playing at
// a quarter of its ten minutes.
proto::MixerState recorder_state() {
  proto::MixerState s = demo_state();
  s.device = proto::DeviceInfo{.id = "dev", .name = "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 2};
  for (std::uint16_t i = 0; i < 4; ++i)
    s.connections.push_back(proto::Connection{
        proto::ConnId{100u + i}, proto::source::Hw{proto::HwPort{"dev", i, proto::Width::Mono}},
        proto::dest::Strip{proto::StripId{5u + i}}});
  s.disk_free = 200ull << 30;
  const std::string markup = "<img src=x onerror=alert(1)>";
  proto::TakeInfo now;
  now.name = "Live/" + markup;
  now.rate = 48000;
  now.open = true;
  now.markers = {{48000 * 30, markup}};
  proto::TakeInfo played;
  played.name = "Soundcheck";
  played.started = "2026-12-18 19:30:00";
  played.rate = 48000;
  played.seconds = 600;
  played.bytes = 3ull * 48000 * 600 * 3;
  played.markers = {{48000 * 60, "Verse"}, {48000 * 240, markup}};
  for (std::uint16_t i = 0; i < 3; ++i) {
    proto::TrackInfo t;
    t.kind = i < 2 ? proto::TrackKind(proto::track_kind::Input{})
                   : proto::TrackKind(proto::track_kind::Output{});
    t.label = i < 2 ? "Desk In " + std::to_string(i + 1) : "Desk Out 1";
    t.origin = proto::HwPort{"dev", i, proto::Width::Mono};
    if (i < 2) t.strips = {i == 0 ? "Kick" : "Snare"};
    played.tracks.push_back(t);
  }
  proto::TakeInfo rehearsal = played;
  rehearsal.name = "Rehearsal";
  rehearsal.started = "2026-12-17 18:00:00";
  rehearsal.markers = {};
  proto::TakeInfo live;
  live.name = "Live";
  live.folder = true;
  s.takes = {now, played, rehearsal, live};
  // The take records the four patched inputs.
  std::vector<proto::TrackInfo> recording;
  for (std::uint16_t i = 0; i < 4; ++i) {
    proto::TrackInfo t;
    t.label = "Desk In " + std::to_string(i + 1);
    t.origin = proto::HwPort{"dev", i, proto::Width::Mono};
    for (const auto& strip : s.strips)
      if (strip.id == proto::StripId{5u + i}) t.strips = {strip.name};
    recording.push_back(std::move(t));
  }
  s.recorder = proto::recorder::Recording{
      .take = now.name, .started = "now", .tracks = std::move(recording)};
  s.playback.take = "Soundcheck";
  s.playback.tracks = {
      {.index = 0, .on = true, .origin = played.tracks[0].origin, .label = "Desk In 1"},
      {.index = 1, .on = false, .origin = played.tracks[1].origin, .label = "Desk In 2"}};
  return s;
}
#pragma GCC diagnostic pop

// 64 channels on a stage box of 16 inputs, nothing recording: Stage In 1 feeds Ch 1 and every
// channel from Ch 17 on, each other input its own channel.
proto::MixerState recorder_stage_state() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{.id = "stage", .name = "Stage"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 16, .outputs = 2};
  s.disk_free = 200ull << 30;
  s.layers.assign(4, proto::Layer{});
  for (std::uint32_t n = 1; n <= 64; ++n) {
    proto::Strip strip;
    strip.id = proto::StripId{n};
    strip.name = "Ch " + std::to_string(n);
    s.strips.push_back(strip);
    s.layers[(n - 1) / 16].slots.push_back(strip.id);
    const auto in = static_cast<std::uint16_t>(n <= 16 ? n - 1 : 0);
    s.connections.push_back(proto::Connection{
        proto::ConnId{n}, proto::source::Hw{proto::HwPort{"stage", in, proto::Width::Mono}},
        proto::dest::Strip{strip.id}});
  }
  // A soundcheck of the 16 inputs, for Takes › Remap….
  proto::TakeInfo take;
  take.name = "Stage check";
  take.started = "2026-12-18 18:00:00";
  take.rate = 48000;
  take.seconds = 300;
  take.bytes = 16ull * 48000 * 300 * 3;
  for (std::uint16_t i = 0; i < 16; ++i) {
    proto::TrackInfo t;
    t.label = "Stage In " + std::to_string(i + 1);
    t.origin = proto::HwPort{"stage", i, proto::Width::Mono};
    t.strips = {"Ch " + std::to_string(i + 1)};
    take.tracks.push_back(std::move(t));
  }
  s.takes = {take};
  s.next_id = 65;
  s.next_conn = 65;
  return s;
}

// Settings › Performance's console: a latest benchmark result and a cancelled soak whose
// strip and event are named as markup.
proto::MixerState performance_state() {
  proto::MixerState s = settings_state();
  s.device = proto::DeviceInfo{"hw:1", "Desk"};
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  s.strips[0].name = "<img src=x onerror=alert(1)>";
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
  proto::BenchResult soak = r;
  soak.at = r.at - 3600;
  soak.soak = proto::BenchSoak{
      .k = 64, .secs_asked = 3600, .takes = 90, .end = proto::soak_end::Cancelled{}};
  soak.soak->events = {{120, proto::soak_what::PluginLate{}, 2, "<img src=x onerror=alert(1)>"}};
  soak.soak->snaps = {{.secs = 300, .stats = {.spare_pct = 31}},
                      {.secs = 600, .stats = {.spare_pct = 29}}};
  s.benchmark.soak = soak;
  return s;
}

proto::PerfMeter performance_report() {
  proto::PerfMeter p;
  p.headroom = {.spare_pct = 37, .by = proto::Limit::Plugins};
  p.counters.since = 1797681600;
  p.engine = proto::EngineLoad{.p50_pct = 21,
                               .p99_pct = 38,
                               .max_pct = 55,
                               .period_us = 1333.3f,
                               .block = 64,
                               .rate = 48000,
                               .workers = 3,
                               .forking = true};
  for (int c = 0; c < 8; ++c) p.cores.push_back(static_cast<std::uint8_t>(10 + c * 9));
  p.lanes = proto::LaneLoad{
      .worst_strip = proto::StripId{5}, .window_worst_pct = 74, .sandboxed = 3, .late_window = 1};
  p.processes = {proto::ProcLoad{.pid = 9,
                                 .members = 1,
                                 .worst_pct = 74,
                                 .footprint = 300ull << 20,
                                 .strip = proto::StripId{5}}};
  p.memory = proto::MemoryLoad{.total = 32ull << 30,
                               .used = 11ull << 30,
                               .pressure = 1,
                               .engine = 700ull << 20,
                               .plugins = 900ull << 20,
                               .plugin_count = 1};
  p.counters.engine.late_wakes = {2, 1797681600};
  return p;
}

// The Edit screen's console: Kick with a test-delay insert over budget on an open device,
// its send strip, the first layer holding Kick.
proto::MixerState edit_state() {
  proto::MixerState s = demo_state();
  s.block_size = 256;
  s.budget.ms = 1;
  s.device = proto::DeviceInfo{"clock", "Clock"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 64};
  s.strips[0].color = 4;
  s.strips[0].inserts = {proto::InsertKind{proto::insert::TestDelay{480}}};
  s.health = {{s.strips[0].id, proto::health::Running{}}};
  s.measured = {{s.strips[0].id, proto::Measured{2500, 0, true, 512}}};
  proto::Strip send;
  send.id = proto::StripId{10};
  send.name = "Kick to Wedges";
  send.send_of = s.strips[0].id;
  s.strips.push_back(send);
  s.layers = {proto::Layer{"Band", {s.strips[0].id, s.strips[1].id}}};
  s.next_id = 11;
  return s;
}

// The insert pages' console: 2,100 scanned plug-in classes (one named as markup), Kick with
// that plug-in loaded in slot 1 and an Intel-only bundle scanned.
proto::MixerState inserts_state() {
  proto::MixerState s = edit_state();
  const std::string markup = "<img src=x onerror=alert(1)>";
  const char* words[] = {"Tape",    "Echo",  "Fab",    "Compressor", "Plate",  "Reverb",
                         "Vintage", "EQ",    "Chorus", "Gate",       "Spring", "Limiter",
                         "Tube",    "Drive", "Room",   "Hall"};
  const char* cats[] = {"Delay", "Dynamics", "Reverb", "EQ", "", "Modulation"};
  for (int b = 0; b < 70; ++b) {
    proto::scan_result::Ok ok;
    for (int i = 0; i < 30; ++i) {
      const int n = b * 30 + i;
      ok.plugins.push_back(
          {std::string(words[n % 16]) + " " + words[(n / 16) % 16] + " " + std::to_string(n),
           cats[n % 6]});
    }
    s.plugin_list.bundles.push_back(
        {"/Library/Audio/Plug-Ins/VST3/Bundle" + std::to_string(b) + ".vst3", std::move(ok),
         b == 3});
  }
  s.plugin_list.bundles.push_back({"/p/Markup.vst3", proto::scan_result::Ok{{{markup, "Other"}}}});
  s.plugin_list.bundles.push_back(
      {"/p/FabCompressor.vst3", proto::scan_result::Ok{{{"Fab Compressor", "Dynamics"}}}});
  proto::insert::Vst3 v;
  v.path = "/p/Markup.vst3";
  v.name = markup;
  v.mix = 0.75f;
  v.gain_db = -3.0f;
  s.strips[0].inserts = {proto::InsertKind{v}};
  s.plugins = {
      {s.strips[0].id, 0, proto::load_result::Ok{{markup, 64, proto::EditorState::Floating}}}};
  s.health = {{s.strips[0].id, proto::health::Running{}}};
  return s;
}

// The bars' console: a dirty session and a layer whose names are markup, saved sessions in a
// folder, a delay group, an open device, headroom and a warm computer.
proto::MixerState frame_state() {
  proto::MixerState s = demo_state();
  const std::string markup = "<img src=x onerror=alert(1)>";
  s.session = proto::SessionInfo{"Shows/" + markup, true, false};
  s.sessions = {
      {"Shows", true}, {"Shows/Friday", false}, {"Shows/" + markup, false}, {"Rehearsal", false}};
  s.layers.resize(1);
  s.layers[0].name = markup;
  s.layers[0].slots.resize(16);
  for (std::uint32_t i = 0; i < 5; ++i) s.layers[0].slots[i] = proto::StripId{5 + i};
  s.device = proto::DeviceInfo{"clock", "Clock"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 64};
  s.headroom = proto::Headroom{.spare_pct = 42};
  s.thermal = proto::Thermal::Serious;
  s.mute_all = true;
  return s;
}

// The stage pages' console: the Edit screen's, Kick's EQ lifting 2 kHz with its 600 Hz band
// on at 0 dB, and its gate keyed through a 200 Hz low cut.
proto::MixerState stage_state() {
  proto::MixerState s = edit_state();
  auto& sec = s.strips[0].section;
  sec.eq.on = true;
  sec.eq.bands[3].on = true;
  sec.eq.bands[5].on = true;
  sec.eq.bands[5].hz = 2000;
  sec.eq.bands[5].gain_db = 6;
  sec.eq.mix = 0.8;
  sec.gate.on = true;
  sec.gate.key_low_cut = 200.0;
  sec.comp.on = true;
  sec.deess.on = true;
  sec.sat.on = true;
  return s;
}

// The console page's console: 40 channels over three layers (the last half full) with
// colours and icons, a control strip of four members and two send strips on the third,
// names as markup on a layer and a strip.
proto::MixerState console_state() {
  auto s = proto::MixerState{};
  const std::string markup = "<img src=x onerror=alert(1)>";
  s.layers = {proto::Layer{"Drums", {}}, proto::Layer{"", {}}, proto::Layer{markup, {}}};
  for (auto& l : s.layers) l.slots.resize(16);
  for (std::uint32_t n = 1; n <= 40; ++n) {
    proto::Strip strip;
    strip.id = proto::StripId{n};
    strip.name = n == 3 ? markup : "Ch " + std::to_string(n);
    if (n % 3 == 0) strip.color = static_cast<std::uint8_t>(n % 8);
    if (n % 4 == 1) strip.icon = static_cast<std::uint8_t>(n);
    strip.fader_db = -static_cast<float>(n % 12);
    strip.pan = static_cast<float>(static_cast<int>(n % 5) - 2) / 2.0f;
    if (n <= 4) strip.groups = {proto::StripId{50}};
    s.strips.push_back(std::move(strip));
    s.layers[(n - 1) / 16].slots[(n - 1) % 16] = proto::StripId{n};
  }
  proto::Strip control;
  control.id = proto::StripId{50};
  control.name = "Drum VCA";
  control.group = proto::Group{};
  control.group->fader = true;
  control.color = 5;
  s.strips.push_back(control);
  for (std::uint32_t n : {60u, 61u}) {
    proto::Strip send;
    send.id = proto::StripId{n};
    send.name = n == 60 ? "Wedge 1" : "Wedge 2";
    send.send_of = proto::StripId{n - 59};
    s.strips.push_back(send);
  }
  s.layers[2].slots[8] = proto::StripId{50};
  s.layers[2].slots[9] = proto::StripId{60};
  s.layers[2].slots[10] = proto::StripId{61};
  s.next_id = 62;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool untrusted = argc > 1 && std::string(argv[1]) == "--untrusted";
  shell::testing::TempHome home("cv-browser-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto window = std::make_shared<HostWindow>();
  std::optional<main_window::RootValues> values;
  bool quit = false;
  platform::RecordingPlatform platform;
  platform.trusted = !untrusted;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  std::shared_ptr<connection::testing::FakeConn> perf_conn;
  const bool served = main_window::testing::serve_root(
      host, main_window::testing::fake_link(transport),
      {.window = window,
       .quit = main_window::Quit{[&](int code) {
         say("exit " + std::to_string(code));
         quit = true;
       }},
       .provide = [&](vdom::Root& root) {
         root.scope().provide(static_cast<platform::Platform*>(&platform));
         root.scope().provide(
             main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
       }});
  if (!served) return 1;

  // The console the last "recorder" or "frame" filled, which "sent?" reads.
  std::shared_ptr<connection::testing::FakeConn> sent_conn;
  std::shared_ptr<connection::testing::FakeConn> stage_conn;
  // The console page's state, which "echo" carries the sent commands out on.
  proto::MixerState console_now;
  const auto command = [&](const std::string& line) {
    if (line == "close") window->close_request();
    if (line.rfind("notice ", 0) == 0 && values)
      values->notices.offer(notices::kWarning, line.substr(7));
    if (line.rfind("type ", 0) == 0) {
      auto a = serde::from_json<std::vector<std::string>>(line.substr(5));
      if (a && a->size() == 5)
        overlay::write_and_press((*a)[0], (*a)[1], (*a)[2], (*a)[3] == "1",
                                 (*a)[4] == "blur" ? std::string(overlay::kBlur) : (*a)[4]);
    }
    if (line.rfind("cancel ", 0) == 0) overlay::cancel_field(line.substr(7));
    if (line == "populate") {
      auto conn = transport->accept_next();
      conn->hello(4242, 1);
      conn->snapshot(demo_state());
    }
    if (line == "settings" && values) {
      auto conn = transport->accept_next();
      conn->hello(4242, 1);
      conn->snapshot(settings_state());
      values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
    }
    if (line == "strips" && values) {
      auto conn = transport->accept_next();
      conn->hello(4242, 1);
      conn->snapshot(strips_state());
      values->settings.select_strip(proto::StripId{5});
    }
    if (line == "scope" && values) values->strip_menu.copy_scope_open.set(true);
    if (line == "recorder" && values) {
      sent_conn = transport->accept_next();
      sent_conn->hello(4242, 1);
      sent_conn->snapshot(recorder_state());
      proto::Meters m;
      m.recorder = proto::RecMeter{.frames = 48000 * 75, .free_bytes = 200ull << 30};
      m.playback = proto::PlayMeter{.frame = 48000 * 150, .len = 48000 * 600};
      sent_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
      // The played take's overview: a swelling and fading level, so its picture has a shape.
      proto::delta::Peaks peaks{.take = "Soundcheck", .seconds = 600};
      for (int i = 0; i < 1200; ++i)
        peaks.points.push_back(static_cast<std::uint8_t>(
            10 + (i * 37 % 23) + (i % 300 < 150 ? i % 150 : 150 - i % 150) / 3));
      sent_conn->delta(std::move(peaks));
      values->settings.field<&settings::Settings::view>().set(settings::View::Recorder);
    }
    if (line == "recorder stage" && values) {
      // After "recorder", over the link the page already has.
      if (!sent_conn) {
        sent_conn = transport->accept_next();
        sent_conn->hello(4242, 1);
      }
      sent_conn->snapshot(recorder_stage_state());
      values->settings.field<&settings::Settings::view>().set(settings::View::Recorder);
    }
    // A meters frame with the player at that many seconds into the ten-minute take.
    if (line.rfind("play ", 0) == 0 && sent_conn) {
      proto::Meters m;
      m.recorder = proto::RecMeter{.frames = 48000 * 75, .free_bytes = 200ull << 30};
      m.playback =
          proto::PlayMeter{.frame = 48000 * std::stoull(line.substr(5)), .len = 48000 * 600};
      sent_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    }
    if (line == "performance" && values) {
      perf_conn = transport->accept_next();
      perf_conn->hello(4242, 1);
      perf_conn->snapshot(performance_state());
      values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
      values->settings.field<&settings::Settings::settings_part>().set(
          settings::SettingsPart::Performance);
    }
    if (line == "perf" && perf_conn) perf_conn->push(proto::to_ui::Perf{performance_report()});
    if (line == "run" && perf_conn) {
      auto s = performance_state();
      s.benchmark.run =
          proto::BenchRun{.spec = {.mode = proto::BenchMode::Soak, .soak_k = 64, .soak_secs = 3600},
                          .phase = proto::BenchPhase::Soaking,
                          .k = 64};
      s.benchmark.run->soak = proto::BenchSoak{
          .k = 64, .secs_asked = 3600, .since = static_cast<std::uint64_t>(::time(nullptr)) - 754};
      s.benchmark.run->soak->events = {
          {120, proto::soak_what::PluginLate{}, 2, "<img src=x onerror=alert(1)>"}};
      s.benchmark.run->soak->snaps = {
          {.secs = 600, .stats = {.spare_pct = 29, .engine_p99_pct = 41}}};
      perf_conn->snapshot(std::move(s));
    }
    if (line.rfind("edit ", 0) == 0 && values) {
      auto conn = transport->accept_next();
      conn->hello(4242, 1);
      conn->snapshot(edit_state());
      const auto strip = static_cast<std::uint32_t>(std::stoul(line.substr(5)));
      const bool insert = line.find(" insert") != std::string::npos;
      if (strip == 10) values->send_home.from.set(ui::app::strip::from_home::At{0, 0});
      values->settings.edit(proto::StripId{strip},
                            insert ? settings::Section{settings::section::Insert{0}}
                                   : settings::Section{settings::section::Strip{}});
    }
    // The insert pages: the Edit screen on Kick's second insert slot, empty.
    if (line == "inserts" && values) {
      sent_conn = transport->accept_next();
      sent_conn->hello(4242, 1);
      console_now = inserts_state();
      sent_conn->snapshot(console_now);
      values->settings.edit(proto::StripId{5}, settings::section::Insert{1});
    }
    // The parameter list: Kick's first slot holds a plug-in without an editor of its own
    // that reports 40 parameters ("sent?" prints what the rows send).
    if (line == "params" && values) {
      sent_conn = transport->accept_next();
      sent_conn->hello(4242, 1);
      auto s = inserts_state();
      auto kind = *s.strips[0].inserts[0];
      kind.vst3()->name = "CV Many Params";
      s.strips[0].inserts = {kind};
      s.plugins = {{s.strips[0].id, 0,
                    proto::load_result::Ok{{"CV Many Params", 0, proto::EditorState::NoEditor}}}};
      sent_conn->snapshot(s);
      proto::ParamList list{s.strips[0].id, 0, kind, {}};
      auto add = [&](std::string title, std::uint32_t steps, std::vector<std::string> choices,
                     double v, std::string t) {
        proto::ParamInfo p;
        p.id = static_cast<std::uint32_t>(list.params.size());
        p.title = std::move(title);
        p.steps = steps;
        p.choices = std::move(choices);
        p.value = v;
        p.text = std::move(t);
        list.params.push_back(p);
      };
      add("Bypass", 1, {"Off", "On"}, 0, "Off");
      add("Mix", 10, {}, 0.5, "50 %");
      add("<img src=x onerror=alert(1)>", 0, {}, 0.25, "0.25");
      add("Output", 0, {}, 0.7, "0.70");
      const char* shapes[] = {"Sine", "Triangle", "Saw", "Square", "Noise"};
      for (std::uint32_t i = 0; i < 32; ++i) {
        proto::ParamInfo p;
        p.id = static_cast<std::uint32_t>(list.params.size());
        p.title = "Band " + std::to_string(i / 4 + 1) + " " +
                  std::array{"Gain", "Freq", "Q", "Shape"}[i % 4];
        p.value = (i % 8) / 8.0;
        p.default_ = 0.5;
        if (i % 4 == 3) {
          p.steps = 4;
          p.choices.assign(std::begin(shapes), std::end(shapes));
          p.text = shapes[i % 5];
        } else if (i % 4 == 0) {
          p.units = "dB";
          p.text = fmt::format("{:.1f}", (p.value - 0.5) * 48);
        } else {
          p.text = fmt::format("{:.2f}", p.value);
        }
        list.params.push_back(p);
      }
      sent_conn->delta(proto::Delta{
          proto::delta::Params{s.strips[0].id, 0, std::make_shared<const proto::ParamList>(list)}});
      values->settings.edit(s.strips[0].id, settings::section::Insert{0});
    }
    // The hand-drawn hover's page program, for a check on a page of its own.
    if (line == "hover-js") say("hover-js " + serde::to_json(std::string(plugin_area::HOVER_JS)));
    if (line.rfind("empty ", 0) == 0 && values) {
      unsigned layer = 0, slot = 0;
      if (std::sscanf(line.c_str() + 6, "%u %u", &layer, &slot) == 2) {
        values->settings.field<&settings::Settings::empty_slot>().set(
            std::pair{static_cast<std::uint16_t>(layer), static_cast<std::uint8_t>(slot)});
        values->settings.field<&settings::Settings::view>().set(settings::View::Edit);
      }
    }
    if (line == "stage sent?" && stage_conn) {
      for (const auto& c : std::exchange(stage_conn->sent, {})) say("sent " + serde::to_json(c));
      say("sent done");
    } else if (line == "stage spectrum" && stage_conn) {
      // Kick's EQ tap: a slope from −30 dB down to −93 dB, before and after the EQ.
      proto::Spectrum sp{.stage = strip_dsp::params::Stage::Eq};
      for (int i = 0; i < 64; ++i) {
        sp.pre.push_back(static_cast<std::uint8_t>(60 + i * 2));
        sp.post.push_back(static_cast<std::uint8_t>(56 + i * 2));
      }
      proto::Meters m;
      m.spectra = {{proto::StripId{5}, sp}};
      stage_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    } else if (line.rfind("stage comp ", 0) == 0 && stage_conn) {
      // One meter frame of Kick's compressor reducing by the given dB.
      proto::Meters m;
      m.sections = {
          {proto::StripId{5}, proto::SectionMeter{.comp_db = std::stof(line.substr(11))}}};
      stage_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    } else if (line == "stage bright" && stage_conn) {
      auto s = stage_state();
      s.strips[0].section.sat.character = strip_dsp::params::Character::Bright;
      stage_conn->snapshot(std::move(s));
    } else if (line == "stage" && values) {
      stage_conn = transport->accept_next();
      stage_conn->hello(4242, 1);
      stage_conn->snapshot(stage_state());
    }
    if (line.rfind("alert ", 0) == 0 && values) {
      auto a = serde::from_json<std::vector<std::string>>(line.substr(6));
      if (a && a->size() == 5) {
        alert::Alert shown{.title = (*a)[0], .yes = (*a)[2], .cancel = (*a)[4] == "1"};
        if (!(*a)[1].empty()) shown.content = (*a)[1];
        if (!(*a)[3].empty()) shown.no = (*a)[3];
        values->alerts.show(shown, [](alert::AlertResult r) {
          say("answer " + std::to_string(static_cast<int>(r)));
        });
      }
    }
    if (line.rfind("offer ", 0) == 0 && values) {
      const std::vector<proto::StripId> late{proto::StripId{5}, proto::StripId{6}};
      values->notices.offer(
          notices::kWarning, line.substr(6), {{0, 40.f}},
          proto::LinkWant{.link = 1,
                          .leeway = 96,
                          .auto_ = false,
                          .late = std::pair{late, proto::Late{proto::late::Ms{12.5f}}}});
    }
    if (line == "frame" && values) {
      sent_conn = transport->accept_next();
      sent_conn->hello(4242, 1);
      sent_conn->snapshot(frame_state());
      values->swap.source.set(std::tuple{proto::StripId{5}, std::uint16_t{0}, std::uint8_t{0}});
    }
    if (line == "console" && values) {
      sent_conn = transport->accept_next();
      sent_conn->hello(4242, 1);
      console_now = console_state();
      sent_conn->snapshot(console_now);
      values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
    }
    if (line.rfind("eight ", 0) == 0 && values)
      values->settings.field<&settings::Settings::eight_faders>().set(line.substr(6) == "1");
    if (line.rfind("swap ", 0) == 0 && values) {
      unsigned strip = 0, layer = 0, slot = 0, count = 0;
      if (std::sscanf(line.c_str() + 5, "%u %u %u %u", &strip, &layer, &slot, &count) == 4) {
        values->swap.flag.set(false);
        values->swap.count.set(count);
        values->swap.source.set(std::tuple{proto::StripId{strip}, static_cast<std::uint16_t>(layer),
                                           static_cast<std::uint8_t>(slot)});
      }
    }
    if (line.rfind("copy ", 0) == 0 && values) {
      unsigned strip = 0, count = 0;
      if (std::sscanf(line.c_str() + 5, "%u %u", &strip, &count) == 2) {
        values->copy.count.set(count);
        values->copy.source.set(std::pair{proto::StripId{strip}, proto::StripParts{}});
      }
    }
    // What the console page sent, carried out as the engine would: its deltas reach the mirror.
    if (line == "echo" && sent_conn) {
      for (const auto& c : std::exchange(sent_conn->sent, {})) {
        if (std::holds_alternative<proto::cmd::ListFiles>(c)) continue;
        say("sent " + serde::to_json(c));
        auto o = proto::delta_for(console_now, c);
        if (!o.has_delta()) continue;
        proto::apply(console_now, o.delta());
        sent_conn->delta(o.delta());
      }
      say("sent done");
    }
    // What waits for the next "echo", left waiting: an engine slower than the clicks.
    if (line == "held?" && sent_conn) {
      for (const auto& c : sent_conn->sent)
        if (!std::holds_alternative<proto::cmd::ListFiles>(c)) say("held " + serde::to_json(c));
      say("held done");
    }
    // The file listings the pages ask for on their own are left out.
    if (line == "sent?" && sent_conn) {
      for (const auto& c : std::exchange(sent_conn->sent, {}))
        if (!std::holds_alternative<proto::cmd::ListFiles>(c)) say("sent " + serde::to_json(c));
      say("sent done");
    }
    if (line == "lock" && values) values->engine.start_locked.set(true);
    if (line == "locked?" && values)
      say(std::string("locked ") + (values->engine.start_locked.peek() ? "1" : "0"));
  };
  host.run(command, [&] { return quit; });
  return 0;
}
