// The Strip page and its head on the Edit screen alone on the fake page, on the manual UI
// clock, the mirror fed the engine's own deltas for what the page sends.
#include <chrono>
#include <deque>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/strip_page/strip_editor.hpp"
#include "src/ui/strip_page/testing/strip_page_desk.hpp"

namespace ui::edit {
namespace {

using namespace testing;

// Gives the shared page fixture this file's suite name and the Edit screen alone as its desk. In
// the tests below sent() hands out the commands since it was last read, and echo() does so too
// while bringing the mirror up to date with them.
struct StripPage : StripPageOn<section::testing::EditDesk> {};

// Takes copy_name_state through each of its branches by way of the page. Strip 3 with an empty
// name shows the order of the tests: the missing name is reported before the send strip.
TEST_F(StripPage, CopyNameIsDisabledWithTheHintOfEachCase) {
  // A send strip's placeholder is its title; it has no control strips section.
  show(3);
  const auto title = app::console::strip_title(state, *proto::find_strip(state.strips, StripId{3}));
  EXPECT_EQ(shell.attribute(*shell.query(kName), "placeholder"), std::optional(title));
  // The two captions are Colour and Icon; an ordinary strip has a third for its control strips.
  EXPECT_EQ(texts(".cv-pane-sec .cv-device-caption").size(), 2u);
  struct Case {
    std::uint32_t strip;
    std::string name;
    bool disabled;
    std::string hint;
  };
  const std::string numbers =
      "Numbers this name over the next channels: you pick how many and see the result first";
  // The second case consists of U+3000 and U+00A0, so the blank test has to know Unicode spaces
  // and not just the ASCII one.
  for (const auto& c : std::vector<Case>{{2, "   ", true, "Name it first"},
                                         {2, "\u3000\u00a0", true, "Name it first"},
                                         {3, "", true, "Name it first"},
                                         {3, "Fx", true, "A send strip isn't on a layer"},
                                         {2, "Snare", false, numbers},
                                         {6, "Loose", true, "Put it on a layer first"}}) {
    SCOPED_TRACE(c.strip);
    show(c.strip);
    if (field() != c.name) type(c.name);
    EXPECT_EQ(disabled("Copy Name"), c.disabled);
    EXPECT_EQ(hint("Copy Name"), c.hint);
    echo();
    wait(400ms);
  }
}

TEST_F(StripPage, CopyNameNumbersTheRunAndRenamesOnlyWhatChanges) {
  show(1);
  shell.dispatch(*button("Copy Name"), "click");
  settle();
  ASSERT_TRUE(values->copy_popups.name.peek());
  // Count 4 from Kick: Kick, Snare, (Drums takes its place, not listed), Tom 07.
  EXPECT_EQ(texts(".cv-name-results .cv-pick-value"),
            (std::vector<std::string>{"Kick 1", "Kick 2", "Kick 3"}));
  // The captions are the present titles, the values above the names to come, in the same order.
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption"),
            (std::vector<std::string>{"Kick", "Snare", "Tom 07"}));
  // Another strip's page closes the popup with the page that opened it.
  show(5);
  EXPECT_FALSE(values->copy_popups.name.peek());
  // A base ending in "07" goes on with two digits, over the layers.
  shell.dispatch(*button("Copy Name"), "click");
  settle();
  // Raising the count from 4 to 16 still lists three strips, because the layers hold no channel
  // past Bass.
  click_text(".cv-strip-browser button", "16");
  EXPECT_EQ(texts(".cv-name-results .cv-pick-value"),
            (std::vector<std::string>{"Tom 07", "Tom 08", "Tom 09"}));
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption"),
            (std::vector<std::string>{"Tom 07", "Hat", "Bass"}));
  // Hat goes from the mirror before the page shows it: passed over; Tom 07 already bears its
  // name and sends nothing.
  std::erase_if(state.strips, [](const proto::Strip& x) { return x.id == StripId{8}; });
  // The state is set with no settle before the click, so the popup still holds the pairs for
  // strips 5, 8 and 7.
  engine().state.set(state);
  for (auto b : shell.query_all(".cv-strip-path button"))
    if (shell.text(b) == "Copy") shell.dispatch(b, "click");
  // Bass keeps the 09 it was shown with: the missing Hat leaves a gap, and the names are not
  // counted anew.
  EXPECT_EQ(names_sent(sent()), (std::vector<std::string>{"7=Tom 09"}));
  EXPECT_FALSE(values->copy_popups.name.peek());
}

TEST_F(StripPage, SuggestionsFollowTheTypingAndAPickOpensItsCategory) {
  show(2);
  type("channel 12");
  EXPECT_TRUE(shell.query_all(".cv-suggest .cv-icon-tile").empty());
  EXPECT_EQ(texts(".cv-suggest-empty"),
            (std::vector<std::string>{"Icons that fit the name show here"}));
  type("Lead Vox");
  const auto tiles = shell.query_all(".cv-suggest .cv-icon-tile");
  ASSERT_FALSE(tiles.empty());
  // The expected icon comes from the same suggest call the page uses, so the test follows changes
  // to the icon table, provided the check on the category below still passes.
  const auto first = strip_icons::suggest("Lead Vox").front();
  EXPECT_EQ(shell.text(tiles[0]), first->name);
  const auto category = strip_icons::find(first->id)->first;
  // Strip 2 has no icon, so its icon section opens on category 0. A pick from category 0 could not
  // show that the section moved.
  ASSERT_NE(category, 0u) << "the vocal icon lies outside the open first category";
  shell.dispatch(tiles[0], "click");
  echo();
  EXPECT_EQ(mirror(2).icon, std::optional<std::uint8_t>(first->id));
  // The icon section shows the category, its button toggled and the chosen tile marked.
  for (auto b : shell.query_all(".cv-icons button"))
    EXPECT_EQ(toggled(b), shell.text(b) == strip_icons::CATEGORIES[category].name);
  EXPECT_EQ(marked(".cv-icons .cv-icon-tile").size(), 1u);
  EXPECT_EQ(marked(".cv-suggest .cv-icon-tile").size(), 1u);
  EXPECT_EQ(texts(".cv-pane-sec .cv-device-caption")[1], std::string("Icon \u00b7 ") + first->name);
}

TEST_F(StripPage, ColourAndIconMarksFollowTheStripAndARepickSendsNothing) {
  struct Case {
    std::optional<std::uint8_t> color;
    std::vector<std::string> marks;
    std::size_t ticks;
  };
  // 23 is the last colour with a tile and 24 lies past it, so no tile is marked, not even None.
  // The 25 tiles are None and the colours 0 to 23.
  for (const auto& c : std::vector<Case>{{std::nullopt, {"cv-colour none on"}, 0},
                                         {23, {"cv-colour group-color-23 on"}, 1},
                                         {24, {}, 0}}) {
    auto s = state;
    s.strips[1].color = c.color;
    state = s;
    push(s);
    show(2);
    EXPECT_EQ(marked(".cv-colours .cv-colour"), c.marks);
    EXPECT_EQ(shell.query_all(".cv-colours .cv-colour").size(), 25u);
    std::size_t ticks = 0;
    for (const auto& t : texts(".cv-colours .cv-colour")) ticks += t == "\u2713";
    EXPECT_EQ(ticks, c.ticks);
  }
  // No icon: "None" marked; Kick's icon (0) in the open first category.
  EXPECT_EQ(texts(".cv-pane-sec .cv-device-caption")[1], "Icon \u00b7 None");
  EXPECT_EQ(marked(".cv-icons .cv-icon-tile"), (std::vector<std::string>{"cv-icon-tile none on"}));
  show(1);
  EXPECT_EQ(marked(".cv-icons .cv-icon-tile"), (std::vector<std::string>{"cv-icon-tile on"}));
  // Re-picking the chosen icon sends nothing; picking None clears it and keeps the category.
  shell.dispatch(shell.query_all(".cv-icons .cv-icon-tile.on")[0], "click");
  EXPECT_TRUE(sent().empty());
  click_text(".cv-icons button", "Speakers");
  EXPECT_TRUE(sent().empty());
  // The one tile beyond the category's own icons is None.
  const auto speakers = strip_icons::CATEGORIES[11].icons.size();
  EXPECT_EQ(shell.query_all(".cv-icons .cv-icon-tile").size(), speakers + 1);
  // A category of 12 or more shows the Speakers with no button toggled.
  for (auto b : shell.query_all(".cv-icons button"))
    EXPECT_EQ(toggled(b), shell.text(b) == "Speakers");
  shell.dispatch(*shell.query(".cv-icons .cv-icon-tile.none"), "click");
  echo();
  EXPECT_EQ(mirror(1).icon, std::nullopt);
  EXPECT_EQ(shell.query_all(".cv-icons .cv-icon-tile").size(), speakers + 1);
  // A colour pick reaches the strip.
  shell.dispatch(shell.query_all(".cv-colours .cv-colour")[8], "click");
  echo();
  // Tile 8 is colour 7, because None takes index 0.
  EXPECT_EQ(mirror(1).color, std::optional<std::uint8_t>(7));
}

// Checks the limit of name_as_sent at the page: 2u << 20 is 2097152 characters in one paste, of
// which 64 are sent.
TEST_F(StripPage, APasteOfTwoMebibytesSendsTheNameCutToSixtyFourCharacters) {
  show(2);
  type(std::string(2u << 20, 'x'));
  const auto cmds = sent();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<proto::cmd::SetStrip>(cmds[0]).strip.name, std::string(64, 'x'));
  // The box shows the cut text as well, not the pasted one.
  EXPECT_EQ(field(), std::string(64, 'x'));
  // Characters, not bytes: a name of "é" keeps 64 of them.
  wait(400ms);
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  type(accents);
  // Each "é" takes two bytes in UTF-8, so 64 characters are the first 128 bytes. A cut by bytes
  // would leave 32.
  EXPECT_EQ(names_sent(sent()), (std::vector<std::string>{"2=" + accents.substr(0, 128)}));
}

// Plays an engine whose replies lag behind the typing: they carry older names, and the box must
// not fall back to them.
TEST_F(StripPage, FastTypingWithDeltasArrivingLateNeverJumpsBack) {
  show(2);
  type("");
  echo();
  wait(400ms);
  std::deque<std::pair<task::TimePoint, proto::Delta>> late;
  std::string typed;
  for (char c : std::string("Snare top mic, left side")) {
    typed += c;
    type(typed);
    for (const auto& cmd : sent()) {
      auto o = proto::delta_for(state, cmd);
      ASSERT_TRUE(o.has_delta());
      proto::apply(state, o.delta());
      // The test's own state takes the change at once, while the page's mirror gets the same delta
      // 150 ms later. With 30 ms a key, the reply to "S" arrives at about the time the box reads
      // "Snare".
      late.emplace_back(loop.now() + 150ms, o.delta());
    }
    wait(30ms);
    // Hands over the replies that are due, oldest first, and checks the box after each one.
    while (!late.empty() && late.front().first <= loop.now()) {
      engine_conn->delta(late.front().second);
      late.pop_front();
      settle();
      ASSERT_EQ(field(), typed);
    }
    ASSERT_EQ(field(), typed);
  }
  // Once the typing has stopped, the remaining replies end with the last name sent, so box and
  // mirror must agree.
  wait(200ms);
  for (auto& [at, d] : late) engine_conn->delta(d);
  settle();
  EXPECT_EQ(field(), typed);
  EXPECT_EQ(mirror(2).name, typed);
}

TEST_F(StripPage, TabMovesToTheNextStripsPageAndStopsAtTheEnds) {
  show(1);
  const auto box = *shell.query(".cv-pick-field.cv-span-4");
  EXPECT_EQ(shell.attribute(box, "data-cv-next"), std::optional<std::string>("1"));
  EXPECT_EQ(shell.attribute(box, "data-cv-prev"), std::optional<std::string>("0"));
  vdom::wire::EventData tab, letter;
  tab.key = "Tab";
  letter.key = "k";
  // Only Tab has its default prevented; a letter has to go on into the box.
  EXPECT_FALSE(shell.dispatch(*shell.query(kName), "keydown", letter).default_prevented);
  // Marks where the scripts stand, so that the count below takes in just the two Tab presses that
  // follow.
  const auto scripts = shell.scripts().size();
  // Shift+Tab on the first strip: nothing but the kept focus.
  tab.shift = true;
  // The first strip has nothing before it, so the default is held back though the handler finds no
  // target.
  EXPECT_TRUE(shell.dispatch(*shell.query(kName), "keydown", tab).default_prevented);
  settle();
  EXPECT_EQ(store().peek().selected_strip, std::optional(StripId{1}));
  tab.shift = false;
  EXPECT_TRUE(shell.dispatch(*shell.query(kName), "keydown", tab).default_prevented);
  settle();
  EXPECT_EQ(store().peek().selected_strip, std::optional(StripId{2}));
  EXPECT_EQ(field(), "Snare");
  std::size_t focus = 0;
  for (std::size_t i = scripts; i < shell.scripts().size(); ++i)
    focus += shell.scripts()[i] == FOCUS_NEXT_SCRIPT;
  // One focus script for two presses: the backward one returned before the eval.
  EXPECT_EQ(focus, 1u);
  // Past Drums (a control strip) to Tom 07, then Hat, then Bass on the next layer.
  for (const auto& [name, layer] :
       std::vector<std::pair<std::string, std::uint16_t>>{{"Tom 07", 0}, {"Hat", 0}, {"Bass", 1}}) {
    shell.dispatch(*shell.query(kName), "keydown", tab);
    settle();
    EXPECT_EQ(field(), name);
    EXPECT_EQ(store().peek().layer, layer);
  }
  EXPECT_EQ(shell.attribute(*shell.query(".cv-pick-field.cv-span-4"), "data-cv-next"),
            std::optional<std::string>("0"));
  EXPECT_TRUE(shell.dispatch(*shell.query(kName), "keydown", tab).default_prevented);
  settle();
  EXPECT_EQ(store().peek().selected_strip, std::optional(StripId{7}));
  // On no layer: Tab does nothing.
  show(6);
  shell.dispatch(*shell.query(kName), "keydown", tab);
  settle();
  EXPECT_EQ(store().peek().selected_strip, std::optional(StripId{6}));
}

TEST_F(StripPage, TheHeadOffersWhatEachKindHasAndAsksBeforeItSends) {
  // A channel: template pick, Copy Template, Recall Safe, Delete Strip.
  show(2);
  EXPECT_TRUE(button("Copy Template") && button("Recall Safe") && button("Delete Strip"));
  EXPECT_EQ(shown("Template"), "None");
  // A control strip: Recall Safe with its own hint; a send strip: Delete Strip alone.
  show(4);
  EXPECT_FALSE(button("Copy Template"));
  EXPECT_EQ(texts(".cv-pane-sec .cv-device-caption"),
            (std::vector<std::string>{"Colour", "Icon \u00b7 None"}))
      << "no control strips section on a control strip";
  // "<no pick>" is what the helper gives when the head has no such pick list.
  EXPECT_EQ(shown("Template"), "<no pick>");
  EXPECT_EQ(hint("Recall Safe"),
            "Recall safe: Load partial and GO never change this control strip");
  show(3);
  EXPECT_FALSE(button("Recall Safe"));
  EXPECT_TRUE(button("Delete Strip"));
  // Recall Safe sends the opposite of what the strip is.
  show(2);
  shell.dispatch(*button("Recall Safe"), "click");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetRecallSafe{StripId{2}, true}}));
  // The button toggles after the echo, since its look comes from the mirror; the next click then
  // sends the opposite.
  EXPECT_TRUE(toggled(*button("Recall Safe")));
  shell.dispatch(*button("Recall Safe"), "click");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{proto::cmd::SetRecallSafe{StripId{2}, false}}));
  // On no layer Copy Template is disabled.
  show(6);
  EXPECT_TRUE(disabled("Copy Template"));
  EXPECT_EQ(hint("Copy Template"), "Put it on a layer first");

  struct Case {
    std::uint32_t strip;
    std::string title, content;
    std::optional<std::string> no;
    AlertResult answer;
    std::vector<proto::Command> sent;
  };
  const auto remove = [](std::uint32_t id) {
    return proto::Command{proto::cmd::RemoveStrip{StripId{id}}};
  };
  const std::string plain = "The strip itself is gone, with its settings, plugins and patches.";
  // The expected title of the send strip comes from strip_title, the same call the head uses.
  const std::string fx =
      "Delete " + app::console::strip_title(state, *proto::find_strip(state.strips, StripId{3})) +
      "?";
  // Strip 3 comes three times, once for each answer: Yes, No and Cancel. An empty content means
  // the text was checked by an earlier case.
  for (const auto& c : std::vector<Case>{
           {3,
            fx,
            "The strip itself is gone, with its plugins. Keep its outputs as plain outputs of the "
            "channel, or delete them too.",
            "Delete the outputs too",
            AlertResult::Yes,
            {proto::cmd::RemoveSendStrip{StripId{3}}}},
           {3, fx, "", "Delete the outputs too", AlertResult::No, {remove(3)}},
           {3, fx, "", "Delete the outputs too", AlertResult::Cancel, {}},
           {4,
            "Delete Drums?",
            "Its members stay as they are, no longer offset or muted by it.",
            std::nullopt,
            AlertResult::Yes,
            {remove(4)}},
           {1,
            "Delete Kick?",
            "The strip itself is gone, with its settings, plugins, patches and send strips.",
            std::nullopt,
            AlertResult::Cancel,
            {}},
           {2, "Delete Snare?", plain, std::nullopt, AlertResult::Yes, {remove(2)}}}) {
    SCOPED_TRACE(c.title);
    show(c.strip);
    shell.dispatch(*button("Delete Strip"), "click");
    settle();
    EXPECT_EQ(alert_title(), c.title);
    const auto a = alerts().current().peek();
    if (!c.content.empty()) {
      EXPECT_EQ(a.content, std::optional(c.content));
    }
    EXPECT_EQ(a.no, c.no);
    EXPECT_TRUE(a.cancel);
    answer(c.answer);
    // Reads the commands with sent(), not echo(), so the removal never reaches the mirror and
    // strip 3 is there again for its next case.
    EXPECT_EQ(sent(), c.sent);
  }
}

TEST_F(StripPage, ATemplateChangeAsksFirstAndNoneOnAStripWithoutOneAsksNothing) {
  show(2);
  choose("Template", "None");
  EXPECT_EQ(alert_title(), "<none>");
  choose("Template", "Vox");
  EXPECT_EQ(alert_title(), "Put Snare in Vox?");
  EXPECT_EQ(alerts().current().peek().yes, "Change");
  answer(AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  choose("Template", "Vox");
  answer(AlertResult::Yes);
  echo();
  EXPECT_EQ(mirror(2).template_, std::optional<std::uint32_t>(1));
  EXPECT_EQ(shown("Template"), "Vox");
  // The strip is in Vox by now, and picking it again returns before the alert.
  choose("Template", "Vox");
  EXPECT_EQ(alert_title(), "<none>");
  wait(400ms);
  choose("Template", "None");
  EXPECT_EQ(alert_title(), "Take Snare out of its template?");
  EXPECT_EQ(alerts().current().peek().content,
            std::optional<std::string>(
                "Its settings and outputs stay as they are. Its channel number may change."));
  answer(AlertResult::Yes);
  echo();
  EXPECT_EQ(mirror(2).template_, std::nullopt);
}

TEST_F(StripPage, CopyTemplateListsTheRunAndCopiesOnlyTheChanging) {
  auto s = state;
  // Puts Tom 07 in the same template as Kick, so of the three strips listed at first only Snare
  // would change.
  proto::find_strip(s.strips, StripId{5})->template_ = 1;
  state = s;
  push(s);
  show(1);
  shell.dispatch(*button("Copy Template"), "click");
  settle();
  EXPECT_EQ(texts(".cv-strip-title"), (std::vector<std::string>{"Copy Template"}));
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption"),
            (std::vector<std::string>{"Kick \u00b7 Vox", "Snare \u00b7 No template",
                                      "Tom 07 \u00b7 Vox"}));
  EXPECT_EQ(texts(".cv-name-results .cv-pick-value"),
            (std::vector<std::string>{"Vox", "Vox", "Vox"}));
  EXPECT_EQ(
      texts(".cv-strip-browser .cv-device-sub"),
      (std::vector<std::string>{
          "Settings stay as they are, and no routes get added. Channel numbers may change."}));
  // A count of 1 leaves just Kick, which is already in Vox: nothing would change and Copy is off.
  click_text(".cv-strip-browser button", "1");
  EXPECT_TRUE(disabled("Copy", ".cv-strip-path button"));
  click_text(".cv-strip-browser button", "8");
  click_text(".cv-strip-path button", "Copy");
  const auto cmds = echo();
  std::vector<std::uint32_t> ids;
  for (const auto& c : cmds) ids.push_back(std::get<proto::cmd::SetStrip>(c).strip.id.value);
  // Commands go out for Snare and Hat alone; Kick and Tom 07 are already in template 1.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 8}));
  EXPECT_FALSE(values->copy_popups.template_.peek());
  EXPECT_EQ(mirror(8).template_, std::optional<std::uint32_t>(1));
  // Without a template: the channels leave theirs.
  show(2);
  wait(400ms);
  // Takes Snare out of Vox, so the popup opened next copies having no template.
  choose("Template", "None");
  answer(AlertResult::Yes);
  echo();
  shell.dispatch(*button("Copy Template"), "click");
  settle();
  EXPECT_EQ(texts(".cv-strip-browser .cv-device-sub"),
            (std::vector<std::string>{"They leave their templates. Settings and outputs stay as "
                                      "they are; channel numbers may change."}));
  // The head leaving the screen closes the popup.
  store().edit(StripId{2}, sec::Input{});
  settle();
  EXPECT_FALSE(values->copy_popups.template_.peek());
}

TEST_F(StripPage, ControlStripTogglesAddAndTakeOutTheFirstOccurrence) {
  auto s = state;
  s.strips.push_back(rt::control(9, proto::Group{}, "Vox group"));
  // Strip 9 stands in the list twice. Taking it out once turns {9, 4, 9} into {4, 9}: the first
  // one goes, and the second stays.
  proto::find_strip(s.strips, StripId{2})->groups = {StripId{9}, StripId{4}, StripId{9}};
  state = s;
  push(s);
  show(2);
  const auto buttons = [&] { return texts(".cv-pane-sec .cv-strip-grid button.cv-span-2"); };
  EXPECT_EQ(buttons(), (std::vector<std::string>{"Drums", "Vox group"}));
  click_text(".cv-pane-sec .cv-strip-grid button.cv-span-2", "Vox group");
  echo();
  EXPECT_EQ(mirror(2).groups, (std::vector<StripId>{StripId{4}, StripId{9}}));
  wait(400ms);
  // Two clicks with no echo between them: the first takes 4 out of {4, 9}, the second adds it
  // behind 9. Were the second to start from the mirror's old list, it would take 4 out again.
  click_text(".cv-pane-sec .cv-strip-grid button.cv-span-2", "Drums");
  click_text(".cv-pane-sec .cv-strip-grid button.cv-span-2", "Drums");
  // The second builds on the first; an added one goes at the end.
  std::vector<std::vector<StripId>> groups;
  for (const auto& c : echo()) groups.push_back(std::get<proto::cmd::SetStrip>(c).strip.groups);
  EXPECT_EQ(groups, (std::vector<std::vector<StripId>>{{StripId{9}}, {StripId{9}, StripId{4}}}));
  // Without control strips: the "None yet" line.
  s = state;
  std::erase_if(s.strips, [](const proto::Strip& x) { return x.group.has_value(); });
  // The groups and the slots that named the control strips are cleared too, so the state refers to
  // no strip that is gone.
  for (auto& x : s.strips) x.groups.clear();
  for (auto& l : s.layers)
    for (auto& slot : l.slots)
      if (slot == StripId{4}) slot.reset();
  state = s;
  push(s);
  EXPECT_TRUE(buttons().empty());
  EXPECT_EQ(
      texts(".cv-pane-sec .cv-suggest-empty"),
      (std::vector<std::string>{
          "None yet: Layout \u203a Control Strips adds one, or + Control Strip on an empty slot"}));
}

TEST_F(StripPage, MarkupInNamesStaysText) {
  auto s = state;
  // Every strip and the first template take the markup as name, so it passes through titles,
  // captions, the pick list, the alert and the group buttons.
  for (auto& x : s.strips) x.name = kMarkup;
  s.templates[0].name = kMarkup;
  state = s;
  push(s);
  show(2);
  shell.dispatch(*button("Copy Name"), "click");
  settle();
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption")[0], kMarkup);
  // One popup is closed before the other opens, so that the caption query finds only the rows of
  // the one wanted.
  close_copy_name(values->copy_popups);
  shell.dispatch(*button("Copy Template"), "click");
  settle();
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption")[0], kMarkup + " \u00b7 No template");
  close_copy_template(values->copy_popups);
  settle();
  choose("Template", kMarkup);
  EXPECT_EQ(alert_title(), "Put " + kMarkup + " in " + kMarkup + "?");
  answer(AlertResult::Cancel);
  EXPECT_EQ(texts(".cv-pane-sec .cv-strip-grid button.cv-span-2")[0], kMarkup);
  // The markup must have made no element of its own, and the page must have raised no fault.
  expect_no_injected_image();
  EXPECT_TRUE(shell.faults().empty());
}

}  // namespace
}  // namespace ui::edit
