// The picker's reads of the mirror: channels, console-controlled ports, gain views, the
// sentences of refusals and the sends of several strips into one.
#include "src/ui/app/strip/channels.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/patch/run.hpp"

namespace ui::input_page {
namespace {

namespace rt = proto::routing_testing;
using proto::HwPort;
using Ch = app::strip::Channel;

// The last byte of the group address tells the streams of one endpoint apart; the port is the same
// for all.
proto::AoipRx stream(std::uint8_t last, std::uint16_t channels) {
  return proto::AoipRx{.group = proto::Ipv4{{239, 1, 1, last}}, .port = 5004, .channels = channels};
}

// A network endpoint "aoip:1" as clock device with `inputs` open inputs.
proto::MixerState endpoint_state(std::uint16_t inputs, std::vector<proto::AoipRx> rx) {
  proto::MixerState s;
  proto::AoipConfig e;
  e.id = 1;
  e.receives = std::move(rx);
  s.endpoints.push_back(e);
  s.device = proto::DeviceInfo{"aoip:1", "Net"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = inputs, .outputs = 2};
  return s;
}

TEST(Channels, RangesPairsAndUsers) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 4, .outputs = 2};
  // Alias ranges count from 1 and ports from 0: inputs 3 to 6 are channels 2 to 5, of which the
  // open device has only 2 and 3.
  s.aliases = {{.id = 3, .device = "dev", .name = "Box", .inputs = std::pair{3, 6}}};
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Pair")};
  s.connections = {rt::from_port(1, rt::port("dev", 9), 1),  // a port past the device
                   rt::from_port(2, rt::port("dev", 2, proto::Width::Stereo), 2),
                   rt::from_port(3, rt::port("dev", 3), 1),
                   rt::from_port(4, rt::port("dev", 0), 77)};  // a strip not in the mirror
  auto [device, list] = app::strip::channels(s, app::strip::cat::Alias{3}, false);
  EXPECT_EQ(device, "dev");
  // Each entry holds the user's name, the device channel from 0, the number shown within the
  // category from 1, and whether a stereo pair can start there. Channel 3 can't start one, being
  // the last.
  EXPECT_EQ(list, (std::vector<Ch>{{"Pair", 2, 1, true}, {"Pair", 3, 2, false}}));
  std::tie(device, list) = app::strip::channels(s, app::strip::cat::Device{"dev"}, false);
  ASSERT_EQ(list.size(), 4u);
  // Channel 0 feeds strip 77, which has no record to take a name from, so it reads as unused.
  EXPECT_EQ(list[0], (Ch{std::nullopt, 0, 1, true}));
  EXPECT_FALSE(list[3].pairable);
  // Outputs: a strip sending to the pair's second channel names it.
  s.connections = {rt::to_port(5, 1, rt::port("dev", 0, proto::Width::Stereo))};
  // The same device now lists its two outputs instead of its four inputs.
  std::tie(device, list) = app::strip::channels(s, app::strip::cat::Device{"dev"}, true);
  EXPECT_EQ(list, (std::vector<Ch>{{"Kick", 0, 1, true}, {"Kick", 1, 2, false}}));
  // A category without device channels and an unknown alias both give an empty device name and an
  // empty list, not an error.
  EXPECT_EQ(app::strip::channels(s, app::strip::cat::Strips{}, false),
            (std::pair<std::string, std::vector<Ch>>{}));
  EXPECT_EQ(app::strip::channels(s, app::strip::cat::Alias{99}, false),
            (std::pair<std::string, std::vector<Ch>>{}));
  // With the device closed there is no channel count to list from, even though its identity is
  // still set.
  s.device_state = proto::device_state::Closed{};
  EXPECT_TRUE(app::strip::channels(s, app::strip::cat::Device{"dev"}, false).second.empty());
}

TEST(Channels, EndpointStreamsBoundPairs) {
  // Two 2-channel streams, then two channels beyond every block.
  const auto s = endpoint_state(6, {stream(1, 2), stream(2, 2)});
  const auto list = app::strip::channels(s, app::strip::cat::Device{"aoip:1"}, false).second;
  std::vector<bool> pairable;
  for (const auto& c : list) pairable.push_back(c.pairable);
  // A pair must lie within one stream: channel 1 can't pair with 2, since the blocks are 0-1 and
  // 2-3. Channels 4 and 5 belong to no block and still pair with each other; 5 has no right
  // neighbour.
  EXPECT_EQ(pairable, (std::vector<bool>{true, false, true, false, true, false}));
}

TEST(Channels, CaptionName) {
  EXPECT_EQ(app::strip::caption_name("Stage Box \u00b7 2"), "Stage Box");
  // The cut is at the last separator, so a name may itself contain one.
  EXPECT_EQ(app::strip::caption_name("A \u00b7 B \u00b7 C"), "A \u00b7 B");
  EXPECT_EQ(app::strip::caption_name("Plain"), "Plain");
  EXPECT_EQ(app::strip::caption_name(" \u00b7 "), "");
  // Only a dot with a space on each side separates; a bare one is part of the name.
  EXPECT_EQ(app::strip::caption_name("A.B A\u00b7B"), "A.B A\u00b7B");
}

// Eight inputs of a 16-input network endpoint behind a writing console link.
proto::MixerState preamp_state() {
  return testing::linked_endpoint(16, 8);
}
// A preamp of alias 1, the one linked_endpoint declares. The range holds minimum, maximum and
// step, in the order the view reports them below.
proto::Preamp amp_at(std::uint16_t ch, float gain, bool online = true) {
  proto::Amp a;
  a.group = "A";
  a.gain_db = gain;
  a.range = {0.0f, 60.0f, 1.0f};
  return proto::Preamp{
      .port = rt::port("aoip:1", ch), .alias = 1, .online = online, .source = "Vox", .amp = a};
}

TEST(PortsView, Cases) {
  // The link covers inputs 1 to 8, which are channels 0 to 7. Channel 9 is an open input of the
  // same endpoint but has no console behind it.
  const HwPort p0 = rt::port("aoip:1", 0), p1 = rt::port("aoip:1", 1), out = rt::port("aoip:1", 9);
  auto s = preamp_state();

  auto v = app::strip::ports_view(s, {}, {});
  EXPECT_EQ(v, (app::strip::GainView{.text = "No input"}));

  // With no port patched the remembered values are shown instead. The text lists both gains, while
  // the single gain and the phantom state come from the first; nothing can be set without a port.
  v = app::strip::ports_view(s, {}, {{.gain_db = 12.0f, .phantom = true}, {.gain_db = 18.5f}});
  EXPECT_EQ(v.name, "no input");
  EXPECT_EQ(v.text, "+12.0 / +18.5 dB \u00b7 remembered");
  EXPECT_EQ(v.gain_db, 12.0f);
  EXPECT_TRUE(v.phantom);
  EXPECT_FALSE(v.settable);

  // Pending: a writing link, no preamp online yet.
  v = app::strip::ports_view(s, {p0}, {});
  EXPECT_EQ(v.name, "offline");
  EXPECT_EQ(v.text, "Not set");
  // A gain can be set ahead of the preamp coming online, because the link writes. Until a value is
  // stored the view falls back to 0 dB.
  EXPECT_TRUE(v.settable && v.pending);
  EXPECT_EQ(v.gain_db, 0.0f);
  EXPECT_FALSE(v.on_console);  // the link's console is not found on the network
  // The console carries the link's name, "FOH", which is enough for the view to count it as
  // present.
  s.consoles.push_back({.serial = "1", .name = "FOH"});
  EXPECT_TRUE(app::strip::ports_view(s, {p0}, {}).on_console);
  // A stored value for the port replaces "Not set" while its preamp is still away.
  s.preamp_values = {{p0, {.gain_db = 20.0f, .phantom = true}}};
  v = app::strip::ports_view(s, {p0}, {});
  EXPECT_EQ(v.text, "+20.0 dB");
  EXPECT_EQ(v.gain_db, 20.0f);
  EXPECT_TRUE(v.phantom);

  // Two ports with equal gains show one figure, and the preamps' source supplies the name.
  s.preamps = {amp_at(0, 30.0f), amp_at(1, 30.0f)};
  v = app::strip::ports_view(s, {p0, p1}, {});
  EXPECT_EQ(v.text, "+30.0 dB");
  EXPECT_EQ(v.name, "Vox");
  EXPECT_EQ(v.min_db, 0.0f);
  EXPECT_EQ(v.max_db, 60.0f);
  EXPECT_EQ(v.step_db, 1.0f);
  EXPECT_TRUE(v.settable);
  EXPECT_FALSE(v.pending);
  // Unequal gains are listed in port order. Mute and polarity are set on the first port only, yet
  // each adds its note to the text for the pair.
  s.preamps[1].amp->gain_db = 32.0f;
  s.preamps[0].amp->mute = true;
  s.preamps[0].amp->polarity = true;
  v = app::strip::ports_view(s, {p0, p1}, {});
  EXPECT_EQ(v.text, "+30.0 / +32.0 dB \u00b7 muted on the console \u00b7 \u00d8 on the console");

  // One port with a preamp, one with no console behind it.
  s.preamps[0].amp->mute = s.preamps[0].amp->polarity = false;
  // One port without a console makes the whole selection unsettable, although the other port's
  // gain is still shown.
  v = app::strip::ports_view(s, {p0, out}, {});
  EXPECT_EQ(v.text, "+30.0 dB \u00b7 No console behind this input");
  EXPECT_FALSE(v.settable);
  v = app::strip::ports_view(s, {out}, {});
  EXPECT_EQ(v.text, "No console behind this input");
  EXPECT_FALSE(v.on_console);
}

TEST(GainView, SlotPortsAndRememberedValues) {
  auto s = preamp_state();
  s.strips = {rt::channel(1), rt::channel(2)};
  // A stereo port starting at channel 2 stands for ports 2 and 3, which the view must list
  // separately.
  auto feed = rt::from_port(1, rt::port("aoip:1", 2, proto::Width::Stereo), 1);
  feed.slot = proto::InputSlot::Primary;
  // Strip 2's Primary slot is fed by strip 1, not by hardware, so it has no ports and falls back
  // to remembered values.
  auto strip_feed = rt::route(2, 1, 2);
  strip_feed.slot = proto::InputSlot::Primary;
  s.connections = {feed, strip_feed};
  const std::vector<proto::SavedPreamp> first{{.gain_db = 6.0f}}, second{{.gain_db = 9.0f}};
  // Strip 2 has two entries for the same slot, to pin down that a lookup stops at the first.
  s.slot_preamps = {{proto::StripId{1}, proto::InputSlot::Primary, first},
                    {proto::StripId{2}, proto::InputSlot::Primary, first},
                    {proto::StripId{2}, proto::InputSlot::Primary, second}};
  auto v = app::strip::gain_view(s, proto::StripId{1}, proto::InputSlot::Primary);
  EXPECT_EQ(v.ports, (std::vector<HwPort>{rt::port("aoip:1", 2), rt::port("aoip:1", 3)}));
  EXPECT_EQ(v.name, "offline");  // patched: the remembered values are not used
  v = app::strip::gain_view(s, proto::StripId{2}, proto::InputSlot::Primary);
  EXPECT_TRUE(v.ports.empty());
  EXPECT_EQ(v.gain_db, 6.0f);  // the first entry
  EXPECT_EQ(v.name, "no input");
}

TEST(SettableInputs, OrdinaryStripsIntoOtherInputsOnly) {
  proto::MixerState s;
  s.strips = {rt::channel(1), rt::channel(2), rt::send_strip(3, 2), rt::channel(4)};
  // The arguments are connection, source strip and destination strip. This one matches connection
  // 2 except for its slot, so the slot alone must exclude it.
  auto slot = rt::route(4, 2, 1);
  slot.slot = proto::InputSlot::Primary;
  // Connection 1 comes from a send strip, 3 from a strip that isn't in the state, and 5 goes into
  // another strip. That leaves connection 2.
  s.connections = {rt::route(1, 3, 1), rt::route(2, 2, 1), rt::route(3, 9, 1), slot,
                   rt::route(5, 2, 4)};
  const auto list = app::strip::settable_inputs(s, proto::StripId{1});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->id, proto::ConnId{2});
}

TEST(Refused, Words) {
  // The count covers every refusal, while equal reasons are written once. At most three different
  // reasons are spelled out: of a to e, the last two become "2 more".
  EXPECT_EQ(Refused::words_of({"full", "full"}), "2 can't: full.");
  EXPECT_EQ(Refused::words_of({"a", "b", "c", "d", "e"}), "5 can't: a; b; c; and 2 more.");
  EXPECT_EQ(Refused::words_of({"a", "b", "a", "c"}), "4 can't: a; b; c.");
  Refused r;
  proto::MixerState s;
  // The summary keeps the reason up to its first colon and drops the advice after it.
  r.add(s, proto::cmd::SetTempo{0.0f}, "too late: raise it in Settings: raise it in Settings");
  EXPECT_EQ(r.words(), "1 can't: too late.");
  EXPECT_TRUE(r.commands().empty());  // not a budget refusal
}

// Strip 1 plays to an output under Main's 3 ms (144 samples); "Far" allows 5 ms.
TEST(Refused, BudgetRefusalsAreKeptForARaise) {
  namespace ct = proto::check_testing;
  // The test insert adds an exact number of samples, so the strip's latency is known.
  const auto delayed = [](std::uint32_t samples) {
    proto::Strip s = ct::strip(1);
    s.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{samples}});
    return s;
  };
  // The starting strip delays 100 samples, inside the 144 of the budget, so only the command under
  // test can go over it.
  proto::MixerState s = ct::fresh();
  s.budget = proto::BudgetMs{3.0f};
  s.strips = {delayed(100)};
  s.connections = {ct::to_port(1, 1, rt::port("out", 0))};
  s.next_conn = 2;
  struct Case {
    const char* what;
    std::vector<proto::DelayGroup> groups;
    std::uint32_t samples;
    bool kept;
  };
  // At 48 kHz, Far's 5 ms is 240 samples. A 200-sample delay would fit there but not in Main, and
  // the strip belongs to Main, so the refusal still concerns the budget. At 120 samples the budget
  // isn't the cause, and the command is not kept.
  const std::vector<Case> cases = {
      {"longer than every budget", {}, 200, true},
      {"within Far but over its own Main",
       {proto::DelayGroup{"Far", proto::BudgetMs{5.0f}}},
       200,
       true},
      {"within its own budget", {}, 120, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.groups = c.groups;
    Refused r;
    // The refusal text is the same in each case, so the decision to keep the command must come
    // from the state and the command.
    r.add(s, proto::cmd::SetStrip{delayed(c.samples)}, "full");
    EXPECT_EQ(r.commands().size(), c.kept ? 1u : 0u);
  }
}

TEST(StripsInto, SendsFollowTheDestinationAndSkipWhatFeedsIt) {
  proto::MixerState s;
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Snare"), rt::channel(3, "Bus"),
              rt::send_strip(4, 2)};
  // The destination's kind decides which sort of send is made, and the source's own tap decides
  // where it is taken from.
  s.strips[2].takes = proto::SendKind::Pre;
  s.strips[0].send_tap = proto::tap::Input{};
  s.connections = {rt::route(1, 4, 3)};  // Snare's send strip feeds the bus
  // The destination is among the chosen strips and is left out without being counted or refused.
  // Snare counts as sending already, through its send strip, so only Kick is connected.
  auto [cmds, text, refused] =
      strips_into(s, {proto::StripId{3}, proto::StripId{1}, proto::StripId{2}}, proto::StripId{3});
  ASSERT_EQ(cmds.size(), 1u);
  const auto& c = std::get<proto::cmd::Connect>(cmds[0]);
  EXPECT_EQ(c.from, (proto::Source{proto::source::Strip{proto::StripId{1},
                                                        proto::send::Pre{.tap = proto::tap::Input{},
                                                                         .level_db = -90.0f,
                                                                         .follows_mute = true,
                                                                         .tap_follows = true}}}));
  // The new send's -90 dB level is worded as minus infinity.
  EXPECT_EQ(text, "Kick \u2192 Bus. They start at \u2212\u221e. 1 send there already.");
  EXPECT_TRUE(refused.empty());

  // A destination taking group sends changes the wording to unity. Kick now has a direct
  // connection and Snare still has its send strip, so no command is left and the list of names
  // before the arrow is empty.
  s.strips[2].takes = proto::SendKind::Group;
  s.connections.push_back(rt::route(2, 1, 3));
  std::tie(cmds, text, refused) =
      strips_into(s, {proto::StripId{1}, proto::StripId{2}}, proto::StripId{3});
  EXPECT_TRUE(cmds.empty());
  EXPECT_EQ(text, " \u2192 Bus. They play at unity at once. 2 send there already.");
}

}  // namespace
}  // namespace ui::input_page
