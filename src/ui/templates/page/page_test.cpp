// The Templates tab on the Layout screen alone on the manual UI clock, the mirror fed the
// engine's own deltas: the list, its buttons, the routes and the name field.
#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_routes.hpp"

#include "src/ui/templates/page/page.hpp"
#include "src/ui/templates/page/templates_desk_testing.hpp"

namespace ui::templates {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;
using testing::make_template;

// Checks the naming rule on plain data, then drives the whole tab through a desk fixture. The page
// tests start from three templates, Drums, Vox and Keys with ids 1 to 3, and act by clicking,
// selecting or typing. They then compare the commands sent and the text drawn. Tests that go on to
// read the changed rows take the commands with echo, while those that only check what went out use
// sent. Replacing the state with now stands for a change from the engine.
TEST(FreeName, TheLowestFreeNumberByteForByte) {
  struct Case {
    std::vector<std::string> taken;
    std::string want;
  };
  for (const auto& c :
       {Case{{}, "Template"}, Case{{"Template"}, "Template 2"},
        Case{{"Template", "Template 2"}, "Template 3"}, Case{{"Template 2"}, "Template"},
        Case{{"Template", "Template 3"}, "Template 2"}, Case{{"template"}, "Template"}}) {
    std::vector<proto::Template> t;
    for (const auto& n : c.taken)
      t.push_back(make_template(static_cast<std::uint32_t>(t.size() + 1), n));
    EXPECT_EQ(free_name(t), c.want) << ::testing::PrintToString(c.taken);
  }
}

// The base fixture has to be set up before the page is drawn on it, so the order of the two calls
// matters.
struct Page : testing::TemplatesDesk {
  void SetUp() override {
    TemplatesDesk::SetUp();
    page();
  }
  // Reads the stored setting, not the highlighted row, since the two can differ; 0 stands for no
  // pick.
  std::uint32_t picked() {
    return store().field<&settings::Settings::layout_template>().peek().value_or(0);
  }
};

TEST_F(Page, RowsSelectionAndOrder) {
  // The star marks the selected row. Nothing has been clicked yet, so this also pins the first row
  // as the starting selection.
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"Drums | 1 strip *", "Vox | 7 strips", "Keys | 0 strips"}));
  EXPECT_TRUE(disabled(button("Move Up")));
  EXPECT_FALSE(disabled(button("Move Down")));
  EXPECT_EQ(texts(".cv-route .cv-route-head span"),
            (std::vector<std::string>{"Vox", "New inputs Pre", "Keys", "New inputs Group"}));
  // The colour and icon fields share this class and come earlier in the grid, so the processing
  // text is the last match.
  EXPECT_EQ(texts(".cv-pick-value").back(), "None") << "the processing text";

  // select takes a row position while the setting holds an id, so row 2 stores id 3.
  select(2);
  EXPECT_EQ(picked(), 3u);
  EXPECT_EQ(rows().back(), "Keys | 0 strips *");
  EXPECT_TRUE(disabled(button("Move Down")));
  EXPECT_TRUE(disabled(button("Apply routes")));
  EXPECT_EQ(hint(button("Apply routes")), "No channels use this template yet");
  click("Move Up");
  // The command carries positions, from 2 to 1. Keys keeps its star after the move because the
  // selection follows the id.
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::MoveTemplate{2, 1}}));
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"Drums | 1 strip", "Keys | 0 strips *", "Vox | 7 strips"}));

  // A selection naming no template selects the first row; the setting stays.
  store().pick_template(99);
  settle();
  EXPECT_EQ(rows().front(), "Drums | 1 strip *");
  EXPECT_EQ(picked(), 99u);

  // One template: no routes to other templates; none: the empty pane.
  auto s = state;
  s.templates.resize(1);
  now(s);
  EXPECT_EQ(texts(".cv-pane-sec .placeholder"), std::vector<std::string>{"No other templates"});
  EXPECT_TRUE(shell.query_all(".cv-route").empty());
  // With one row, sel is 0 and sel + 1 equals the row count, so both ends of the list are reached
  // at once.
  EXPECT_TRUE(disabled(button("Move Up")) && disabled(button("Move Down")));
  s.templates.clear();
  now(s);
  EXPECT_EQ(texts(".cv-device-pane .cv-strip-empty"), std::vector<std::string>{"No templates"});
  EXPECT_TRUE(disabled(button("Move Up")) && disabled(button("Move Down")));
  // An empty list is below the template limit, so it must still offer a way to add the first one.
  EXPECT_FALSE(disabled(button("+ New")));
}

TEST_F(Page, NewUpToSixtyFourTemplates) {
  click("+ New");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::NewTemplate{"Template"}}));
  // Ids 1 to 3 are in use and the next is 4, so the page must have picked the id it read before
  // sending.
  EXPECT_EQ(picked(), 4u);
  EXPECT_EQ(rows().back(), "Template | 0 strips *");

  // The two sizes on either side of the limit: 63 templates leave room for one more, 64 turn the
  // button off and change its hint.
  for (const std::size_t n : {63u, 64u}) {
    auto s = state;
    s.templates.clear();
    for (std::uint32_t i = 1; i <= n; ++i)
      s.templates.push_back(make_template(i, "T" + std::to_string(i)));
    now(s);
    SCOPED_TRACE(n);
    EXPECT_EQ(disabled(button("+ New")), n == 64);
    EXPECT_EQ(hint(button("+ New")),
              n == 64 ? "At most 64 templates" : "A new template, an empty strip: Edit sets it up");
  }
}

TEST_F(Page, DeleteAsksWithTheStripCount) {
  const std::string tail = "; routes to it stop being added.";
  const std::vector<std::pair<std::string, std::string>> want{
      {"Delete Drums?", "Its strip stays, untagged" + tail},
      {"Delete Vox?", "Its 7 strips stay, untagged" + tail},
      {"Delete Keys?", "No strip uses it" + tail}};
  // One template for each wording: one strip, seven strips and none. Cancelling must send nothing,
  // or the next round would start with a command already waiting.
  for (std::size_t i = 0; i < want.size(); ++i) {
    select(i);
    click("Delete");
    ASSERT_TRUE(shown_alert());
    EXPECT_EQ(std::pair(shown_alert()->title, shown_alert()->content.value_or("")), want[i]);
    EXPECT_EQ(shown_alert()->yes, "Delete");
    answer(alert::AlertResult::Cancel);
    EXPECT_TRUE(sent().empty());
  }
  // The loop ends with row 2 selected, so this deletes Keys, id 3.
  click("Delete");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::DeleteTemplate{3}}));
  EXPECT_EQ(rows().size(), 2u);
}

TEST_F(Page, ApplyRoutesAsksThenAddsThemOnce) {
  click("Apply routes");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Apply routes for every Drums strip?");
  // Only the start of the list is checked; the count of connections further down covers the
  // remaining routes.
  EXPECT_TRUE(shown_alert()->content.value_or("").starts_with(
      "New direct outputs, playing at unity at once:\nKick \u2192 Vox 1, "))
      << shown_alert()->content.value_or("");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::ApplyRoutes{1}}));

  // The engine makes the routes; then there is nothing left to ask about.
  const proto::StripId kick[] = {StripId{1}};
  // Kick is the one Drums strip, so making its routes by hand gives the state the command is meant
  // to lead to: one connection for each of the 7 Vox strips.
  auto made = proto::apply_routes(state, kick);
  ASSERT_TRUE(made.refusals.empty());
  auto s = state;
  proto::apply(s, made.batch);
  now(s);
  EXPECT_EQ(state.connections.size(), 7u) << "Kick to each Vox strip";

  // Cleared so that the single notice counted below can only come from this second click.
  values->notices.clear();
  click("Apply routes");
  EXPECT_FALSE(shown_alert());
  const auto& notes = values->notices.list().peek();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Drums: its routes are all there.");
}

TEST_F(Page, RoutePairsFromTwoChannelsAreListedOnceInOrder) {
  // Pair routes to itself and to Drums: each of its channels reports both pairs between them.
  namespace rt = proto::routing_testing;
  auto s = testing::desk_state();
  auto pair = make_template(4, "Pair");
  pair.auto_to = {4, 1};
  // Placed first so that Pair is the row selected by default, with no click needed.
  s.templates.insert(s.templates.begin(), pair);
  // B with id 21 is added before A with id 20, against id order. The text must still list A first,
  // which shows that the pairs are sorted by id: (20,1), (20,21), (21,1), (21,20), where strip 1
  // is Kick.
  for (const auto& [id, name] : {std::pair(21u, "B"), std::pair(20u, "A")}) {
    auto c = rt::channel(id, name);
    c.template_ = 4;
    s.strips.push_back(c);
  }
  now(s);
  click("Apply routes");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->content.value_or(""),
            "New direct outputs, playing at unity at once:\nA \u2192 Kick, A \u2192 B, B \u2192 "
            "Kick, B \u2192 A\n\n"
            "No output is removed. An output removed by hand comes back, even if the channel now "
            "reaches there "
            "through a group.");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Page, RouteAndSharedStripToggles) {
  auto [vox_route, vox_shared] = route_row(0);
  auto [keys_route, keys_shared] = route_row(1);
  EXPECT_TRUE(toggled(vox_route));
  EXPECT_FALSE(disabled(vox_shared));
  EXPECT_FALSE(toggled(keys_route));
  EXPECT_TRUE(disabled(keys_shared));
  EXPECT_EQ(hint(keys_shared), "Turn this route on first");

  // Drums already routes to 2, so switching Keys on sends the whole new list, {2, 3}, and not just
  // the added id.
  click(keys_route);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetTemplate{1, "Drums", {2, 3}}}));
  click(vox_shared);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::SetTemplateShared{1, 2, true}}));

  // A doubled id goes with one toggle.
  auto s = state;
  // Switching Vox off must remove both copies of 2; taking out only the first would leave {3, 2}
  // and the route still on.
  s.templates[0].auto_to = {2, 3, 2};
  now(s);
  // The row is looked up again after each new state, so that the clicks and checks use the
  // elements now on the page.
  std::tie(vox_route, vox_shared) = route_row(0);
  click(vox_route);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetTemplate{1, "Drums", {3}}}));

  // A shared route that is off shows toggled but can't be switched.
  s.templates[0].auto_to = {3};
  s.templates[0].shared_to = {2, 3};
  now(s);
  std::tie(vox_route, vox_shared) = route_row(0);
  EXPECT_TRUE(toggled(vox_shared));
  EXPECT_TRUE(disabled(vox_shared));
  EXPECT_EQ(hint(vox_shared), "Turn this route on first");
}

TEST_F(Page, ADisconnectedPageSendsNothing) {
  engine().link.set(connection::link::Connecting{});
  settle();
  // Move Down is tested and not Move Up, because on the first row Move Up is disabled even when
  // connected and would prove nothing.
  for (const auto* label : {"+ New", "Edit", "Apply routes", "Delete", "Route", "Move Down"})
    EXPECT_TRUE(disabled(button(label))) << label;
  // Selecting writes to the settings store and sends no command, so it doesn't need the link.
  select(1);
  EXPECT_EQ(picked(), 2u) << "selecting still works";
}

TEST_F(Page, TheNameFieldChecksTheTrimmedTextAndSendsItAsTyped) {
  std::string e64, e65;
  // Each of these letters takes two bytes in UTF-8, so 64 of them make 128 bytes; accepting them
  // shows that the limit counts characters.
  for (int i = 0; i < 64; ++i) e64 += "\u00e9";
  e65 = e64 + "\u00e9";
  struct Case {
    std::string typed;
    std::string warning;
  };
  // The accepted cases each pin a rule: exactly 64 characters fit, "vox" differs from "Vox" by
  // case, "Drums" is the template's own name, and " Snare" is sent with its leading space.
  for (const auto& c : {Case{"   ", "A template needs a name"}, Case{e65, "At most 64 characters"},
                        Case{" Vox ", "Another template has this name"}, Case{e64, "<none>"},
                        Case{"vox", "<none>"}, Case{"Drums", "<none>"}, Case{" Snare", "<none>"}}) {
    SCOPED_TRACE(c.typed);
    type_name(c.typed);
    EXPECT_EQ(warning(), c.warning);
    // A good name gives exactly one command with the route list {2} unchanged, and a refused one
    // gives none.
    const auto sent = sent_of<cmd::SetTemplate>();
    if (c.warning == "<none>")
      EXPECT_EQ(sent, (std::vector<cmd::SetTemplate>{cmd::SetTemplate{1, c.typed, {2}}}));
    else
      EXPECT_TRUE(sent.empty());
    EXPECT_EQ(field_value(".cv-device-head .cv-pick-field input"), c.typed)
        << "the field keeps what was typed";
  }
}

TEST_F(Page, HostileNamesStayText) {
  auto s = state;
  // A name containing markup must come out letter for letter in the row, and no image element may
  // appear on the page.
  s.templates[1].name = "<img src=x onerror=alert(1)>";
  now(s);
  EXPECT_EQ(rows().at(1), "<img src=x onerror=alert(1)> | 7 strips");
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::templates
