// A strip column's port rows, port texts, dead ports and dB texts over small states.
#include "src/ui/app/console/ports.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace ui::app::console {
namespace {

using namespace proto;
using namespace proto::check_testing;

// Keeps the row order, so one comparison checks both which rows are there and how they are sorted.
std::vector<std::string> labels(const std::vector<PortRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.label);
  return out;
}

MixerState with_clock() {
  MixerState s;
  open_clock(s, 48000, 64);
  return s;
}

// Asks the naming code for the device's short name, so the tests do not depend on how that name is
// made.
std::string shorty(const MixerState& s) {
  return device_short(naming_of(s), "clock");
}

TEST(ConsolePortsTest, OutputsOpenUpTheStripsOwnSendStrips) {
  auto s = with_clock();
  auto own = routing_testing::send_strip(2, 1);
  own.name = "Verb send";
  auto other = routing_testing::send_strip(4, 3);
  other.name = "Other send";
  s.strips = {strip(1), own, strip(3), other};
  // Route 10 feeds strip 1's own send strip, while 11 goes to a send strip of strip 3. Only the
  // first may be opened up.
  s.connections = {route(10, 1, 2, pre(tap::PreFader{})), route(11, 1, 4, send::Post{-3.0f})};
  auto r = rows(s, StripId{1}, false);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].label, "Verb send: no outputs");
  EXPECT_EQ(r[0].caption, "Verb send");
  // With nothing to open, the row carries the feed itself; once outputs exist it carries the
  // output's id, 12.
  EXPECT_EQ(r[0].connection.id, ConnId{10});
  EXPECT_EQ(r[1].label, "Other send") << "another strip's send strip stays one row";
  EXPECT_FALSE(r[1].caption);

  // With outputs: one row per output of the send strip, its level, this route's send kind.
  s.connections.push_back(to_port(12, 2, port("clock", 3), send::Post{-7.0f}));
  // Switching off the feed alone must turn the opened row off.
  s.connections[0].on = false;
  r = rows(s, StripId{1}, false);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].label, "4 " + shorty(s));
  EXPECT_EQ(r[0].caption, "Verb send");
  EXPECT_EQ(r[0].connection.id, ConnId{12});
  EXPECT_FALSE(r[0].connection.on);
  // A reference into `r`, so `r` must not be assigned again while it is in use.
  const auto& send = std::get<source::Strip>(r[0].connection.from).send;
  ASSERT_TRUE(std::holds_alternative<send::Pre>(send));
  // The pre kind comes from feed 10 and the level from output 12, which is itself a post send.
  EXPECT_EQ(std::get<send::Pre>(send).level_db, -7.0f);
}

TEST(ConsolePortsTest, InputsKeepTheSlotInUseAndComeSlottedFirst) {
  auto s = with_clock();
  s.strips = {strip(1)};
  auto osc = routing_testing::from_osc(3, 0, dest::Strip{StripId{1}});
  // One input per slot and two without a slot, so a row list shows both which slot is in use and
  // that slotted rows come first.
  osc.slot = InputSlot::Secondary;
  auto primary = from_port(4, port("clock", 1), 1);
  primary.slot = InputSlot::Primary;
  s.connections = {from_port(1, port("clock", 0), 1),
                   routing_testing::from_solo(2, 0, dest::Strip{StripId{1}}), osc, primary};
  const std::string in1 = "1 " + shorty(s), in2 = "2 " + shorty(s);
  s.input_slot = InputSlot::Secondary;
  // The oscillator is in the slot in use and moves ahead of the port, though the port precedes it
  // by rank. The primary input is gone.
  EXPECT_EQ(labels(rows(s, StripId{1}, true)), (std::vector<std::string>{"Osc 1", in1, "Solo 1"}));
  s.input_slot = InputSlot::Primary;
  EXPECT_EQ(labels(rows(s, StripId{1}, true)), (std::vector<std::string>{in2, in1, "Solo 1"}));
  // The console is still on Primary, so getting the oscillator back proves that the strip's own
  // mode wins.
  s.strips[0].slot_mode = SlotMode::Secondary;
  EXPECT_EQ(labels(rows(s, StripId{1}, true)), (std::vector<std::string>{"Osc 1", in1, "Solo 1"}));
  const auto solo = rows(s, StripId{1}, true)[2];
  EXPECT_EQ(solo.channels, 2u);
  EXPECT_FALSE(solo.phantom);
}

TEST(ConsolePortsTest, PlayedPortsAndPhantomPower) {
  auto s = with_clock();
  s.strips = {strip(1), strip(2)};
  s.connections = {from_port(1, port("clock", 2), 1),
                   from_port(2, port("clock", 4, Width::Stereo), 2)};
  s.playback.take = "take-1";
  // The track's origin is clock channel 2, which the label numbers as 3.
  s.playback.tracks = {PlayTrack{0, true, port("clock", 2), "T1"}};
  const auto first = rows(s, StripId{1}, true);
  EXPECT_EQ(first[0].label, "\u25b6 3 " + shorty(s));
  // The take stays set, so the mark must go because of the track alone.
  s.playback.tracks[0].on = false;
  EXPECT_EQ(rows(s, StripId{1}, true)[0].label, "3 " + shorty(s));

  // The amp values are filled in even for an offline preamp, so `online` alone decides whether
  // they count.
  const auto amp = [](std::uint16_t ch, bool online, bool phantom) {
    Preamp p;
    p.port = port("clock", ch);
    p.online = online;
    p.amp = Amp{};
    p.amp->phantom = phantom;
    return p;
  };
  // Channel 4 says off and channel 5 says on, so the stereo port at 4 reads true only if its
  // second channel is looked at.
  s.preamps = {amp(4, true, false), amp(5, true, true)};
  EXPECT_TRUE(rows(s, StripId{2}, true)[0].phantom) << "the second channel of a stereo port";
  EXPECT_EQ(rows(s, StripId{2}, true)[0].channels, 2u);
  // Channel 5 still holds phantom on, but it must be ignored once the preamp is offline.
  s.preamps[1].online = false;
  EXPECT_FALSE(rows(s, StripId{2}, true)[0].phantom) << "an offline preamp with nothing saved";
  s.preamp_values = {{port("clock", 5), SavedPreamp{.phantom = true}}};
  EXPECT_TRUE(rows(s, StripId{2}, true)[0].phantom) << "the saved setting";
}

TEST(ConsolePortsTest, PortTextsAndDeadPorts) {
  auto s = with_clock();
  // The alias covers inputs 1 to 8 and has no output range, so output ports fall back to the
  // device name.
  s.aliases = {DeviceAlias{1, "clock", "Stage", AliasRange{1, 8}, std::nullopt}};
  struct Case {
    HwPort port;
    bool output;
    std::string want;
  };
  // Channel 6 is number 7, and its stereo pair 7 and 8 just fits the alias. The pair at channel 7
  // would need 9, so it takes the device's name and plain numbers.
  const std::vector<Case> cases{
      {port("clock", 6), false, "7 Stage"},
      {port("clock", 6, Width::Stereo), false, "7\u20138 Stage"},
      {port("clock", 7, Width::Stereo), false, "8\u20139 " + shorty(s)},
      {port("clock", 0, Width::Stereo), true, "1\u20132 " + shorty(s)},
  };
  for (const auto& c : cases) EXPECT_EQ(row_port(s, c.output, c.port), c.want) << c.want;

  s.strips = {strip(1)};
  // Channel 6 plus two channels is exactly the 8 open inputs, the last stereo port that is live.
  EXPECT_FALSE(dead_port(s, from_port(1, port("clock", 6, Width::Stereo), 1)));
  EXPECT_TRUE(dead_port(s, from_port(1, port("clock", 7, Width::Stereo), 1))) << "past 8 inputs";
  EXPECT_TRUE(dead_port(s, to_port(1, 1, port("usb", 0)))) << "a device in no list";
  EXPECT_FALSE(dead_port(s, route(1, 1, 1)));
  // Once the device is closed its open count no longer applies, so even channel 0 is dead.
  s.device_state = device_state::Closed{};
  EXPECT_TRUE(dead_port(s, from_port(1, port("clock", 0), 1))) << "closed, into a strip";
}

TEST(ConsolePortsTest, DbTexts) {
  // The first three cases sit at, below and just above the floor. -0.04 must lose its sign, 0.05
  // rounds up to 0.1, and -12.25 rounds away from zero.
  const std::vector<std::pair<float, std::string>> cases{
      {-90.0f, "\u2212\u221e"}, {-120.0f, "\u2212\u221e"}, {-89.96f, "\u221290.0 dB"},
      {-0.04f, "0.0 dB"},       {0.05f, "+0.1 dB"},        {-12.25f, "\u221212.3 dB"},
      {3.04f, "+3.0 dB"},       {10.0f, "+10.0 dB"},
  };
  for (const auto& [db, want] : cases) EXPECT_EQ(db_text(db), want) << db;
}

}  // namespace
}  // namespace ui::app::console
