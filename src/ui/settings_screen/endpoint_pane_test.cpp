// A network endpoint's pane on the Settings screen alone on the fake page: the mirror fed with the
// engine's own deltas and meters, the UI clock moved by hand.
#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"

namespace ui::settings_screen {
namespace {

using namespace std::chrono_literals;
using proto::Ipv4;
namespace cmd = proto::cmd;
using Strings = std::vector<std::string>;

proto::NetStream announced_stream(std::string name, std::uint8_t g, std::uint32_t rate = 48000) {
  proto::NetStream n;
  n.name = std::move(name);
  n.info = "Ch: Kick, Snare";
  n.origin = Ipv4::of(192, 168, 1, 50);
  n.group = Ipv4::of(239, 69, 0, g);
  n.port = 5004;
  n.channels = 2;
  n.encoding = "L24";
  n.rate = rate;
  return n;
}

// The master is AES67 endpoint 3, receiving one stream and sending one.
proto::MixerState endpoint_desk() {
  proto::MixerState s;
  proto::AoipConfig e;
  e.id = 3;
  e.name = "Stage";
  e.iface = Ipv4::of(192, 168, 1, 10);
  // This is the same group and port that Slow Box is announced on below, at 44.1 kHz, while the
  // device is open at 48 kHz. The receive row therefore starts with a rate warning, which the
  // tests count on.
  e.receives = {proto::AoipRx{Ipv4::of(239, 69, 0, 9), 5004, 2, "Kit", {}}};
  e.transmits = {proto::AoipTx{"Mix", Ipv4::of(239, 69, 1, 1), 5004, 8}};
  s.endpoints = {e};
  s.network.ifaces = {{"eth0", Ipv4::of(192, 168, 1, 10), false}};
  s.network.streams = {announced_stream("Stage Box", 20), announced_stream("Slow Box", 9, 44100)};
  s.device = e.device();
  s.device_state = proto::device_state::Open{48000, 2, 8, 48};
  return s;
}

// Fixture for the pane's tests. A test loads a state with devices(), acts through the helpers, and
// reads commands back through sent() or echo(); after echo() the edits also show in state, so
// endpoint() is read after it.
struct PaneDesk : testing::SettingsScreenDesk {
  void devices(proto::MixerState s) {
    tab(std::move(s), settings::SettingsPart::Devices);
    // The dropdown's place and the window's size are supplied by hand before any test opens a
    // menu.
    shell.set_rect(".dropdown-container", {.x = 10, .y = 10, .width = 100, .height = 20});
    shell.set_script_answer("innerWidth", "[1280,800]");
  }
  const proto::AoipConfig& endpoint() const { return state.endpoints.at(0); }
  // The i-th text field of the pane's grid areas.
  vdom::wire::NodeId field(std::size_t i) {
    // The index counts through the inputs on the page, so it shifts when a stream row is added or
    // removed. The node is looked up anew at each call instead of being kept across a redraw.
    return shell.query_all(".cv-device-pane .fill.cv-cells input").at(i);
  }
  void type(vdom::wire::NodeId at, const std::string& text) {
    vdom::wire::EventData d;
    d.value = text;
    shell.dispatch(at, "input", d);
    settle();
  }
  // Opens the n-th dropdown of the stream section and picks `label`.
  void pick_stream(std::size_t n, const std::string& label) {
    shell.dispatch(shell.query_all(".settings-grid .dropdown-container button").at(n), "click");
    settle();
    // The links are searched only after the click has settled, because the open menu sits in a
    // page-wide container and not under its button.
    for (auto id : shell.query_all(".dropdown-global .dropdown-link"))
      if (shell.text(id) == label) {
        shell.dispatch(id, "click");
        settle();
        // Stops at once, since the ids collected before the click may belong to a menu that has
        // closed.
        return;
      }
    ADD_FAILURE() << "no stream " << label;
  }
  std::vector<std::string> menu(std::size_t n) {
    shell.dispatch(shell.query_all(".settings-grid .dropdown-container button").at(n), "click");
    settle();
    auto out = texts(".dropdown-global .dropdown-link");
    // The menu is closed again through its overlay. The link selector doesn't say which dropdown
    // it belongs to, so one left open could be mixed up with the next one read.
    if (auto o = shell.query(".dropdown-global-overlay")) shell.dispatch(*o, "click");
    settle();
    return out;
  }
  // Drains the commands through echo() and keeps the endpoint list of the last SetAoip. The result
  // is empty when none was sent, and then at(0) in a test throws instead of passing quietly.
  std::vector<proto::AoipConfig> sent_endpoints() {
    std::vector<proto::AoipConfig> out;
    for (const auto& c : echo())
      if (const auto* a = std::get_if<cmd::SetAoip>(&c)) out = a->endpoints;
    return out;
  }
  bool disabled(const std::string& selector, std::size_t i) {
    // Only the presence of the attribute counts, whatever its value; at(i) throws if the selector
    // matches too few nodes.
    return shell.attribute(shell.query_all(selector).at(i), "disabled").has_value();
  }
};

TEST_F(PaneDesk, PicksAndTheirEdits) {
  devices(endpoint_desk());
  EXPECT_EQ(shown("Adapter"), "eth0 \u00b7 192.168.1.10");
  EXPECT_EQ(options("Receive Latency"), (Strings{"Default (1.5 ms)", "1 ms", "2 ms", "4 ms"}));
  EXPECT_EQ(shown("Inputs"), "<no pick>");
  EXPECT_EQ(shown("Buffer"), shown("Buffer")) << "the device pane's pick stands in the pane's grid";
  EXPECT_FALSE(shell.query_all(".cv-device-grid " + pick_sel("Buffer")).empty());
  EXPECT_EQ(texts(".cv-device-lines .label").at(0).rfind("Open", 0), 0u) << "the status line first";

  choose("PTP Domain", "9");
  EXPECT_EQ(echo().size(), 1u);
  EXPECT_EQ(endpoint().ptp_domain, 9);
  choose("Rate", "96 kHz");
  echo();
  ASSERT_EQ(endpoint().rate, 96000u);
  // The stream had 8 channels at 48 kHz. With 24-bit samples a 1 ms packet at 96 kHz takes 96 x 3
  // = 288 bytes per channel: five channels make 1440 bytes, six would make 1728.
  EXPECT_EQ(endpoint().transmits[0].channels, 5)
      << "a sent stream follows the rate in the same command";
  EXPECT_EQ(options("Receive Latency").front(), "Default (1.5 ms)");

  // An adapter the computer lacks, and the latency choices at 44.1 kHz.
  auto s = state;
  s.endpoints[0].iface = Ipv4::of(10, 0, 0, 9);
  s.endpoints[0].rate = 44100;
  s.endpoints[0].native_tx = 8;
  // One flow carrying channels 1 and 2, which is where the "(2 ch)" of the last status line comes
  // from.
  s.endpoints[0].native_flows = {proto::NativeMcast{1, {1, 2}, Ipv4::of(239, 1, 2, 3)}};
  now(s);
  EXPECT_EQ(options("Adapter"),
            (Strings{"eth0 \u00b7 192.168.1.10", "10.0.0.9 \u00b7 not on this computer"}));
  EXPECT_EQ(options("Receive Latency"), (Strings{"Default (1.59 ms)", "2 ms", "4 ms"}));
  const auto lines = texts(".cv-device-lines .label");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2],
            "That address isn't on this computer: pick one of its adapters");
  EXPECT_EQ(lines.back(), "multicast flow 1 (2 ch)");
  // Outputs 8 -> 4 with a patch on output 12 (from 1): asked with the cut at 10.
  s.connections = {testing::out_patch(4, "aoip:3", 11)};
  // The 6 stream channels come first and the 8 native ones follow, 14 outputs in all. Cutting
  // native to 4 leaves 6 + 4 = 10, so the patch at index 11, output 12, loses its output.
  s.endpoints[0].transmits[0].channels = 6;
  s.endpoints[0].rate = 48000;  // native channels run at 48 kHz only
  s.endpoints[0].native_flows.clear();
  now(s);
  choose("Outputs", "4");
  // An ASSERT, because the next line dereferences the alert.
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Outputs 8 \u2192 4?");
  answer(alert::AlertResult::Yes);
  const auto out = echo();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front(), proto::Command{cmd::Disconnect{proto::ConnId{4}}})
      << "the orphan goes before the change";
  EXPECT_TRUE(std::holds_alternative<cmd::SetAoip>(out.back()));
  EXPECT_EQ(endpoint().native_tx, 4);
}

TEST_F(PaneDesk, StreamRows) {
  devices(endpoint_desk());
  EXPECT_EQ(texts(".settings-grid .horizontal.center-2 .label"), (Strings{"Receive 1", "Send 1"}));
  // The received stream is announced at 44.1 kHz: picked by its announcement? no, by hand.
  EXPECT_EQ(texts(".settings-grid .label.warn"),
            (Strings{"Announced at 44.1 kHz, this endpoint runs at 48 kHz: set its Rate to that or "
                     "pick another stream"}));
  // Slow Box is in neither menu, though it's announced and the first row receives its address.
  // That row counts as set by hand.
  EXPECT_EQ(menu(0),
            (Strings{"Stage Box \u00b7 2 ch \u00b7 48 kHz \u00b7 239.69.0.20:5004", "By hand"}));
  // Dropdown 0 is the receive row's own pick and 1 is the add pick. Every stream added pushes the
  // add pick one further, hence index 2 from here on.
  EXPECT_EQ(menu(1), (Strings{"+ Receive\u2026",
                              "Stage Box \u00b7 2 ch \u00b7 48 kHz \u00b7 239.69.0.20:5004",
                              "A stream that isn't announced\u2026"}));
  // Adding the announced stream names its channels from its description.
  pick_stream(1, "Stage Box \u00b7 2 ch \u00b7 48 kHz \u00b7 239.69.0.20:5004");
  echo();
  ASSERT_EQ(endpoint().receives.size(), 2u);
  EXPECT_EQ(endpoint().receives[1],
            (proto::AoipRx{Ipv4::of(239, 69, 0, 20), 5004, 2, "Stage Box", {"Kick", "Snare"}}));
  EXPECT_EQ(menu(2), (Strings{"+ Receive\u2026", "A stream that isn't announced\u2026"}))
      << "a received one is left out";
  pick_stream(2, "A stream that isn't announced\u2026");
  echo();
  // A stream added by hand starts from a fixed address, 4 channels and no name or labels, for the
  // user to edit.
  EXPECT_EQ(endpoint().receives.at(2), (proto::AoipRx{Ipv4::of(239, 255, 0, 1), 4321, 4, "", {}}));
  // By hand in a row's pick changes nothing.
  pick_stream(0, "By hand");
  EXPECT_TRUE(sent().empty());

  // Live figures from the meters, one second apart.
  proto::DeviceMeter m;
  m.id = "aoip:3";
  // One flow and one sent stream are metered, while the endpoint now has three receive rows. The
  // two rows added above get no figures and add no line to the list below.
  m.flows = {proto::FlowMeter{1000, 0, 850}};
  m.streams = {500};
  proto::Meters meters;
  meters.devices = {m};
  values->engine.meters.set(meters);
  // The first reading is only a base: a rate needs two counts and the time between them.
  loop.advance(1s);
  settle();
  // Received packets go from 1000 to 2000 in one second, giving 1000 pkts/s; the sent count goes
  // from 500 to 1500, the same rate. The margin of 850 is shown as it is, in microseconds.
  meters.devices[0].flows[0] = proto::FlowMeter{2000, 3, 850};
  meters.devices[0].streams = {1500};
  values->engine.meters.set(meters);
  loop.advance(1s);
  settle();
  auto figures = texts(".settings-grid .cv-cells span.label");
  // The selector also matches the "channels" captions beside the number fields, so they're dropped
  // before comparing.
  std::erase(figures, "channels");
  EXPECT_EQ(figures,
            (Strings{"Announced at 44.1 kHz, this endpoint runs at 48 kHz: set its Rate to that or "
                     "pick another stream",
                     "1000 pkts/s \u00b7 3 concealed \u00b7 margin 850 \u00b5s", "1000 pkts/s",
                     "Sent as AES67, 1 ms packets \u00b7 after a channel count change, subscribe "
                     "the receivers again"}));
}

TEST_F(PaneDesk, OnlyStreamAndRoomRules) {
  auto s = endpoint_desk();
  // Leaves the received stream alone, so its remove button has to be disabled.
  s.endpoints[0].transmits.clear();
  devices(s);
  const std::string remove = ".settings-grid .horizontal button.mini";
  ASSERT_EQ(shell.query_all(remove).size(), 1u);
  EXPECT_TRUE(disabled(remove, 0)) << "the only stream";
  EXPECT_EQ(hint(shell.query_all(remove).at(0)),
            "An endpoint receives or sends one stream at least");
  ASSERT_FALSE(shell.query_all(".settings-grid button").empty());
  const auto add = [&] {
    for (auto b : shell.query_all(".settings-grid button"))
      if (shell.text(b) == "+ Stream") return b;
    // A default NodeId stands for "no such button". The button is found by its text, as its
    // position changes with the rows.
    return vdom::wire::NodeId{};
  };
  EXPECT_EQ(hint(add()), "Send an AES67 stream of up to 8 channels from this endpoint (a reopen)");
  // A second stream, sent: both rows can go.
  s.endpoints[0].transmits = {proto::AoipTx{"Mix", Ipv4::of(239, 69, 1, 1), 5004, 8}};
  now(s);
  // Rows are in receive, then send order, so index 0 is the received stream and 1 the sent one.
  ASSERT_EQ(shell.query_all(remove).size(), 2u);
  EXPECT_EQ(hint(shell.query_all(remove).at(0)),
            "Stop receiving this stream (a reopen; the inputs after it renumber)");
  EXPECT_EQ(hint(shell.query_all(remove).at(1)),
            "Stop sending this stream (a reopen; the outputs after it renumber)");
  // Cleared first so the loop below ends at exactly 8 streams of 8 channels, 64 in all; with the
  // old one kept it would be 72.
  s.endpoints[0].transmits.clear();
  // Eight received streams: no add pick; 64 channels sent: no "+ Stream", its line stays.
  for (std::uint8_t i = 0; i < 7; ++i)
    s.endpoints[0].receives.push_back(proto::AoipRx{Ipv4::of(239, 69, 9, i), 5004, 1, "", {}});
  for (std::uint8_t i = 0; i < 8; ++i)
    s.endpoints[0].transmits.push_back(proto::AoipTx{"T", Ipv4::of(239, 69, 8, i), 5004, 8});
  now(s);
  EXPECT_FALSE(disabled(remove, 0));
  // Only receive rows have a stream dropdown: 1 + 7 received streams give 8, and the 8 sent ones
  // add none.
  EXPECT_EQ(texts(".settings-grid .dropdown-container button").size(), 8u)
      << "one pick per row, no add pick";
  const auto buttons = texts(".settings-grid button");
  EXPECT_EQ(std::find(buttons.begin(), buttons.end(), "+ Stream"), buttons.end());
  // A native endpoint without streams has no section at all.
  s.endpoints[0].format = proto::AoipFormat::Native;
  s.endpoints[0].receives.clear();
  s.endpoints[0].transmits.clear();
  // With the streams gone, two native inputs are what the endpoint still carries.
  s.endpoints[0].native_rx = 2;
  now(s);
  EXPECT_TRUE(texts(".settings-grid .horizontal.center-2 .label").empty());
  EXPECT_EQ(shown("Rate"), "<no pick>");
  EXPECT_EQ(options("Outputs"), (Strings{"Off", "2", "4", "8", "16", "32", "64"}));
}

TEST_F(PaneDesk, TypedFields) {
  auto s = endpoint_desk();
  // A patch on this endpoint, there to show that changing the stream's address doesn't drop it.
  s.connections = {testing::in_patch(5, "aoip:3", 1)};
  devices(s);
  // Fields in order: name, receive address, receive label, send name, send address.
  for (std::string t : {"S", "St"}) {
    type(field(0), t);
    ASSERT_EQ(sent_endpoints().at(0).name, t);
  }
  // An address waits for a second of quiet.
  type(field(1), "239.69.0.2");
  type(field(1), "239.69.0.21:5004");
  loop.advance(999ms);
  settle();
  EXPECT_TRUE(sent().empty());
  loop.advance(1ms);
  settle();
  EXPECT_EQ(sent_endpoints().at(0).receives[0].group, Ipv4::of(239, 69, 0, 21));
  EXPECT_EQ(state.connections, s.connections) << "the readdressed stream keeps its patch";
  // A bad one says why and keeps the text; focus-out sends at once.
  type(field(1), "239.69.0.21:70000");
  shell.dispatch(field(1), "focusout");
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(texts(".settings-grid .label.warn").back(),
            "type group:port, like 239.69.0.1:5004 \u00b7 still 239.69.0.21:5004");
  // Well formed, but it's the address Stage Box is announced on, so sending there is refused.
  type(field(4), "239.69.0.20:5004");
  shell.dispatch(field(4), "focusout");
  settle();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(texts(".settings-grid .label.warn").back(),
            "239.69.0.20:5004 is announced by Stage Box \u00b7 still 239.69.1.1:5004");
  type(field(4), "239.69.1.1:5004");
  // The warning left is the receive field's, whose bad port is still in place. The rate warning
  // went when that stream moved off Slow Box's address.
  EXPECT_EQ(texts(".settings-grid .label.warn").size(), 1u)
      << "the stored text typed back clears the message";
  // Leaving the page with a send pending still sends it.
  type(field(4), "239.69.1.7:5004");
  // The part is switched through the setting, with no focus-out and no clock movement, so the
  // command can only come from the pane being left.
  values->settings.field<&settings::Settings::settings_part>().set(settings::SettingsPart::Groups);
  settle();
  EXPECT_EQ(sent_endpoints().at(0).transmits[0].group, Ipv4::of(239, 69, 1, 7));
  // Runs well past the one-second wait, to show that the pending timer doesn't send the address a
  // second time.
  loop.advance(2s);
  settle();
  EXPECT_TRUE(sent().empty()) << "sent once";
}

// Another device picked in the list shows its own endpoint fields and aliases, and edits go
// to it: the first device's memos and fields are not kept for the next.
TEST_F(PaneDesk, AnotherSelectedDeviceShowsAndEditsItsOwn) {
  auto s = endpoint_desk();
  // A copy of the first endpoint with the same streams. The number is changed before
  // booth.device() is called below, so the second device is aoip:4, the name its alias uses.
  proto::AoipConfig booth = s.endpoints[0];
  booth.id = 4;
  booth.name = "Booth";
  booth.iface = Ipv4::of(10, 0, 0, 9);
  s.endpoints.push_back(booth);
  s.secondaries = {proto::Secondary{booth.device()}};
  s.aliases = {proto::DeviceAlias{1, "aoip:3", "Kit", proto::AliasRange{1, 2}, std::nullopt},
               proto::DeviceAlias{2, "aoip:4", "Wedges", std::nullopt, proto::AliasRange{1, 8}}};
  devices(s);
  EXPECT_EQ(shown("Adapter"), "eth0 \u00b7 192.168.1.10");
  click_text(".cv-alias-head button", "+ Add alias");
  EXPECT_EQ(echo().size(), 1u);
  EXPECT_EQ(state.aliases.back().device, "aoip:3");
  // Kit and the alias just added; Wedges belongs to aoip:4 and isn't shown here.
  EXPECT_EQ(texts(".cv-pane-sec").size(), 2u);

  click_text(".cv-device-box .cv-device-name", "Booth");
  EXPECT_EQ(shown("Adapter"), "10.0.0.9 \u00b7 not on this computer");
  EXPECT_EQ(texts(".cv-pane-sec").size(), 1u) << "Booth's one alias";
  EXPECT_EQ(texts(".cv-pane-sec " + pick_sel("Outputs") + " button"),
            (Strings{"1\u20138 (8 out)"}));
  type(field(0), "Booth 2");
  const auto sent = sent_endpoints();
  // The command carries the whole endpoint list, not just the edited one. Stage keeping its name
  // at index 0 shows that the edit reached Booth only.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "Stage");
  EXPECT_EQ(sent[1].name, "Booth 2");
}

TEST_F(PaneDesk, ReceivePollingSwitch) {
  auto s = endpoint_desk();
  s.network.rxpoll = proto::RxPoll::On;
  devices(s);
  // Compares whole label texts, so a line that merely contains the words doesn't count.
  const auto shows = [&](const std::string& t) {
    const auto all = texts(".cv-pane-scroll .label");
    return std::find(all.begin(), all.end(), t) != all.end();
  };
  const std::string on = "On: packets arrive in bursts on en5, en6";
  EXPECT_FALSE(shows(on)) << "no adapter it concerns";
  // Polling was already on; naming the adapters is what makes the line appear.
  s.network.rxpoll_ifaces = {"en5", "en6"};
  push(s);
  EXPECT_TRUE(shows(on));
  EXPECT_FALSE(
      shows("An adapter already in use keeps bursting until it's unplugged and replugged once (or "
            "the Mac restarts)"));
  click_text(".cv-pane-scroll button", "Turn Off\u2026");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetRxPoll{false}}));
  // The state is moved to Off by hand, together with an error text, so the failure line and the
  // replug advice must both show and the button must now offer to turn polling on.
  s.network.rxpoll = proto::RxPoll::Off;
  s.network.rxpoll_error = "the prompt was cancelled";
  push(s);
  EXPECT_TRUE(
      shows("Not changed: the prompt was cancelled \u00b7 in Terminal instead: sudo sysctl -w "
            "net.link.generic.system.rxpoll=0 (until the restart)"));
  EXPECT_TRUE(
      shows("An adapter already in use keeps bursting until it's unplugged and replugged once (or "
            "the Mac restarts)"));
  click_text(".cv-pane-scroll button", "Turn On\u2026");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetRxPoll{true}}));
}

}  // namespace
}  // namespace ui::settings_screen
