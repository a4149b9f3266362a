// The partial recall dialog opened from the Sessions screen alone on the fake page; the
// mirror and the peek list fed by deltas through the link's fake connection.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/app/scenes/scope.hpp"
#include "src/ui/app/strip/strip_parts.hpp"
#include "src/ui/partial/partial.hpp"
#include "src/ui/partial/peek_testing.hpp"
#include "src/ui/sessions_screen/testing/sessions_desk.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::partial {
namespace {

using proto::check_testing::strip;
namespace cmd = proto::cmd;
using Ids = std::vector<std::uint32_t>;

// A parts set that differs from proto::every_part(), so a stored scope can be told apart from a
// pick that carries every part.
proto::StripParts pan_only() {
  proto::StripParts p;
  p.pan = true;
  return p;
}

// Fixture: a console with four strips, connected to the sessions screen over the fake link. Tests
// that need another console change `console` first and call open_screen() or start_connected()
// afterwards, because that call hands the state over.
struct Dialog : sessions_screen::testing::SessionsDesk {
  proto::MixerState console = proto::check_testing::fresh();
  void SetUp() override {
    SessionsDesk::SetUp();
    console.strips = {strip(1, "Vox"), strip(2, "Bass"), strip(3, "Gtr"), strip(8, "Keys")};
    // Recall safety is kept by console id. The file's Keys is also 8, so it matches this strip and
    // its tile can't be picked in a load.
    console.recall_safe = {proto::StripId{8}};
    console.sessions = {{"Shows", true}, {"Shows/Monday", false}, {"Shows/Sunday", false}};
    // Sunday is the open session, so "Edit scope" works on its file; Monday stands for some other
    // file.
    console.session.name = "Shows/Sunday";
  }
  // The file: Vox by id, Bass by name, two Gtrs that match nothing, Keys (recall safe here).
  static proto::MixerState file() {
    auto f = proto::check_testing::fresh();
    // Bass is 20 here and 2 on the console, so a test can tell which side's ids a command carries.
    // The console has one Gtr, but the two here share that name and neither has its id 3, so
    // neither matches.
    f.strips = {strip(1, "Vox"), strip(20, "Bass"), strip(30, "Gtr"), strip(31, "Gtr"),
                strip(8, "Keys")};
    return f;
  }
  void open_screen() {
    start_connected(console);
    values->settings.field<&settings::Settings::view>().set(settings::View::Sessions);
    settle();
  }
  // Delivers the peek as a delta from the engine, then settles so that the dialog has redrawn
  // before the next check.
  void answer(const std::string& path, proto::MixerState f) {
    engine_conn->delta(partial::testing::peek_answer(path, std::move(f)));
    settle();
  }
  // Callers count on a read also emptying the list: a bare (void)sent() drops what the setup sent,
  // so the next read holds just the step under test.
  std::vector<proto::Command> sent() {
    return partial::testing::without_listings(engine_conn->sent);
  }
  // Clicks the first element under `sel` whose text is exactly `label`. A miss records a failure
  // and lets the test run on. An empty label finds a button without text.
  void click(const std::string& sel, const std::string& label) {
    for (auto b : shell.query_all(sel))
      if (shell.text(b) == label) {
        shell.dispatch(b, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no " << label << " in " << sel;
  }
  void pick_file(const std::string& name) {
    click(".cv-strip-inline .cv-strip-tile .cv-strip-tile-name", name);
  }
  // Load partial on Monday, its peek answered with `f`.
  void load_partial(proto::MixerState f) {
    open_screen();
    pick_file("Monday");
    click(".cv-session-actions button", "Load partial");
    // The answer comes after the dialog is open, since it must find the dialog waiting for it. The
    // read of sent() after it drops the commands of the setup.
    answer("Shows/Monday", std::move(f));
    (void)sent();
  }
  // The status line's text. A closed dialog gives a marker, so a comparison fails with a readable
  // message where dereferencing the empty query would not.
  std::string line() {
    const auto n = shell.query(".cv-strip-modal .cv-partial-line");
    return n ? shell.text(*n) : "<closed>";
  }
  // One tile as drawn. `cls` carries its state: "cv-strip-tile" alone, with " selected", or with "
  // off" when it can't be picked.
  struct TileView {
    std::string name, sub, cls;
    bool operator==(const TileView&) const = default;
  };
  std::vector<TileView> tiles() {
    std::vector<TileView> out;
    for (auto t : shell.query_all(".cv-strip-modal .cv-strip-tile")) {
      TileView v{"", "", shell.attribute(t, "class").value_or("")};
      for (auto c : shell.children(t)) {
        // Whatever child isn't the name counts as the sub line. A tile drawn without one keeps the
        // empty string it started with.
        const auto cls = shell.attribute(c, "class").value_or("");
        (cls == "cv-strip-tile-name" ? v.name : v.sub) = shell.text(c);
      }
      out.push_back(v);
    }
    return out;
  }
  std::vector<std::string> selected() {
    std::vector<std::string> out;
    // Compares the whole class string, so it has to follow the exact text partial_tiles() writes.
    for (const auto& t : tiles())
      if (t.cls == "cv-strip-tile selected") out.push_back(t.name);
    return out;
  }
  // The click goes to the name span while the handler sits on the tile around it, so this relies
  // on the event bubbling.
  void tile(const std::string& name) { click(".cv-strip-modal .cv-strip-tile-name", name); }
  // A missing button counts as disabled too, so a false result also proves that the dialog is
  // still open.
  bool go_disabled() {
    const auto b = shell.query(".cv-strip-modal .cv-strip-go");
    return !b || shell.attribute(*b, "disabled").has_value();
  }
  // The dialog must be open here: the query result is used without a check.
  void go() {
    shell.dispatch(*shell.query(".cv-strip-modal .cv-strip-go"), "click");
    settle();
  }
  bool open() { return shell.query(".cv-strip-modal").has_value(); }
  void part(const std::string& label) { click(".cv-partial-console button", label); }
};

TEST_F(Dialog, LoadWithoutAStoredScopePicksTheMatchedStripsThatAreNotRecallSafe) {
  load_partial(file());
  // Picked strips show their verdict; the others how they match.
  const auto verdicts = proto::scene_verdicts(
      console, file(),
      {{proto::StripId{1}, proto::every_part()}, {proto::StripId{20}, proto::every_part()}});
  ASSERT_EQ(verdicts.size(), 2u);
  const auto shown = tiles();
  ASSERT_EQ(shown.size(), 5u);
  // The number is the strip's place in the file's list and not its id: Bass has id 20 there and
  // shows as "2  Bass".
  EXPECT_EQ(shown[0].name, "1  Vox");
  EXPECT_EQ(shown[0].cls, "cv-strip-tile selected");
  // The lengths are in bytes: "same strip " is 11 and the middle dot takes 2 in UTF-8, which makes
  // 13; "by name " is 8, plus 2 makes 10. The verdict after the dot is not compared.
  EXPECT_EQ(shown[0].sub.substr(0, 13), "same strip \u00b7");
  EXPECT_EQ(shown[1].sub.substr(0, 10), "by name \u00b7");
  EXPECT_EQ((std::vector<TileView>{shown[2], shown[3], shown[4]}),
            (std::vector<TileView>{{"3  Gtr", "not in this session", "cv-strip-tile"},
                                   {"4  Gtr", "not in this session", "cv-strip-tile"},
                                   {"5  Keys", "recall safe", "cv-strip-tile off"}}));
  click(".cv-strip-pick-row button", "None");
  EXPECT_TRUE(selected().empty());
  // This file sets no fade of its own, so the line falls back to the console's, which is 0, and
  // marks it "(project)".
  EXPECT_EQ(line(), "No strips picked \u00b7 fades at once (project)");
  // All also takes the two unmatched Gtrs: a strip that matches nothing can still be loaded, as a
  // new one.
  click(".cv-strip-pick-row button", "All");
  EXPECT_EQ(selected(), (std::vector<std::string>{"1  Vox", "2  Bass", "3  Gtr", "4  Gtr"}))
      << "never the recall-safe one";
  tile("5  Keys");
  EXPECT_EQ(selected().size(), 4u) << "it can't be picked";
  // Two Gtrs that no strip here receives.
  EXPECT_NE(line().find("2 strips added as new strips"), std::string::npos) << line();
}

TEST_F(Dialog, LoadOfAnUnchangedFileAndItsGo) {
  auto same = console;
  same.strips.pop_back();  // Keys is recall safe here anyway
  // Vox, Bass and Gtr match by id with nothing different, so each verdict is NoChange. The status
  // line has no phrase for that and says so as a whole.
  load_partial(same);
  EXPECT_EQ(selected(), (std::vector<std::string>{"1  Vox", "2  Bass", "3  Gtr"}));
  EXPECT_EQ(line(), "Nothing picked changes \u00b7 fades at once (project)");
  tile("2  Bass");
  // The side checklist holds parts, not strips. None leaves the picks without a part to load, and
  // All brings the parts back; Bass, tapped off above, stays off, so two strips go out.
  click(".cv-strip-side button", "None");
  EXPECT_TRUE(go_disabled()) << "nothing picked";
  click(".cv-strip-side button", "All");
  go();
  proto::SceneScope want;
  for (const auto id : {1u, 3u}) want.strips.emplace_back(proto::StripId{id}, proto::every_part());
  // Named member by member, without the table in parts.cpp. A further console part that All ticks
  // has to be added here as well.
  for (const auto& p : {&proto::ConsoleParts::pan_law, &proto::ConsoleParts::air,
                        &proto::ConsoleParts::limiters, &proto::ConsoleParts::solo_buses,
                        &proto::ConsoleParts::delay_groups, &proto::ConsoleParts::automix,
                        &proto::ConsoleParts::input_slot, &proto::ConsoleParts::layers,
                        &proto::ConsoleParts::aliases, &proto::ConsoleParts::templates,
                        &proto::ConsoleParts::controls, &proto::ConsoleParts::tempo})
    want.console.*p = true;
  auto out = sent();
  // Peek requests may be among the commands; they are taken out so that the count covers what GO
  // itself sent.
  std::erase_if(
      out, [](const proto::Command& c) { return std::holds_alternative<cmd::PeekSession>(c); });
  ASSERT_EQ(out.size(), 1u);
  const auto* load = std::get_if<cmd::LoadPartial>(&out[0]);
  ASSERT_TRUE(load);
  EXPECT_EQ(load->path, "Shows/Monday");
  EXPECT_EQ(load->scope.console, want.console) << "the checklist's All ticks the console parts too";
  EXPECT_EQ(load->scope.strips.size(), 2u);
  EXPECT_EQ(load->scope.strips[0].first, proto::StripId{1});
  EXPECT_EQ(load->scope.strips[1].first, proto::StripId{3});
  EXPECT_FALSE(open()) << "GO closes it";
  EXPECT_EQ(values->scenes.next.peek(), "Shows/Sunday")
      << "the scene position moved past the loaded file";
}

TEST_F(Dialog, AStoredScopeIsTheFirstPickAndDecidesGo) {
  auto f = file();
  // A stored scope names strips by the file's own ids: 20 is Bass there.
  f.scene =
      proto::SceneScope{{{proto::StripId{20}, pan_only()}, {proto::StripId{8}, pan_only()}}, {}};
  f.scene->console.tempo = true;
  load_partial(f);
  EXPECT_EQ(selected(), std::vector<std::string>{"2  Bass"}) << "Keys is no longer in the base";
  // Starts at "console: " because the strip verdicts come before it in the line.
  EXPECT_EQ(line().substr(line().find("console: ")),
            "console: Tempo \u00b7 fades at once (project)");
  click(".cv-strip-pick-row button", "None");
  EXPECT_TRUE(go_disabled()) << "Tempo alone, with a scope that names strips";
  // Tempo stays ticked throughout. Adding Templates turns GO on, and adding Layers on top turns it
  // off again, so ticking more can also take GO away.
  part("Templates");
  EXPECT_FALSE(go_disabled()) << "Templates without Layers";
  part("Layers");
  EXPECT_TRUE(go_disabled());
}

TEST_F(Dialog, TheOpenSessionsOwnFileTakesTheConsolesScopeAndScopeGoesOutInConsoleIds) {
  // The console's scope names Bass (2) and Vox (1); in the file Bass is 20.
  console.scene =
      proto::SceneScope{{{proto::StripId{2}, pan_only()}, {proto::StripId{1}, pan_only()}}, {}};
  open_screen();
  click(".cv-session-info button", "Edit scope");
  EXPECT_EQ(line(), "Reading\u2026");
  EXPECT_TRUE(go_disabled());
  // Console id 2 has to become 20 for the file's tiles to show Bass as picked, and 2 again when GO
  // sends the scope.
  answer("Shows/Sunday", file());
  EXPECT_EQ(selected(), (std::vector<std::string>{"1  Vox", "2  Bass"}));
  EXPECT_EQ(line(), "2 strips \u00d7 " + app::strip::parts_text(pan_only()));
  (void)sent();
  go();
  const auto out = sent();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (proto::Command{cmd::SetSceneScope{
                        "Shows/Sunday", proto::SceneScope{{{proto::StripId{2}, pan_only()},
                                                           {proto::StripId{1}, pan_only()}},
                                                          {}}}}));
  // After the scope is written the file is peeked again.
  EXPECT_EQ(out[1], (proto::Command{cmd::PeekSession{"Shows/Sunday"}}));
}

TEST_F(Dialog, SaveIntoANewAndAnExistingFile) {
  open_screen();
  // No session has this name, so the dialog treats it as a new file and has no peek to wait for.
  shell.input(".cv-pick-field input", "Fresh");
  settle();
  click(".cv-session-actions button", "Save partial");
  EXPECT_EQ(line(), "A new file: the whole session");
  // A save lists the console's strips, Keys among them: recall safety holds back a load, not a
  // save.
  EXPECT_EQ(tiles().size(), 4u);
  for (const auto& t : tiles()) EXPECT_EQ(t.sub, "");
  click(".cv-strip-pick-row button", "None");
  EXPECT_FALSE(go_disabled()) << "a new file is the whole session";
  click(".cv-strip-modal .cv-strip-path button", "");

  shell.input(".cv-pick-field input", "Monday");
  settle();
  click(".cv-session-actions button", "Save partial");
  answer("Shows/Monday", file());
  std::vector<std::string> subs;
  for (const auto& t : tiles()) subs.push_back(t.sub);
  // In console order: Vox by id, Bass by name (2 against 20), Gtr with no single counterpart among
  // the file's two, Keys by id. That makes three strips into the file and one added.
  EXPECT_EQ(subs, (std::vector<std::string>{"in Monday", "in Monday, by name", "new in Monday",
                                            "in Monday"}));
  EXPECT_EQ(line(), "Into Monday: the picked parts of 3 strips \u00b7 1 strip added there");
  (void)sent();
  go();
  const auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  const auto* save = std::get_if<cmd::SavePartial>(&out[0]);
  ASSERT_TRUE(save);
  EXPECT_EQ(save->scope.strips.size(), 4u) << "in the console's ids";
  EXPECT_EQ(save->scope.strips[1].first, proto::StripId{2});
}

TEST_F(Dialog, OnlyAMouseClickThatBeganOnTheBackdropClosesIt) {
  load_partial(file());
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  loop.advance(std::chrono::milliseconds(300));
  settle();
  const auto backdrop = *shell.query(".cv-strip-modal");
  const auto panel = *shell.query(".cv-strip-modal .cv-strip-browser");
  // `down` is where the press begins; the click then always lands on the backdrop, so the panel
  // case is a drag off the card. The closing case must stay last, as the others need the dialog
  // still open.
  const struct {
    vdom::wire::NodeId down;
    std::string pointer;
    bool closes;
  } cases[] = {{backdrop, "touch", false},
               {backdrop, "pen", false},
               {panel, "mouse", false},
               {backdrop, "mouse", true}};
  for (const auto& c : cases) {
    vdom::wire::EventData d;
    d.pointer_type = c.pointer;
    shell.dispatch(c.down, "pointerdown", d);
    shell.dispatch(backdrop, "click");
    settle();
    EXPECT_EQ(!open(), c.closes) << c.pointer;
  }
}

// Eight dialogs on eight files at once, their answers in one read of the link: the engine's list
// keeps the newest four, and a dialog whose answer went from it before it was seen asks once
// more after the pause. Each ends in its preview or its error, and then asks no more.
vdom::VNode eight_dialogs() {
  // The dialogs share one open signal, and the path as key keeps each one's state with its own
  // file.
  const auto open = vdom::use_signal(std::optional<std::pair<std::string, app::scenes::Mode>>{});
  std::vector<vdom::VNode> dialogs;
  for (int i = 1; i <= 8; ++i) {
    const std::string path = "Shows/Day " + std::to_string(i);
    dialogs.push_back(
        vdom::component(partial, partialProps{path, open, app::scenes::Mode::Load}).with_key(path));
  }
  return vdom::el("div").add_children(std::move(dialogs));
}
TEST_F(Dialog, EightDialogsAtOnceEachEndInTheirPreviewOrTheirError) {
  for (int i = 1; i <= 8; ++i)
    console.sessions.push_back({"Shows/Day " + std::to_string(i), false});
  start_connected(console);
  mount_side(vdom::component(eight_dialogs), [this](vdom::Root& r) { values->provide(r.scope()); });
  const auto asked = [&] {
    std::vector<std::string> paths;
    for (const auto& c : sent())
      if (const auto* p = std::get_if<cmd::PeekSession>(&c)) paths.push_back(p->path);
    return paths;
  };
  const auto answer_all = [&](const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
      // Reads the number from the path's last character, which holds for one digit, so for up to
      // nine files.
      const int n = path.back() - '0';
      // Days 3 and 6 get an error; the others get a file.
      if (n % 3 == 0) {
        engine_conn->delta(partial::testing::peek_answer(path, std::nullopt, "no file " + path));
      } else {
        auto f = file();
        // A different fade for each file, 100 for day 1 up to 800 for day 8, so a dialog that
        // showed another file's answer would be caught.
        f.recall_fade = 100u * static_cast<std::uint32_t>(n);
        engine_conn->delta(partial::testing::peek_answer(path, std::move(f)));
      }
    }
    // Settles once after the whole batch. Settling inside the loop would let a dialog take its
    // answer before later ones push it out of the list.
    settle();
  };
  const auto lines = [&] { return ui::shell::testing::texts(side, ".cv-partial-line"); };
  std::vector<std::string> all;
  for (int i = 1; i <= 8; ++i) all.push_back("Shows/Day " + std::to_string(i));
  EXPECT_EQ(asked(), all);
  EXPECT_EQ(lines(), std::vector<std::string>(8, "Reading\u2026"));
  answer_all(all);
  // Each round waits out the pause and answers what was asked again; a round in which nothing was
  // asked changes nothing.
  for (int round = 0; round < 3; ++round) {
    loop.advance(connection::kPeekPause);
    settle();
    answer_all(asked());
  }
  const auto got = lines();
  ASSERT_EQ(got.size(), 8u);
  for (int i = 1; i <= 8; ++i) {
    const auto& line = got[i - 1];
    if (i % 3 == 0)
      EXPECT_EQ(line, "Can't be read: no file Shows/Day " + std::to_string(i));
    else
      EXPECT_TRUE(line.ends_with("fades over " + app::scenes::fade_text(100u * i)))
          << i << ": " << line;
  }
  // Ten more pauses pass to show that no dialog keeps asking after it has its answer or its error.
  loop.advance(10 * connection::kPeekPause);
  settle();
  EXPECT_EQ(asked(), std::vector<std::string>{}) << "every dialog holds its answer";
  EXPECT_EQ(lines(), got);
}

}  // namespace
}  // namespace ui::partial
