// A strip's Automix page (head, group editor, bank) and the member list, through the whole
// root on the manual UI clock, the mirror fed the engine's own deltas.
#include <gtest/gtest.h>

#include "src/ui/automix/automix.hpp"
#include "src/ui/automix/automix_desk_testing.hpp"

namespace ui::automix {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;

// Keeps only the ids, in order, so a comparison checks membership and order at once.
std::vector<std::uint32_t> ids(const std::vector<AutomixMember>& ms) {
  std::vector<std::uint32_t> out;
  for (const auto& m : ms) out.push_back(m.strip.id.value);
  return out;
}

TEST(Members, ConsoleOrderStereoAndStripsOutsideIt) {
  const auto s = testing::desk_state();
  const auto zero = members_of(s, 0);
  EXPECT_EQ(ids(zero), (std::vector<std::uint32_t>{1, 2}))
      << "console order, not the order of strips; no send strip";
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0].number, std::optional<std::size_t>(1));
  EXPECT_EQ(zero[0].channels, 1u);
  EXPECT_EQ(zero[0].weight, -3.0f);
  EXPECT_EQ(zero[1].number, std::optional<std::size_t>(2));
  EXPECT_EQ(zero[1].channels, 2u) << "a stereo member counts once with two channels";
  EXPECT_EQ(ids(members_of(s, 1)), std::vector<std::uint32_t>{4});
  EXPECT_TRUE(members_of(s, 2).empty());
  // An index past the list gives no members instead of failing; a strip may carry such a group
  // number.
  EXPECT_TRUE(members_of(s, 7).empty());
}

TEST(Members, RoundingToHalfDecibels) {
  struct Case {
    float in, out;
  };
  // Halves go away from zero in both directions: 3.25 is 6.5 steps and becomes 7, which is 3.5,
  // and -3.25 becomes -3.5.
  for (const auto c : {Case{3.24f, 3.0f}, Case{3.25f, 3.5f}, Case{-3.25f, -3.5f}, Case{3.26f, 3.5f},
                       Case{3.74f, 3.5f}, Case{0.2f, 0.0f}})
    EXPECT_EQ(half_db(c.in), c.out) << c.in;
  // The frame holds positive amounts and the shown gain is their negative: 6.25 rounds to 6.5 and
  // reads -6.5. Strip 1 appears twice to pin down which pair counts.
  const proto::StripLevels frame{{StripId{1}, 6.25f}, {StripId{2}, 0.2f}, {StripId{1}, 1.0f}};
  EXPECT_EQ(shown_gain(frame, StripId{1}), std::optional<float>(-6.5f)) << "the first pair";
  EXPECT_EQ(shown_gain(frame, StripId{2}), std::optional<float>(0.0f));
  // Negating a rounded zero would give minus zero, which compares equal to 0.0, so the check above
  // can't tell them apart and the sign bit is tested by itself.
  EXPECT_FALSE(std::signbit(*shown_gain(frame, StripId{2}))) << "reads 0.0, not −0.0";
  EXPECT_EQ(shown_gain(frame, StripId{3}), std::nullopt);
}

// Opens the session but no strip; each test picks its own with strip_page. The helpers look up
// their nodes anew on each call, so they follow the page from render to render.
struct StripPage : testing::AutomixDesk {
  void SetUp() override {
    AutomixDesk::SetUp();
    open(testing::desk_state());
  }
  std::string group() { return shown("Group"); }
  // Looks in the head only and returns nothing when the switch isn't there, which is a valid state
  // for a template's working copy.
  std::optional<shell::NodeId> on_button() {
    for (auto b : shell.query_all(".cv-head-picks button"))
      if (shell.text(b) == "On") return b;
    return std::nullopt;
  }
  std::string on_class() {
    const auto b = on_button();
    return b ? shell.attribute(*b, "class").value_or("") : "<no switch>";
  }
  // The "Weight" and "Gain" numbers of the bank's columns.
  std::vector<std::string> numbers(std::size_t which) {
    // A column adds two numbers in page order, weight and then gain. With two columns the weights
    // are entries 0 and 2 and the gains 1 and 3, hence the start at which and the step of two.
    const auto all = texts(".cv-am-strip .cv-am-number");
    std::vector<std::string> out;
    for (std::size_t i = which; i < all.size(); i += 2) out.push_back(all[i]);
    return out;
  }
  std::vector<std::string> weights() { return numbers(0); }
  std::vector<std::string> gains() { return numbers(1); }
  // Also false when there is no switch at all.
  bool on_disabled() {
    return on_button() && shell.attribute(*on_button(), "disabled").has_value();
  }
  // Picks a group and returns the membership from the one strip command that should follow.
  std::optional<proto::Automix> picked(const std::string& label) {
    choose("Group", label);
    const auto strips = set_strips();
    // Anything but one command gives a value no test expects. Returning nothing here would look
    // the same as a correct pick of "None".
    if (strips.size() != 1) return proto::Automix{255, -99.0f};
    return strips[0].automix;
  }
};

TEST_F(StripPage, TheGroupPick) {
  strip_page(3);
  EXPECT_EQ(group(), "None");
  // Without a group there is nothing for the switch to act on.
  EXPECT_TRUE(on_disabled());
  EXPECT_EQ(on_class().find("toggled"), std::string::npos);
  EXPECT_EQ(options("Group"), (std::vector<std::string>{"None", "Automix 1", "Vox", "Automix 3"}));
  EXPECT_EQ(texts(".cv-flat-pane .cv-strip-empty"),
            std::vector<std::string>{"Not in an automix group"});

  // Joining from none starts at 0.0 dB, and the page becomes the group's bank.
  EXPECT_EQ(picked("Vox"), (proto::Automix{1, 0.0f}));
  EXPECT_EQ(group(), "Vox");
  EXPECT_NE(on_class().find("toggled"), std::string::npos);
  // Strip 4 was the only member of "Vox"; strip 3 makes two.
  EXPECT_EQ(shell.query_all(".cv-flat-pane .cv-am-strip").size(), 2u);

  // Moving keeps the weight; the current group again sends nothing; None drops it.
  strip_page(1);
  loop.advance(std::chrono::milliseconds(400));
  // Only the group number changes, from 0 to 2; the -3 dB set in the first group goes along.
  EXPECT_EQ(picked("Automix 3"), (proto::Automix{2, -3.0f}));
  EXPECT_EQ(on_class().find("toggled"), std::string::npos) << "Automix 3 is off";
  loop.advance(std::chrono::milliseconds(400));
  choose("Group", "Automix 3");
  EXPECT_TRUE(sent().empty());
  // The command was sent and carries no membership; a missing command would have come back as the
  // odd value from picked.
  EXPECT_EQ(picked("None"), std::nullopt);
  EXPECT_FALSE(mirror(1).automix);
}

TEST_F(StripPage, TheOnSwitchSendsTheOppositeOfWhatItShowed) {
  strip_page(1);
  // The node is kept across both clicks, so the second one meets the same rendered switch as the
  // first.
  const auto b = on_button().value();
  shell.dispatch(b, "click");
  shell.dispatch(b, "click");
  auto lists = group_lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], lists[1]) << "both clicks before the delta send the same list";
  // Only index 0 differs from the session's list: it was on and is sent as off, while the other
  // two go along unchanged.
  EXPECT_EQ(lists[0].groups,
            (std::vector<proto::AutomixGroup>{{"", false}, {"Vox", true}, {"", false}}));

  // A group number past the list: the pick shows it, the switch is on offer, unlit, and
  // sends the list unchanged.
  auto s = state;
  // Written into the session directly, because the pick offers only groups that exist: index 7 in
  // a list of three.
  for (auto& st : s.strips)
    if (st.id == StripId{1}) st.automix = proto::Automix{7, 1.0f};
  now(s);
  EXPECT_FALSE(on_disabled());
  EXPECT_EQ(on_class().find("toggled"), std::string::npos);
  shell.dispatch(on_button().value(), "click");
  lists = group_lists();
  ASSERT_EQ(lists.size(), 1u);
  // There is no entry at index 7 to switch, so the list goes out as it was.
  EXPECT_EQ(lists[0].groups, state.automix);
  EXPECT_EQ(texts(".cv-flat-pane .cv-strip-empty"),
            std::vector<std::string>{"Not in an automix group"});
}

TEST_F(StripPage, ATemplatesWorkingCopy) {
  // A strip whose edits names a strip id is a working copy; here strip 1 gets that mark before its
  // page opens.
  auto s = state;
  for (auto& st : s.strips)
    if (st.id == StripId{1}) st.edits = 9;
  now(s);
  strip_page(1);
  EXPECT_EQ(group(), "Automix 1");
  EXPECT_FALSE(on_button()) << "an empty cell in the switch's place";
  std::vector<std::string> cells;
  // Each cell is noted as tag and class, so a div without a class reads "div." and can be told
  // from a pick or a button.
  for (auto c : shell.children(shell.query(".cv-head-picks").value()))
    cells.push_back(shell.tag(c) + "." + shell.attribute(c, "class").value_or(""));
  EXPECT_EQ(cells.back(), "div.") << "the empty cell last";
  EXPECT_EQ(texts(".cv-flat-pane .cv-strip-empty"),
            std::vector<std::string>{"Strips of this template join the group picked above"});
  choose("Group", "Vox");
  const auto c = sent();
  ASSERT_EQ(c.size(), 1u);
  // Picking still works without the switch, and the weight of -3 dB is kept as in an ordinary
  // move.
  EXPECT_EQ(std::get<cmd::SetStrip>(c[0]).strip.automix, (proto::Automix{1, -3.0f}));
}

TEST_F(StripPage, TheBankOfTheStripsGroup) {
  strip_page(2);
  EXPECT_EQ(
      classes(".cv-am-strip"),
      (std::vector<std::string>{"cv-am-strip", "cv-am-strip selected has-color group-color-3"}))
      << "console order; the edited strip marked";
  EXPECT_EQ(weights(), (std::vector<std::string>{"\u22123.0 dB", "+2.0 dB"}));
  // One bar for the mono strip and two for the stereo one.
  EXPECT_EQ(shell.query_all(".cv-am-strip .cv-meter-bar").size(), 3u)
      << "a stereo member shows two bars";
  EXPECT_EQ(texts(".cv-am-strip .cv-name-no"), (std::vector<std::string>{"1", "2"}));

  // Live gains: rounded to 0.5 dB; "—" without a value or with the group off.
  EXPECT_EQ(gains(), (std::vector<std::string>{"\u2014", "\u2014"}));
  // 0.2 rounds to zero and reads without a minus sign; 6.25 rounds up to 6.5 and reads as a
  // reduction.
  frame({{StripId{1}, 0.2f}, {StripId{2}, 6.25f}});
  EXPECT_EQ(gains(), (std::vector<std::string>{"0.0 dB", "\u22126.5 dB"}));
  shell.dispatch(on_button().value(), "click");
  (void)echo();
  EXPECT_EQ(shell.query_all(".cv-am-strip").size(), 2u) << "switched off, the members stay listed";
  // The last frame still has values for both strips, so the dashes come from the switch and not
  // from missing data.
  EXPECT_EQ(gains(), (std::vector<std::string>{"\u2014", "\u2014"}));

  // A group whose only member is this strip; a weight beyond ±15 dB reads its true value.
  strip_page(4);
  EXPECT_EQ(classes(".cv-am-strip"), std::vector<std::string>{"cv-am-strip selected"});
  EXPECT_EQ(weights(), std::vector<std::string>{"+20.0 dB"});

  // A member's name tile opens that strip's Automix page.
  strip_page(2);
  // The first tile is strip 1, a different strip from the one whose page is open.
  shell.dispatch(shell.query_all(".cv-am-strip .cv-name").at(0), "click");
  settle();
  EXPECT_EQ(store().field<&settings::Settings::selected_strip>().peek(),
            std::optional<StripId>(StripId{1}));
  // The bank is the same group as before, with the mark moved to the first column.
  EXPECT_EQ(classes(".cv-am-strip").at(0), "cv-am-strip selected");
}

TEST_F(StripPage, WeightDragsSendHalfDecibelSteps) {
  strip_page(1);
  // From −3 dB: +6.26 dB reads 3.26 and sends 3.5; up to 3.74 sends nothing more; 3.76 sends 4.
  drag_weight(0, {100 - 6.26 / 0.15, 100 - 6.4 / 0.15, 100 - 6.7 / 0.15, 100 - 6.76 / 0.15});
  // The four moves reach 3.26, 3.40, 3.70 and 3.76 dB, which round to 3.5, 3.5, 3.5 and 4.0.
  // Repeats of the value already sent are dropped, leaving two commands.
  const auto strips = set_strips();
  ASSERT_EQ(strips.size(), 2u);
  EXPECT_EQ(strips[0].automix, (proto::Automix{0, 3.5f}));
  EXPECT_EQ(strips[1].automix, (proto::Automix{0, 4.0f}));
  EXPECT_EQ(weights().at(0), "+4.0 dB");
}

TEST_F(StripPage, FramesRenderOnlyWhenAGainCrossesHalfADecibel) {
  strip_page(1);
  frame({{StripId{1}, 3.0f}, {StripId{2}, 1.0f}});
  // Counted from here, so the render that first put numbers in place of the dashes is left out.
  root->reset_stats();
  for (int i = 0; i < 100; ++i)
    frame({{StripId{1}, 3.0f + (i % 5) * 0.1f - 0.2f}, {StripId{2}, 1.0f + (i % 3) * 0.1f}});
  // Strip 1 moves between 2.8 and 3.2 and strip 2 between 1.0 and 1.2. These round to 3.0 and 1.0
  // throughout, so the shown texts never change.
  EXPECT_EQ(root->stats().renders, 0u) << "100 frames jittering under 0.25 dB";
  frame({{StripId{1}, 4.0f}, {StripId{2}, 1.0f}});
  EXPECT_EQ(root->stats().renders, 1u) << "one gain crossed: its text alone";
}

TEST_F(StripPage, OneWeightDeltaRendersOneColumn) {
  // The same weight delta renders as much in a bank of 2 as in a bank of 9 members.
  const auto renders_for_one_delta = [&] {
    strip_page(1);
    wait(std::chrono::milliseconds(400));
    root->reset_stats();
    // Each run adds another 1 dB, so the weight really changes every time and the delta is not
    // empty.
    app::console::edit_strip(engine(), StripId{1},
                             [](proto::Strip& s) { s.automix->weight_db += 1.0f; });
    (void)echo();
    const auto n = root->stats().renders;
    wait(std::chrono::milliseconds(400));
    return n;
  };
  (void)renders_for_one_delta();
  // The count of the run before is dropped, so both compared counts come from a page that has
  // already been through one such edit.
  const auto small = renders_for_one_delta();
  auto s = state;
  // Ids 10 to 16 add seven members to the two already there, which makes the nine columns checked
  // below.
  for (std::uint32_t id = 10; id < 17; ++id) {
    auto st = proto::routing_testing::channel(id, "Extra");
    st.automix = proto::Automix{0, 0.0f};
    s.strips.push_back(st);
    s.channel_list.push_back(StripId{id});
  }
  // One past the highest id in use, so the state stays consistent with the strips just added.
  s.next_id = 17;
  now(s);
  strip_page(1);
  ASSERT_EQ(shell.query_all(".cv-am-strip").size(), 9u);
  // Equal counts mean the seven extra columns were not rendered for a change to strip 1.
  EXPECT_EQ(renders_for_one_delta(), small);
}

}  // namespace
}  // namespace ui::automix
