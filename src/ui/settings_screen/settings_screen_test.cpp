// The Settings screen and its General page alone on the fake page, against a mirror fed with
// the engine's deltas.
#include <algorithm>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/settings_screen/general_parts.hpp"
#include "src/ui/settings_screen/net_rates.hpp"
#include "src/ui/settings_screen/testing/console_state.hpp"
#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::settings_screen {
namespace {

using settings::GeneralSection;
using testing::console;
using testing::SettingsScreenDesk;

// The connection is accepted before any state goes out, so the first half sees the short form;
// hello and snapshot then bring the tabs.
TEST_F(SettingsScreenDesk, ShortFormBeforeTheFirstSnapshotThenTheTabs) {
  engine_conn = transport->accept_next();
  start();
  values->settings.field<&settings::Settings::settings_part>().set(settings::SettingsPart::Devices);
  show(GeneralSection::Engine);
  EXPECT_EQ(texts(".cv-screen-title"), (std::vector<std::string>{"Settings"}));
  EXPECT_FALSE(shell.query(".cv-screen .cv-nav"));
  // Without a state: the two sections that need none, the stored one falling back.
  EXPECT_EQ(texts(".cv-device-scroll .cv-device-name"),
            (std::vector<std::string>{"Display & Touch", "Files"}));
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"),
            (std::vector<std::string>{"Display & Touch"}));
  // The fallback is in what is shown, not in the store: Engine stays stored, and so it is selected
  // again once the snapshot is in.
  EXPECT_EQ(values->settings.field<&settings::Settings::general_section>().peek(),
            GeneralSection::Engine);

  engine_conn->hello(77, 1);
  engine_conn->snapshot(console());
  settle();
  // Controllers is in the list, so this desk's capabilities include control surfaces; without them
  // the screen would leave that button out.
  EXPECT_EQ(texts(".cv-screen .cv-nav button"),
            (std::vector<std::string>{"General", "Devices", "Controllers", "Delay Groups",
                                      "Performance"}));
  // The stored tab holds, with its page.
  EXPECT_EQ(texts(".cv-screen .cv-nav button.toggled"), (std::vector<std::string>{"Devices"}));
  EXPECT_EQ(texts(".cv-device-empty"), (std::vector<std::string>{"No devices yet: + Add device"}));
  click_text(".cv-screen .cv-nav button", "General");
  EXPECT_EQ(values->settings.field<&settings::Settings::settings_part>().peek(),
            settings::SettingsPart::General);
  // Eight sections now, against the two of the short form.
  EXPECT_EQ(texts(".cv-device-scroll .cv-device-name").size(), 8u);
  EXPECT_EQ(texts(".cv-device-box.selected .cv-device-name"), (std::vector<std::string>{"Engine"}));
}

TEST_F(SettingsScreenDesk, SummariesOfEverySection) {
  auto s = console();
  s.air_temp.value = 20;
  s.humidity.value = 50;
  s.pan_law = proto::PanLaw::Minus3;
  s.scene_fade = 1500;
  // Oscillator 2 stays off: the summary names the ones that are on, 1 and 3, but counts the three
  // of them.
  s.oscs = {proto::Osc{.id = 1, .on = true}, proto::Osc{.id = 2}, proto::Osc{.id = 3, .on = true}};
  // Plugins are counted inside the bundles that were read, failures by bundle: A.vst3 alone gives
  // 3 plugins, X and Y give the 2 that couldn't be read.
  s.plugin_list.bundles = {
      {"/v/A.vst3", proto::scan_result::Ok{{{"A", ""}, {"B", ""}, {"C", ""}}}, false},
      {"/v/X.vst3", proto::scan_result::Err{"bad"}, false},
      {"/v/Y.vst3", proto::scan_result::Err{"worse"}, false}};
  open(s);
  const std::map<std::string, std::string> want = {
      {"Engine", "Buffer 128 \u00b7 threads Auto \u00b7 processes Auto"},
      {"Mix", "20 \u00b0C \u00b7 50 % \u00b7 pan law \u22123 dB \u00b7 scenes 1.5 s"},
      {"Solo", "Additive \u00b7 1 bus"},
      {"Oscillators", "Osc 1, Osc 3 on \u00b7 3 oscillators"},
      {"Plugins", "3 plugins \u00b7 2 couldn't be read"},
      {"Display & Touch", "Dark \u00b7 QWERTY \u00b7 plugin touch full"},
      {"Web Remote", ""},
      {"Files", "Updates \u00b7 folders"},
  };
  // Maps each box's first child, the name, to its second, the summary. Comparing whole maps also
  // catches a section that is missing or extra, which looking up single names would not.
  std::map<std::string, std::string> got;
  for (auto box : shell.query_all(".cv-device-scroll .cv-device-box"))
    got[shell.text(shell.children(box)[0])] = shell.text(shell.children(box)[1]);
  EXPECT_EQ(got, want);

  // The echo of a change is what moves a summary.
  state.scene_fade = 0;
  // Without a block size the figure is left blank, hence the two spaces after "Buffer" below; a
  // fade of 0 reads "at once" instead of a time.
  state.block_size.reset();
  push(state);
  got.clear();
  for (auto box : shell.query_all(".cv-device-scroll .cv-device-box"))
    got[shell.text(shell.children(box)[0])] = shell.text(shell.children(box)[1]);
  EXPECT_EQ(got["Engine"], "Buffer  \u00b7 threads Auto \u00b7 processes Auto");
  EXPECT_EQ(got["Mix"], "20 \u00b0C \u00b7 50 % \u00b7 pan law \u22123 dB \u00b7 scenes at once");
}

TEST_F(SettingsScreenDesk, EngineAndMixSectionTexts) {
  auto s = console();
  // 1024 frames is the limit itself and still fits; the warning comes with 2048 below.
  s.device_state = proto::device_state::Open{48000, 2, 2, 1024};
  s.scene_fade = 1500;
  open(s);
  const std::string warning =
      "Above 1024 frames inserts don't run in their own process: lower the buffer to use them.";
  EXPECT_TRUE(texts(".cv-screen .label.warn").empty()) << "1024 frames fit";
  state.device_state = proto::device_state::Open{48000, 2, 2, 2048};
  push(state);
  EXPECT_EQ(texts(".cv-screen .label.warn"), (std::vector<std::string>{warning}));
  // The Buffer pick shows the block size, which is still 128, and not the 2048 frames of the open
  // device that caused the warning.
  EXPECT_EQ(shown("Buffer"), "128");
  EXPECT_EQ(shown("Engine Threads"), "Auto (up to 3 workers)");

  show(GeneralSection::Mix);
  EXPECT_EQ(texts(".cv-device-lines .label"),
            (std::vector<std::string>{"Sound travels at 343.2 m/s"}));
  const auto fades = options("Scene Fade");
  const std::vector<std::string> want{"At once", "0.5 s", "1 s",  "1.5 s", "2 s",
                                      "3 s",     "5 s",   "10 s", "20 s",  "30 s"};
  EXPECT_EQ(fades, want);
  EXPECT_EQ(shown("Scene Fade"), "1.5 s");
  EXPECT_EQ(options("Air Temperature").size(), 56u);
  // The sound speed is worked out from the air temperature: at -10 °C the line drops from 343.2 to
  // 325.2 m/s.
  state.air_temp.value = -10;
  push(state);
  EXPECT_EQ(texts(".cv-device-lines .label"),
            (std::vector<std::string>{"Sound travels at 325.2 m/s"}));
}

TEST(PickCommand, EachValueSendsItsCommandOrNothing) {
  using P = GeneralPick;
  namespace c = proto::cmd;
  // Three outcomes are told apart: a command with a value, a command with nullopt, and no command.
  // For threads, empty text and "300" both give nullopt, while "+3" is read as 3. For the pan law,
  // a number outside the list falls back to Minus3, but text that is no number sends nothing. The
  // input slot is matched by exact case, so "secondary" gives Primary.
  const std::vector<std::tuple<P, std::string, std::optional<proto::Command>>> cases = {
      {P::Threads, "0", c::SetEngineThreads{0}},
      {P::Threads, "", c::SetEngineThreads{std::nullopt}},
      {P::Threads, "+3", c::SetEngineThreads{3}},
      {P::Threads, "300", c::SetEngineThreads{std::nullopt}},
      {P::Processes, "0", c::SetPluginProcesses{0}},
      {P::Processes, "", c::SetPluginProcesses{std::nullopt}},
      {P::Buffer, "256", c::SetBlockSize{256}},
      {P::Buffer, "", c::SetBlockSize{std::nullopt}},
      {P::PanLaw, "2", c::SetPanLaw{proto::PanLaw::Minus4_5}},
      {P::PanLaw, "7", c::SetPanLaw{proto::PanLaw::Minus3}},
      {P::PanLaw, "x", std::nullopt},
      {P::AirTemp, "20.5", c::SetAirTemp{{20.5f}}},
      {P::AirTemp, "warm", std::nullopt},
      {P::Humidity, "", std::nullopt},
      {P::SceneFade, "1500", c::SetSceneFade{1500}},
      {P::SceneFade, "-1", std::nullopt},
      {P::Input, "Secondary", c::SetInputSlot{proto::InputSlot::Secondary}},
      {P::Input, "secondary", c::SetInputSlot{proto::InputSlot::Primary}},
      {P::PluginSettings, "reload", c::SetPluginReload{true}},
      {P::SoloMode, "a", c::SetSoloExclusive{false}},
      {P::SoloMode, "x", c::SetSoloExclusive{true}},
  };
  // The cases share this one check, so the message prints the pick's number and the value to tell
  // which of them failed.
  for (const auto& [pick, value, want] : cases)
    EXPECT_EQ(pick_command(pick, value), want) << static_cast<int>(pick) << " " << value;
}

TEST_F(SettingsScreenDesk, PicksSendTheirCommandsAndFollowTheEcho) {
  open(console());
  choose("Engine Threads", "Off: one core");
  // echo() hands back the commands sent and also lets the desk answer them as the engine would;
  // without that answer the shown value checked next would not move. sent() is for checks that
  // need the commands alone.
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetEngineThreads{0}}));
  EXPECT_EQ(shown("Engine Threads"), "Off: one core");
  choose("Engine Threads", "Auto (up to 3 workers)");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetEngineThreads{std::nullopt}}));
  // Picking the current choice only closes the list.
  choose("Engine Threads", "Auto (up to 3 workers)");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(shell.query(".popup-button-content"));
  // The earlier picks were taken out by echo() and sent(), so this list holds the buffer command
  // alone.
  choose("Buffer", "256");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetBlockSize{256}}));
  EXPECT_EQ(shown("Buffer"), "256");
}

// A computer that never runs the Intel host still offers the pick, Off shown; the reason
// line waits until Intel plug-ins are on or listed, and no change asks first, whatever the
// strips hold: none of them can restart through the host.
TEST_F(SettingsScreenDesk, IntelPluginsWhereTheHostNeverRuns) {
  const std::string why = "this build of Corvalune has no Intel host";
  auto s = console();
  s.intel_host_why = why;
  open(s);
  EXPECT_EQ(shown("aarch64 Plugins"), "Off");
  // The second choice is picked through this list and not spelled out, so the test fixes the
  // number of choices and "Off", but not the other wording.
  const auto offered = options("aarch64 Plugins");
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], "Off");
  EXPECT_TRUE(texts(".cv-screen .label.warn").empty());
  choose("aarch64 Plugins", offered[1]);
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetIntelPlugins{true}}));
  // The echo has turned the plug-ins on, and that alone brings the reason line, with no Intel
  // bundle listed yet. The line carries the pick's caption before the reason.
  EXPECT_EQ(texts(".cv-screen .label.warn"), (std::vector<std::string>{"aarch64 Plugins: " + why}));

  // An Intel-only bundle listed, on a strip: the reason shows while off; turning on asks nothing.
  s.plugin_list.bundles = {{"/v/Old.vst3", proto::scan_result::Ok{{{"Old", "Fx"}}}, true}};
  auto strip = proto::check_testing::strip(1, "a");
  strip.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/v/Old.vst3", .name = "Old"}}};
  s.strips = {strip};
  // `s` is the test's own copy and did not take part in the echo, so this also puts the plug-ins
  // back to off. That is why the same pick below sends its command a second time.
  now(s);
  EXPECT_EQ(texts(".cv-screen .label.warn"), (std::vector<std::string>{"aarch64 Plugins: " + why}));
  choose("aarch64 Plugins", offered[1]);
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetIntelPlugins{true}}));
}

TEST_F(SettingsScreenDesk, DisplayAndTouchTexts) {
  open(console(), GeneralSection::Display);
  // The offset is shown with one decimal, so -1.26 reads -1.3 and 3.0 keeps its zero.
  values->settings.field<&settings::Settings::touch_offset>().set({-1.26f, 3.0f});
  // The pair's second text, "Stage", is the one the pick shows; "HDMI-2" does not appear in it.
  values->settings.field<&settings::Settings::display>().set(
      std::pair<std::string, std::string>{"HDMI-2", "Stage"});
  settle();
  EXPECT_EQ(texts(".cv-pick-field.readonly .cv-pick-value"),
            (std::vector<std::string>{"-1.3, 3.0 pt", "Full"}));
  // No display connected: the stored one is the only choice, marked.
  EXPECT_EQ(shown("Display"), "Stage (not connected)");
  EXPECT_EQ(options("Theme"), (std::vector<std::string>{"Dark", "Light"}));
  // Theme and Home Faders are checked in the settings store, since these picks change a stored
  // setting of the screen's own side and not the engine's state.
  choose("Theme", "Light");
  EXPECT_FALSE(values->settings.field<&settings::Settings::dark_mode>().peek());
  choose("Home Faders", "8");
  EXPECT_TRUE(values->settings.field<&settings::Settings::eight_faders>().peek());
  click_text(".cv-device-grid button", "Calibrate\u2026");
  // ASSERT and not EXPECT: the Cancel button clicked next exists only while the calibration is
  // open.
  ASSERT_TRUE(shell.query(".cv-touch-cal-target"));
  click_text(".cv-touch-cal button", "Cancel");
  EXPECT_FALSE(shell.query(".cv-touch-cal"));
  show(GeneralSection::Files);
  click_text(".cv-device-grid button", "Logs Folder");
  // Guards the calls to back() below, which are undefined on an empty list.
  ASSERT_FALSE(platform_rec.calls.empty());
  // With position 0, rfind can match only at the very start, so this tests for a prefix. The path
  // after it is left open apart from its "/logs" part.
  EXPECT_EQ(platform_rec.calls.back().rfind("open folder ", 0), 0u);
  EXPECT_NE(platform_rec.calls.back().find("/logs"), std::string::npos);
}

TEST_F(SettingsScreenDesk, SoloBusesSendTheWholeListPerKeystroke) {
  auto s = console();
  s.solo.name = "Phones";
  s.solo_buses = {proto::SoloBus{.name = "Wedge", .mode = proto::SoloMode::Afl}, proto::SoloBus{}};
  open(s, GeneralSection::Solo);
  // One name field for each bus: `solo` comes first, then the two of `solo_buses`. The third has
  // no name, so its placeholder counts from one: index 2 gives "Solo 3".
  const auto names = shell.query_all(".cv-pick-field input");
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(shell.attribute(names[2], "placeholder"), "Solo 3");
  // The two buses that are not edited; each command must carry them unchanged, as it replaces the
  // whole list.
  const auto before = std::vector<proto::SoloBus>{state.solo, state.solo_buses[0]};
  for (std::string t : {"M", "Mo"}) {
    // The field is looked up again for each keystroke, since a render in between may have replaced
    // its node. The event carries the full text so far, "M" and then "Mo".
    shell.dispatch(shell.query_all(".cv-pick-field input")[2], "input", [&] {
      vdom::wire::EventData d;
      d.value = t;
      return d;
    }());
    settle();
    // sent() empties what it returns, so each pass must find exactly one command. It does not
    // answer it, so the second keystroke is typed while the mirror still has the bus without a
    // name.
    const auto got = sent();
    ASSERT_EQ(got.size(), 1u) << t;
    const auto& buses = std::get<proto::cmd::SetSoloBuses>(got[0]).buses;
    ASSERT_EQ(buses.size(), 3u);
    EXPECT_EQ(std::vector<proto::SoloBus>(buses.begin(), buses.begin() + 2), before);
    EXPECT_EQ(buses[2].name, t);
  }
  // A long paste: the engine keeps 32 characters and the field shows them.
  const std::string pasted(40, 'x');
  // The selector's first match is bus 0, which is why the result is looked for in state.solo.
  shell.input(".cv-pick-field input", pasted);
  settle();
  (void)echo();
  // 40 characters went out and 32 come back. The field must take the shorter text from the echo,
  // not keep what was pasted.
  EXPECT_EQ(state.solo.name, std::string(32, 'x'));
  EXPECT_EQ(std::get<vdom::wire::prop::Text>(
                *shell.property(shell.query_all(".cv-pick-field input")[0], "defaultValue"))
                .value,
            std::string(32, 'x'));
}

// Types into the open typed field of `at` (a "cv-typed-field" element), as the page would.
void type_into(SettingsScreenDesk& d, const std::string& text) {
  // The value is the field's whole text and not the key added, so typing 30 takes two calls, "3"
  // and "30". The field must have been opened by a click first: the query's result is used without
  // a check.
  vdom::wire::EventData e;
  e.value = text;
  d.shell.dispatch(*d.shell.query(".cv-typed-field input"), "input", e);
  d.settle();
}
void key_in_field(SettingsScreenDesk& d, const std::string& key) {
  // A keydown alone, with no new text, for keys such as Escape that act on the field instead of
  // writing in it.
  vdom::wire::EventData e;
  e.key = key;
  d.shell.dispatch(*d.shell.query(".cv-typed-field input"), "keydown", e);
  d.settle();
}
std::optional<vdom::wire::NodeId> typed_field(SettingsScreenDesk& d, const std::string& caption,
                                              std::size_t nth = 0) {
  // The first child is the caption, the second the value. `nth` counts down only where the caption
  // matches, because && skips the decrement otherwise: with nth = 1 the first match lowers it to 0
  // and the second is returned.
  for (auto id : d.shell.query_all(".cv-typed-field"))
    if (d.shell.text(d.shell.children(id)[0]) == caption && nth-- == 0) return id;
  return std::nullopt;
}

TEST_F(SettingsScreenDesk, TempoTypedKeyByKeyGoesOutAtOnceOrAfterThePause) {
  using namespace std::chrono_literals;
  open(console(), GeneralSection::Mix);
  const auto field = typed_field(*this, "Tempo");
  ASSERT_TRUE(field);
  EXPECT_EQ(shell.text(shell.children(*field)[1]), "120 BPM");
  // The click turns the shown value into an input; type_into needs that input to be there.
  shell.dispatch(*field, "click");
  settle();
  type_into(*this, "3");
  type_into(*this, "30");
  // One millisecond short of the pause. The further 1 ms below makes 700 ms since the last
  // keystroke, and the held 30 goes out.
  loop.advance(699ms);
  settle();
  EXPECT_TRUE(sent().empty()) << "30 may still become 300";
  loop.advance(1ms);
  settle();
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetTempo{30}}));
  type_into(*this, "3");
  type_into(*this, "30");
  // No time passes between these keystrokes, so 300 goes out by itself while the 3 and 30 before
  // it were held and then replaced.
  type_into(*this, "300");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetTempo{300}}));
  // Longer than the pause, so a wait left over from the typed 30 would have shown itself by now.
  loop.advance(1s);
  settle();
  EXPECT_TRUE(sent().empty()) << "the superseded wait sends nothing";
  type_into(*this, "30.");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SetTempo{30}})) << "a point: at once";
  // Escape puts back the tempo from before the typing.
  key_in_field(*this, "Escape");
  // 120 is the tempo from before the first keystroke, not the 300 that was echoed in between: what
  // was sent while typing does not move the value Escape returns to.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SetTempo{120}}));
}

TEST_F(SettingsScreenDesk, OscillatorRowsByPosition) {
  auto s = console();
  // The ids 7, 3 and 9 differ from the positions, so a command or title that mixed up the two
  // would fail below.
  s.oscs = {proto::Osc{.id = 7}, proto::Osc{.id = 3, .signal = proto::OscSignal::Sine, .hz = 440},
            proto::Osc{.id = 9, .signal = proto::OscSignal::Sweep, .secs = 0.5f}};
  open(s, GeneralSection::Oscillators);
  EXPECT_EQ(options("Signal"), (std::vector<std::string>{"Pink noise", "Sine", "Sweep", "Chirp"}));
  // Pink noise leaves its third cell empty; sine and sweep show their own field.
  std::vector<std::string> captions;
  for (auto id : shell.query_all(".cv-typed-field"))
    captions.push_back(shell.text(shell.children(id)[0]));
  // Read by oscillator: the pink noise gives Level, the sine Frequency and Level, the sweep Length
  // and Level.
  EXPECT_EQ(captions, (std::vector<std::string>{"Level", "Frequency", "Level", "Length", "Level"}));
  // typed_field without a count takes the first match, here the level of the first oscillator.
  EXPECT_EQ(shell.text(shell.children(*typed_field(*this, "Level"))[1]), "\u221220 dBFS");
  EXPECT_EQ(shell.text(shell.children(*typed_field(*this, "Length"))[1]), "0.5 s");
  std::vector<std::string> removes;
  for (auto id : shell.query_all(".cv-device-grid button"))
    if (shell.text(id) == "Remove") removes.push_back("Remove");
  EXPECT_EQ(removes.size(), 2u) << "the first oscillator has none";

  // The alert names the position, whatever the id; Remove sends the position.
  std::vector<vdom::wire::NodeId> buttons;
  for (auto id : shell.query_all(".cv-device-grid button"))
    if (shell.text(id) == "Remove") buttons.push_back(id);
  // The first oscillator has no Remove, so buttons[0] belongs to the second and buttons[1] to the
  // third. The title counts from one, "Osc 3", while the command counts from zero, RemoveOsc{2}.
  shell.dispatch(buttons[1], "click");
  settle();
  EXPECT_EQ(shown_alert()->title, "Remove Osc 3?");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  // Cancel closed the alert, so the button must be pressed again to get one that can be answered
  // with Yes.
  shell.dispatch(buttons[1], "click");
  settle();
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::RemoveOsc{2}}));

  choose("Signal", "Sine");
  // Signal edits address the oscillator by its id, 7, unlike the removal above, which goes by
  // position.
  EXPECT_EQ(echo(), (std::vector<proto::Command>{
                        proto::cmd::SetOsc{7, proto::osc_edit::Signal{proto::OscSignal::Sine}}}));
  // The first oscillator has just become a sine, so its Frequency field is the first of that
  // caption, ahead of the 440 Hz one.
  EXPECT_EQ(shell.text(shell.children(*typed_field(*this, "Frequency"))[1]), "1000 Hz")
      << "the kept frequency";
  shell.dispatch(*typed_field(*this, "Level"), "click");
  settle();
  // Neither a lone minus nor -1 is sent at once; with no time passing in between, -18 is the one
  // command that goes out.
  type_into(*this, "-");
  type_into(*this, "-1");
  type_into(*this, "-18");
  EXPECT_EQ(echo(),
            (std::vector<proto::Command>{proto::cmd::SetOsc{7, proto::osc_edit::Level{-18}}}));
}

// The probe reports through globals, as it is mounted as a plain function with nothing captured.
// Reading the rates with get() makes it render again when they are written, so the render count
// stands for the writes.
int g_rate_renders = 0;
NetRatesMap g_rates;
vdom::VNode rates_probe() {
  const auto& engine = vdom::use_context<connection::Engine>();
  const auto rates = use_net_rates(engine);
  g_rates = rates.get();
  ++g_rate_renders;
  return vdom::el("div");
}

TEST_F(SettingsScreenDesk, RatesAreWrittenOnlyWhenAFigureChanges) {
  using namespace std::chrono_literals;
  start_connected(console());
  // Reset before mounting, so that the first render counts as 1.
  g_rate_renders = 0;
  // The probe has a root of its own, outside the screen's tree, so the engine it reads from
  // context has to be provided there first.
  mount_side(vdom::component(rates_probe),
             [&](vdom::Root& r) { r.scope().provide(values->engine); });
  // Feeds one reading of the device's running packet total, then lets a second pass, so the
  // difference between two readings is also the rate per second.
  const auto meters = [&](std::uint64_t packets) {
    proto::Meters m;
    proto::DeviceMeter d;
    d.id = "aoip:1";
    d.packets = packets;
    m.devices = {d};
    values->engine.meters.set(m);
    loop.advance(1s);
    settle();
  };
  meters(1000);
  EXPECT_EQ(g_rate_renders, 1) << "no figures before a second reading";
  // (2000 - 1000) packets over 1 s gives 1000 per second, the first figure, and so one more
  // render.
  meters(2000);
  EXPECT_EQ(g_rate_renders, 2);
  EXPECT_EQ(g_rates.at("aoip:1").packets_per_s, 1000.0f);
  // The total rises by 1000 again, so the rate is equal to the last one and nothing is written,
  // although the meters themselves did change.
  meters(3000);
  EXPECT_EQ(g_rate_renders, 2) << "the same figures leave the signal alone";
}

}  // namespace
}  // namespace ui::settings_screen
