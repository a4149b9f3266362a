// The one modal alert on the fake page: replacing and answering, the keys it takes, the card's
// buttons and presses outside it.
#include <gtest/gtest.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

using alert::Alert;
using alert::AlertResult;
namespace button = shared_ui::components::button;

struct AlertDesk : Desk {
  std::vector<std::string> heard;
  // Shows `a`, its handler noting "<name> <answer>".
  void show(Alert a, std::string name) {
    values->alerts.show(std::move(a), [this, name](AlertResult r) {
      heard.push_back(name + " " + std::to_string(static_cast<int>(r)));
    });
    settle();
  }
  static Alert ask(std::string title, bool cancel = true) {
    Alert a;
    a.title = std::move(title);
    a.yes = "Yes";
    a.cancel = cancel;
    return a;
  }
  std::vector<std::string> button_labels() {
    return ui::shell::testing::texts(shell, ".alert-actions button");
  }
};

TEST_F(AlertDesk, ReplacingAndAnsweringReachTheRightHandlers) {
  start();
  // Replaced before an answer: the first handler never runs, and SERIAL tells the first
  // caller its alert is gone.
  show(ask("first"), "first");
  const auto first_serial = alert::SERIAL.load();
  show(ask("second"), "second");
  EXPECT_NE(alert::SERIAL.load(), first_serial);
  EXPECT_EQ(shell.text(*shell.query(".alert-title")), "second");
  answer(AlertResult::Yes);
  EXPECT_EQ(heard, (std::vector<std::string>{"second 0"}));

  // Answered, then replaced before the handler's task ran: the answer still reaches it.
  heard.clear();
  show(ask("third"), "third");
  values->alerts.answer(AlertResult::No);
  show(ask("fourth"), "fourth");
  EXPECT_EQ(heard, (std::vector<std::string>{"third 1"}));
  EXPECT_TRUE(shown_alert()) << "the replacement stays up";

  // A handler that shows again: the first is already hidden when it runs.
  heard.clear();
  values->alerts.show(ask("chain"), [this](AlertResult) { show(ask("chained"), "chained"); });
  answer(AlertResult::Yes);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "chained");
  answer(AlertResult::Cancel);
  EXPECT_EQ(heard, (std::vector<std::string>{"chained 2"}));
}

TEST_F(AlertDesk, AskActsOnlyOnItsAction) {
  start();
  int acted = 0;
  alert::ask(values->alerts, "Delete x?", "gone for good", "Delete", [&] { ++acted; });
  settle();
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"Cancel", "Delete"}));
  answer(AlertResult::Cancel);
  alert::ask(values->alerts, "Delete y?", std::nullopt, "Delete", [&] { ++acted; });
  settle();
  show(ask("replacing"), "replacing");  // the question replaced: nothing runs
  answer(AlertResult::Yes);
  EXPECT_EQ(acted, 0);
  alert::ask(values->alerts, "Delete z?", std::nullopt, "Delete", [&] { acted += 10; });
  answer(AlertResult::Yes);
  EXPECT_EQ(acted, 10);
}

TEST_F(AlertDesk, KeysAreTakenOnlyWhileAnAlertIsUp) {
  start();
  find_window_channel();
  struct Case {
    const char* what;
    Alert alert;
    std::string key;
    std::optional<std::string> heard;  // none: still up
  };
  Alert no_yes = ask("no yes");
  no_yes.yes.clear();
  const Case cases[] = {
      {"Enter answers Yes", ask("a"), "Enter", "a 0"},
      {"the keypad's Enter answers Yes", ask("a"), "NumpadEnter", "a 0"},
      {"Enter without a yes button answers nothing", no_yes, "Enter", std::nullopt},
      {"Escape cancels", ask("a"), "Escape", "a 2"},
      {"Escape cancels also without Cancel", ask("a", false), "Escape", "a 2"},
      {"any other key does nothing", ask("a"), "ArrowLeft", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    show(c.alert, "a");
    key(c.key);
    if (c.heard) {
      EXPECT_EQ(heard, (std::vector<std::string>{*c.heard}));
      EXPECT_FALSE(shown_alert());
    } else {
      EXPECT_TRUE(heard.empty());
      EXPECT_TRUE(shown_alert());
      EXPECT_TRUE(values->alerts.consume_keydown_when_modal(c.key)) << "taken though unanswered";
      answer(AlertResult::Cancel);
    }
  }
  // A shortcut while an alert is up is taken by it; with none up it works.
  const auto theme = body_class_script();
  show(ask("a"), "a");
  key("KeyV", true);
  EXPECT_EQ(body_class_script(), theme);
  answer(AlertResult::Cancel);
  EXPECT_FALSE(values->alerts.consume_keydown_when_modal("Enter"));
  key("KeyV", true);
  EXPECT_NE(body_class_script(), theme);
}

TEST_F(AlertDesk, TheCardPutsItsButtonsInOneOrderAndItsBodyOnLines) {
  start();
  Alert a = ask("Four ways");
  a.no = "No way";
  a.content = "line one\nline two";
  show(a, "a");
  values->alerts.current().update([](Alert& x) { x.third = "Third way"; });
  settle();
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"No way", "Third way", "Cancel", "Yes"}));
  ASSERT_TRUE(shell.query(".alert-actions .alert-button-no button"));
  // Standard buttons with their text and nothing more: no kind, no hint, no class of their own.
  for (auto b : shell.query_all(".alert-actions button")) {
    const auto plain = button::button_class(button::default_buttonProps{.text = shell.text(b)});
    EXPECT_EQ(shell.attribute(b, "class"), plain) << shell.text(b);
    EXPECT_EQ(shell.attribute(b, "title").value_or(""), "") << shell.text(b);
  }
  const auto body = shell.query(".alert-card .alert-content");
  ASSERT_TRUE(body);
  EXPECT_EQ(shell.style(*body, "white-space"), "pre-line");
  EXPECT_EQ(shell.text(*body), "line one\nline two");
  shell.click(".alert-button-no button");
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"a 1"}));

  // Without Cancel the no button's wrapper has no class; without a body there is no body.
  a.cancel = false;
  a.content.reset();
  show(a, "b");
  EXPECT_EQ(button_labels(), (std::vector<std::string>{"No way", "Yes"}));
  EXPECT_FALSE(shell.query(".alert-button-no"));
  const auto wrap = shell.children(*shell.query(".alert-actions")).front();
  EXPECT_FALSE(shell.attribute(wrap, "class"));
  EXPECT_FALSE(shell.query(".alert-content"));
  answer(AlertResult::Cancel);

  // Titles and bodies are text, never mark-up.
  a.title = "<img src=x onerror=alert(1)>";
  a.content = a.title;
  show(a, "c");
  EXPECT_EQ(shell.text(*shell.query(".alert-title")), a.title);
  EXPECT_FALSE(shell.query(".alert-card img"));
  answer(AlertResult::Cancel);
}

// A question is held to the rule of what opens over its opener: it and the dimmed page beside it
// take no press until it has been shown 300 ms (a double click on what asked, its second half on
// the question's button or beside it, answers nothing), and one with Cancel is cancelled by a
// mouse press and its release both beside it, nothing else.
TEST_F(AlertDesk, AQuestionTakesNoPressItsFirst300MsAndOnlyAMouseClickBesideItCancelsIt) {
  start();
  shell.hit_testing(true);
  shell.no_pointer_inside(widgets::kCard, widgets::kArmed);
  // As the browser tells a press: its pointer-down and mouse-down where it began, its release
  // where it ended, the click on what holds both.
  const auto press = [&](const char* down, const char* up, std::string pointer = "mouse") {
    const auto node = [&](const char* sel) {
      return std::string_view(sel) == "Yes"
                 ? shell::testing::labelled(shell, ".alert-actions button", "Yes")
                 : shell.query(sel);
    };
    const auto from = node(down), to = node(up);
    ASSERT_TRUE(from && to) << down << " " << up;
    vdom::wire::EventData d;
    d.pointer_type = std::move(pointer);
    shell.dispatch(*from, "pointerdown", d);
    shell.dispatch(*from, "mousedown", d);
    shell.dispatch(*to, "pointerup", d);
    shell.dispatch(*from == *to ? *from : *shell.query(".alert-background"), "click", d);
    settle();
  };
  const char* yes = "Yes";
  show(ask("a"), "a");
  press(yes, yes);
  press(".alert-background", ".alert-background");
  loop.advance(std::chrono::milliseconds(299));
  settle();
  press(yes, yes);
  press(".alert-background", ".alert-background");
  EXPECT_TRUE(heard.empty()) << "answered in its first 300 ms";
  EXPECT_TRUE(shown_alert());
  loop.advance(std::chrono::milliseconds(1));
  settle();
  press(yes, yes);
  EXPECT_EQ(heard, (std::vector<std::string>{"a 0"}));

  struct Case {
    const char* what;
    bool cancel;
    const char* down;
    const char* up;
    std::string pointer;
    bool closes;
  };
  const char* bg = ".alert-background";
  const char* title = ".alert-title";
  const Case cases[] = {
      {"a mouse click beside it, with Cancel", true, bg, bg, "mouse", true},
      {"... without Cancel", false, bg, bg, "mouse", false},
      {"a touch tap beside it, with its compatibility mouse-down", true, bg, bg, "touch", false},
      {"a pen tap beside it", true, bg, bg, "pen", false},
      {"a press beside it let go on it", true, bg, title, "mouse", false},
      {"a press on it let go beside it", true, title, bg, "mouse", false},
      {"a click on it", true, title, title, "mouse", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    show(ask("a", c.cancel), "a");
    loop.advance(std::chrono::milliseconds(300));
    settle();
    press(c.down, c.up, c.pointer);
    EXPECT_EQ(!shown_alert(), c.closes);
    if (c.closes) {
      EXPECT_EQ(heard, (std::vector<std::string>{"a 2"}));
    }
    if (shown_alert()) answer(AlertResult::Cancel);
  }
}

}  // namespace
}  // namespace ui::main_window
