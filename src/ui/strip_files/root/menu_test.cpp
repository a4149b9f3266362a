// The strip files menu on the fake page on the manual UI clock, sharing the root's stores, the
// mirror fed by the model's own deltas: the tile's subjects and refusals, the closing rules,
// and the Save, Load, Reset and Copy panels with the Commands they send; all through the menu
// in the root's own top bar.
#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::strip_files {
namespace {

namespace ct = proto::check_testing;
using proto::StripId;
using vdom::wire::NodeId;

// The Commands the menu sends; the root's own polling and watches left out.
bool menu_command(const proto::Command& c) {
  return std::holds_alternative<proto::cmd::SaveStripFile>(c) ||
         std::holds_alternative<proto::cmd::LoadStripFile>(c) ||
         std::holds_alternative<proto::cmd::RenameStripFile>(c) ||
         std::holds_alternative<proto::cmd::DeleteStripFile>(c) ||
         std::holds_alternative<proto::cmd::NewStripFolder>(c) ||
         std::holds_alternative<proto::cmd::ResetStrip>(c) ||
         std::holds_alternative<proto::cmd::SetConnection>(c) ||
         std::holds_alternative<proto::cmd::Disconnect>(c) ||
         std::holds_alternative<proto::cmd::RemoveStrip>(c);
}

struct StripMenu : main_window::Desk {
  proto::MixerState state = ct::fresh();
  // The spill the console shows once the window is open.
  std::optional<StripId> spill;
  // The Layout list's range pick once the window is open.
  std::optional<std::pair<StripId, StripId>> range;

  // Channels 1 … n named "Ch n" in the first layer's slots.
  void channels(std::uint32_t n) {
    for (std::uint32_t i = 1; i <= n; ++i) {
      state.strips.push_back(ct::strip(i, "Ch " + std::to_string(i)));
      state.layers[0].slots.push_back(StripId{i});
    }
  }
  proto::Strip& strip(std::uint32_t id) { return *proto::find_strip(state.strips, StripId{id}); }
  // Connects with the state, selects `selected` and shows `view`, whose top bar holds the menu.
  void open(std::optional<std::uint32_t> selected = 1,
            settings::View view = settings::View::Console) {
    // Measured buttons, so a hovered hint reaches the window's tooltip.
    shell.set_rect(".cv-top button", {.x = 0, .y = 0, .width = 40, .height = 20});
    start_connected(state);
    find_window_channel();
    if (spill) values->modes.spill.set(*spill);
    if (range) values->layout.range.set(*range);
    if (selected) values->settings.select_strip(StripId{*selected});
    values->settings.field<&settings::Settings::view>().set(view);
    settle();
  }
  // `sel` within the top bar's strip files menu, the only one the window holds.
  static std::string in_menu(std::string_view sel) {
    return ".cv-top .cv-strip-menu " + std::string(sel);
  }
  std::vector<NodeId> all(std::string_view sel) { return shell.query_all(in_menu(sel)); }
  bool has(std::string_view sel) { return shell.query(in_menu(sel)).has_value(); }
  NodeId button(const std::string& label, std::string_view within = "") {
    for (auto id : all(std::string(within) + " button"))
      if (shell.text(id) == label || (shell.text(id).empty() && hint(id) == label)) return id;
    ADD_FAILURE() << "no button " << label;
    return 0;
  }
  void press(const std::string& label, std::string_view within = "") {
    shell.dispatch(button(label, within), "click");
    settle();
  }
  // "label: hint" with " (off)" for a disabled button.
  std::string tile_button(const std::string& label) {
    const auto id = button(label, ".cv-strip-group");
    return label + ": " + hint(id) + (shell.attribute(id, "disabled") ? " (off)" : "");
  }
  std::string tile() {
    std::string out = shell.text(at(".cv-strip-group-name"));
    for (const auto* b : {"Save", "Load", "Reset", "Copy", "Move"}) out += " | " + tile_button(b);
    return out;
  }
  NodeId at(std::string_view sel) {
    const auto id = shell.query(in_menu(sel));
    EXPECT_TRUE(id) << sel;
    return id.value_or(0);
  }
  std::optional<Mode> mode() {
    const auto& slot = values->strip_menu.popup.peek();
    return slot ? slot->peek() : std::nullopt;
  }
  std::vector<proto::Command> sent() {
    settle();
    std::vector<proto::Command> out;
    for (auto& c : std::exchange(engine_conn->sent, {}))
      if (menu_command(c)) out.push_back(std::move(c));
    return out;
  }
  // The engine carries the commands out and the mirror gets the deltas; the disk's commands
  // change the listing, which the test gives as the engine's next listing.
  void engine_applies(const std::vector<proto::Command>& cs) {
    for (const auto& c : cs) {
      auto o = proto::delta_for(state, c);
      if (!o.has_delta()) continue;
      proto::apply(state, o.delta());
      engine_conn->delta(o.delta());
    }
    settle();
  }
  void listing(std::vector<proto::StripFileEntry> files) {
    state.strip_files = files;
    engine_conn->delta(proto::Delta{proto::delta::StripFiles{std::move(files)}});
    settle();
  }
  void type_name(const std::string& name) {
    shell.input(in_menu(".cv-pick-field input"), name);
    settle();
  }
  // A mouse click on the dimmed page beside the card, once the card has been up 300 ms.
  void mouse_on_backdrop() {
    loop.advance(std::chrono::milliseconds(300));
    settle();
    vdom::wire::EventData d;
    d.pointer_type = "mouse";
    shell.dispatch(at(".cv-strip-modal"), "pointerdown", d);
    shell.dispatch(at(".cv-strip-modal"), "click", d);
    settle();
  }
  std::string alert_text() {
    const auto a = shown_alert();
    return a ? a->title + " / " + a->content.value_or("") + " / " + a->yes : "none";
  }
};

proto::StripFileEntry file_entry(std::string path, const proto::StripFile& f) {
  return {std::move(path), f, std::nullopt};
}
proto::StripFileEntry folder_entry(std::string path) {
  return {std::move(path), std::nullopt, std::nullopt};
}
proto::StripFileEntry broken_entry(std::string path, std::string error) {
  return {std::move(path), std::nullopt, std::move(error)};
}

struct OneCase : StripMenu {
  void TestBody() override {}
};

TEST(StripMenuTile, SubjectsAndRefusals) {
  struct Case {
    const char* what;
    std::function<void(StripMenu&)> setup;
    std::optional<std::uint32_t> selected;
    settings::View view;
    std::string want;
  };
  const std::string moves =
      "Move: Move the selected strip to another slot, trading places with what's there";
  const std::string kAll =
      "Save: The selected strip into a strip file | Load: A strip file onto the selected strips"
      " | Reset: Parts of the selected strips back to a new strip's values"
      " | Copy: Parts of the selected strip onto other channels | ";
  const std::string kNone =
      "None selected | Save: Select a strip first (off) | Load: Select a strip first (off) | "
      "Reset: Select a strip "
      "first (off) | Copy: Select a strip first (off) | Move: Select a strip first (off)";
  const auto refused = [](const std::string& r) {
    return "Save: " + r + " (off) | Load: " + r + " (off) | Reset: " + r + " (off) | Copy: " + r +
           " (off) | ";
  };
  const Case cases[] = {
      {"none selected", [](StripMenu&) {}, std::nullopt, settings::View::Console, kNone},
      {"a plain channel", [](StripMenu&) {}, 1, settings::View::Console, "Ch 1 | " + kAll + moves},
      {"a send strip",
       [](StripMenu& t) {
         t.strip(2).send_of = StripId{1};
         t.strip(2).name = "Ch 1 send";
       },
       2, settings::View::Console,
       "Ch 1 send | " + refused("A send strip goes with its channel") + moves},
      {"a control strip", [](StripMenu& t) { t.strip(2).group = proto::Group{}; }, 2,
       settings::View::Console,
       "Ch 2 | " + refused("A control strip has only its fader, set by hand") + moves},
      {"3 picked in the list",
       [](StripMenu& t) {
         t.range = std::pair{StripId{1}, StripId{3}};
       },
       1, settings::View::Layout,
       "3 selected | Save: A strip file holds one strip (off) | Load: A strip file onto the "
       "selected strips | Reset: "
       "Parts of the selected strips back to a new strip's values | Copy: Parts of the selected "
       "strip onto other "
       "channels | Move: Move the selected strips to another place in the list"},
      {"two template groups",
       [](StripMenu& t) {
         t.state.templates.push_back(proto::Template{.id = 7, .name = "Drums"});
         t.strip(2).template_ = 7;
         t.range = std::pair{StripId{1}, StripId{2}};
       },
       1, settings::View::Layout,
       "2 selected | Save: A strip file holds one strip (off) | Load: A strip file onto the "
       "selected strips | Reset: "
       "Parts of the selected strips back to a new strip's values | Copy: Parts of the selected "
       "strip onto other "
       "channels | Move: The selection spans two template groups (off)"},
      {"unpicked strips past the count do not span",
       [](StripMenu& t) {
         t.state.templates.push_back(proto::Template{.id = 7, .name = "Drums"});
         t.strip(3).template_ = 7;
         t.range = std::pair{StripId{1}, StripId{2}};
       },
       1, settings::View::Layout,
       "2 selected | Save: A strip file holds one strip (off) | Load: A strip file onto the "
       "selected strips | Reset: "
       "Parts of the selected strips back to a new strip's values | Copy: Parts of the selected "
       "strip onto other "
       "channels | Move: Move the selected strips to another place in the list"},
      {"not on this layer, in the editor",
       [](StripMenu& t) { t.state.strips.push_back(ct::strip(9, "Off")); }, 9, settings::View::Edit,
       "Off | " + kAll + "Move: The selected strip isn't on this layer (off)"},
      {"not on this layer, on the console",
       [](StripMenu& t) { t.state.strips.push_back(ct::strip(9, "Off")); }, 9,
       settings::View::Console, kNone},
      {"the Layout screen without a list pick", [](StripMenu&) {}, std::nullopt,
       settings::View::Layout, kNone},
      {"a template's editor strip", [](StripMenu& t) { t.strip(2).edits = 7; }, 2,
       settings::View::Console, kNone},
      {"a spill",
       [](StripMenu& t) {
         t.strip(3).group = proto::Group{};
         t.spill = StripId{3};
       },
       1, settings::View::Console, kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OneCase t;
    t.SetUp();
    t.channels(3);
    c.setup(t);
    t.open(c.selected, c.view);
    EXPECT_EQ(t.tile(), c.want);
    t.TearDown();
  }
}

TEST_F(StripMenu, ClosingRulesAndTheEditorViewComingBack) {
  channels(3);
  open(1, settings::View::Edit);
  auto view = values->settings.field<&settings::Settings::view>();
  press("Save");
  EXPECT_EQ(mode(), Mode::Save);
  EXPECT_EQ(view.peek(), settings::View::Console) << "the editor gives way to the popup";
  // A touch tap and a press begun inside leave it open; a mouse press and click close it.
  vdom::wire::EventData touch;
  touch.pointer_type = "touch";
  shell.dispatch(at(".cv-strip-modal"), "pointerdown", touch);
  shell.dispatch(at(".cv-strip-modal"), "click", touch);
  settle();
  EXPECT_EQ(mode(), Mode::Save);
  mouse_on_backdrop();
  EXPECT_FALSE(mode());
  EXPECT_EQ(view.peek(), settings::View::Edit) << "the editor comes back";

  // Another strip selected closes the popup; Escape closes it too.
  press("Reset");
  values->settings.select_strip(StripId{2});
  settle();
  EXPECT_FALSE(mode());
  press("Load");
  EXPECT_EQ(mode(), Mode::Load);
  key("Escape");
  EXPECT_FALSE(mode());
  EXPECT_FALSE(has(".cv-strip-modal"));

  // A pending copy's popup stays open through another selection.
  press("Copy");
  ASSERT_TRUE(values->copy.source.peek());
  values->strip_menu.copy_scope_open.set(true);
  settle();
  EXPECT_FALSE(values->strip_menu.copy_scope_open.peek()) << "the menu lowers it";
  EXPECT_EQ(mode(), Mode::Copy);
  values->settings.select_strip(StripId{3});
  settle();
  EXPECT_EQ(mode(), Mode::Copy);
  EXPECT_EQ(shell.text(at(".cv-strip-title")), "What to copy from Ch 2");
  press("Close");
  EXPECT_FALSE(mode());

  // A page without the menu lets go of the popup's handle and the marks.
  press("Reset");
  EXPECT_TRUE(values->strip_menu.marks.peek());
  shell.click(".cv-top button.cv-view-sessions");
  settle();
  EXPECT_FALSE(shell.query(".cv-strip-menu"));
  EXPECT_FALSE(values->strip_menu.popup.peek());
  EXPECT_FALSE(values->strip_menu.marks.peek());
}

TEST_F(StripMenu, SaveSendsTheTrimmedNameAndAsksBeforeReplacing) {
  channels(1);
  const auto kick = *proto::strip_file(state, StripId{1}, proto::no_states);
  state.strip_files = {folder_entry("Drums"), file_entry("Drums/Kick", kick),
                       folder_entry("Drums/Snare"), broken_entry("Drums/Tom", "not a strip file"),
                       file_entry("Drums/hat", kick)};
  open();
  press("Save");
  ASSERT_EQ(mode(), Mode::Save);
  EXPECT_EQ(all(".cv-strip-preview-row").size(), 21u);
  press("Save", ".cv-strip-side");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SaveStripFile{StripId{1}, "Ch 1"}}))
      << "the title is proposed, in the top folder";
  press("Save", ".cv-strip-group");
  shell.dispatch(at(".cv-strip-tile.cv-strip-tile"), "dblclick");  // into Drums
  settle();
  EXPECT_EQ(values->strip_menu.folder.peek(), "Drums");

  struct Case {
    std::string typed;
    std::string alert;  // none: sent at once
    std::string path;
  } cases[] = {
      {" Kick ", "Replace Kick? / A strip file of that name is there already. / Replace",
       "Drums/Kick"},
      {"Tom", "Replace Tom? / A strip file of that name is there already. / Replace", "Drums/Tom"},
      {"Snare", "none", ""},  // a folder of that name: no question, the engine's check refuses
      {"HAT", "none", "Drums/HAT"},  // names keep their case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    if (!mode()) press("Save", ".cv-strip-group");
    type_name(c.typed);
    press("Save", ".cv-strip-side");
    EXPECT_EQ(alert_text(), c.alert);
    if (c.alert != "none") {
      EXPECT_TRUE(sent().empty());
      answer(alert::AlertResult::Cancel);
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(mode(), Mode::Save) << "declined: stays open";
      press("Save", ".cv-strip-side");
      answer(alert::AlertResult::Yes);
    }
    if (c.path.empty()) {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(mode(), Mode::Save) << "a refused save stays open";
      press("Close", ".cv-strip-path");
      continue;
    }
    EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SaveStripFile{StripId{1}, c.path}}));
    EXPECT_FALSE(mode()) << "a sent save closes the popup";
  }

  press("Save", ".cv-strip-group");
  type_name("   ");
  EXPECT_TRUE(shell.attribute(button("Save", ".cv-strip-side"), "disabled"));
  // Picking a file takes its name.
  for (auto id : all(".cv-strip-tile"))
    if (shell.text(id).starts_with("Kick")) shell.dispatch(id, "click");
  settle();
  press("Save", ".cv-strip-side");
  EXPECT_EQ(alert_text(), "Replace Kick? / A strip file of that name is there already. / Replace");
}

TEST_F(StripMenu, LoadPanesAndTargets) {
  channels(4);
  const auto kick = *proto::strip_file(state, StripId{1}, proto::no_states);
  state.strip_files = {file_entry("Kick", kick), folder_entry("Kits"),
                       broken_entry("Old", "unreadable")};
  open();
  press("Load");
  const auto pane = [&] {
    const auto load = button("Load", ".cv-strip-side");
    std::string why = has(".cv-strip-side .cv-strip-hint")
                          ? shell.text(at(".cv-strip-side .cv-strip-hint"))
                          : "checklist";
    return why + (shell.attribute(load, "disabled") ? " (off)" : " / " + hint(load));
  };
  const auto pick = [&](const std::string& name) {
    for (auto id : all(".cv-strip-tile"))
      if (shell.text(id).starts_with(name)) {
        shell.dispatch(id, "click");
        break;
      }
    settle();
  };
  EXPECT_EQ(pane(), "Pick a strip file (off)");
  pick("Kits");
  EXPECT_EQ(pane(), "Pick a strip file (off)") << "a folder";
  pick("Old");
  EXPECT_EQ(pane(), "Old can't be loaded: unreadable (off)");
  pick("Kick");
  EXPECT_EQ(pane(), "checklist / Onto Ch 1");
  press("Load", ".cv-strip-side");
  EXPECT_EQ(alert_text(), "none") << "one target loads at once";
  auto parts = proto::StripParts{};
  for (std::size_t i = 0; i < app::strip::kRows; ++i) app::strip::part_flag(parts, i) = true;
  parts.fader_mute = false;
  EXPECT_EQ(sent(),
            (std::vector<proto::Command>{proto::cmd::LoadStripFile{"Kick", StripId{1}, parts}}));
  EXPECT_FALSE(mode());

  // A listing that no longer has the picked name: "Pick a strip file"; a case-only variant is
  // another file.
  press("Load", ".cv-strip-group");
  pick("Kick");
  listing({file_entry("KICK", kick)});
  EXPECT_EQ(pane(), "Pick a strip file (off)");
  listing({file_entry("Kick", kick)});
  EXPECT_EQ(pane(), "checklist / Onto Ch 1");
  press("Close", ".cv-strip-path");

  // A run of 3 from the strip list: look, patch and outputs come unticked; the question first.
  // (The strip list publishes its picks: 2 to 4.)
  values->settings.select_strip(StripId{2});
  values->layout.range.set(std::pair{StripId{2}, StripId{4}});
  values->settings.field<&settings::Settings::view>().set(settings::View::Layout);
  settle();
  press("Load", ".cv-strip-group");
  pick("Kick");
  EXPECT_EQ(pane(), "checklist / Onto 3 selected");
  press("Load", ".cv-strip-side");
  EXPECT_EQ(alert_text(), "Load onto 3 strips? / What's ticked changes on each of them. / Load");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(mode(), Mode::Load);
  press("Load", ".cv-strip-side");
  answer(alert::AlertResult::Yes);
  parts.look = parts.input_patch = parts.outputs = false;
  EXPECT_EQ(sent(),
            (std::vector<proto::Command>{proto::cmd::LoadStripFile{"Kick", StripId{2}, parts},
                                         proto::cmd::LoadStripFile{"Kick", StripId{3}, parts},
                                         proto::cmd::LoadStripFile{"Kick", StripId{4}, parts}}));
  EXPECT_FALSE(mode());
  ASSERT_FALSE(values->notices.list().peek().empty());
  EXPECT_EQ(values->notices.list().peek().back().text, "Loaded onto 3 strips");
  ASSERT_TRUE(values->done.mark.peek());
  EXPECT_EQ(values->done.mark.peek()->text, "\u2713 Loaded");
  EXPECT_EQ(values->done.mark.peek()->places.size(), 3u);

  // Every load refused (its strip is gone): no mark, no notice, the popup stays.
  values->done.mark.set(std::nullopt);
  const auto notices = values->notices.list().peek().size();
  values->strip_menu.list_pick.set(ListRun{{StripId{99}}, 1});
  settle();
  press("Load", ".cv-strip-group");
  pick("Kick");
  press("Load", ".cv-strip-side");
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(values->done.mark.peek());
  EXPECT_EQ(values->notices.list().peek().size(), notices + 1) << "only the refusal's own notice";
  EXPECT_EQ(mode(), Mode::Load);
}

TEST(ResetCommands, OrderLevelsAndWholeSendStrips) {
  auto s = ct::fresh();
  s.strips = {ct::strip(1, "Vox"), ct::strip(2, "Bus"), ct::strip(3), ct::strip(4)};
  s.strips[2].send_of = StripId{1};  // every route of it goes: removed whole
  s.strips[3].send_of = StripId{1};  // keeps its Pre route
  auto pre = [](float db) { return proto::send::Pre{{}, db, false, false}; };
  s.connections = {
      ct::route(10, 1, 2, pre(-10)),                // silenced
      ct::route(11, 1, 2, proto::send::Post{-90}),  // already at −90: nothing
      ct::route(12, 1, 2, proto::send::Group{}),    // removed
      ct::route(13, 1, 3, proto::send::Post{}),     // the feed of a send strip: not a send
      ct::route(14, 3, 2, proto::send::Group{}),    // its send strip's route: goes with it
      ct::route(15, 4, 2, proto::send::Group{}),    // removed
      ct::route(16, 4, 2, pre(0)),                  // silenced
  };
  const app::strip::ResetSends sends{.pre = true, .post = true, .group = true};
  proto::StripParts parts;
  parts.pan = true;
  auto quiet = [&](std::size_t i) {
    auto c = s.connections[i];
    std::get<proto::send::Pre>(std::get<proto::source::Strip>(c.from).send).level_db = -90;
    return proto::Command{proto::cmd::SetConnection{c}};
  };
  EXPECT_EQ(app::strip::reset_commands(s, StripId{1}, sends, parts, {true}),
            (std::vector<proto::Command>{
                quiet(0), quiet(6), proto::cmd::Disconnect{proto::ConnId{12}},
                proto::cmd::Disconnect{proto::ConnId{15}}, proto::cmd::RemoveStrip{StripId{3}},
                proto::cmd::ResetStrip{StripId{1}, parts, {true}}}));
  // Only send flags: no ResetStrip; Pre removed instead of silenced.
  EXPECT_EQ(app::strip::reset_commands(
                s, StripId{1}, app::strip::ResetSends{.pre = true, .pre_clear = true}, {}, {}),
            (std::vector<proto::Command>{proto::cmd::Disconnect{proto::ConnId{10}},
                                         proto::cmd::Disconnect{proto::ConnId{16}}}));
}

TEST_F(StripMenu, ResetAsksThenSendsInOrderAndTheCountPickerRuns) {
  channels(5);
  state.connections = {ct::route(20, 1, 5, proto::send::Pre{{}, -6, false, false})};
  open();
  press("Reset");
  ASSERT_EQ(mode(), Mode::Reset);
  EXPECT_EQ(shell.text(at(".cv-strip-title")), "Reset Ch 1");
  EXPECT_EQ(values->strip_menu.marks.peek(), (std::vector<StripId>{StripId{1}}));
  press("Reset", ".cv-strip-path");
  EXPECT_EQ(
      alert_text(),
      "Reset Ch 1? / What's ticked goes back to a new strip's values. Pre and Post outputs go to "
      "\u2212\u221e and stay. There's no undo. / Reset");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(mode(), Mode::Reset);

  // Two channels with slots 2 and 3 cleared, Pre sends removed and Group sends too.
  press("2", ".cv-copy-count");
  EXPECT_EQ(values->strip_menu.marks.peek(), (std::vector<StripId>{StripId{1}, StripId{2}}));
  press("None", ".cv-strip-pick-row");
  EXPECT_TRUE(shell.attribute(button("Reset", ".cv-strip-path"), "disabled"));
  EXPECT_EQ(hint(button("Reset", ".cv-strip-path")), "Tick something first");
  press("All", ".cv-strip-pick-row");
  press("Reset", ".cv-strip-path");
  EXPECT_EQ(alert_text(),
            "Reset 2 channels? / Ch 1 to Ch 2: what's ticked goes back to a new strip's values. "
            "Slots 1, 2, 3, "
            "4, 5 are emptied on all 2 channels, whatever plugins are there. All outputs are "
            "removed. There's no "
            "undo. / Reset");
  answer(alert::AlertResult::Yes);
  const auto cmds = sent();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], (proto::Command{proto::cmd::Disconnect{proto::ConnId{20}}}));
  ASSERT_TRUE(std::holds_alternative<proto::cmd::ResetStrip>(cmds[1]));
  EXPECT_EQ(std::get<proto::cmd::ResetStrip>(cmds[1]).strip, StripId{1});
  EXPECT_EQ(std::get<proto::cmd::ResetStrip>(cmds[2]).strip, StripId{2});
  EXPECT_FALSE(mode()) << "a confirmed reset closes the popup";
  engine_applies(cmds);
  EXPECT_TRUE(state.connections.empty());
}

TEST_F(StripMenu, CopyAndMoveStartTheConsoleModes) {
  channels(5);
  open(1, settings::View::Edit);
  values->settings.field<&settings::Settings::section>().set(
      settings::section::Stage{strip_dsp::params::Stage::Eq});
  settle();
  press("Copy");
  proto::StripParts eq;
  eq.stages[1] = true;
  EXPECT_EQ(values->copy.source.peek(), (app::stores::CopySource{{StripId{1}, eq}}));
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Console);

  // Done stores the parts for the next copy; a copy from the console takes them.
  values->strip_menu.copy_scope_open.set(true);
  settle();
  press("All", ".cv-strip-pick-row");
  press("Done", ".cv-strip-path");
  EXPECT_FALSE(mode());
  ASSERT_TRUE(values->strip_menu.copy_scope.peek());
  proto::StripParts all;
  for (std::size_t i = 0; i < app::strip::kRows; ++i) app::strip::part_flag(all, i) = true;
  EXPECT_EQ(*values->strip_menu.copy_scope.peek(), all);
  values->copy.source.set(std::nullopt);
  settle();
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Edit)
      << "the copy's end brings the editor back";
  values->settings.field<&settings::Settings::view>().set(settings::View::Console);
  settle();
  press("Copy");
  EXPECT_EQ(values->copy.source.peek(), (app::stores::CopySource{{StripId{1}, all}}));

  // A swap drops the copy and takes the strip's place.
  press("Move");
  EXPECT_FALSE(values->copy.source.peek());
  EXPECT_EQ(values->swap.source.peek(),
            (app::stores::SwapSource{{StripId{1}, std::uint16_t{0}, std::uint8_t{0}}}));

  // The list move takes only the picked strips: 2 of a run of 5.
  values->swap.source.set(std::nullopt);
  values->settings.select_strip(StripId{3});
  values->layout.range.set(std::pair{StripId{3}, StripId{4}});
  values->layout.ranging.set(true);
  values->settings.field<&settings::Settings::view>().set(settings::View::Layout);
  settle();
  press("Move");
  EXPECT_EQ(values->layout.moving.peek(), (std::vector<StripId>{StripId{3}, StripId{4}}));
  EXPECT_FALSE(values->layout.ranging.peek());
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Layout);
}

// Escape out of a copy and then out of a swap leaves the window where the two started: the
// editor comes back after modes started from it, and never after modes started elsewhere.
TEST_F(StripMenu, EscapeOutOfCopyThenSwapLeavesTheViewWhereTheyStarted) {
  channels(3);
  open(1, settings::View::Console);
  auto view = values->settings.field<&settings::Settings::view>();
  for (const auto from : {settings::View::Console, settings::View::Edit, settings::View::Console}) {
    view.set(from);
    settle();
    press("Copy");
    ASSERT_TRUE(values->copy.source.peek());
    key("Escape");
    EXPECT_FALSE(values->copy.source.peek());
    EXPECT_EQ(view.peek(), from) << "after the copy";
    press("Move");
    ASSERT_TRUE(values->swap.source.peek());
    EXPECT_EQ(view.peek(), settings::View::Console);
    key("Escape");
    EXPECT_FALSE(values->swap.source.peek());
    EXPECT_EQ(view.peek(), from) << "after the swap";
  }
}

// A double click on the tile opens what its first click opens, once and unchanged. Its second
// half reaches the tile's button before the page shows the card (Reset from the Edit screen's
// Input section keeps the Input's parts, not the console's new-strip parts a second Reset would
// pick), or lands on the bar that takes the tile's place (Copy's count stays 1 for its "4").
TEST_F(StripMenu, ADoubleClickOnTheTileOpensWhatItsFirstClickDoesOnce) {
  channels(3);
  open(1, settings::View::Edit);
  values->settings.field<&settings::Settings::section>().set(settings::section::Input{});
  settle();
  shell.hit_testing(true);
  shell.no_pointer_inside(widgets::kCard, widgets::kArmed);
  auto view = values->settings.field<&settings::Settings::view>();
  // The card as it reads: each button's text and whether it is ticked.
  const auto card = [&] {
    std::string out;
    for (auto id : all(".cv-strip-act button"))
      out += shell.text(id) +
             (shell.attribute(id, "class").value_or("").find("toggled") != std::string::npos ? "+ "
                                                                                             : " ");
    return out;
  };
  press("Reset", ".cv-strip-group");
  const auto once = card();
  EXPECT_NE(once, "");
  key("Escape");
  ASSERT_EQ(view.peek(), settings::View::Edit);
  const auto tile_reset = button("Reset", ".cv-strip-group");
  shell.dispatch(tile_reset, "click");
  shell.dispatch(tile_reset, "click");
  settle();
  EXPECT_EQ(card(), once);
  key("Escape");

  press("Copy", ".cv-strip-group");
  ASSERT_TRUE(values->copy.source.peek());
  for (auto id : shell.query_all(".cv-top .cv-copy-panel button"))
    if (shell.text(id) == "4") shell.dispatch(id, "click");
  settle();
  EXPECT_EQ(values->copy.count.peek(), 1u) << "the bar took the second half of the double click";
  loop.advance(std::chrono::milliseconds(300));
  settle();
  for (auto id : shell.query_all(".cv-top .cv-copy-panel button"))
    if (shell.text(id) == "4") shell.dispatch(id, "click");
  settle();
  EXPECT_EQ(values->copy.count.peek(), 4u) << "shown 300 ms, the bar takes a press";
}

// While a card is up the page behind it takes no key but the card's Escape: an arrow key does not
// move the selection under the Reset card (which would close it), and does once it is gone.
TEST_F(StripMenu, ACardUpTakesTheWindowsKeys) {
  channels(3);
  open(1, settings::View::Console);
  const auto selected = [&] {
    return values->settings.field<&settings::Settings::selected_strip>().peek();
  };
  press("Reset", ".cv-strip-group");
  key("ArrowRight");
  EXPECT_EQ(mode(), Mode::Reset);
  EXPECT_EQ(selected(), StripId{1});
  key("KeyV", true);
  key("Escape");
  EXPECT_FALSE(mode());
  key("ArrowRight");
  EXPECT_EQ(selected(), StripId{2});
}

TEST_F(StripMenu, TheTopBarShowsTheMenu) {
  channels(2);
  open(2, settings::View::Sessions);
  EXPECT_FALSE(shell.query(".cv-strip-group")) << "not on the Sessions page";
  shell.click(".cv-top button.cv-view-console");
  settle();
  EXPECT_EQ(shell.text(at(".cv-strip-group-name")), "Ch 2");
  press("Reset", ".cv-strip-group");
  EXPECT_EQ(shell.text(at(".cv-strip-title")), "Reset Ch 2");
  key("Escape");
  EXPECT_FALSE(has(".cv-strip-modal"));
  EXPECT_TRUE(has(".cv-strip-group")) << "the tile stays";
}

}  // namespace
}  // namespace ui::strip_files
