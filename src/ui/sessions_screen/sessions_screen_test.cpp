// The Sessions screen and the session file actions on the screen alone on the fake page, on the
// manual UI clock; the mirror and the peek list fed by deltas through the link's fake connection,
// the engine's side carried out by the model's own delta_for.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/partial/peek_testing.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/sessions_screen/testing/sessions_desk.hpp"
#include "src/ui/sessions_screen/testing/sessions_screen_desk.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::sessions_screen {
namespace {

using namespace testing;

// Drives the page as a user would: a test opens a desk, clicks tiles and buttons, types a name,
// answers the alert, then compares the texts shown and the commands sent. Session files exist only
// as states built in the test and handed over with answer_peek, and time moves only through
// loop.advance. sent() returns what was sent since the last call and empties it, so a stray
// command shows up in the next check. commands() does the same but leaves out peeks, which picking
// a file causes by itself.
struct Screen : ScreenOn<testing::SessionsDesk> {};

TEST_F(Screen, TheOpenSessionItsFolderAndAnotherFile) {
  open(desk());
  // The open session in a folder, saved.
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tiles .cv-strip-tile-name"),
            (std::vector<std::string>{"Sub", "Monday", "Sunday"}));
  // No tile was clicked: the selection comes from the pick seeded at mount.
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tile.selected .cv-strip-tile-name"),
            std::vector<std::string>{"Sunday"});
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tile-sub"), std::vector<std::string>{"open"});
  EXPECT_EQ(field(), "Sunday");
  EXPECT_EQ(status(), "Open \u00b7 saved");
  EXPECT_TRUE(disabled("Load"));
  EXPECT_TRUE(disabled("Delete"));
  // A single line, since the "Load:" verdict is shown for files that aren't open.
  EXPECT_EQ(info(),
            std::vector<std::string>{"2 channels \u00b7 recalls everything that matches here"});
  EXPECT_TRUE(peeks(sent()).empty()) << "the open session is never peeked";

  // With unsaved changes, loading the open session again has an effect: it goes back to the file.
  // So Load is enabled, while the clean session above had it disabled.
  session("Shows/Sunday", true);
  EXPECT_EQ(status(), "Open \u00b7 unsaved changes");
  EXPECT_FALSE(disabled("Load"));

  // Its folder: nothing to load, and it cannot be deleted; a folder beside it can.
  press("The top folder", ".cv-strip-path");
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tiles .cv-strip-tile-name"),
            (std::vector<std::string>{"Shows", "Other"}));
  // "Shows" holds the open "Shows/Sunday", which blocks Delete. Its own path has no slash, so the
  // status is "Folder" with no "in ..." after it.
  tile("Shows");
  EXPECT_EQ(status(), "Folder");
  EXPECT_TRUE(disabled("Load"));
  EXPECT_TRUE(disabled("Load partial"));
  EXPECT_TRUE(disabled("Delete"));
  EXPECT_TRUE(info().empty());
  EXPECT_TRUE(peeks(sent()).empty());
}

// Follows one closed file from pick to answer: the peek, the scene block, the channel count, and
// the fade, whose change needs a second read.
TEST_F(Screen, AnotherFileIsPeekedOnceAndShownWhenItsAnswerArrives) {
  open(desk());
  tile("Monday");
  EXPECT_EQ(status(), "Not open \u00b7 in Shows");
  EXPECT_EQ(field(), "Monday");
  EXPECT_EQ(peeks(sent()), std::vector<std::string>{"Shows/Monday"});
  EXPECT_TRUE(info().empty()) << "not read yet";
  EXPECT_FALSE(disabled("Delete"));

  // A file of three strips: a send, a control strip and one channel.
  auto file = proto::check_testing::fresh();
  // Strip 7 becomes a send into 9 and strip 8 a group, so only strip 9 counts as a channel.
  file.strips = {strip(7, "A"), strip(8, "B"), strip(9, "C")};
  file.strips[0].send_of = proto::StripId{9};
  file.strips[1].group = proto::Group{};
  file.scene = proto::SceneScope{{{proto::StripId{9}, proto::every_part()}}, {}};
  answer_peek("Shows/Monday", file);
  const auto shown = info();
  ASSERT_EQ(shown.size(), 2u);
  // Compares just the text before the first separator; the wording of the recall summary is
  // checked in LoadLineAndRecalls.
  EXPECT_EQ(shown[0].substr(0, shown[0].find(" \u00b7 ")), "1 channel");
  EXPECT_EQ(shown[1], "Load: " + proto::switch_verdict(state, file));
  EXPECT_TRUE(peeks(sent()).empty()) << "the answer asks for nothing more";

  // Every strip a send, a control strip or an editor: 0, with the "s".
  file.strips[2].edits = 0;
  // `edits` now holds 0, which still counts as set, so strip 9 drops out and the count goes from 1
  // to 0. Zero takes the plural.
  answer_peek("Shows/Monday", file);
  EXPECT_EQ(info()[0].substr(0, info()[0].find(" \u00b7 ")), "0 channels");

  // The recall fade: 1 s, then the project's; each followed by a fresh peek.
  choose_fade("1 s");
  // The order matters: the peek has to follow the change, or it would bring back the file with its
  // former fade.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetRecallFade{"Shows/Monday", 1000},
                                                 cmd::PeekSession{"Shows/Monday"}}));
  // The answer carries the new fade, which makes 1 s the value shown. Choosing the project's is
  // then a real change and is sent as an empty fade.
  file.recall_fade = 1000;
  answer_peek("Shows/Monday", file);
  choose_fade("Project (At once)");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetRecallFade{"Shows/Monday", std::nullopt},
                                                 cmd::PeekSession{"Shows/Monday"}}));

  // An unreadable file has no block.
  answer_peek("Shows/Monday", std::nullopt, "bad file");
  EXPECT_TRUE(info().empty());
}

// The open session's fade comes from the live state, so no peek follows the change. The first
// choice is the value already shown, the project's 2000 ms, and sends nothing.
TEST_F(Screen, TheOpenSessionsRecallFadeSendsNoPeek) {
  auto s = desk();
  s.scene_fade = 2000;
  open(s);
  choose_fade("Project (2 s)");
  EXPECT_TRUE(sent().empty()) << "the value shown is not sent again";
  choose_fade("1 s");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{cmd::SetRecallFade{"Shows/Sunday", 1000}}));
}

TEST_F(Screen, AnUntitledSessionPicksNothingAndCannotSave) {
  auto s = desk();
  s.session.name.reset();
  open(s);
  // Without an open path the folder signal starts empty, so the browser lists the top folder.
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tiles .cv-strip-tile-name"),
            (std::vector<std::string>{"Shows", "Other"}));
  EXPECT_EQ(field(), "");
  EXPECT_FALSE(shell.query(".cv-strip-inline .cv-session-status"));
  EXPECT_FALSE(shell.query(".cv-session-info"));
  EXPECT_TRUE(disabled("Save"));
  EXPECT_TRUE(disabled("Save partial"));
  type("   ");
  EXPECT_TRUE(disabled("Save")) << "white space is no name";
}

// The typed name and the folder shown decide both the question and the command. Typing the open
// session's own name gives a plain SaveSession; the other names give SaveSessionAs with the joined
// path.
TEST_F(Screen, EverySaveAsksItsOwnQuestion) {
  const struct {
    bool top;
    std::string typed;
    std::string title, content;
    proto::Command command;
  } cases[] = {
      {false, "Sunday", "Save Sunday?", "It replaces the session's file.", cmd::SaveSession{}},
      {false, "Monday", "Replace Monday?", "A session of that name is there already.",
       cmd::SaveSessionAs{"Shows/Monday"}},
      {false, "Tuesday", "Save as Tuesday?", "In Shows.", cmd::SaveSessionAs{"Shows/Tuesday"}},
      // Names keep their case: another file.
      {false, "monday", "Save as monday?", "In Shows.", cmd::SaveSessionAs{"Shows/monday"}},
      {true, "Later", "Save as Later?", "In the top folder.", cmd::SaveSessionAs{"Later"}},
  };
  open(desk());
  for (const auto& c : cases) {
    // Nothing leads back into "Shows" afterwards, so the row with `top` set has to stay last.
    if (c.top) press("The top folder", ".cv-strip-path");
    type(c.typed);
    press("Save", ".cv-session-actions");
    ASSERT_TRUE(shown_alert()) << c.typed;
    EXPECT_EQ(shown_alert()->title, c.title);
    EXPECT_EQ(shown_alert()->content, c.content);
    EXPECT_TRUE(sent().empty()) << "nothing before the answer";
    answer(AlertResult::Yes);
    // Uses commands() because the pick moves to the saved path, and a listed file such as
    // "Shows/Monday" may then be peeked as well.
    EXPECT_EQ(commands(), std::vector<proto::Command>{c.command}) << c.typed;
  }
  // The pick follows the saved file.
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tile.selected .cv-strip-tile-name"),
            std::vector<std::string>{})
      << "not listed yet";
  // The last save already made "Later" the pick. Its tile appears with this new list and is
  // selected without a click.
  feed(delta::Sessions{{{"Shows", true}, {"Later", false}, {"Other", false}}});
  EXPECT_EQ(texts(".cv-strip-inline .cv-strip-tile.selected .cv-strip-tile-name"),
            std::vector<std::string>{"Later"});
}

// Load of another file while the open session has unsaved changes: each answer, with the
// save clearing `dirty` in time, never, or with the link gone.
enum class Saving { Clears, Never, Gone };
// One row: whether the open session has a name, the answer given, what becomes of the save, and
// then what is expected: the commands in order, whether Save As opens, and whether a notice
// appears.
struct Unsaved {
  bool named;
  AlertResult answer;
  Saving engine;
  std::vector<proto::Command> sent;
  bool save_as;
  bool warned;
};
// OpenSession follows a Save answer only in the row where `dirty` clears. Discard opens the file
// at once, Cancel sends nothing, and Save on an untitled session opens Save As and sends no
// command.
const Unsaved kUnsaved[] = {
    {true,
     AlertResult::Yes,
     Saving::Clears,
     {cmd::SaveSession{}, cmd::OpenSession{"Shows/Monday"}},
     false,
     false},
    {true, AlertResult::Yes, Saving::Never, {cmd::SaveSession{}}, false, true},
    {true, AlertResult::Yes, Saving::Gone, {cmd::SaveSession{}}, false, true},
    {true, AlertResult::No, Saving::Never, {cmd::OpenSession{"Shows/Monday"}}, false, false},
    {true, AlertResult::Cancel, Saving::Never, {}, false, false},
    {false, AlertResult::Yes, Saving::Never, {}, true, false},
    {false, AlertResult::No, Saving::Never, {cmd::OpenSession{"Shows/Monday"}}, false, false},
};
// The parameter is a row number in kUnsaved.
struct UnsavedChanges : Screen, ::testing::WithParamInterface<std::size_t> {};

TEST_P(UnsavedChanges, BeforeLoad) {
  const auto& c = kUnsaved[GetParam()];
  auto s = desk();
  s.session.dirty = true;
  if (!c.named) s.session.name.reset();
  open(s);
  // An untitled session starts in the top folder, and "Monday" is listed only inside "Shows".
  if (!c.named) enter("Shows");
  tile("Monday");
  (void)sent();
  press("Load", ".cv-session-actions");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title,
            c.named ? "Unsaved changes to Shows/Sunday" : "Unsaved changes to Untitled");
  EXPECT_EQ(shown_alert()->yes, "Save");
  EXPECT_EQ(shown_alert()->no, "Discard");
  answer(c.answer);
  // The save is reported done after 1 s, well inside the wait, and a further 50 ms lets the load
  // follow.
  if (c.engine == Saving::Clears) {
    loop.advance(1s);
    settle();
    session("Shows/Sunday", false);
    loop.advance(50ms);
    settle();
  } else {
    // Hanging up does not cut the wait short: the notice is still missing after 4900 ms.
    if (c.engine == Saving::Gone) {
      engine_conn->hang_up();
      settle();
    }
    // 4900 ms and then 200 ms more bracket the limit: the notice must come between 4.9 s and 5.1
    // s. Rows that don't wait for a save expect no notice at either point.
    loop.advance(4900ms);
    settle();
    EXPECT_EQ(unsaved_notices(), 0) << "still waiting";
    loop.advance(200ms);
    settle();
  }
  EXPECT_EQ(commands(), c.sent);
  EXPECT_EQ(values->save_as.open.peek(), c.save_as);
  EXPECT_EQ(unsaved_notices(), c.warned ? 1 : 0);
}
// Range leaves out its end, so the tests run from row 0 to the last one, and a row added to the
// table is run without a change here.
INSTANTIATE_TEST_SUITE_P(Matrix, UnsavedChanges,
                         ::testing::Range<std::size_t>(0, std::size(kUnsaved)));

TEST_F(Screen, LoadOfACleanSessionAsksThenOpensAndMovesTheScenePosition) {
  open(desk());
  tile("Monday");
  (void)sent();
  press("Load", ".cv-session-actions");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Load Monday?");
  // The peek for "Monday" was never answered here, so the question can't name a verdict.
  EXPECT_EQ(shown_alert()->content,
            "Can't tell yet whether it switches seamlessly or mutes briefly: not read yet.");
  answer(AlertResult::Yes);
  EXPECT_EQ(commands(), std::vector<proto::Command>{cmd::OpenSession{"Shows/Monday"}});
  // "Sunday" comes after "Monday" in the folder's list, so it is the next scene once "Monday" is
  // opened.
  EXPECT_EQ(values->scenes.next.peek(), "Shows/Sunday");
  EXPECT_EQ(values->scenes.folder.peek(), "Shows");
  // Opening the open file, with nothing unsaved, does nothing at all.
  replace_session(values->engine, values->alerts, values->save_as.open, values->scenes,
                  cmd::OpenSession{"Shows/Sunday"});
  settle();
  EXPECT_FALSE(shown_alert());
  EXPECT_TRUE(sent().empty());
}

// The Load question words what the file's plug-ins do: a slot filled here or there reloads,
// a strip the console lacks comes up as its plug-ins load.
TEST_F(Screen, TheLoadQuestionSaysWhatTheFilesPluginsDo) {
  open(desk());
  tile("Monday");
  // Starting from a copy of the live state leaves the plug-in set below as the one difference, so
  // the verdict has one thing to report.
  auto file = state;
  file.strips[0].inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/p/Echo.vst3"}}};
  answer_peek("Shows/Monday", file);
  press("Load", ".cv-session-actions");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->content, "Switches seamlessly: 1 channel reload plugins.");
  answer(AlertResult::Cancel);

  auto more = file;
  more.strips.push_back(strip(9, "Keys"));
  // The added strip gets the same plug-in as the first. The first still reloads and the new one is
  // counted as added, which gives one channel in both parts of the sentence.
  more.strips.back().inserts = file.strips[0].inserts;
  answer_peek("Shows/Monday", more);
  press("Load", ".cv-session-actions");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->content,
            "Switches seamlessly: 1 channel reload plugins \u00b7 1 channel added (come up as "
            "their plugins load).");
  answer(AlertResult::Cancel);
  EXPECT_TRUE(commands().empty());
}

// Calls load_line directly for the four cases: no answer yet, a failed read, a file with the same
// setup, and one with another setup.
TEST_F(Screen, LoadLineAndRecalls) {
  open(desk());
  const auto& e = values->engine;
  EXPECT_EQ(load_line(e, "Shows/Monday"),
            "Can't tell yet whether it switches seamlessly or mutes briefly: not read yet.");
  answer_peek("Shows/Monday", std::nullopt, "no such file");
  EXPECT_EQ(load_line(e, "Shows/Monday"), "It can't be read: no such file.");
  // Only a strip's name differs. The two assertions make sure the file really falls into the
  // same-setup case before its text is compared.
  auto same = state;
  same.strips[0].name = "Lead";
  answer_peek("Shows/Monday", same);
  ASSERT_TRUE(proto::same_setup(state, same).empty());
  ASSERT_TRUE(proto::session_switch(state, same).has_value());
  EXPECT_EQ(load_line(e, "Shows/Monday"), proto::switch_verdict(state, same) + ".");
  // A different clock makes same_setup report something, which the assertion confirms before the
  // text is compared.
  auto other = state;
  proto::check_testing::open_clock(other, 48000, 256, "elsewhere");
  answer_peek("Shows/Monday", other);
  ASSERT_FALSE(proto::same_setup(state, other).empty());
  EXPECT_EQ(load_line(e, "Shows/Monday"), proto::switch_verdict(state, other) + ".");

  auto s = state;
  EXPECT_EQ(recalls(s), "everything that matches here");
  proto::StripParts pan;
  pan.pan = true;
  // Without a scope the text is "everything that matches here"; with one it starts with the number
  // of strips in the scope, 1 here and 3 after the two added below.
  s.scene = proto::SceneScope{{{proto::StripId{1}, pan}}, {}};
  EXPECT_EQ(recalls(s), "1 channel: " + app::strip::parts_text(pan));
  s.scene->strips.push_back({proto::StripId{2}, proto::every_part()});
  s.scene->strips.push_back({proto::StripId{3}, proto::every_part()});
  EXPECT_EQ(recalls(s), "3 channels: " + app::strip::parts_text(pan));
}

TEST_F(Screen, PartialButtonsOpenTheDialogAndLeavingClosesIt) {
  open(desk());
  tile("Monday");
  press("Load partial", ".cv-session-actions");
  ASSERT_TRUE(shell.query(".cv-strip-modal .cv-strip-title"));
  EXPECT_EQ(text_of(".cv-strip-modal .cv-strip-title"), "Load partial \u00b7 Monday");
  press("", ".cv-strip-modal .cv-strip-path");  // the Close icon
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  // Save partial onto a listed file uses its listed path; a new name a new path.
  type("Monday");
  press("Save partial", ".cv-session-actions");
  EXPECT_EQ(text_of(".cv-strip-modal .cv-strip-title"), "Save partial \u2192 Monday");
  EXPECT_EQ(text_of(".cv-strip-modal .cv-partial-line"), "Reading\u2026");
  press("", ".cv-strip-modal .cv-strip-path");
  // No listed file has this name, so there is nothing to read and the dialog says at once that the
  // whole session is written.
  type("Fresh");
  press("Save partial", ".cv-session-actions");
  EXPECT_EQ(text_of(".cv-strip-modal .cv-partial-line"), "A new file: the whole session");
  // The dialog's signal lives in a store that outlasts the page. Unless the page clears it on
  // leaving, the dialog would be back on return.
  view(settings::View::Console);
  view(settings::View::Sessions);
  EXPECT_FALSE(shell.query(".cv-strip-modal")) << "leaving the page closed it";
}

}  // namespace
}  // namespace ui::sessions_screen
