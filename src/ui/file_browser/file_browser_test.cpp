// The browser, its pick actions, the prompt and the move popup on the fake page on the manual
// UI clock, with an engine handle whose mirror is fed by the model's deltas.
#include "src/ui/file_browser/file_browser.hpp"

#include <chrono>
#include <random>

#include <gtest/gtest.h>

#include "src/ui/input_page/popup_testing.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::file_browser {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using input_page::testing::ScreenPage;
using wire::NodeId;

// What the components' callbacks were called with, in call order. `accept` is the answer the bool
// callbacks return, so a test sets it to false to play an app that refuses. on_pick returns
// nothing and is recorded either way.
struct Calls {
  std::vector<std::string> picks, folders, deletes;
  std::vector<std::pair<std::string, std::string>> renames;
  bool accept = true;
};

// What the app under test shows, set before mounting.
struct Shown {
  // With this default a page polls for strips. list_files() expects Takes, so a test that counts
  // requests sets Takes or no list at all.
  std::optional<proto::FileList> list = proto::FileList::Strips;
  std::string noun = "strip file";
  // The opposite of the prop's own default: a test that wants the dimmed page and its card asks
  // for false.
  bool inline_ = true;
  bool actions = false;
  // Handed on as it is, not worked out from PICK: a test that picks a folder sets this too, or the
  // actions treat the pick as a file.
  bool folder_picked = false;
  std::optional<std::string> blocked;
};
inline rx::Global<std::vector<Entry>> ENTRIES{[] { return std::vector<Entry>{}; }};
inline rx::Global<std::string> FOLDER{[] { return std::string{}; }};
// Handed to both the browser and the pick actions, so a tile's click reaches the buttons through
// this one signal. The fixture's constructor does not set it: a page starts with no pick because
// the page before it reset the signal.
inline rx::Global<std::optional<std::string>> PICK{[] { return std::optional<std::string>{}; }};
Shown SETUP;
// Points into the Browser made last and is null once a Browser is gone. With two of them alive,
// the callbacks of both record into the newer one, and the older can take no more recorded clicks
// after the newer is destroyed.
Calls* CALLS = nullptr;
int CLOSES = 0;

// The root component. The entries go down as a value, while folder and pick go down as signals the
// components write to. That is how a test both drives the page and reads what a click did.
VNode app() {
  const auto& entries = ENTRIES.get();
  Children side;
  if (SETUP.actions)
    side = children_of(
        {component(pick_actions, pick_actionsProps{.pick = PICK.signal(),
                                                   .folder = SETUP.folder_picked,
                                                   .noun = SETUP.noun,
                                                   .blocked = SETUP.blocked,
                                                   .entries = entries,
                                                   .on_new_folder =
                                                       [](std::string p) {
                                                         CALLS->folders.push_back(p);
                                                         return CALLS->accept;
                                                       },
                                                   .on_rename =
                                                       [](std::string a, std::string b) {
                                                         // Moves land here as well: the pick actions have no
                                                         // move callback of their own, so a move arrives as a
                                                         // rename to another parent, such as "a/b" to "z/b".
                                                         CALLS->renames.emplace_back(a, b);
                                                         return CALLS->accept;
                                                       },
                                                   .on_delete =
                                                       [](std::string p) {
                                                         CALLS->deletes.push_back(p);
                                                         return CALLS->accept;
                                                       }})});
  return component(file_browser,
                   file_browserProps{.inline_ = SETUP.inline_,
                                     .list = SETUP.list,
                                     .entries = entries,
                                     .folder = FOLDER.signal(),
                                     .pick = PICK.signal(),
                                     .noun = SETUP.noun,
                                     .on_pick = [](std::string p) { CALLS->picks.push_back(p); },
                                     .on_new_folder =
                                         [](std::string p) {
                                           // Gets the whole path, the open folder joined with the
                                           // trimmed name, and shares its record with the pick
                                           // actions' callback above.
                                           CALLS->folders.push_back(p);
                                           return CALLS->accept;
                                         },
                                     .on_close = [] { ++CLOSES; },
                                     .children = side});
}

Entry file(std::string p) {
  return Entry{.path = std::move(p)};
}
Entry dir(std::string p) {
  return Entry{.path = std::move(p), .folder = true};
}

// One mounted page with its recorder and its move popup slot. The entries, folder, setup and
// recorder pointer live outside it, so a test works with one Browser at a time.
struct Browser : ScreenPage {
  Calls calls;
  MovePopup move;
  // The order matters: app() reads CALLS, SETUP and the signals from its first render on, so they
  // are filled before mount().
  explicit Browser(std::vector<Entry> entries, Shown setup = {}, std::string folder = "")
      : ScreenPage(proto::MixerState{}) {
    CALLS = &calls;
    CLOSES = 0;
    SETUP = std::move(setup);
    ENTRIES.set(std::move(entries));
    FOLDER.set(std::move(folder));
    // Provided at the root so that the popup the page opens registers in the slot the test holds,
    // where close_move_popup(move) finds it.
    mount(component(app), [this](vdom::Root& r) { r.scope().provide(move); });
  }
  ~Browser() {
    // The tree goes first, by hand. Members of this struct are destroyed before those of the base,
    // so `calls` and `move` would otherwise be gone while the components using them still stood.
    root.reset();
    settle();
    ENTRIES.reset();
    FOLDER.reset();
    PICK.reset();
    CALLS = nullptr;
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  std::vector<std::string> names() { return texts(".cv-strip-browser .cv-strip-tile-name"); }
  // The first tile whose name matches exactly. A miss records a failure and returns 0, but the
  // test runs on with that id.
  NodeId tile(const std::string& name) {
    for (auto id : shell.query_all(".cv-strip-tile"))
      if (shell.text(children_named(id, "cv-strip-tile-name")) == name) return id;
    ADD_FAILURE() << "no tile " << name;
    return 0;
  }
  // Looks at direct children and compares the whole class attribute, so an element with two
  // classes is found by both, in the order written, as in "cv-strip-chev cv-strip-enter".
  NodeId children_named(NodeId id, const std::string& cls) {
    for (auto c : shell.children(id))
      if (shell.attribute(c, "class") == cls) return c;
    return 0;
  }
  // The first button with exactly this text, anywhere on the page. When two buttons share a label
  // the later one can't be reached this way, which is what ok() is for.
  NodeId button(const std::string& label) {
    for (auto id : shell.query_all("button"))
      if (shell.text(id) == label) return id;
    ADD_FAILURE() << "no button " << label;
    return 0;
  }
  // Settles after the event, so the next check sees the page after the handlers' changes are
  // rendered.
  void fire(NodeId id, const std::string& event) {
    shell.dispatch(id, event);
    settle();
  }
  void press(const std::string& label) { fire(button(label), "click"); }
  // The prompt's OK, its last button.
  void ok() { fire(shell.query_all(".cv-strip-prompt button").back(), "click"); }
  void type(const std::string& value) {
    shell.input(".cv-strip-prompt input", value);
    settle();
  }
  bool disabled(const std::string& label) {
    // Being there is what counts, whatever the attribute's value.
    return shell.attribute(button(label), "disabled").has_value();
  }
  std::string hint(const std::string& label) {
    return shell.attribute(button(label), "title").value_or("");
  }
  // Counts the requests since the previous call, not since mounting: sent() hands over what has
  // gathered, so a second call right after the first gives 0.
  int list_files() {
    int n = 0;
    for (const auto& c : sent())
      if (const auto* l = std::get_if<proto::cmd::ListFiles>(&c)) {
        EXPECT_EQ(l->list, proto::FileList::Takes);
        ++n;
      }
    return n;
  }
};

// The file "a/x" stands before the folder "a/b" on purpose: the listing "x", "b" then shows that
// list order is kept and folders are not moved to the front.
const std::vector<Entry> kTree{dir("a"), file("a/x"), dir("a/b"), file("a/b/y"), file("top")};

TEST(FileBrowser, VisibleEntriesCrumbsAndEmptyTexts) {
  struct Case {
    std::string folder;
    std::vector<std::string> names;
    std::vector<std::string> crumbs;
  } cases[] = {
      {"", {"a", "top"}, {}},
      {"a", {"x", "b"}, {"a"}},
      {"a/b", {"y"}, {"a", "b"}},
      {"a//b", {}, {"a", "b"}},
  };
  // In the last case the two readings of a folder path differ. No entry has "a//b" as its parent,
  // so no tile shows, while the crumbs skip the empty part and give "a" and "b".
  for (const auto& c : cases) {
    Browser page(kTree, {}, c.folder);
    EXPECT_EQ(page.names(), c.names) << c.folder;
    auto buttons = page.texts(".cv-strip-path button");
    // Drops the first and the last button. "a/b" has four of them, leaving "a" and "b"; the top
    // folder has two, leaving none.
    std::vector<std::string> crumbs(buttons.begin() + 1, buttons.end() - 1);  // top, New folder
    EXPECT_EQ(crumbs, c.crumbs) << c.folder;
  }
  // The function, not the loop's vector of the same name. Each pair is a label and the path it
  // leads to, rebuilt without the empty part: "b" leads to "a/b".
  EXPECT_EQ(crumbs("a//b"),
            (std::vector<std::pair<std::string, std::string>>{{"a", "a"}, {"b", "a/b"}}));
  {
    Browser page(kTree, {}, "a//b");
    page.press("a");
    EXPECT_EQ(FOLDER.peek(), "a");
    EXPECT_EQ(page.names(), (std::vector<std::string>{"x", "b"}));
  }
  for (const auto& [noun, shown] :
       {std::pair{"take", "No takes yet"}, {"strip file", "No strip files yet"}}) {
    // The text is built from the noun with an "s" added, also when the noun has two words.
    Browser page({}, Shown{.noun = noun});
    EXPECT_EQ(page.texts(".cv-strip-empty"), (std::vector<std::string>{shown}));
  }
  // Here the list is not empty, but nothing lies in the open folder, so the text speaks of the
  // folder and leaves out the noun.
  Browser page({dir("e")}, {}, "e");
  EXPECT_EQ(page.texts(".cv-strip-empty"), (std::vector<std::string>{"This folder is empty"}));
}

TEST(FileBrowser, ClicksDoubleClicksAndChevrons) {
  Browser page(kTree, {}, "a");
  page.fire(page.tile("x"), "click");
  EXPECT_EQ(PICK.peek(), "a/x");
  EXPECT_EQ(page.texts(".cv-strip-tile.selected .cv-strip-tile-name"),
            (std::vector<std::string>{"x"}));
  page.fire(page.tile("x"), "click");
  page.fire(page.tile("x"), "dblclick");
  // Three events on the tile, two calls: a double click must not report the file once more for
  // each of its events.
  EXPECT_EQ(page.calls.picks, (std::vector<std::string>{"a/x", "a/x"}));
  EXPECT_EQ(FOLDER.peek(), "a") << "a file is not entered";

  page.fire(page.tile("b"), "click");
  EXPECT_EQ(PICK.peek(), "a/b");
  EXPECT_EQ(page.calls.picks.size(), 2u) << "a folder's click is no on_pick";
  page.fire(page.tile("b"), "dblclick");
  EXPECT_EQ(FOLDER.peek(), "a/b");
  // Entering a folder drops the pick, which would otherwise name a tile of the folder just left.
  EXPECT_EQ(PICK.peek(), std::nullopt);

  page.press("The top folder");
  // The chevron sits inside the tile, so its click must not also count as a click on the tile,
  // which would pick the folder.
  page.fire(page.children_named(page.tile("a"), "cv-strip-chev cv-strip-enter"), "click");
  EXPECT_EQ(FOLDER.peek(), "a");
  EXPECT_EQ(PICK.peek(), std::nullopt) << "the chevron does not pick";

  // A pick the list no longer shows stays, with no tile selected.
  PICK.set("a/gone");
  page.settle();
  EXPECT_TRUE(page.texts(".cv-strip-tile.selected").empty());
  EXPECT_EQ(PICK.peek(), "a/gone");
}

TEST(FileBrowser, NewFolderTrimmedAcceptedOrRefused) {
  Browser page({dir("2024")}, {}, "2024");
  EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
  page.press("New folder");
  EXPECT_EQ(page.texts(".cv-strip-prompt .cv-strip-title"),
            (std::vector<std::string>{"New folder in 2024"}));
  // The spaces are cut when the path is built, not in the field: "  Live " in "2024" becomes
  // "2024/Live".
  page.type("  Live ");
  page.calls.accept = false;
  page.press("Create");
  EXPECT_EQ(page.calls.folders, (std::vector<std::string>{"2024/Live"}));
  EXPECT_TRUE(page.shell.query(".cv-strip-prompt")) << "a refused folder keeps the prompt";
  EXPECT_EQ(FOLDER.peek(), "2024");
  page.calls.accept = true;
  // Some pick has to be there for the check below to show that entering the new folder clears it.
  PICK.set("2024");
  page.press("Create");
  EXPECT_EQ(page.calls.folders.size(), 2u);
  EXPECT_EQ(page.calls.folders[1], "2024/Live") << "the typed text, spaces and all, was kept";
  // The browser enters the folder as soon as the callback accepts, though the entries still hold
  // just "2024": it does not wait for the list to catch up.
  EXPECT_EQ(FOLDER.peek(), "2024/Live");
  EXPECT_EQ(PICK.peek(), std::nullopt);
  EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));

  page.press("The top folder");
  page.press("New folder");
  EXPECT_EQ(page.texts(".cv-strip-prompt .cv-strip-title"),
            (std::vector<std::string>{"New folder"}));
  page.press("Cancel");
  EXPECT_FALSE(page.shell.query(".cv-strip-prompt"));
}

// A name prompt opens over the button that opened it: a double click's second half on its Cancel
// or its OK does nothing until it has been shown 300 ms (what is typed goes in at once), and a
// click beside it never closes it: it keeps what was typed.
TEST(FileBrowser, ANamePromptTakesNoPressUntilShown300MsAndNoneBesideIt) {
  Browser page({dir("2024")}, {}, "2024");
  // The other prompt tests leave this off and press the prompt's buttons at once; here the wait
  // counts.
  page.shell.hit_testing(true);
  page.shell.no_pointer_inside(widgets::kCard, widgets::kArmed);
  page.press("New folder");
  page.type("Live");
  page.press("Create");
  page.press("Cancel");
  // One millisecond short of the limit, so the presses before and after this step must both be
  // ignored. The 1 ms further down reaches 300 exactly.
  page.loop.advance(299ms);
  page.settle();
  page.press("Create");
  page.press("Cancel");
  EXPECT_TRUE(page.calls.folders.empty());
  ASSERT_TRUE(page.shell.query(".cv-strip-prompt"));
  page.loop.advance(1ms);
  page.settle();
  page.shell.press(page.at(".cv-strip-prompt"), page.at(".cv-strip-prompt"), "mouse");
  page.settle();
  ASSERT_TRUE(page.shell.query(".cv-strip-prompt")) << "closed by a click beside it";
  page.press("Create");
  // One folder, from the last press alone, with the text typed before the wait was over.
  EXPECT_EQ(page.calls.folders, (std::vector<std::string>{"2024/Live"}));
}

// A prompt opened from a finger or a pen hides its box for the on-screen keyboard; from a
// mouse it shows. The flag follows the last press on the area of the button that opens it.
TEST(FileBrowser, PromptsOpenedByTouchAreHidden) {
  struct Case {
    const char* area;
    const char* button;
    const char* pointer;
    bool hidden;
  } cases[] = {
      {".cv-strip-newfolder", "New folder", "touch", true},
      {".cv-strip-newfolder", "New folder", "pen", true},
      {".cv-strip-newfolder", "New folder", "mouse", false},
      {".cv-session-touch", "Rename", "touch", true},
      {".cv-session-touch", "Rename", "mouse", false},
  };
  for (const auto& c : cases) {
    Browser page({file("show")}, Shown{.actions = true});
    PICK.set("show");
    page.settle();
    // A touch first, then the case's own pointer: the last press decides.
    for (const char* pointer : {"touch", c.pointer}) {
      wire::EventData d;
      d.pointer_type = pointer;
      // The pointer kind comes with this press on the area around the button. The click that
      // follows carries none, so the prompt can learn it just from here.
      page.shell.dispatch(page.at(c.area), "pointerdown", d);
    }
    page.press(c.button);
    ASSERT_EQ(page.shell.query_all(".cv-strip-prompt").size(), 1u) << c.button;
    EXPECT_EQ(page.shell.attribute(page.at(".cv-strip-prompt"), "class"),
              c.hidden ? "cv-strip-prompt hidden" : "cv-strip-prompt")
        << c.button << " " << c.pointer;
  }
}

TEST(FileBrowser, ListFilesAtOnceAndEvery3sOnlyWithAKind) {
  {
    Browser page({}, Shown{.list = proto::FileList::Takes});
    EXPECT_EQ(page.list_files(), 1);
    // The first request went out on mounting. The next is due at 3000 ms, so 2999 gives none and
    // one more millisecond gives it; the 6 s after that cover the ones at 6 s and 9 s.
    page.loop.advance(2999ms);
    EXPECT_EQ(page.list_files(), 0);
    page.loop.advance(1ms);
    EXPECT_EQ(page.list_files(), 1);
    page.loop.advance(6s);
    EXPECT_EQ(page.list_files(), 2);
  }
  // The page before is closed by its own block first, as both use the same globals. Ten seconds
  // would hold three periods if this one polled.
  Browser page({}, Shown{.list = std::nullopt});
  page.loop.advance(10s);
  EXPECT_EQ(page.list_files(), 0);
}

TEST(FileBrowser, ModalBackdropAndListIds) {
  Browser page(kTree, Shown{.inline_ = false});
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  page.loop.advance(std::chrono::milliseconds(300));
  page.settle();
  const auto modal = page.at(".cv-strip-modal");
  const auto inside = page.at(".cv-strip-tiles");
  // Press and release are given apart because a drag out of the card ends in a click on the
  // element around both. Such a click must not close the browser, so the place where the press
  // began counts too.
  auto press = [&](NodeId down, NodeId up, const char* pointer) {
    wire::EventData d;
    d.pointer_type = pointer;
    page.shell.dispatch(down, "pointerdown", d);
    page.shell.dispatch(up, "click", d);
    page.settle();
  };
  press(inside, modal, "mouse");
  // Begins and ends beside the card, yet a finger does not close it; the same press with a mouse
  // does.
  press(modal, modal, "touch");
  EXPECT_EQ(CLOSES, 0);
  press(modal, modal, "mouse");
  EXPECT_EQ(CLOSES, 1);
  page.fire(page.at("button[title=\"Close\"]"), "click");
  EXPECT_EQ(CLOSES, 2);

  // Each browser its own list id; the scroll script names it as a string literal.
  const auto first = page.shell.attribute(inside, "id").value();
  EXPECT_EQ(first.rfind("cv-files-", 0), 0u);
  PICK.set("a");
  page.settle();
  ASSERT_FALSE(page.shell.scripts().empty());
  EXPECT_NE(page.shell.scripts().back().find("\"" + first + "\""), std::string::npos);
  const auto before = page.shell.scripts().size();
  // The same pick and an equal list, much as a repeated answer to the polling would bring. A
  // scroll here would pull the list back to the pick while the user looks elsewhere.
  PICK.set("a");
  ENTRIES.set(kTree);
  page.settle();
  EXPECT_EQ(page.shell.scripts().size(), before) << "the visible pick did not change";
  // Mounted while the first page still stands, so the ids must differ between roots too; one
  // counter for the whole process gives that.
  Browser other({}, {});
  EXPECT_NE(other.shell.attribute(other.at(".cv-strip-tiles"), "id").value(), first);
}

TEST(PickActions, ButtonsHintsAndDeleteRules) {
  Browser page({dir("a"), file("a/x"), file("ab/x"), file("Live/show")},
               Shown{.noun = "session", .actions = true});
  for (const char* b : {"Rename", "Move\u2026", "Delete"}) EXPECT_TRUE(page.disabled(b)) << b;

  PICK.set("Live/show");
  page.settle();
  EXPECT_EQ(page.hint("Rename"), "Rename the picked session");
  EXPECT_EQ(page.hint("Move\u2026"), "Move the picked session to another folder");
  EXPECT_EQ(page.hint("Delete"), "Delete the picked session");
  page.press("Delete");
  ASSERT_TRUE(page.engine->alerts.current().peek().title == "Delete show?");
  EXPECT_EQ(page.engine->alerts.current().peek().content, "The session goes for good.");
  PICK.set("other");  // the alert deletes what was picked at the click
  page.answer(alert::AlertResult::Yes);
  EXPECT_EQ(page.calls.deletes, (std::vector<std::string>{"Live/show"}));
  // The pick is cleared even though it had changed to "other" while the alert was up.
  EXPECT_EQ(PICK.peek(), std::nullopt);

  struct Case {
    std::vector<Entry> entries;
    std::optional<std::string> blocked;
    bool disabled;
    std::string hint;
  } cases[] = {
      {{dir("a"), file("a/x")}, std::nullopt, true, "Only an empty folder can be deleted"},
      {{dir("a"), file("ab/x")}, std::nullopt, false, "Delete the picked folder"},
      {{dir("a")}, "Not the open session", true, "Not the open session"},
  };
  // "a/x" lies below "a" and bars the delete; "ab/x" merely starts with the same letter and does
  // not. In the last case the folder is empty, so the given reason alone disables the button and
  // becomes its hint.
  for (const auto& c : cases) {
    Browser folder(
        c.entries,
        Shown{.noun = "session", .actions = true, .folder_picked = true, .blocked = c.blocked});
    PICK.set("a");
    folder.settle();
    EXPECT_EQ(folder.disabled("Delete"), c.disabled) << c.hint;
    EXPECT_EQ(folder.hint("Delete"), c.hint);
    // A picked folder is called "folder" whatever the noun, and a reason that blocks the delete
    // leaves the rename's hint as it was.
    EXPECT_EQ(folder.hint("Rename"), "Rename the picked folder");
    if (!c.disabled) {
      folder.press("Delete");
      EXPECT_EQ(folder.engine->alerts.current().peek().title, "Delete a?");
      EXPECT_EQ(folder.engine->alerts.current().peek().content, "The empty folder goes.");
      folder.answer(alert::AlertResult::Cancel);
      EXPECT_TRUE(folder.calls.deletes.empty());
    }
  }
}

TEST(PickActions, RenamePaths) {
  struct Case {
    std::string picked;
    std::string typed;
    std::vector<std::pair<std::string, std::string>> sent;
  } cases[] = {
      {"Live/show", " encore ", {{"Live/show", "Live/encore"}}},
      {"show", "encore", {{"show", "encore"}}},
      {"show", "show", {}},
      {"show", "   ", {}},
      {"show", "a:b", {{"show", "a:b"}}},  // refused by the path check: sent as typed
  };
  // The typed name is trimmed and put under the old parent: " encore " for "Live/show" gives
  // "Live/encore". The same name or a blank one sends nothing but still closes the prompt.
  for (const auto& c : cases) {
    Browser page({file(c.picked)}, Shown{.actions = true}, std::string(parent_of(c.picked)));
    PICK.set(c.picked);
    page.settle();
    page.press("Rename");
    EXPECT_EQ(page.texts(".cv-strip-prompt .cv-strip-title"),
              (std::vector<std::string>{"Rename " + std::string(name_of(c.picked))}));
    page.type(c.typed);
    page.ok();
    EXPECT_EQ(page.calls.renames, c.sent) << c.typed;
    EXPECT_FALSE(page.shell.query(".cv-strip-prompt")) << c.typed;
    // After an accepted rename the pick follows the entry to its new path; with nothing sent it
    // stays where it was.
    EXPECT_EQ(PICK.peek(), c.sent.empty() ? c.picked : c.sent[0].second);
  }
  Browser page({file("show")}, Shown{.actions = true});
  PICK.set("show");
  page.settle();
  page.calls.accept = false;
  page.press("Rename");
  page.type("encore");
  page.ok();
  EXPECT_TRUE(page.shell.query(".cv-strip-prompt")) << "a refused rename keeps the prompt";
  EXPECT_EQ(PICK.peek(), "show");
}

TEST(MovePopup, TargetsButtonAndEscape) {
  const std::vector<Entry> tree{dir("a"),    dir("a/b"), dir("a/b/c"), dir("ab"),
                                file("a/f"), dir("z"),   file("top")};
  // The tree has "ab" beside "a", and "a/b/c" below the folder to be moved, so comparing bare text
  // prefixes would give the wrong targets.
  Browser page(tree, Shown{.actions = true, .folder_picked = true}, "a");
  EXPECT_FALSE(close_move_popup(page.move));
  PICK.set("a/b");
  page.settle();
  page.press("Move\u2026");
  ASSERT_TRUE(page.move.open.peek());
  // The popup's own browser, at the moved folder's parent: neither it nor below it, no files.
  EXPECT_EQ(page.texts(".cv-strip-modal .cv-strip-tile-name"), std::vector<std::string>{});
  EXPECT_EQ(page.texts(".cv-strip-modal .cv-strip-empty"),
            (std::vector<std::string>{"This folder is empty"}));
  EXPECT_EQ(page.texts(".cv-strip-modal .cv-strip-title"), (std::vector<std::string>{"Move b"}));
  // With no tile picked, the button's target is the popup's open folder, here the one the entry is
  // in already.
  EXPECT_TRUE(page.disabled("Move to a"));
  EXPECT_EQ(page.hint("Move to a"), "It's in this folder already");
  const auto crumbs = page.shell.query_all(".cv-strip-modal .cv-strip-path button");
  page.fire(crumbs[0], "click");  // the top folder
  EXPECT_EQ(page.texts(".cv-strip-modal .cv-strip-tile-name"),
            (std::vector<std::string>{"a", "ab", "z"}));
  EXPECT_FALSE(page.disabled("Move to the top"));
  // The third tile, "z". The popup keeps a pick of its own: the button's label follows it, while
  // PICK stays at "a/b".
  page.fire(page.shell.query_all(".cv-strip-modal .cv-strip-tile")[2], "click");
  page.calls.accept = false;
  page.press("Move to z");
  EXPECT_EQ(page.calls.renames, (std::vector<std::pair<std::string, std::string>>{{"a/b", "z/b"}}));
  EXPECT_TRUE(page.move.open.peek()) << "a refused move keeps the popup";
  EXPECT_EQ(PICK.peek(), "a/b");
  page.calls.accept = true;
  page.press("Move to z");
  EXPECT_FALSE(page.shell.query(".cv-strip-modal .cv-strip-modal"));
  // Unlike a rename, an accepted move clears the pick instead of following the entry to "z/b".
  EXPECT_EQ(PICK.peek(), std::nullopt);
  EXPECT_FALSE(page.move.open.peek());

  // An entry at the top: "Move to the top", disabled; Escape's closer closes the popup.
  PICK.set("top");
  page.settle();
  page.press("Move\u2026");
  EXPECT_TRUE(page.disabled("Move to the top"));
  EXPECT_TRUE(close_move_popup(page.move));
  page.settle();
  EXPECT_FALSE(page.move.open.peek());
  EXPECT_FALSE(close_move_popup(page.move));

  // A slot whose owner is gone does nothing and says so.
  std::optional<WeakAction> stale;
  {
    auto owner = std::make_shared<std::function<void()>>([] { FAIL(); });
    // Holds the action weakly, so it dies with `owner` at the end of this block. If it were still
    // called, FAIL() would report it.
    stale = WeakAction(owner);
  }
  page.move.open.set(stale);
  EXPECT_FALSE(close_move_popup(page.move));
}

// Spaces around each part are dropped before comparing, but case counts. A path the check refuses
// is compared as it stands, so it still equals itself.
TEST(SamePath, KeepsCaseAndNormalises) {
  EXPECT_TRUE(same_path("Live/show", " Live / show "));
  EXPECT_FALSE(same_path("Drums/Kick", "drums/KICK"));
  EXPECT_TRUE(same_path("a:b", "a:b"));  // refused: compared as typed
  EXPECT_FALSE(same_path("a:b", "a:c"));
}

TEST(SamePath, FuzzNeverThrowsAndIsSymmetric) {
  // A fixed seed, so a failing pair comes up again on the next run.
  std::mt19937 rng(63);
  // The length of 12 takes in the literal's closing zero byte, so paths with a NUL are tried too.
  // Bytes are drawn one by one, which breaks up multi-byte characters and gives invalid UTF-8.
  const std::string alphabet = std::string("aA/ .:\\\x01\xc3\xa9\xff", 12) + "\xe2\x80\x83";
  auto random_path = [&] {
    std::string s;
    // From 0 to 23 bytes, so the empty path is among them.
    const int n = static_cast<int>(rng() % 24);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    const auto a = random_path();
    // Every third round compares a path with itself, since two random ones would rarely be equal.
    const auto b = i % 3 ? random_path() : a;
    // Set beforehand, so that the comparison below still reads defined values if a call throws.
    bool ab = false, ba = false;
    EXPECT_NO_THROW(ab = same_path(a, b));
    EXPECT_NO_THROW(ba = same_path(b, a));
    EXPECT_EQ(ab, ba) << a << " | " << b;
    EXPECT_TRUE(same_path(a, a));
  }
}

}  // namespace
}  // namespace ui::file_browser
