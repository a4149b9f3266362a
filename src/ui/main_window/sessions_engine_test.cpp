// The Sessions screen against the real engine, in a private network namespace with a
// temporary HOME: sessions saved from the screen and opened again, partial recall, a partial
// save into a new file, the edit scope, a rename and a delete, with the disk following.
#include <set>

#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

namespace cmd = proto::cmd;

// Steps act on the screen through the shell, while results are awaited in the engine's published
// state or read from disk. The helpers that wait return false on a timeout, so a test wraps them
// in ASSERT_TRUE to stop at the step that failed.
struct Sessions : WithEngine {
  // The query is dereferenced unchecked, so the field must already be on screen. Running the loop
  // for 10 ms lets the input be handled before the next press reads it.
  void type(const std::string& sel, const std::string& text) {
    vdom::wire::EventData d;
    d.value = text;
    shell_.dispatch(*shell_.query(sel), "input", d);
    loop_.run_for(10ms);
  }
  bool press(const std::string& sel, const std::string& label) { return click_text(sel, label); }
  bool tile(const std::string& name) { return press(".cv-strip-inline .cv-strip-tile-name", name); }
  // The title is compared before the answer is given, so an unexpected question is reported by its
  // own title and stays unanswered instead of getting a Yes meant for another.
  bool answer(const std::string& title, alert::AlertResult r) {
    if (!loop_.run_until([&] { return values_->alerts.visible().peek(); }, 5s)) return false;
    if (values_->alerts.current().peek().title != title) {
      ADD_FAILURE() << values_->alerts.current().peek().title;
      return false;
    }
    values_->alerts.answer(r);
    loop_.run_for(20ms);
    return true;
  }
  // Dereferenced without a check, so a state must have arrived first. The waits below call it
  // afresh on each try, since a reference kept while the loop runs could belong to a state already
  // replaced.
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  bool open_is(const std::string& name, bool dirty) {
    return loop_.run_until(
        [&] {
          // All three must hold in the same state: the name alone could match while the session is
          // still loading.
          return state().session.name == name && state().session.dirty == dirty &&
                 !state().session.loading;
        },
        10s);
  }
  bool listed(const std::string& path, bool present = true) {
    return loop_.run_until(
        [&] {
          const auto& l = state().sessions;
          // Present means exactly one entry with this path whose second field is false; the folder
          // Shows is matched with true further down.
          return (std::ranges::count(l, proto::SessionEntry{path, false}) == 1) == present;
        },
        10s);
  }
  // The session files in a folder named Shows under the temporary HOME.
  std::set<std::string> files() {
    std::set<std::string> out;
    // Keeps the stem alone, so a file Shows/Sunday.cvsession anywhere under HOME becomes
    // "Shows/Sunday". The parent's name must be exactly Shows, which leaves out files in deeper
    // folders.
    for (const auto& e : fs::recursive_directory_iterator(home_))
      if (e.path().extension() == ".cvsession" && e.path().parent_path().filename() == "Shows")
        out.insert("Shows/" + e.path().stem().string());
    return out;
  }
  bool line_reads(const std::string& want) {
    return loop_.run_until(
        [&] {
          // The dialog may not be drawn yet, so a missing line counts as "not yet" and the wait
          // goes on.
          const auto n = shell_.query(".cv-strip-modal .cv-partial-line");
          return n && shell_.text(*n) == want;
        },
        10s);
  }
  // A failed ASSERT here returns from this helper and not from the test, so callers follow it with
  // open_is to stop there.
  void save_as(const std::string& name) {
    type(".cv-pick-field input", name);
    ASSERT_TRUE(press(".cv-session-actions button", "Save"));
    ASSERT_TRUE(answer("Save as " + name + "?", alert::AlertResult::Yes));
  }
};

TEST_F(Sessions, SavedOpenedAgainPartlyRecalledRenamedAndDeleted) {
  ASSERT_TRUE(connected()) << link_words();
  const auto& e = values_->engine;
  ASSERT_TRUE(e.send_with(cmd::AddStripAt{proto::Width::Mono, 0, 0}, true));
  ASSERT_TRUE(e.send_with(cmd::AddStripAt{proto::Width::Mono, 0, 1}, true));
  ASSERT_TRUE(e.send_with(cmd::AddStripAt{proto::Width::Mono, 0, 2}, true));
  // The later waits for three selected tiles rest on this count.
  ASSERT_TRUE(loop_.run_until([&] { return state().strips.size() == 3; }, 5s));
  // Reached as a person reaches it: the top bar's tab.
  ASSERT_TRUE(press(".cv-top button", "Sessions"));
  ASSERT_TRUE(shell_.query(".cv-screen[data-cv-view=Sessions]"));

  // A folder, and two sessions saved into it from the screen.
  ASSERT_TRUE(press(".cv-strip-inline .cv-strip-path button", "New folder"));
  type(".cv-strip-prompt input", "Shows");
  ASSERT_TRUE(press(".cv-strip-prompt button", "Create"));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::ranges::count(state().sessions, proto::SessionEntry{"Shows", true}) == 1;
      },
      5s));
  // The name is typed without a folder, yet the session is expected as Shows/Sunday: a save lands
  // in the folder just created.
  save_as("Sunday");
  ASSERT_TRUE(open_is("Shows/Sunday", false));
  const auto first = state().strips[0].id;
  ASSERT_TRUE(e.send_with(cmd::SetLevels{first, -12.0f, std::nullopt, std::nullopt}, true));
  // Waiting for dirty shows that the engine has taken the level before Monday is saved with it.
  ASSERT_TRUE(loop_.run_until([&] { return state().session.dirty; }, 5s));
  save_as("Monday");
  ASSERT_TRUE(open_is("Shows/Monday", false));
  ASSERT_TRUE(listed("Shows/Sunday"));
  EXPECT_EQ(files(), (std::set<std::string>{"Shows/Sunday", "Shows/Monday"}));

  // A fader changed, then Load of Sunday: the question first, Save clears dirty, then it opens.
  ASSERT_TRUE(e.send_with(cmd::SetLevels{first, -20.0f, std::nullopt, std::nullopt}, true));
  ASSERT_TRUE(loop_.run_until([&] { return state().session.dirty; }, 5s));
  ASSERT_TRUE(tile("Sunday"));
  ASSERT_TRUE(press(".cv-session-actions button", "Load"));
  ASSERT_TRUE(answer("Unsaved changes to Shows/Monday", alert::AlertResult::Yes));
  ASSERT_TRUE(open_is("Shows/Sunday", false));
  // Sunday was saved before either level was sent, so any value but -20 shows that its own strips
  // were loaded.
  ASSERT_TRUE(loop_.run_until([&] { return state().strips[0].fader_db != -20.0f; }, 5s))
      << "Sunday's own level";

  // Load partial of two strips from Monday: its first strip's level comes back.
  ASSERT_TRUE(tile("Monday"));
  ASSERT_TRUE(press(".cv-session-actions button", "Load partial"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query_all(".cv-strip-modal .cv-strip-tile.selected").size() == 3; },
      10s));
  // The tiles start out all selected, so this press takes the third one out and leaves two. A
  // tile's label is its number, two spaces and the strip's name.
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-tile-name", "3  " + state().strips[2].name));
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-go", "Load"));
  EXPECT_FALSE(shell_.query(".cv-strip-modal"));
  // The -20 can come only from Monday's file, which proves both the save made by the earlier Yes
  // and the partial recall.
  ASSERT_TRUE(loop_.run_until([&] { return state().strips[0].fader_db == -20.0f; }, 10s))
      << "Monday was saved with -20 before Sunday opened";

  // Save partial into a new file.
  type(".cv-pick-field input", "Parts");
  ASSERT_TRUE(press(".cv-session-actions button", "Save partial"));
  ASSERT_TRUE(line_reads("A new file: the whole session"));
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-go", "Save"));
  ASSERT_TRUE(listed("Shows/Parts"));

  // Monday's recall scope: one strip, written into the file.
  ASSERT_TRUE(tile("Monday"));
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-session-info").has_value(); }, 10s));
  ASSERT_TRUE(press(".cv-session-info button", "Edit scope"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query_all(".cv-strip-modal .cv-strip-tile.selected").size() == 3; },
      10s));
  // None clears the three selected tiles and the next press adds strip 1, giving the single strip
  // expected in the scene below.
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-pick-row button", "None"));
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-tile-name", "1  " + state().strips[0].name));
  ASSERT_TRUE(press(".cv-strip-modal .cv-strip-go", "Save scope"));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto p = e.peeked("Shows/Monday");
        const auto* s = p ? std::get_if<std::shared_ptr<const proto::MixerState>>(&*p) : nullptr;
        // An answer that has not come, holds another alternative, is null or has no scene must be
        // ruled out in this order before the strips are counted.
        return s && *s && (*s)->scene && (*s)->scene->strips.size() == 1;
      },
      10s));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return !shell_.query_all(".cv-session-info .cv-session-status").empty() &&
               shell_.text(shell_.query_all(".cv-session-info .cv-session-status")[0])
                       .find("recalls 1 channel:") != std::string::npos;
      },
      10s));

  // Rename Parts, then delete it.
  ASSERT_TRUE(tile("Parts"));
  ASSERT_TRUE(press(".cv-session-actions button", "Rename"));
  type(".cv-strip-prompt input", "Bits");
  ASSERT_TRUE(press(".cv-strip-prompt button", "Rename"));
  ASSERT_TRUE(listed("Shows/Bits"));
  // Checking that the old name is gone as well tells a rename from a copy.
  ASSERT_TRUE(listed("Shows/Parts", false));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto v = shell_.property(*shell_.query(".cv-pick-field input"), "defaultValue");
        const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
        return t && t->value == "Bits";
      },
      5s))
      << "the name field follows the rename";
  ASSERT_TRUE(press(".cv-session-actions button", "Delete"));
  ASSERT_TRUE(answer("Delete Bits?", alert::AlertResult::Yes));
  ASSERT_TRUE(listed("Shows/Bits", false));
  EXPECT_EQ(files(), (std::set<std::string>{"Shows/Sunday", "Shows/Monday"}));
}

}  // namespace
}  // namespace ui::main_window
