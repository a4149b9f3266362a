// The aliases section's pure steps: channel bookkeeping, console views and links, and the
// plan of a new block.
#include "src/ui/settings_screen/alias_model.hpp"

#include <gtest/gtest.h>

namespace ui::settings_screen {
namespace {

using proto::AliasRange;
using proto::DeviceAlias;
using proto::Ipv4;
using R = std::optional<AliasRange>;

// Ranges are 1-based and include both ends, so AliasRange{1, 4} is four channels. A side that is
// std::nullopt covers nothing.
DeviceAlias alias(std::uint32_t id, std::string device, std::string name, R in,
                  R out = std::nullopt) {
  return DeviceAlias{id, std::move(device), std::move(name), in, out};
}

// The same list feeds all three filters of taken_channels: the device, the side and the excepted
// id.
TEST(AliasModel, TakenAndFirstFree) {
  const std::vector<DeviceAlias> list{
      alias(1, "d", "A", AliasRange{1, 4}), alias(2, "d", "B", AliasRange{3, 6}),
      alias(3, "e", "C", AliasRange{1, 2}), alias(4, "d", "D", std::nullopt, AliasRange{1, 2}),
      alias(5, "d", "E", AliasRange{9, 9})};
  // Asked for d's inputs without alias 5, A gives 1-4 and B gives 3-6, so 3 and 4 come twice. C is
  // on another device, D has outputs only and E is the excepted one.
  EXPECT_EQ(taken_channels(list, "d", false, 5),
            (std::vector<std::uint16_t>{1, 2, 3, 4, 3, 4, 5, 6}));
  using T = std::vector<std::uint16_t>;
  using F = std::optional<app::texts::ChannelRange>;
  // The first gap wins, not the longest: with 2 taken out of 5 the answer is 1-1 although 3-5 is
  // free too. 40 free channels are cut to 1-16, and a full device or one without channels gives no
  // range.
  const struct {
    T taken;
    std::uint16_t count;
    F want;
  } cases[] = {
      {{}, 40, app::texts::ChannelRange{1, 16}}, {{1, 2, 3}, 10, app::texts::ChannelRange{4, 10}},
      {{2}, 5, app::texts::ChannelRange{1, 1}},  {{1, 2, 3, 4}, 5, app::texts::ChannelRange{5, 5}},
      {{1, 2, 3, 4, 5}, 5, std::nullopt},        {{}, 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(first_free(c.taken, c.count), c.want) << c.count;
}

TEST(AliasModel, ChannelCountsAndRangeTexts) {
  proto::MixerState s;
  // The hole at 5-8 tells reach from sum: the last covered channel is 12, while the two aliases
  // hold only 8 channels.
  s.aliases = {alias(1, "box", "A", AliasRange{1, 4}), alias(2, "box", "B", AliasRange{9, 12})};
  EXPECT_EQ(device_channels(s, "box"), (std::pair<std::uint16_t, std::uint16_t>{12, 0}));
  EXPECT_EQ(device_channels(s, "none"), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  s.device = proto::DeviceInfo{"box", "Box"};
  // Once the device is open its own counts, 32 and 16, win over the 12 inputs its aliases reach.
  s.device_state = proto::device_state::Open{48000, 32, 16, 64};
  EXPECT_EQ(device_channels(s, "box"), (std::pair<std::uint16_t, std::uint16_t>{32, 16}));
  proto::AoipConfig e;
  // Endpoint 2 is addressed as "aoip:2". Its inputs add up from 4 native channels and one receive
  // of 8 channels, 12 in all.
  e.id = 2;
  e.native_rx = 4;
  e.receives = {proto::AoipRx{Ipv4::of(239, 1, 1, 1), 5004, 8, "", {}}};
  s.endpoints = {e};
  EXPECT_EQ(device_channels(s, "aoip:2"), (std::pair<std::uint16_t, std::uint16_t>{12, 0}));
  // A range of one channel is printed as a single number, a longer one with an en dash between its
  // ends.
  EXPECT_EQ(range_text(AliasRange{3, 3}, "in"), "3 (1 in)");
  EXPECT_EQ(range_text(AliasRange{1, 8}, "out"), "1\u20138 (8 out)");
  EXPECT_EQ(range_text(std::nullopt, "out"), "\u2014");
}

// An endpoint whose alias "Stage" takes inputs 1-8, fed by native subscriptions.
proto::MixerState wing_desk() {
  proto::MixerState s;
  proto::AoipConfig e;
  e.id = 1;
  e.format = proto::AoipFormat::Native;
  e.native_rx = 16;
  // Channels 1-4 come from WING-Card and 5-6 from Rack, so the alias is fed by two transmitters.
  for (std::uint16_t i = 1; i <= 6; ++i)
    e.native_subs.push_back(proto::NativeSub{i, i <= 4 ? "WING-Card" : "Rack", ""});
  // A second subscription on channel 3 with the name in lower case: it must not become a source of
  // its own.
  e.native_subs.push_back(proto::NativeSub{3, "wing-card", ""});
  // Channel 12 lies outside the alias's 1-8, so "Other" must not show up among its sources.
  e.native_subs.push_back(proto::NativeSub{12, "Other", ""});
  s.endpoints = {e};
  s.aliases = {alias(7, "aoip:1", "Stage", AliasRange{1, 8})};
  return s;
}

TEST(AliasModel, ConsoleViewOptionsAndStatus) {
  auto s = wing_desk();
  // A copy, so the same alias can be viewed against the changed states further down.
  const auto a = s.aliases[0];
  // S2 bears the name of a source, while S1 and S3 share a name and can be told apart only by
  // address.
  s.consoles = {proto::ConsoleInfo{"S1", "FOH", "", "", Ipv4::of(10, 0, 0, 5)},
                proto::ConsoleInfo{"S2", "Rack", "", "", Ipv4::of(10, 0, 0, 6)},
                proto::ConsoleInfo{"S3", "FOH", "", "", Ipv4::of(10, 0, 0, 7)}};
  auto v = console_view(s, a);
  // Sources are in the order they first appear, each in its first spelling.
  EXPECT_EQ(v.sources, (std::vector<std::string>{"WING-Card", "Rack"}));
  // The entry with an empty serial stands for the Wing card that feeds the alias while no console
  // is linked. S2 precedes S1, although it is second in the list of consoles. The two FOH entries
  // get their addresses appended; Rack is unique and does not.
  EXPECT_EQ(v.options, (app::texts::Choices{{"none", "None"},
                                            {"", "Wing (offline)"},
                                            {"S2", "Rack"},
                                            {"S1", "FOH \u00b7 10.0.0.5"},
                                            {"S3", "FOH \u00b7 10.0.0.7"},
                                            {"address", "Address\u2026"}}));
  EXPECT_EQ(v.status, "");

  EXPECT_EQ(console_view(s, alias(8, "aoip:1", "Outs", std::nullopt, AliasRange{1, 2})).blocked,
            "Inputs only: an alias without inputs has no preamps");
  // "card" is not an endpoint's key, so the alias is blocked and "none" is the only choice left.
  const auto card = console_view(s, alias(9, "card", "In", AliasRange{1, 2}));
  EXPECT_EQ(card.blocked, "Needs a network endpoint");
  EXPECT_EQ(card.options, (app::texts::Choices{{"none", "None"}}));

  // Serial S9 matches none of the three consoles, so this link points at one that is not there.
  proto::PreampLink link{7,           "S9",         "Gone Wing", proto::Card::Mod,
                         "WING-Card", std::nullopt, true,        false};
  s.preamp_links = {link};
  // Ports count from 0, so the alias's channels 1-8 are ports 0-7.
  const auto port = [](std::uint16_t ch) {
    return proto::HwPort{"aoip:1", ch, proto::Width::Mono};
  };
  // Ports 0, 1 and 2 make the 3 gains. 48V counts once, for port 1: port 2 has it off, and port 9
  // is past the alias.
  s.preamp_values = {{port(0), {3.0f, std::nullopt, std::nullopt}},
                     {port(1), {6.0f, true, std::nullopt}},
                     {port(2), {1.0f, false, std::nullopt}},
                     {port(9), {1.0f, true, std::nullopt}}};
  v = console_view(s, a);
  // The linked console that was not found is still offered, just before the address entry, so the
  // current link has an option to show.
  EXPECT_EQ(v.options[v.options.size() - 2],
            (app::texts::Choice{"S9", "Gone Wing \u00b7 not found"}));
  // Two of the feeding subscriptions come from "Rack".
  EXPECT_EQ(v.status, "Not found \u00b7 3 gains, 48V on 1 waiting \u00b7 2 channels from Rack");

  // Each row isolates one rule of the status. An empty serial reads as offline even with online
  // set, a missing transmitter asks for the card's name, and the lock is reported before anything
  // else about an online console. S1 is among the consoles and so shows its address.
  const struct {
    std::string serial, transmitter;
    std::optional<Ipv4> address;
    bool online, locked;
    bool values;
    std::string want;
  } rows[] = {
      {"", "WING-Card", std::nullopt, true, false, true,
       "Offline \u00b7 3 gains, 48V on 1 waiting"},
      {"S9", "", std::nullopt, false, false, false, "Pick the Dante name of its card"},
      {"S9", "WING-Card", std::nullopt, true, true, false,
       "Online \u00b7 Remote Lock on: read only"},
      {"S9", "WING-Card", std::nullopt, true, false, false, "Not found"},
      {"S1", "WING-Card", std::nullopt, true, false, false, "Online at 10.0.0.5"},
      {"S9", "WING-Card", Ipv4::of(10, 0, 0, 9), false, false, false, "Offline at 10.0.0.9"},
      {"S9", "WING-Card", Ipv4::of(10, 0, 0, 9), false, false, true,
       "Offline \u00b7 3 gains, 48V on 1 waiting"},
  };
  auto only_wing = s;
  // The first four subscriptions all come from WING-Card, which keeps the part about channels from
  // Rack out of these texts.
  only_wing.endpoints[0].native_subs.resize(4);
  for (const auto& r : rows) {
    // Every row starts from a fresh copy, because clearing the values would otherwise carry over
    // into later rows.
    auto t = only_wing;
    t.preamp_links[0].serial = r.serial;
    t.preamp_links[0].transmitter = r.transmitter;
    t.preamp_links[0].address = r.address;
    proto::Preamp p;
    p.alias = 7;
    p.online = r.online;
    p.locked = r.locked;
    t.preamps = {p};
    if (!r.values) t.preamp_values.clear();
    EXPECT_EQ(console_view(t, a).status, r.want) << r.want;
  }
  // One gain and one foreign channel check the singular forms; no 48V is set, so that part is left
  // out.
  only_wing.preamp_values = {{port(0), {3.0f, std::nullopt, std::nullopt}}};
  only_wing.endpoints[0].native_subs = s.endpoints[0].native_subs;
  only_wing.endpoints[0].native_subs.resize(5);  // one from Rack
  EXPECT_EQ(console_view(only_wing, a).status,
            "Not found \u00b7 1 gain waiting \u00b7 1 channel from Rack");
}

TEST(AliasModel, LinkConsole) {
  const proto::ConsoleInfo x{"X", "Wing X", "", "", Ipv4::of(10, 0, 0, 5)};
  const proto::ConsoleInfo y{"Y", "Wing Y", "", "", Ipv4::of(10, 0, 0, 6)};
  std::vector<proto::PreampLink> links;
  // The single name on offer becomes the transmitter, and a new link starts on the Mod card,
  // writing and unlocked. The typed address equals the console's own and is stored.
  link_console(links, 1, x, {"Card"}, Ipv4::of(10, 0, 0, 5));
  EXPECT_EQ(links, (std::vector<proto::PreampLink>{{1, "X", "Wing X", proto::Card::Mod, "Card",
                                                    Ipv4::of(10, 0, 0, 5), true, false}}));
  // Crd differs from the default, so finding it in the second link shows that it was taken over
  // and not merely set anew.
  links[0].card = proto::Card::Crd;
  // A second alias on the same card takes its card; two names on offer give none.
  link_console(links, 2, x, {}, Ipv4::of(10, 0, 0, 9));
  EXPECT_EQ(links[1], (proto::PreampLink{2, "X", "Wing X", proto::Card::Crd, "Card", std::nullopt,
                                         true, false}));
  link_console(links, 3, x, {"A", "B"}, std::nullopt);
  EXPECT_EQ(links[2].transmitter, "");
  // This link is on the same console but on another card, "Other", so it must stay behind when the
  // rest move to Y.
  links.push_back(
      proto::PreampLink{4, "X", "Wing X", proto::Card::Mod, "Other", std::nullopt, false, false});
  // Moving alias 1 to Y takes the aliases on the same card (and those without a name) along.
  link_console(links, 1, y, {"Card"}, std::nullopt);
  EXPECT_EQ(links[0].serial, "Y");
  // The old address belonged to X and is dropped with it; the card, checked next, survives the
  // move.
  EXPECT_EQ(links[0].address, std::nullopt);
  EXPECT_EQ(links[0].card, proto::Card::Crd);
  EXPECT_EQ(links[1].serial, "Y");
  EXPECT_EQ(links[2].serial, "Y");
  EXPECT_EQ(links[3].serial, "X");
  // The same console keeps its address when another is typed.
  links[0].address = Ipv4::of(10, 0, 0, 6);
  link_console(links, 1, y, {}, Ipv4::of(10, 0, 0, 99));
  EXPECT_EQ(links[0].address, Ipv4::of(10, 0, 0, 6));
}

TEST(AliasModel, AddressStatus) {
  const std::vector<proto::ConsoleInfo> found{{"S", "FOH", "", "", Ipv4::of(10, 0, 0, 5)}};
  // Blanks around the text are ignored, and an address that belongs to a console already found
  // points to that console.
  EXPECT_EQ(address_status(" 10.0.0.5 ", found), "Found FOH: pick it under Console");
  EXPECT_EQ(address_status("192.168.1.80", found), "Asking 192.168.1.80\u2026 no answer yet");
  EXPECT_EQ(address_status("8.8.8.8", found), "Not a local network address");
  // 300 does not fit an address byte, so the text counts as unfinished, not as foreign.
  EXPECT_EQ(address_status("300.1.1.1", found), "Not an address yet");
  EXPECT_EQ(address_status("  ", found), "Type the console's control address");
  // Leading zeros are refused: "001" does not pass for 1.
  EXPECT_FALSE(typed_address("192.168.001.80"));
}

// A device with 16 inputs and 8 outputs.
proto::MixerState box() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"box", "Box"};
  s.device_state = proto::device_state::Open{48000, 16, 8, 64};
  return s;
}
// Ports count from 0, so patch(1, 0, ...) sits on channel 1. A side left out gets a solo or strip
// end, which keeps that end off the device.
proto::Connection patch(std::uint32_t id, std::optional<std::uint16_t> in,
                        std::optional<std::uint16_t> out, proto::Width w = proto::Width::Mono) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = in ? proto::Source{proto::source::Hw{proto::HwPort{"box", *in, w}}}
              : proto::Source{proto::source::Solo{0}};
  c.to = out ? proto::Dest{proto::dest::Hw{proto::HwPort{"box", *out, w}}}
             : proto::Dest{proto::dest::Strip{proto::StripId{1}}};
  return c;
}

TEST(AliasModel, PlanRangeWorkedExamples) {
  using Kind = RangePlan::Kind;
  // A on 1-4, B on 5-8, two patches from A's first channels: A taps 5 then 8.
  auto s = box();
  s.aliases = {alias(1, "box", "A", AliasRange{1, 4}), alias(2, "box", "B", AliasRange{5, 8})};
  s.connections = {patch(1, 0, std::nullopt), patch(2, 1, std::nullopt)};
  // A takes B's block, and B, four channels long, lands on the 1-4 that A has just left.
  auto p = plan_range(s, 1, false, 16, AliasRange{1, 4}, "box", "A", AliasRange{5, 8});
  EXPECT_EQ(p.kind, Kind::Move);
  EXPECT_TRUE(p.ask);
  EXPECT_EQ(p.title, "Move A's inputs from 1\u20134 to 5\u20138?");
  EXPECT_EQ(p.content,
            "2 patches can go with it. B moves to 1\u20134. Change leaves them on the device's "
            "channels.");
  EXPECT_EQ(p.copy[1].inputs, (R{AliasRange{1, 4}}));
  // The swapped aliases still cover 1-8 together, so leaving the patches in place would strand
  // none of them.
  EXPECT_TRUE(p.orphans.empty());

  // A's outputs 1-4 cut to 1-2 with patches on output ports 2 and 3.
  s = box();
  s.aliases = {alias(1, "box", "A", std::nullopt, AliasRange{1, 4})};
  s.connections = {patch(1, std::nullopt, 2), patch(2, std::nullopt, 3), patch(3, std::nullopt, 0)};
  // Ports 2 and 3 are channels 3 and 4, which the cut gives up; port 0 is channel 1 and stays. The
  // first channel is unchanged, so this is a change and not a move.
  p = plan_range(s, 1, true, 8, AliasRange{1, 4}, "box", "A", AliasRange{1, 2});
  EXPECT_EQ(p.kind, Kind::Change);
  EXPECT_EQ(p.title, "Change A's outputs?");
  EXPECT_EQ(p.content, "2 patches on the channels it no longer covers are removed.");
  EXPECT_EQ(p.orphans.size(), 2u);

  // B needs 14 free channels beside A's 2-4.
  s = box();
  s.aliases = {alias(1, "box", "A", AliasRange{1, 1}), alias(2, "box", "B", AliasRange{3, 16})};
  // With A on 2-4, channel 1 and 5-16 are free. The longest run is 12 channels, too short for B's
  // 14.
  p = plan_range(s, 1, false, 16, AliasRange{1, 1}, "box", "A", AliasRange{2, 4});
  EXPECT_EQ(p.kind, Kind::Notice);
  EXPECT_EQ(p.notice, "No room for B");
  // No alias has id 9, so the plan ends in a notice before any block is weighed.
  EXPECT_EQ(plan_range(s, 9, false, 16, std::nullopt, "box", "Z", AliasRange{2, 4}).notice,
            "that alias is gone");
}

TEST(AliasModel, PlanRangeMovePathCounts) {
  auto s = box();
  // A 1-4 moves to 9-10 (shorter): a Stereo patch on 0-1 goes along, one on 2 and a gain on 3
  // lie past the new end; the channels 1-4 lose their alias.
  s.aliases = {alias(1, "box", "A", AliasRange{1, 4})};
  // The Stereo patch fills ports 0 and 1 yet counts as one patch. Port 2 is A's third channel, and
  // the new block has only two.
  s.connections = {patch(1, 0, std::nullopt, proto::Width::Stereo), patch(2, 2, std::nullopt)};
  s.preamp_values = {
      {proto::HwPort{"box", 3, proto::Width::Mono}, {1.0f, std::nullopt, std::nullopt}}};
  auto p = plan_range(s, 1, false, 16, AliasRange{1, 4}, "box", "A", AliasRange{9, 10});
  EXPECT_EQ(p.kind, RangePlan::Kind::Move);
  EXPECT_EQ(p.content,
            "1 patch can go with it. 1 patch and 1 gain past the new end go. Change leaves them on "
            "the device's "
            "channels; 2 patches on channels no alias covers then are removed.");
  // Dropped channels are 0-based ports, unlike the 1-based ranges of the aliases: channels 1-4
  // appear as 0-3.
  EXPECT_EQ(p.dropped, (std::vector<std::uint16_t>{0, 1, 2, 3}));
  // Nothing on the moved channels: no question.
  s.connections.clear();
  s.preamp_values.clear();
  // The length stays at four and nothing is patched, yet the new first channel still makes it a
  // move.
  p = plan_range(s, 1, false, 16, AliasRange{1, 4}, "box", "A", AliasRange{9, 12});
  EXPECT_FALSE(p.ask);
  EXPECT_EQ(p.kind, RangePlan::Kind::Move);
  // Lengthening at the end over free channels: the change path, no question.
  p = plan_range(s, 1, false, 16, AliasRange{1, 4}, "box", "A", AliasRange{1, 6});
  // The block still starts at channel 1, so growing it from 4 to 6 channels is a change.
  EXPECT_EQ(p.kind, RangePlan::Kind::Change);
  EXPECT_FALSE(p.ask);
  // Two overlapping aliases land in the order of their first channels, each lowest first.
  s.aliases = {alias(1, "box", "A", AliasRange{1, 1}), alias(2, "box", "C", AliasRange{7, 8}),
               alias(3, "box", "B", AliasRange{5, 6})};
  auto copy = s.aliases;
  // 5-8 overlaps both others. B starts at 5 and is placed before C at 7, although C comes earlier
  // in the list.
  copy[0].inputs = AliasRange{5, 8};
  EXPECT_EQ(place_range(copy, 1, false, 16), std::nullopt);
  EXPECT_EQ(copy[2].inputs, (R{AliasRange{1, 2}}));
  EXPECT_EQ(copy[1].inputs, (R{AliasRange{3, 4}}));
  // Channel 1 and 5-8 were covered before, and afterwards the aliases cover 1-8 without a gap, so
  // nothing is uncovered.
  EXPECT_EQ(uncovered("box", false, s.aliases, copy), (std::vector<std::uint16_t>{}));
}

}  // namespace
}  // namespace ui::settings_screen
