// The console's order, title and budget helpers over small states built for each case.
#include "src/ui/app/console/console_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/rules/latency.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/slots.hpp"

namespace ui::console {
namespace {

using namespace proto;
using namespace proto::check_testing;
using routing_testing::control;

// Builds a layer from plain numbers; nullopt leaves a gap in that slot. The ids need not name
// existing strips, and repeats are kept.
Layer layer_of(std::vector<std::optional<std::uint32_t>> ids) {
  Layer l;
  for (auto id : ids) l.slots.push_back(id ? std::optional{StripId{*id}} : std::nullopt);
  return l;
}

Strip member_of(std::uint32_t id, std::uint32_t control) {
  auto s = strip(id);
  s.groups = {StripId{control}};
  return s;
}

// A locked slot shows the same place on all layers, so a walk takes it once, on the first layer
// where it meets it.
TEST(ConsoleSlotsTest, WalksRunOnAcrossLayersAndLockedSlotsOnce) {
  MixerState s;
  s.layers.resize(3);
  s.locked_slots = {2};
  const auto all = app::console::slots_from(s, 0, 0, 48);
  // Three layers of 16 make 48 places. Slot 2 counts on layer 0 and is passed over on layers 1 and
  // 2, which leaves 46.
  ASSERT_EQ(all.size(), 46u);
  for (std::size_t i = 16; i < all.size(); ++i) EXPECT_NE(all[i].second, 2) << i;
  // Three places are asked for, but this is the last slot of the last layer: the walk stops there
  // and does not wrap round. A start on layer 3, which does not exist, gives nothing.
  EXPECT_EQ(app::console::slots_from(s, 2, 15, 3), (std::vector<app::console::Place>{{2, 15}}));
  EXPECT_TRUE(app::console::slots_from(s, 3, 0, 3).empty());

  s.layers.resize(2);
  s.locked_slots = {15};
  // Slot 15 is locked but has not been met yet, so it is taken on layer 0 and the walk runs on
  // into layer 1.
  EXPECT_EQ(app::console::slots_from(s, 0, 14, 3),
            (std::vector<app::console::Place>{{0, 14}, {0, 15}, {1, 0}}));

  // 37 = 2 × 16 + 5, so layer 2, slot 5.
  EXPECT_EQ(app::console::slot_at(37), (app::console::Place{2, 5}));
  EXPECT_EQ(app::console::slot_at(15), (app::console::Place{0, 15}));
}

TEST(ConsoleSlotsTest, PagesAreSixteenSlotsOfTheLayerOrOfASpill) {
  MixerState s;
  std::vector<std::optional<std::uint32_t>> twenty(20, 1u);
  s.layers = {layer_of(twenty), layer_of({1, std::nullopt, 2})};
  // A page has 16 entries whatever the layer holds: twenty slots are cut, three are padded with
  // empty ones, and a layer that does not exist is all empty.
  EXPECT_EQ(app::console::layer_slots(s.layers, 0), app::console::Slots(16, StripId{1}));
  EXPECT_EQ(app::console::layer_slots(s.layers, 1)[2], StripId{2});
  EXPECT_EQ(app::console::layer_slots(s.layers, 1).size(), 16u);
  EXPECT_EQ(app::console::layer_slots(s.layers, 2), app::console::Slots(16));

  s.strips = {control(100, Group{}), control(101, Group{}), strip(50)};
  // Twenty members for control strip 100, four more than a page holds, so the spill ends at strip
  // 16.
  for (std::uint32_t id = 1; id <= 20; ++id) s.strips.push_back(member_of(id, 100));
  const auto spilled = app::console::page_slots(s, 1, StripId{100});
  ASSERT_EQ(spilled.size(), 16u);
  EXPECT_EQ(spilled.front(), StripId{1});
  EXPECT_EQ(spilled.back(), StripId{16});
  // A control without members still spills, as an empty page. A plain channel or an id that names
  // no strip does not, and the layer's own page shows instead.
  EXPECT_EQ(app::console::page_slots(s, 1, StripId{101}), app::console::Slots(16))
      << "a control strip without members";
  EXPECT_EQ(app::console::page_slots(s, 1, StripId{50}), app::console::layer_slots(s.layers, 1))
      << "a plain channel";
  EXPECT_EQ(app::console::page_slots(s, 1, StripId{999}), app::console::layer_slots(s.layers, 1))
      << "a removed strip";
}

TEST(ConsoleSlotsTest, ChannelRunsHoldOnlyPlainChannelsOnce) {
  MixerState s;
  auto editor = strip(4);
  // Having edits set is enough to keep strip 4 out of the run, as are being a send strip (2) and a
  // control strip (3). Only 1 and 5 remain.
  editor.edits = 1;
  s.strips = {strip(1), routing_testing::send_strip(2, 1), control(3, Group{}), editor, strip(5)};
  s.layers = {layer_of({1, 2, 3, 4, 1, 5}), layer_of({5, 1})};
  // Strip 1 sits twice on layer 0, and both strips come again on layer 1, yet each appears once,
  // in the order first met.
  EXPECT_EQ(app::console::channel_run(s, 0, 20), (std::vector<StripId>{StripId{1}, StripId{5}}));
  // Start 16 is slot 0 of layer 1, so the order is that layer's: 5 before 1.
  EXPECT_EQ(app::console::channel_run(s, 16, 2), (std::vector<StripId>{StripId{5}, StripId{1}}));
}

TEST(ConsoleSlotsTest, ShownSendsTakeEachChannelsFirstRouteIntoTheBus) {
  MixerState s;
  s.strips = {strip(1), strip(2), strip(3), routing_testing::send_strip(4, 3), strip(9)};
  // Strip 2's first route into the bus is a group route, which has no level. It therefore shows
  // nothing, although its second route does carry one. Strip 3 has no route itself but reaches the
  // bus through its send strip 4.
  s.connections = {route(10, 1, 9, send::Post{-6.0f}), route(11, 2, 9, send::Group{}),
                   route(12, 2, 9, send::Post{-1.0f}), route(13, 4, 9, send::Post{-3.0f})};
  const app::console::Slots slots{StripId{1}, StripId{2}, StripId{1}, StripId{3}, StripId{9}};
  // Strip 1 fills two slots but is listed once, and strip 9, the bus itself, adds nothing.
  EXPECT_EQ(app::console::shown_sends(s, slots, 0, 16, StripId{9}),
            (std::vector<app::console::ShownSend>{{StripId{1}, ConnId{10}, -6.0f},
                                                  {StripId{3}, ConnId{13}, -3.0f}}));
  EXPECT_TRUE(app::console::shown_sends(s, slots, 4, 2, StripId{9}).empty());
  // Leaving out the first slot loses nothing, as strip 1 is found again in the third.
  EXPECT_EQ(app::console::shown_sends(s, slots, 1, 4, StripId{9}).size(), 2u)
      << "from the second slot on";
}

TEST(ConsoleSlotsTest, ShownSlotsFallBackToTheFirstHalfInASpill) {
  const app::console::Modes modes;
  settings::Settings initial;
  initial.eight_faders = true;
  initial.half = settings::Strips::Last8;
  settings::SettingsStore store(initial, [](const settings::Settings&) {});
  // The pair is a first slot and an end that is not included: 8 to 16 is the second half. A spill
  // shows the first half even though the setting still says Last8.
  EXPECT_EQ(app::console::shown_slots(store, modes), (std::pair<std::size_t, std::size_t>{8, 16}));
  modes.spill.set(StripId{7});
  EXPECT_EQ(app::console::shown_slots(store, modes), (std::pair<std::size_t, std::size_t>{0, 8}));
  modes.spill.set(std::nullopt);
  initial.eight_faders = false;
  // half is still Last8 in this new store; it has no effect once eight_faders is off.
  EXPECT_EQ(app::console::shown_slots(
                settings::SettingsStore(initial, [](const settings::Settings&) {}), modes),
            (std::pair<std::size_t, std::size_t>{0, 16}));
}

TEST(ConsoleHelpersTest, SendKnobsAreTheFirstSixteenLevelSendsInPageOrder) {
  MixerState s;
  s.strips = {strip(1), strip(2, "Monitor")};
  // Port 19 first in the list, but ports sort by channel.
  for (std::uint16_t ch = 19;; --ch) {
    s.connections.push_back(to_port(100 + ch, 1, port("out", ch), send::Post{-1.0f}));
    // ch is unsigned, so a loop condition of ch >= 0 would hold forever. Breaking here stops the
    // loop before --ch wraps round to 65535.
    if (ch == 0) break;
  }
  s.connections.push_back(route(5, 1, 2, send::Group{}));
  const auto knobs = app::console::send_knobs(s, StripId{1});
  ASSERT_EQ(knobs.size(), 16u);
  // Twenty port sends were added from channel 19 down. Sorted by channel and cut to 16, they run
  // from channel 0 (id 100) to channel 15 (id 115).
  EXPECT_EQ(knobs.front().second.id, ConnId{100});
  EXPECT_EQ(knobs.back().second.id, ConnId{115});

  // Both routes lead to the same strip; the group route has no level to turn, so the knob belongs
  // to connection 6.
  s.connections = {route(5, 1, 2, send::Group{}), route(6, 1, 2, send::Post{-3.0f})};
  const auto one = app::console::send_knobs(s, StripId{1});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, "\u2192 Monitor");
  EXPECT_EQ(one[0].second.id, ConnId{6});
}

TEST(ConsoleHelpersTest, OutputBaseListsTheWholeColumnOfTheOwner) {
  MixerState s;
  s.strips = {strip(1), routing_testing::send_strip(2, 1), strip(3)};
  s.connections = {
      route(10, 1, 2, send::Post{0.0f}), to_port(11, 2, port("out", 0), send::Post{-4.0f}),
      to_port(12, 1, port("out", 1), send::Post{-2.0f}), route(13, 1, 3, send::Group{}),
      routing_testing::from_port(14, port("in", 0), 3)};
  // Connection 11 leaves send strip 2, whose owner is strip 1, so the column is strip 1's. The
  // first value is the level of the connection asked for. The list holds the other output sends,
  // here only 12: neither the route into the send strip nor the group route counts.
  const auto base = app::console::output_base(s, ConnId{11});
  ASSERT_TRUE(base);
  EXPECT_EQ(base->first, -4.0f);
  EXPECT_EQ(base->second, (std::vector<app::console::SendLevel>{{ConnId{12}, -2.0f}}));
  EXPECT_FALSE(app::console::output_base(s, ConnId{13})) << "a group route";
  EXPECT_FALSE(app::console::output_base(s, ConnId{99})) << "no such connection";
  EXPECT_FALSE(app::console::output_base(s, ConnId{14})) << "from a hardware port";
}

TEST(ConsoleHelpersTest, OverBudgetIsZeroEarlyAndSaturatesOddTimes) {
  // A fresh state for each call: strip 1 has a delay insert and late Off, strip 2 is set to Auto,
  // and the budget is zero. Anything in strip 1's chain is thus over budget until a case changes
  // something.
  const auto base = [] {
    MixerState s;
    open_clock(s, 48000, 64);
    s.budget = BudgetMs{0.0f};
    auto a = strip(1);
    a.inserts.push_back(InsertKind{insert::TestDelay{500}});
    a.late = late::Off{};
    auto feed = strip(2);
    feed.late = late::Auto{};
    s.strips = {a, feed};
    return s;
  };
  // Taken from the planning rules instead of written as a number, so the table states its results
  // relative to the chain.
  const std::uint32_t chain = planned_chain(base(), base().strips[0]);
  // 2.0 ms at 48 kHz is 96 samples. The values are unsigned, so chain - 96 would wrap round if the
  // chain were shorter; the test must stop here in that case.
  ASSERT_GT(chain, 96u);
  const auto late_ms = [](float ms) {
    return [ms](MixerState& s) { s.strips[0].late = late::Ms{ms}; };
  };
  struct Case {
    const char* what;
    std::function<void(MixerState&)> edit;
    std::uint32_t want;
  };
  // The early exits give 0: no insert, no open device, block sizes 0 and 2048, late Auto, and
  // feeding nothing but Auto strips. Odd times saturate instead of wrapping: NaN and negative
  // values count as 0 ms and leave the whole chain over, while 1e30 covers any chain and leaves 0.
  const std::vector<Case> cases{
      {"no insert", [](MixerState& s) { s.strips[0].inserts = {std::nullopt}; }, 0},
      {"device closed", [](MixerState& s) { s.device_state = device_state::Closed{}; }, 0},
      {"block 0", [](MixerState& s) { std::get<device_state::Open>(s.device_state).block = 0; }, 0},
      {"block 2048",
       [](MixerState& s) { std::get<device_state::Open>(s.device_state).block = 2048; }, 0},
      {"late Auto", [](MixerState& s) { s.strips[0].late = late::Auto{}; }, 0},
      {"feeds only Auto strips", [](MixerState& s) { s.connections = {route(1, 1, 2)}; }, 0},
      {"a port and an Auto strip",
       [](MixerState& s) {
         // One destination that is not an Auto strip, here the port, is enough for the whole chain
         // to count again.
         s.connections = {to_port(1, 1, port("clock", 0)), route(2, 1, 2)};
       },
       chain},
      {"2.0 ms at 48 kHz", late_ms(2.0f), chain - 96},
      {"NaN ms", late_ms(std::nanf("")), chain},
      {"-1 ms", late_ms(-1.0f), chain},
      {"1e30 ms", late_ms(1e30f), 0},
      {"budget 1e30 ms", [](MixerState& s) { s.budget = BudgetMs{1e30f}; }, 0},
      {"budget NaN", [](MixerState& s) { s.budget = BudgetMs{std::nanf("")}; }, chain},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no edit carries over into the next.
    auto s = base();
    c.edit(s);
    EXPECT_EQ(app::console::over_budget(s, s.strips[0]), c.want) << c.what;
  }
}

TEST(ConsoleHelpersTest, TitlesAndCaptions) {
  MixerState s;
  auto unnamed = strip(2);
  unnamed.name.clear();
  auto send = routing_testing::send_strip(3, 1);
  send.name.clear();
  // Its owner, 77, names no strip; the title then starts with a question mark where the owner's
  // name would be.
  auto orphan = routing_testing::send_strip(4, 77);
  orphan.name.clear();
  s.strips = {strip(1, "Vox"), unnamed, send, orphan, strip(5, "Reverb"), strip(6), strip(7)};
  EXPECT_EQ(app::console::strip_title(s, s.strips[0]), "Vox");
  EXPECT_EQ(app::console::strip_title(s, s.strips[1]), "");
  // An unnamed send strip is titled by its owner and its destination, with a dash while it leads
  // nowhere.
  EXPECT_EQ(app::console::strip_title(s, s.strips[2]), "Vox \u203a \u2014");
  s.connections = {route(1, 3, 5)};
  EXPECT_EQ(app::console::strip_title(s, s.strips[2]), "Vox \u203a Reverb");
  s.connections.push_back(route(2, 3, 6));
  s.connections.push_back(route(3, 3, 7));
  // Only the first destination is named and the others are counted: routes to 5, 6 and 7 give
  // "Reverb +2".
  EXPECT_EQ(app::console::strip_title(s, s.strips[2]), "Vox \u203a Reverb +2");
  EXPECT_EQ(app::console::strip_title(s, s.strips[3]).substr(0, 1), "?");

  EXPECT_EQ(app::console::template_caption(s, 1), "") << "no templates at all";
  s.templates = {Template{.id = 1, .name = "Drums"}};
  s.strips[0].template_ = 1;
  // No template has id 2. The caption says so but still counts the strips that carry this number,
  // not those without a template.
  s.strips[1].template_ = 2;
  s.strips[2].template_ = 1;  // a send strip does not count
  EXPECT_EQ(app::console::template_caption(s, 1), "Drums \u00b7 1");
  EXPECT_EQ(app::console::template_caption(s, 2), "No template \u00b7 1");
  // Strips 5, 6 and 7 carry no template. Strip 4 carries none either but is a send strip, so the
  // count stays at 3.
  EXPECT_EQ(app::console::template_caption(s, std::nullopt), "No template \u00b7 3");
}

TEST(ConsoleHelpersTest, NumberedNames) {
  const std::string seventy(70, 'x');
  struct Case {
    std::string base;
    std::size_t count;
    std::vector<std::string> want;
  };
  // A trailing number counts on and keeps its zero padding (07, 08), growing when it must (9, 10).
  // Without one, trailing spaces go and " 1" is added. Twenty nines do not fit 64 bits and are
  // treated as text, while the largest 64-bit value stays put instead of wrapping to 0. Names end
  // at 64 characters: 62 of the base plus " 1". An é counts as one character and is not cut in
  // half.
  const std::vector<Case> cases{
      {"Vox 07", 3, {"Vox 07", "Vox 08", "Vox 09"}},
      {"Kick  ", 2, {"Kick 1", "Kick 2"}},
      {"Tom9", 2, {"Tom9", "Tom10"}},
      {"A 9", 2, {"A 9", "A 10"}},
      {"Bus 0099", 2, {"Bus 0099", "Bus 0100"}},
      {"12", 2, {"12", "13"}},
      {"N99999999999999999999", 1, {"N99999999999999999999 1"}},
      {"18446744073709551615", 2, {"18446744073709551615", "18446744073709551615"}},
      {"Kick", 0, {}},
      {seventy, 1, {std::string(62, 'x') + " 1"}},
      {std::string(70, 'e') + "\u00e9", 1, {std::string(62, 'e') + " 1"}},
      {std::string(61, 'x') + "\u00e9\u00e9", 1, {std::string(61, 'x') + "\u00e9 1"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::console::numbered_names(c.base, c.count), c.want) << c.base;
}

TEST(ConsoleHelpersTest, SteppingAndRunsAcrossLayers) {
  MixerState s;
  s.strips = {strip(1), strip(2), routing_testing::send_strip(3, 1), control(4, Group{}),
              strip(5), strip(6)};
  // Strips 3 (a send strip) and 4 (a control) lie between 1 and 2, and strips 1 and 2 each sit on
  // two layers, so a step has something to pass over in both directions.
  s.layers = {layer_of({1, 3, 4, 2}), layer_of({2, 5}), layer_of({1, 6})};
  using Next = std::optional<std::tuple<StripId, std::uint16_t, std::uint64_t>>;
  // The result is the strip, its layer and its slot: from strip 1 the walk skips 3 and 4 and lands
  // on strip 2 in slot 3.
  EXPECT_EQ(app::console::next_on_layers(s, std::nullopt, 0, StripId{1}, false),
            (Next{{StripId{2}, 0, 3}}));
  EXPECT_EQ(app::console::next_on_layers(s, std::nullopt, 0, StripId{2}, false),
            (Next{{StripId{5}, 1, 1}}))
      << "itself on layer 1 is stepped over";
  EXPECT_EQ(app::console::next_on_layers(s, std::nullopt, 1, StripId{5}, false),
            (Next{{StripId{6}, 2, 1}}))
      << "strip 1 on layer 2 was met before";
  // Here the place is given and the last argument turns the walk backwards. From slot 0 of layer 1
  // it goes back to layer 0, passes strip 2 itself, then 4 and 3, and stops at strip 1.
  EXPECT_EQ(app::console::next_on_layers(s, std::pair<std::uint16_t, std::uint64_t>{1, 0}, 1,
                                         StripId{2}, true),
            (Next{{StripId{1}, 0, 0}}));
  // Strip 6 is the last one, and the walk does not start again at the front. Strip 9 sits on no
  // layer, so it has no next strip either.
  EXPECT_EQ(app::console::next_on_layers(s, std::nullopt, 2, StripId{6}, false), Next{});
  EXPECT_EQ(app::console::next_on_layers(s, std::nullopt, 0, StripId{9}, false), Next{});

  // Four strips are asked for, but one that sits on no layer has no neighbors and makes a run of
  // its own.
  EXPECT_EQ(app::console::patch_run(s, std::nullopt, 0, StripId{9}, 4),
            (std::vector<StripId>{StripId{9}}));
  // Three are asked for; the run ends with strip 5, the last on layer 1.
  EXPECT_EQ(app::console::patch_run(s, std::nullopt, 1, StripId{2}, 3),
            (std::vector<StripId>{StripId{2}, StripId{5}}));
}

TEST(ConsoleHelpersTest, SendBaseAndRanks) {
  MixerState s;
  s.strips = {strip(1), strip(2), strip(3), strip(9)};
  s.connections = {route(10, 1, 9, send::Post{-6.0f}), route(11, 2, 9, send::Post{-1.0f})};
  const app::console::Slots slots{StripId{1}, StripId{2}, StripId{3}};
  // As with output_base, the level of the connection asked for comes first, followed by the other
  // sends shown.
  const auto base = app::console::send_base(s, slots, 0, 16, StripId{9}, ConnId{11});
  ASSERT_TRUE(base);
  EXPECT_EQ(base->first, -1.0f);
  EXPECT_EQ(base->second, (std::vector<app::console::SendLevel>{{ConnId{10}, -6.0f}}));
  // Starting at the second slot leaves strip 1 out, and with it connection 10, so there is no base
  // to work from.
  EXPECT_FALSE(app::console::send_base(s, slots, 1, 16, StripId{9}, ConnId{10})) << "not shown";

  s.device = DeviceInfo{"clock", "Clock"};
  s.secondaries = {Secondary{DeviceInfo{"usb", "USB"}}};
  // The reverse of id order, so the check that strip 2 ranks before strip 1 can only pass by this
  // list.
  s.channel_list = {StripId{2}, StripId{1}};
  const auto rank = app::console::send_rank(s);
  const auto hw = [](std::string d, std::uint16_t c) {
    return Dest{dest::Hw{port(std::move(d), c)}};
  };
  // The device weighs more than the channel: channel 9 of the main device comes before channel 0
  // of a secondary one. Devices the state does not name follow, and strips come after all ports.
  EXPECT_LT(rank.of(hw("clock", 9)), rank.of(hw("usb", 0)));
  EXPECT_LT(rank.of(hw("usb", 9)), rank.of(hw("elsewhere", 0)));
  EXPECT_LT(rank.of(hw("elsewhere", 0)), rank.of(Dest{dest::Strip{StripId{2}}}));
  EXPECT_LT(rank.of(Dest{dest::Strip{StripId{2}}}), rank.of(Dest{dest::Strip{StripId{1}}}));
  // A strip missing from the channel list ranks behind the listed ones.
  EXPECT_EQ(rank.of(Dest{dest::Strip{StripId{77}}}),
            (app::console::RankKey{1, app::console::RANK_LAST, 0}));
  EXPECT_EQ(rank.of(Source{source::Osc{3}}), (app::console::RankKey{3, 3, 0}));
}

}  // namespace
}  // namespace ui::console
