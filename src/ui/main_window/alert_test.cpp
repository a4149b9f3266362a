// The one modal alert on the fake page: replacing and answering, the keys it takes, the card's
// buttons and presses outside it.
#include <gtest/gtest.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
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
  void press_background(std::string pointer, std::int16_t button = 0) {
    auto bg = shell.query(".alert-background");
    ASSERT_TRUE(bg);
    vdom::wire::EventData d;
    d.pointer_type = pointer;
    d.button = button;
    shell.dispatch(*bg, "pointerdown", d);
    shell.dispatch(*bg, "mousedown", d);
    settle();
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

TEST_F(AlertDesk, APrimaryMousePressOutsideCancelsOnlyAnAlertWithCancel) {
  start();
  struct Case {
    const char* what;
    bool cancel;
    std::string pointer;
    std::int16_t button;
    bool closes;
  };
  const Case cases[] = {
      {"primary mouse, with Cancel", true, "mouse", 0, true},
      {"primary mouse, without Cancel", false, "mouse", 0, false},
      {"secondary mouse", true, "mouse", 2, false},
      {"a touch, with its compatibility mouse-down", true, "touch", 0, false},
      {"a pen", true, "pen", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    heard.clear();
    show(ask("a", c.cancel), "a");
    press_background(c.pointer, c.button);
    EXPECT_EQ(!shown_alert(), c.closes);
    if (c.closes) {
      EXPECT_EQ(heard, (std::vector<std::string>{"a 2"}));
    }
    if (shown_alert()) answer(AlertResult::Cancel);
  }
  // A press inside the card never reaches the background.
  show(ask("a"), "a");
  vdom::wire::EventData d;
  d.pointer_type = "mouse";
  shell.dispatch(*shell.query(".alert-title"), "pointerdown", d);
  shell.dispatch(*shell.query(".alert-title"), "mousedown", d);
  shell.dispatch(*shell.query(".alert-title"), "click", d);
  settle();
  EXPECT_TRUE(shown_alert());
}

}  // namespace
}  // namespace ui::main_window
