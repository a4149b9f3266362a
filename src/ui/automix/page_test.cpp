// The Layout screen's Automix page through the whole root on the manual UI clock, the mirror
// fed the engine's own deltas.
#include <gtest/gtest.h>

#include "src/ui/automix/automix.hpp"
#include "src/ui/automix/automix_desk_testing.hpp"

namespace ui::automix {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;

// Each test starts with the desk session open on the Layout screen, which has three groups. The
// helpers read the rendered nodes, and those that send an event settle afterwards, so the next
// check sees the new render.
struct Page : testing::AutomixDesk {
  void SetUp() override {
    AutomixDesk::SetUp();
    open(testing::desk_state());
    layout_page();
  }
  // Folds a row into one line, the name and the channel count, with a star on the selected one, so
  // a single comparison covers order, texts and selection.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto r : shell.query_all(".cv-device-scroll .cv-device-box")) {
      std::string line =
          shell.text(shell.children(r).at(0)) + " | " + shell.text(shell.children(r).at(1));
      // The leading space makes "selected" match as a class of its own at the end of the
      // attribute.
      if (shell.attribute(r, "class").value_or("").ends_with(" selected")) line += " *";
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> head() { return texts(".cv-device-head .cv-device-title span"); }
  // Finds a button by its exact text. The helpers below call value() on the result, which throws
  // when there is no such button and so fails the test there.
  std::optional<shell::NodeId> button(const std::string& label) {
    for (auto b : shell.query_all(".cv-devices button"))
      if (shell.text(b) == label) return b;
    return std::nullopt;
  }
  bool disabled(const std::string& label) {
    return shell.attribute(button(label).value(), "disabled").has_value();
  }
  // The tooltip the button shows under the pointer.
  std::string hint(const std::string& label) {
    shell.set_rect("button", {0, 0, 10, 10});
    vdom::wire::EventData d;
    d.pointer_type = "mouse";
    shell.dispatch(button(label).value(), "pointerenter", d);
    settle();
    const auto t = texts(".tooltip");
    return t.empty() ? "<none>" : t.front();
  }
  void click(const std::string& label) {
    shell.dispatch(button(label).value(), "click");
    settle();
  }
  void select(std::size_t row) {
    shell.dispatch(shell.query_all(".cv-device-scroll .cv-device-box").at(row), "click");
    settle();
  }
  // The stored setting, not the clamped index the page uses; the two differ when the setting
  // points past the list.
  std::uint64_t chosen() { return store().field<&settings::Settings::layout_automix>().peek(); }
  // Replaces the group list only. The strips keep their group numbers, so members stay with an
  // index and not with a name.
  void groups(std::vector<proto::AutomixGroup> g) {
    auto s = state;
    s.automix = std::move(g);
    now(s);
  }
};

TEST_F(Page, RowsHeadAndSelection) {
  // Both forms of the count are covered: one channel is singular, two and zero are plural.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Automix 1 | On \u00b7 2 channels *",
                                              "Vox | On \u00b7 1 channel",
                                              "Automix 3 | Off \u00b7 0 channels"}));
  EXPECT_EQ(head(), (std::vector<std::string>{"Automix 1", "Automix group"}));
  EXPECT_EQ(shell.query_all(".cv-device-pane .cv-am-strip").size(), 2u);
  EXPECT_EQ(classes(".cv-am-strip"),
            (std::vector<std::string>{"cv-am-strip", "cv-am-strip has-color group-color-3"}))
      << "no column is marked here";
  EXPECT_EQ(attr(".cv-pick-field input", "placeholder"), "Automix 1");

  // A group without members shows no bank; past the last index the last is selected and
  // the setting stays.
  store().field<&settings::Settings::layout_automix>().set(9);
  settle();
  // With three groups the setting 9 is clamped to index 2.
  EXPECT_EQ(rows().back(), "Automix 3 | Off \u00b7 0 channels *");
  EXPECT_EQ(head(), (std::vector<std::string>{"Automix 3", "Off: every channel at full level"}));
  EXPECT_TRUE(shell.query_all(".cv-am-strips").empty());
  // The clamp works on the way to the screen and is not written back.
  EXPECT_EQ(chosen(), 9u);
  select(1);
  EXPECT_EQ(chosen(), 1u);
  EXPECT_EQ(head().at(0), "Vox");
  EXPECT_TRUE(sent().empty()) << "selecting sends nothing";

  // No groups: nothing.
  groups({});
  EXPECT_FALSE(shell.query(".cv-devices"));
}

TEST_F(Page, AddingUpToEightGroups) {
  EXPECT_FALSE(disabled("+ Add group"));
  EXPECT_EQ(hint("+ Add group"), kHelp);
  click("+ Add group");
  // echo returns the queued commands and also brings the mirror up to date, which is why the new
  // group is in the head below.
  const auto c = echo();
  ASSERT_EQ(c.size(), 1u);
  auto want = testing::desk_state().automix;
  want.push_back({"", true});
  EXPECT_EQ(std::get<cmd::SetAutomixGroups>(c[0]).groups, want);
  // Three groups were shown at the click, so the appended one has index 3.
  EXPECT_EQ(chosen(), 3u);
  EXPECT_EQ(head(), (std::vector<std::string>{"Automix 4", "Automix group"}));

  // The mirror grows to 8 before the page renders again: the check refuses the ninth.
  std::vector<proto::AutomixGroup> eight(8);
  auto s = state;
  s.automix = eight;
  // Set on the engine without settling, so the button still has the four-group render: enabled,
  // and with a handler that would select index 4. A push onto eight makes nine, nothing is queued,
  // and the selection stays at 3.
  engine().state.set(s);
  shell.dispatch(button("+ Add group").value(), "click");
  settle();
  EXPECT_TRUE(sent().empty()) << "nothing queued";
  EXPECT_EQ(chosen(), 3u);
  // The fixture's own copy catches up with what the engine was given directly.
  state = s;
  EXPECT_TRUE(disabled("+ Add group"));
  EXPECT_EQ(hint("+ Add group"), "At most 8 automix groups");
}

TEST_F(Page, RenamingAndSwitching) {
  select(2);
  shell.input(".cv-pick-field input", "Band");
  settle();
  (void)echo();
  // The command carries the whole list, and after the echo only the third name is expected to
  // differ.
  EXPECT_EQ(state.automix[2].name, "Band");
  EXPECT_EQ(rows().back(), "Band | Off \u00b7 0 channels *");
  shell.input(".cv-pick-field input", "");
  settle();
  (void)echo();
  EXPECT_EQ(rows().back(), "Automix 3 | Off \u00b7 0 channels *")
      << "an empty name gives the display name back";

  // One node is kept for both clicks with no settle between them, so both run the handler of the
  // same render, where the group showed as off.
  const auto on = button("On").value();
  shell.dispatch(on, "click");
  shell.dispatch(on, "click");
  settle();
  const auto lists = group_lists();
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], lists[1]) << "the second click sends the opposite of what was shown too";
  EXPECT_TRUE(lists[0].groups[2].on);
}

TEST_F(Page, RemovingAGroup) {
  // The first group always stays; one group alone can't be removed either.
  EXPECT_TRUE(disabled("Remove"));
  EXPECT_EQ(hint("Remove"), "The first group always stays");
  select(1);
  // The button opens up only because the selection left index 0.
  EXPECT_FALSE(disabled("Remove"));
  EXPECT_EQ(hint("Remove"), "Its channels leave it");

  // Cancel sends nothing; Remove sends the index and selects the first group; the later
  // unnamed group takes the freed number.
  groups({{"", true}, {"", true}, {"", true}});
  // Index 1 holds strip 4, so the removal below also has a member to release.
  select(1);
  click("Remove");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Remove this automix group?");
  EXPECT_EQ(shown_alert()->content, "Its channels leave it and play at full level.");
  EXPECT_EQ(shown_alert()->yes, "Remove");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  click("Remove");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(echo(), std::vector<proto::Command>{cmd::RemoveAutomixGroup{1}});
  EXPECT_EQ(chosen(), 0u);
  // The second row is the former third group. It still counts no channels, which shows that strip
  // 4 did not slide into it when the indexes moved down.
  EXPECT_EQ(rows(), (std::vector<std::string>{"Automix 1 | On \u00b7 2 channels *",
                                              "Automix 2 | On \u00b7 0 channels"}));
  EXPECT_EQ(mirror(4).automix, std::nullopt) << "the removed group's member left automix";

  groups({{"", true}});
  EXPECT_TRUE(disabled("Remove"));
}

// A question stays open while the list changes under it. The first two cases change the length, 3
// to 2 and 3 to 4; the third keeps the length and changes the asked group, so both halves of the
// page's check are exercised.
TEST_F(Page, ARemovalAskedBeforeAnotherClientChangedTheList) {
  struct Case {
    const char* what;
    std::vector<proto::AutomixGroup> meanwhile;
  };
  const std::vector<proto::AutomixGroup> three{{"A", true}, {"B", true}, {"C", true}};
  for (const auto& c :
       {Case{"a group removed before it", {{"A", true}, {"C", true}}},
        Case{"a group added", {{"A", true}, {"B", true}, {"C", true}, {"", true}}},
        Case{"the asked group renamed", {{"A", true}, {"Bee", true}, {"C", true}}}}) {
    SCOPED_TRACE(c.what);
    groups(three);
    // Asked about "B" each time; the list is set back to three groups first, so no case inherits
    // the one before.
    select(1);
    click("Remove");
    ASSERT_TRUE(shown_alert());
    groups(c.meanwhile);
    // Cleared just before the answer, so the one notice counted below comes from the answer.
    values->notices.clear();
    answer(alert::AlertResult::Yes);
    EXPECT_TRUE(sent().empty());
    const auto& notes = values->notices.list().peek();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].text, "The automix groups changed: nothing was removed");
  }
  // The same list again (the name alone may be unchanged) removes it.
  groups(three);
  select(2);
  click("Remove");
  // A new list with equal contents arrives while the question is open. The groups are compared by
  // value, so this does not count as a change.
  groups(three);
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cmd::RemoveAutomixGroup{2}});
}

TEST_F(Page, ADisconnectedPageKeepsItsListButAddsAndRemovesNothing) {
  // Index 0 would have Remove disabled anyway; a later group makes the check depend on the link.
  select(1);
  engine().link.set(connection::link::Connecting{});  // the mirror stays while the link is re-made
  settle();
  ASSERT_TRUE(shell.query(".cv-devices"));
  EXPECT_TRUE(disabled("+ Add group"));
  EXPECT_TRUE(disabled("Remove"));
}

TEST_F(Page, HostileNamesStayText) {
  // Markup in the name has to come out as the same characters in the row and in the head. It
  // stands at index 1, where strip 4 gives it one channel.
  groups({{"", true}, {"<img src=x onerror=alert(1)>", true}});
  select(1);
  EXPECT_EQ(rows().at(1), "<img src=x onerror=alert(1)> | On \u00b7 1 channel *");
  EXPECT_EQ(head().at(0), "<img src=x onerror=alert(1)>");
  expect_no_injected_image();
}

TEST_F(Page, ANameTileOpensThatStripsAutomixPage) {
  // The second tile of the first group belongs to strip 2.
  shell.dispatch(shell.query_all(".cv-am-strip .cv-name").at(1), "click");
  settle();
  // Three settings have to move together: the view, the strip and the section. With one left
  // behind, the click would open another page or another strip.
  EXPECT_EQ(store().field<&settings::Settings::view>().peek(), settings::View::Edit);
  EXPECT_EQ(store().field<&settings::Settings::selected_strip>().peek(),
            std::optional<StripId>(StripId{2}));
  EXPECT_EQ(store().field<&settings::Settings::section>().peek(),
            settings::Section{settings::section::Automix{}});
}

}  // namespace
}  // namespace ui::automix
