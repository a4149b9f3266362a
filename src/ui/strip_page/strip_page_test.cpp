// The Strip page and its head through the whole root on the fake page, on the manual UI
// clock, the mirror fed the engine's own deltas for what the page sends.
#include <chrono>
#include <deque>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/section/edit_root_desk_testing.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/strip_page/strip_editor.hpp"

namespace ui::edit {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace sec = settings::section;
namespace rt = proto::routing_testing;
using alert::AlertResult;

const std::string kMarkup = "<img src=x onerror=alert(1)>";

// Layer 1: Kick, Snare, Drums (a control strip), Tom 07, Hat; layer 2: Bass. Loose is on no
// layer; Kick has a send strip. Kick is in the template Vox.
proto::MixerState desk_state() {
  auto s = proto::check_testing::fresh();
  auto kick = rt::channel(1, "Kick");
  kick.template_ = 1;
  kick.icon = 0;
  s.strips = {kick,
              rt::channel(2, "Snare"),
              rt::send_strip(3, 1),
              rt::control(4, proto::Group{}, "Drums"),
              rt::channel(5, "Tom 07"),
              rt::channel(6, "Loose"),
              rt::channel(7, "Bass"),
              rt::channel(8, "Hat")};
  s.templates = {proto::Template{.id = 1, .name = "Vox"}};
  s.layers[0].slots = {StripId{1}, StripId{2}, StripId{4}, StripId{5}, StripId{8}};
  s.layers.push_back(proto::Layer{"Band", {StripId{7}}});
  // Kick feeds its send strip, which sends on to Bass.
  s.connections = {rt::route(20, 1, 3, rt::pre(proto::tap::PreFader{})), rt::route(21, 3, 7)};
  s.next_conn = 30;
  s.next_id = 9;
  return s;
}

struct StripPage : section::testing::EditRootDesk {
  void SetUp() override {
    EditRootDesk::SetUp();
    open(desk_state());
  }
  const settings::SettingsStore& store() { return values->settings; }
  const alert::AlertStore& alerts() { return values->alerts; }
  void show(std::uint32_t id) {
    store().edit(StripId{id}, sec::Strip{});
    settle();
  }
  static constexpr const char* kName = ".cv-pick-field.cv-span-4 input";
  std::string field() {
    const auto n = shell.query(kName);
    if (!n) return "<no field>";
    const auto v = shell.property(*n, "defaultValue");
    return v ? std::get<vdom::wire::prop::Text>(*v).value : "<no value>";
  }
  void type(const std::string& t) {
    shell.input(kName, t);
    settle();
  }
  std::optional<shell::NodeId> button(const std::string& label, const std::string& at = "button") {
    for (auto b : shell.query_all(at))
      if (shell.text(b) == label) return b;
    return std::nullopt;
  }
  bool disabled(const std::string& label, const std::string& at = "button") {
    const auto b = button(label, at);
    return b && shell.attribute(*b, "disabled").has_value();
  }
  bool toggled(shell::NodeId b) {
    return shell.attribute(b, "class")->find("toggled") != std::string::npos;
  }
  // The hint a mouse over the button shows in the window's tooltip.
  std::string hint(const std::string& label) {
    const auto b = button(label);
    if (!b) return "<no button>";
    return SettingsDesk::hint(*b);
  }
  std::vector<std::string> names_sent(const std::vector<proto::Command>& cmds) {
    std::vector<std::string> out;
    for (const auto& c : cmds)
      if (const auto* set = std::get_if<proto::cmd::SetStrip>(&c))
        out.push_back(std::to_string(set->strip.id.value) + "=" + set->strip.name);
    return out;
  }
  std::vector<std::string> classes(const std::string& sel) {
    std::vector<std::string> out;
    for (auto n : shell.query_all(sel)) out.push_back(*shell.attribute(n, "class"));
    return out;
  }
  // Marked elements of a grid, by class.
  std::vector<std::string> marked(const std::string& sel) {
    std::vector<std::string> out;
    for (auto n : shell.query_all(sel))
      if (const auto c = *shell.attribute(n, "class"); c.ends_with(" on")) out.push_back(c);
    return out;
  }
  std::string alert_title() {
    return alerts().visible().peek() ? alerts().current().peek().title : "<none>";
  }
  void answer(AlertResult r) {
    alerts().answer(r);
    settle();
  }
};

TEST_F(StripPage, CopyNameIsDisabledWithTheHintOfEachCase) {
  // A send strip's placeholder is its title; it has no control strips section.
  show(3);
  const auto title = console::strip_title(state, *proto::find_strip(state.strips, StripId{3}));
  EXPECT_EQ(shell.attribute(*shell.query(kName), "placeholder"), std::optional(title));
  EXPECT_EQ(texts(".cv-pane-sec .cv-device-caption").size(), 2u);
  struct Case {
    std::uint32_t strip;
    std::string name;
    bool disabled;
    std::string hint;
  };
  const std::string numbers =
      "Numbers this name over the next channels: you pick how many and see the result first";
  for (const auto& c : std::vector<Case>{{2, "   ", true, "Name it first"},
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
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption"),
            (std::vector<std::string>{"Kick", "Snare", "Tom 07"}));
  // Another strip's page closes the popup with the page that opened it.
  show(5);
  EXPECT_FALSE(values->copy_popups.name.peek());
  // A base ending in "07" goes on with two digits, over the layers.
  shell.dispatch(*button("Copy Name"), "click");
  settle();
  click_text(".cv-strip-browser button", "16");
  EXPECT_EQ(texts(".cv-name-results .cv-pick-value"),
            (std::vector<std::string>{"Tom 07", "Tom 08", "Tom 09"}));
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption"),
            (std::vector<std::string>{"Tom 07", "Hat", "Bass"}));
  // Hat goes from the mirror before the page shows it: passed over; Tom 07 already bears its
  // name and sends nothing.
  std::erase_if(state.strips, [](const proto::Strip& x) { return x.id == StripId{8}; });
  engine().state.set(state);
  for (auto b : shell.query_all(".cv-strip-path button"))
    if (shell.text(b) == "Copy") shell.dispatch(b, "click");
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
  const auto first = strip_icons::suggest("Lead Vox").front();
  EXPECT_EQ(shell.text(tiles[0]), first->name);
  const auto category = strip_icons::find(first->id)->first;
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
  EXPECT_EQ(mirror(1).color, std::optional<std::uint8_t>(7));
}

TEST_F(StripPage, APasteOfTwoMebibytesSendsTheNameCutToSixtyFourCharacters) {
  show(2);
  type(std::string(2u << 20, 'x'));
  const auto cmds = sent();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<proto::cmd::SetStrip>(cmds[0]).strip.name, std::string(64, 'x'));
  EXPECT_EQ(field(), std::string(64, 'x'));
  // Characters, not bytes: a name of "é" keeps 64 of them.
  wait(400ms);
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  type(accents);
  EXPECT_EQ(names_sent(sent()), (std::vector<std::string>{"2=" + accents.substr(0, 128)}));
}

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
      late.emplace_back(loop.now() + 150ms, o.delta());
    }
    wait(30ms);
    while (!late.empty() && late.front().first <= loop.now()) {
      engine_conn->delta(late.front().second);
      late.pop_front();
      settle();
      ASSERT_EQ(field(), typed);
    }
    ASSERT_EQ(field(), typed);
  }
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
  EXPECT_FALSE(shell.dispatch(*shell.query(kName), "keydown", letter).default_prevented);
  const auto scripts = shell.scripts().size();
  // Shift+Tab on the first strip: nothing but the kept focus.
  tab.shift = true;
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

TEST_F(StripPage, TheCopyPopupClosesOnAMouseClickOnItsBackdropOnly) {
  show(1);
  const auto open = [&] {
    shell.dispatch(*button("Copy Name"), "click");
    settle();
    ASSERT_TRUE(shell.query(".cv-strip-modal"));
  };
  open();
  vdom::wire::EventData touch, mouse;
  touch.pointer_type = "touch";
  mouse.pointer_type = "mouse";
  const auto backdrop = [&] { return *shell.query(".cv-strip-modal"); };
  shell.dispatch(backdrop(), "pointerdown", touch);
  shell.dispatch(backdrop(), "click", touch);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a touch tap keeps it";
  // A press begun in the panel, released over the backdrop: the click lands on the backdrop.
  shell.dispatch(*shell.query(".cv-strip-browser .cv-strip-title"), "pointerdown", mouse);
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a press begun in the panel keeps it";
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_TRUE(values->copy_popups.name.peek()) << "a click without a press keeps it";
  shell.dispatch(backdrop(), "pointerdown", mouse);
  shell.dispatch(backdrop(), "click", mouse);
  settle();
  EXPECT_FALSE(values->copy_popups.name.peek());
  // Cancel closes; so does Escape through the root's cascade.
  open();
  click_text(".cv-strip-path button", "Cancel");
  EXPECT_FALSE(values->copy_popups.name.peek());
  open();
  key("Escape");
  EXPECT_FALSE(values->copy_popups.name.peek());
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  // Twice: true, then false without a second write.
  values->copy_popups.name.set(true);
  int writes = 0;
  {
    rx::Scope watch;
    rx::effect(watch, [&] {
      (void)values->copy_popups.name.get();
      ++writes;
    });
    settle();
    const int before = writes;
    EXPECT_TRUE(close_copy_name(values->copy_popups));
    settle();
    EXPECT_FALSE(close_copy_name(values->copy_popups));
    settle();
    EXPECT_EQ(writes - before, 1);
  }
  // Leaving the page closes the popup.
  open();
  show(2);
  store().edit(StripId{2}, sec::Input{});
  settle();
  EXPECT_FALSE(values->copy_popups.name.peek());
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
  const std::string fx =
      "Delete " + console::strip_title(state, *proto::find_strip(state.strips, StripId{3})) + "?";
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
  click_text(".cv-strip-browser button", "1");
  EXPECT_TRUE(disabled("Copy", ".cv-strip-path button"));
  click_text(".cv-strip-browser button", "8");
  click_text(".cv-strip-path button", "Copy");
  const auto cmds = echo();
  std::vector<std::uint32_t> ids;
  for (const auto& c : cmds) ids.push_back(std::get<proto::cmd::SetStrip>(c).strip.id.value);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 8}));
  EXPECT_FALSE(values->copy_popups.template_.peek());
  EXPECT_EQ(mirror(8).template_, std::optional<std::uint32_t>(1));
  // Without a template: the channels leave theirs.
  show(2);
  wait(400ms);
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
  click_text(".cv-pane-sec .cv-strip-grid button.cv-span-2", "Drums");
  click_text(".cv-pane-sec .cv-strip-grid button.cv-span-2", "Drums");
  // The second builds on the first; an added one goes at the end.
  std::vector<std::vector<StripId>> groups;
  for (const auto& c : echo()) groups.push_back(std::get<proto::cmd::SetStrip>(c).strip.groups);
  EXPECT_EQ(groups, (std::vector<std::vector<StripId>>{{StripId{9}}, {StripId{9}, StripId{4}}}));
  // Without control strips: the "None yet" line.
  s = state;
  std::erase_if(s.strips, [](const proto::Strip& x) { return x.group.has_value(); });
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
  for (auto& x : s.strips) x.name = kMarkup;
  s.templates[0].name = kMarkup;
  state = s;
  push(s);
  show(2);
  shell.dispatch(*button("Copy Name"), "click");
  settle();
  EXPECT_EQ(texts(".cv-name-results .cv-tile-caption")[0], kMarkup);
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
  expect_no_injected_image();
  EXPECT_TRUE(shell.faults().empty());
}

}  // namespace
}  // namespace ui::edit
