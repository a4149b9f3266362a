// The Strips tab through the whole root on the manual UI clock, the mirror fed the engine's
// own deltas.
#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/rules/console_order.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/input_page/page/page.hpp"
#include "src/ui/layout_screen/strips_desk_testing.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::layout_screen {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;
using Lines = std::vector<std::string>;

// The tests read the screen as lines of text and the stores by peek, so one comparison covers a
// whole list or bar. Each test starts on the Strips tab with nothing picked.
struct Strips : testing::StripsDesk {
  void SetUp() override {
    StripsDesk::SetUp();
    strips_tab();
  }
  std::optional<StripId> selected() {
    return store().field<&settings::Settings::selected_strip>().peek();
  }
  // The side bar's buttons as "text" with " (off)" when disabled.
  std::vector<std::string> bar() {
    std::vector<std::string> out;
    // Buttons of the layer box are left out, as it has a "+ Add" of its own. The tests index into
    // this list, so a new button in the bar shifts the places they use.
    const auto layer_box = shell.query_all(".cv-layer-box button");
    for (auto b : shell.query_all(".cv-strips-bar button"))
      if (std::find(layer_box.begin(), layer_box.end(), b) == layer_box.end())
        out.push_back(shell.text(b) + (shell.attribute(b, "disabled") ? " (off)" : ""));
    return out;
  }
};

// The toggled class shows as " *" after the label, so the first comparison checks the order of the
// tabs and the chosen one together.
TEST_F(Strips, TheScreenFrameAndItsTabs) {
  const auto tabs = [&] {
    Lines out;
    for (auto b : shell.query_all(".cv-screen-head .cv-nav button"))
      out.push_back(shell.text(b) +
                    (shell.attribute(b, "class").value_or("").find("toggled") != std::string::npos
                         ? " *"
                         : ""));
    return out;
  };
  EXPECT_EQ(tabs(), (Lines{"Strips *", "Automix", "Control\nStrips", "Soft\nControls", "Templates",
                           "Levels"}));
  EXPECT_TRUE(shell.query(".cv-console .cv-layer-list"));
  EXPECT_TRUE(shell.query(".cv-console .cv-side"));
  EXPECT_TRUE(shell.query(".cv-console .cv-edit-view .cv-name-row"));
  // The Templates and Control Strips tabs show their pages under the head.
  for (const auto* label : {"Templates", "Control\nStrips"}) {
    click_text(".cv-nav button", label);
    EXPECT_TRUE(shell.query(".cv-console .cv-screen .cv-split")) << label;
    // The edit view belongs to the Strips tab; finding it here would mean the former page was
    // still mounted.
    EXPECT_FALSE(shell.query(".cv-edit-view"));
  }
  click_text(".cv-nav button", "Soft\nControls");
  EXPECT_EQ(store().field<&settings::Settings::layout_tab>().peek(),
            settings::LayoutTab::SoftControls);
  EXPECT_TRUE(shell.query(".cv-split .cv-soft-page"));
  click_text(".cv-nav button", "Automix");
  // The tab is checked in the settings store as well as on screen, since the choice is kept there.
  EXPECT_EQ(store().field<&settings::Settings::layout_tab>().peek(), settings::LayoutTab::Automix);
  click_text(".cv-nav button", "Strips");
  EXPECT_TRUE(shell.query(".cv-edit-view [id=cv-strip-list]"));
}

// The desk has A and B of template T1, C without a template and control strip K on A. Only A is on
// a layer, so B and C are the 2 unused; K has no layer either but is not counted.
TEST_F(Strips, RowsPicksAndTheSideBar) {
  EXPECT_EQ(rows(), (Lines{"# T1 \u00b7 2", "1 | A | Layer 1 | \u2014 | \u2014",
                           "2 | B | \u2014 | \u2014 | \u2014", "# No template \u00b7 1",
                           "3 | C | \u2014 | \u2014 | \u2014", "# Control Strips",
                           " | K | \u2014 | A | "}));
  // Nothing picked.
  EXPECT_EQ(bar(), (Lines{"Range (off)", "Primary (off)", "Secondary (off)", "Input Patch (off)",
                          "Output Patch (off)", "Edit (off)", "Delete (off)", "Mute All Outputs",
                          "Mute 2 Unused", "Delete 2 Unused", "All", "+ Add"}));
  EXPECT_EQ(texts(".cv-strips-bar .cv-pick-field .cv-tile-caption").at(0), "Name");

  // One console strip: the name box; one control strip: no patching.
  tap("B");
  EXPECT_EQ(selected(), StripId{2});
  // Row 0 is the T1 heading, so B is row 2. Two stars mark the selected row, one star a row that
  // is only picked.
  EXPECT_EQ(rows().at(2), "2 | B | \u2014 | \u2014 | \u2014 **");
  EXPECT_TRUE(shell.query(".cv-strips-bar [data-cv-next] input"));
  EXPECT_EQ(bar().at(0), "Range");
  EXPECT_EQ(bar().at(5), "Edit");
  tap("K");
  // A control strip can be edited and deleted but has no patches, so just the four patch buttons
  // stay off.
  EXPECT_EQ(bar(), (Lines{"Range", "Primary (off)", "Secondary (off)", "Input Patch (off)",
                          "Output Patch (off)", "Edit", "Delete", "Mute All Outputs",
                          "Mute 2 Unused", "Delete 2 Unused", "All", "+ Add"}));

  // The routes popup shows for the one picked strip, in the direction pressed.
  tap("B");
  // The popup is opened through its signal and not by a button, so routes_inputs still has its
  // first value, false, and the title reads Patch Strips Out.
  values->input_popups.routes.set(true);
  settle();
  ASSERT_EQ(texts(".cv-patch-browser .cv-strip-title"), (Lines{"B \u00b7 Patch Strips Out"}));
  values->input_popups.routes.set(false);
  settle();
  EXPECT_FALSE(shell.query(".cv-patch-browser"));

  // A Shift range from A to C: the range box, picks, the list run.
  tap("A");
  // The second argument extends the pick: A stays the anchor and selected strip, C becomes the far
  // end, and B between them is picked too.
  tap("C", true);
  EXPECT_EQ(values->layout.range.peek(), (Range{{StripId{1}, StripId{3}}}));
  EXPECT_EQ(texts(".cv-strips-bar .cv-pick-field.readonly span"),
            (Lines{"3 selected", "A \u2013 C"}));
  EXPECT_EQ(rows().at(1).substr(rows().at(1).size() - 2), "**");
  EXPECT_EQ(rows().at(4).substr(rows().at(4).size() - 1), "*");
  // The run starts at the first pick and goes to the end of the console rows, here strips 1, 2 and
  // 3, and the count of 3 says that each of them is picked.
  EXPECT_EQ(values->strip_menu.list_pick.peek(),
            (strip_files::ListRun{{StripId{1}, StripId{2}, StripId{3}}, 3}));
  // Edit works on one strip, so three picks switch it off, while patching takes a run of strips
  // and stays on.
  EXPECT_TRUE(disabled("Edit"));
  EXPECT_FALSE(disabled("Primary"));
  // Renaming the first end updates the box without a new pick.
  auto s = state;
  s.strips[0].name = "A!";
  now(s);
  EXPECT_EQ(texts(".cv-strips-bar .cv-pick-value").at(0), "A! \u2013 C");
  // Range mode: the next plain tap completes a range from the anchor and ends the mode.
  tap("A!");
  click("Range", ".cv-strips-bar");
  EXPECT_TRUE(values->layout.ranging.peek());
  tap("B");
  EXPECT_FALSE(values->layout.ranging.peek());
  EXPECT_EQ(values->layout.range.peek(), (Range{{StripId{1}, StripId{2}}}));
  // Selecting another strip drops the range.
  store().select_strip(StripId{3});
  settle();
  EXPECT_FALSE(values->layout.range.peek());
}

// The popup, the filter store and the button's label are checked together, as the page can change
// the stored filter by itself.
TEST_F(Strips, FiltersAndEmptyTexts) {
  click("All", ".cv-strips-bar .cv-session-name");
  ASSERT_TRUE(values->layout.showing.peek());
  EXPECT_EQ(texts(".cv-strip-modal button.toggled"), (Lines{"All"}));
  click("On No Layer", ".cv-strip-modal");
  EXPECT_FALSE(values->layout.showing.peek());
  EXPECT_EQ(values->layout.show.peek(), app::stores::Show{app::stores::Show::NoLayer});
  EXPECT_EQ(texts(".cv-strips-bar .cv-session-name button"), (Lines{"On No Layer"}));
  EXPECT_EQ(rows().size(), 6u) << "B, C and K, with their headings";
  // A template filter whose template is deleted falls back to All, also in the store.
  values->layout.show.set(app::stores::Show::of_template(7));
  settle();
  EXPECT_EQ(texts(".cv-strips-bar .cv-session-name button"), (Lines{"T1"}));
  auto s = state;
  s.templates.clear();
  // The strips lose their template too, so the state fed to the mirror has no strip that refers to
  // a deleted one.
  s.strips[0].template_ = s.strips[1].template_ = std::nullopt;
  now(s);
  // The list falls back first and an effect then writes All into the store, so the popup and the
  // button agree with the rows.
  EXPECT_EQ(values->layout.show.peek(), app::stores::Show{});
  EXPECT_EQ(texts(".cv-strips-bar .cv-session-name button"), (Lines{"All"}));
  struct Case {
    app::stores::Show show;
    std::string text;
  } cases[] = {{app::stores::Show{app::stores::Show::ThisLayer}, "No strips on this layer"},
               {app::stores::Show{app::stores::Show::Control},
                "No control strips yet: Layout \u203a Control Strips adds them"},
               {app::stores::Show{app::stores::Show::NoTemplate}, "No strips without a template"}};
  // A state without strips leaves each filter below with nothing to list. rows() gives the empty
  // text in parentheses.
  auto empty = proto::check_testing::fresh();
  now(empty);
  EXPECT_EQ(rows(), (Lines{"(No strips yet: add some with + Add under Show)"}));
  for (const auto& c : cases) {
    values->layout.show.set(c.show);
    settle();
    EXPECT_EQ(rows(), (Lines{"(" + c.text + ")"}));
  }
  // The popup's outside click: a mouse closes it, a touch does not.
  values->layout.showing.set(true);
  settle();
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  wait(std::chrono::milliseconds(300));
  const auto scrim = shell.query(".cv-strip-modal").value();
  shell.press(scrim, scrim, "touch");
  settle();
  // The popup is still open after the touch, so the same element can take the mouse press next.
  EXPECT_TRUE(values->layout.showing.peek());
  shell.press(scrim, scrim, "mouse");
  settle();
  EXPECT_FALSE(values->layout.showing.peek());
}

// The wording depends on what is picked: one console strip, one control strip, or a mix. The
// strips are looked up again when the answer comes, not taken as they were when asked.
TEST_F(Strips, DeleteAsksAndReReadsAtTheAnswer) {
  tap("A");
  click("Delete", ".cv-strips-bar");
  EXPECT_EQ(asked().title, "Delete A?");
  EXPECT_EQ(asked().content,
            "The strip itself is gone, with settings, plugins, patches and send strips.");
  EXPECT_EQ(asked().yes, "Delete");
  EXPECT_TRUE(asked().cancel);
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  tap("K");
  click("Delete", ".cv-strips-bar");
  EXPECT_EQ(asked().content, "Its members stay as they are, no longer offset or muted by it.");
  // A replaced question sends nothing.
  tap("A");
  // The question about K is still unanswered here. The next Delete puts its own question in its
  // place, for the range A, B, C, K.
  tap("K", true);
  click("Delete", ".cv-strips-bar");
  EXPECT_EQ(asked().title, "Delete 4 strips?");
  EXPECT_EQ(asked().content,
            "A, B, C, K: the strips themselves are gone, with settings, plugins, patches and send "
            "strips. The control "
            "strips' members stay as they are, no longer offset or muted by them.");
  // B renamed and C put on a layer meanwhile: B is skipped, C still goes.
  auto s = state;
  // The question remembers each strip with its name. Strip 2 was asked about as B and is now B2,
  // so its pair no longer matches; 1, 3 and 4 still do.
  s.strips[1].name = "B2";
  now(s);
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(removed(sent()), (std::vector<std::uint32_t>{1, 3, 4}));
  // Strip 1, the first end of the range, was among those deleted, so no range is left over.
  EXPECT_FALSE(values->layout.range.peek());
}

// Three strips of the desk, five new channels and two control strips make 10 picks, two more than
// a name list writes out.
TEST_F(Strips, TenPicksNameListAndNoLayerActions) {
  auto s = testing::strips_state();
  for (std::uint32_t i = 10; i < 15; ++i) {
    s.strips.push_back(rt::channel(i));
    // A channel goes into the console order as well as into the strips, so that S10 to S14 follow
    // C in the list.
    s.channel_list.push_back(StripId{i});
  }
  s.strips.push_back(rt::control(20, proto::Group{}, "K2"));
  s.strips[2].mute = true;  // C
  now(s);
  tap("A");
  tap("K2", true);
  click("Delete", ".cv-strips-bar");
  EXPECT_EQ(asked().title, "Delete 10 strips?");
  // The first 8 names are A, B, C and S10 to S14, so K and K2 become the "2 more".
  EXPECT_TRUE(asked().content->starts_with(
      "A, B, C, S10, S11, S12, S13, S14 and 2 more: the strips themselves are"))
      << *asked().content;
  answer(alert::AlertResult::Cancel);

  // Mute Unused: B and S10..S14 unmuted on no layer, C muted; S10 put on a layer meanwhile.
  EXPECT_EQ(bar().at(8), "Mute 6 Unused");
  // B, C and S10 to S14 are on no layer, which makes 7 to delete. C is muted already, so only 6
  // are left to mute.
  EXPECT_EQ(bar().at(9), "Delete 7 Unused");
  click("Mute 6 Unused", ".cv-strips-bar");
  EXPECT_EQ(asked().title, "Mute 6 strips on no layer?");
  EXPECT_EQ(asked().content, "B, S10, S11, S12, S13, S14. Anything they feed goes quiet too.");
  auto placed = state;
  // S10 lands in one of the first 16 slots while the question is open, so at the answer it no
  // longer counts as unused.
  placed.layers[0].slots[5] = StripId{10};
  now(placed);
  answer(alert::AlertResult::Yes);
  std::vector<std::uint32_t> muted;
  for (const auto& c : sent())
    if (const auto* l = std::get_if<cmd::SetLevels>(&c)) {
      // Each command must mute, not toggle, so a strip muted by somebody else meanwhile would stay
      // muted.
      EXPECT_EQ(l->mute, true);
      muted.push_back(l->strip.value);
    }
  EXPECT_EQ(muted, (std::vector<std::uint32_t>{2, 11, 12, 13, 14}));

  // With S10 on a layer the button counts 6. C is among them although it is muted: deleting asks
  // only about layers.
  click("Delete 6 Unused", ".cv-strips-bar");
  EXPECT_EQ(asked().title, "Delete 6 strips on no layer?");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(removed(sent()), (std::vector<std::uint32_t>{2, 3, 11, 12, 13, 14}));

  click("Mute All Outputs", ".cv-strips-bar");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetMuteAll{true}}));
}

// The picks follow the strips as they arrive in the mirror, not the tap, so the test looks at them
// only after the commands have been played back.
TEST_F(Strips, AddingSelectsWhatArrives) {
  click("+ Add", ".cv-strips-bar");
  ASSERT_TRUE(values->layout.adding.peek());
  // One button for each width, then one for each template.
  EXPECT_EQ(texts(".cv-strip-modal .cv-cols-6 button"), (Lines{"Mono", "Stereo", "T1"}));
  click("3", ".cv-strip-modal");
  click("Mono", ".cv-strip-modal");
  EXPECT_FALSE(values->layout.adding.peek());
  // echo() gives the commands and also lets the mirror take their result, which the waiting page
  // needs before it can pick anything.
  const auto cs = echo();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0], (proto::Command{cmd::AddChannel{proto::Width::Mono}}));
  settle();
  // Counts from the end of the console order: id(1) is the last strip and id(3) the first of the
  // three just added.
  const auto id = [&](std::size_t back) {
    return proto::channel_order(state).at(proto::channel_order(state).size() - back);
  };
  EXPECT_EQ(selected(), id(3));
  EXPECT_EQ(values->layout.range.peek(), (Range{{id(3), id(1)}}));
  // The user's pick is kept on later deltas.
  tap("A");
  // Another delta within the two seconds must not select the new strips a second time.
  now(state);
  EXPECT_EQ(selected(), StripId{1});
}

// A table of counts checks how a number becomes commands, and then how the strip limit cuts it
// down.
TEST_F(Strips, AddCountsAndTheMends) {
  struct Case {
    std::string button;
    std::uint64_t how_many;
    std::vector<proto::Command> want;
  };
  const auto stereo = proto::Command{cmd::AddChannel{proto::Width::Stereo}};
  // Template strips are asked for in groups of up to 32, so 40 goes out as 32 and 8. Mono and
  // Stereo send one command for each strip.
  std::vector<proto::Command> from_40{cmd::AddFromTemplate{7, 32, std::nullopt},
                                      cmd::AddFromTemplate{7, 8, std::nullopt}};
  for (const auto& c :
       {Case{"Mono", 1, {cmd::AddChannel{proto::Width::Mono}}},
        Case{"Stereo", 200, std::vector<proto::Command>(128, stereo)}, Case{"T1", 40, from_40}}) {
    values->layout.adding.set(true);
    settle();
    shell.input(".cv-strip-modal input", std::to_string(c.how_many));
    settle();
    click(c.button, ".cv-strip-modal");
    EXPECT_EQ(sent(), c.want) << c.button << " " << c.how_many;
    EXPECT_FALSE(values->layout.adding.peek());
  }
  // Near the strip limit only the room left goes out.
  auto full = state;
  // The strips are filled up to two short of kMaxStrips, with ids from 100 to keep clear of those
  // in use. Of the 8 asked for below, 2 go out.
  for (std::uint32_t i = 100; full.strips.size() < proto::kMaxStrips - 2; ++i)
    full.strips.push_back(rt::channel(i));
  now(full);
  values->layout.adding.set(true);
  settle();
  click("8", ".cv-strip-modal");
  click("Mono", ".cv-strip-modal");
  EXPECT_EQ(sent().size(), 2u);
}

// Two strips are asked for and one comes, so the count is never reached and only the time limit
// ends the wait.
TEST_F(Strips, AddedWaitEndsWhenFewerArrive) {
  values->layout.adding.set(true);
  settle();
  click("2", ".cv-strip-modal");
  click("T1", ".cv-strip-modal");
  // The engine makes one strip of the two asked for.
  (void)sent();
  auto s = state;
  auto made = rt::channel(30, "T1 1");
  made.template_ = 7;
  s.strips.push_back(made);
  now(s);
  // The strip that did arrive is selected without waiting for the second.
  EXPECT_EQ(selected(), StripId{30});
  // This is the whole of kAddedWait; before it has passed a later delta could still change the
  // pick.
  wait(std::chrono::seconds(2));
  tap("A");
  now(state);
  EXPECT_EQ(selected(), StripId{1}) << "the wait is over: later deltas keep the user's pick";
}

// The list is A, B, C, K, so from B there is a strip on either side to step to.
TEST_F(Strips, NameBoxRenamesAndTabMoves) {
  tap("B");
  shell.input(".cv-strips-bar [data-cv-next] input", "Bee");
  settle();
  (void)echo();
  EXPECT_EQ(mirror(2).name, "Bee");
  shell.input(".cv-strips-bar [data-cv-next] input", "Bee");
  EXPECT_TRUE(sent().empty()) << "the same name sends nothing";
  // A stands before B in the list.
  EXPECT_EQ(attr(".cv-strips-bar [data-cv-next]", "data-cv-prev"), "1");
  vdom::wire::EventData tab;
  tab.key = "Tab";
  // The key event goes to the input and is handled on the element around it. Its default is
  // prevented, or the browser would move the focus by itself.
  const auto d =
      shell.dispatch(shell.query(".cv-strips-bar [data-cv-next] input").value(), "keydown", tab);
  settle();
  EXPECT_TRUE(d.default_prevented);
  EXPECT_EQ(selected(), StripId{3});
  // The focus script is only looked for among the scripts sent; the pick alone shows that the step
  // was made.
  EXPECT_TRUE(std::any_of(shell.scripts().begin(), shell.scripts().end(), [](const auto& s) {
    return s.find("_cvFieldNext") != std::string::npos;
  }));
  tab.shift = true;
  // The field is looked up again, since the pick has moved to C and its name box may be another
  // element.
  shell.dispatch(shell.query(".cv-strips-bar [data-cv-next] input").value(), "keydown", tab);
  settle();
  EXPECT_EQ(selected(), StripId{2});
  // Tab on the last strip (a control strip, reached over the heading) does nothing.
  tab.shift = false;
  tap("K");
  // K is the last row, so the box says there is no next one and the handler returns before it
  // touches the pick.
  EXPECT_EQ(attr(".cv-strips-bar [data-cv-next]", "data-cv-next"), "0");
  shell.dispatch(shell.query(".cv-strips-bar [data-cv-next] input").value(), "keydown", tab);
  settle();
  EXPECT_EQ(selected(), StripId{4});
}

TEST_F(Strips, RowButtonsMovesAndPastes) {
  // Safe and Mute send and never pick the row.
  const auto row_button = [&](std::size_t row, const std::string& label) {
    // The row counts down only on buttons whose text matches, because && tests the label first.
    // With row 1 the second Safe button is returned, which is B's.
    for (auto b : shell.query_all(".cv-channel-row button"))
      if (shell.text(b) == label && row-- == 0) return b;
    throw std::runtime_error("no button");
  };
  shell.dispatch(row_button(1, "Safe"), "click");
  shell.dispatch(row_button(1, "Mute"), "click");
  const auto cs = echo();
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(cs[0], (proto::Command{cmd::SetRecallSafe{StripId{2}, true}}));
  EXPECT_TRUE(mirror(2).mute);
  // A click on a button inside the row must not reach the row's own tap, which would have selected
  // B.
  EXPECT_FALSE(selected());
  EXPECT_EQ(shell.query_all(".cv-channel-row .cv-mute.mode-off").size(), 1u);

  // Moving A: A is the source, B (same template) a target, C not.
  values->layout.moving.set(std::vector<StripId>{StripId{1}});
  settle();
  const auto hits = shell.query_all(".cv-channel-row .cv-copy-hit");
  // One hit area for each strip: A, B, C and K. C has another template than A, so it looks like
  // the source and takes no drop; the one Move tag is B's.
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(shell.attribute(hits[0], "class"), "cv-copy-hit source");
  EXPECT_EQ(shell.attribute(hits[1], "class"), "cv-copy-hit");
  EXPECT_EQ(shell.attribute(hits[2], "class"), "cv-copy-hit source");
  EXPECT_EQ(texts(".cv-copy-tag"), (Lines{"Move"}));
  EXPECT_NE(
      shell.attribute(shell.query(".cv-edit-view").value(), "class").value_or("").find("cv-moving"),
      std::string::npos);
  shell.dispatch(hits[1], "click");
  settle();
  // The command names the moved strips and the strip they were dropped on, and the move mode ends
  // with it.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::MoveChannels{{StripId{1}}, StripId{2}}}));
  EXPECT_FALSE(values->layout.moving.peek());

  // A paste of count 3 tapped just before the source reaches 2 strips.
  auto& copy = values->copy;
  // B is the source, so it gets no copy itself: the paste tapped on A reaches A and C, strips 1
  // and 3.
  copy.source.set(std::pair{StripId{2}, proto::StripParts{}});
  copy.count.set(3);
  settle();
  EXPECT_EQ(shell.query_all(".cv-mode-block").size(), 1u) << "the control strip";
  shell.dispatch(shell.query_all(".cv-channel-row .cv-copy-hit").at(0), "click");
  settle();
  std::vector<std::uint32_t> onto;
  for (const auto& c : sent())
    if (const auto* p = std::get_if<cmd::CopyStrip>(&c)) onto.push_back(p->onto.value);
  EXPECT_EQ(onto, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_FALSE(copy.source.peek());
}

// The first half leaves the tab with its modes open, the second closes them one at a time.
TEST_F(Strips, UnmountResetsAndEscapeOrder) {
  values->layout.showing.set(true);
  values->layout.ranging.set(true);
  values->layout.adding.set(true);
  values->layout.locking.set(true);
  values->input_popups.routes.set(true);
  settle();
  // Another tab unmounts the page, and its drop handler resets the modes; adding is not one of
  // those it touches.
  store().set_layout_tab(settings::LayoutTab::Levels);
  settle();
  EXPECT_FALSE(values->layout.showing.peek());
  EXPECT_FALSE(values->layout.ranging.peek());
  EXPECT_FALSE(values->layout.locking.peek());
  EXPECT_FALSE(values->input_popups.routes.peek());
  EXPECT_TRUE(values->layout.adding.peek()) << "an add popup opens again on return";
  store().set_layout_tab(settings::LayoutTab::Strips);
  settle();
  EXPECT_TRUE(shell.query(".cv-strip-modal"));

  // adding is still on from the first half, so these five make six open modes.
  values->layout.locking.set(true);
  values->layout.showing.set(true);
  // An empty list still counts as moving, since the mode is open whenever the optional has a
  // value.
  values->layout.moving.set(std::vector<StripId>{});
  values->layout.ranging.set(true);
  values->reordering.on.set(true);
  std::vector<int> order;
  const auto& m = values->layout;
  const auto& reordering = values->reordering;
  const auto open = [&] {
    // The places in this vector follow the order in which the modes should close, so the recorded
    // indices must come out as 0 to 5.
    return std::vector<bool>{m.locking.peek(), m.adding.peek(),
                             m.showing.peek(), m.moving.peek().has_value(),
                             m.ranging.peek(), reordering.on.peek()};
  };
  for (int i = 0; i < 6; ++i) {
    const auto before = open();
    EXPECT_TRUE(close_strips_modes(m, reordering));
    const auto after = open();
    // Each place that changed is recorded, so a call that closed two modes at once would show as a
    // wrong order even if all ended up closed.
    for (int k = 0; k < 6; ++k)
      if (before[k] != after[k]) order.push_back(k);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  // With nothing left open the seventh call reports false, so the caller can tell that there was
  // no mode to close.
  EXPECT_FALSE(close_strips_modes(m, reordering));
}

}  // namespace
}  // namespace ui::layout_screen
