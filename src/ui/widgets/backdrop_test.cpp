// The backdrop rule on the fake page: which presses and clicks beside a card close it.
#include "src/ui/widgets/backdrop.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::recorder {
namespace {

using namespace ui::vdom;
using fader::testing::WidgetPage;

int g_closes = 0;

// A card on the dimmed page, and content in the wrapper that takes no box.
VNode backdrop_app() {
  const auto backdrop = use_backdrop_close([] { ++g_closes; });
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(el("div").cls("card").child(el("span").cls("in-card"))))
      .child(backdrop.content(children_of({el("span").cls("in-content")})));
}

TEST(Backdrop, OnlyAMouseClickBegunBesideTheCardClosesIt) {
  struct Step {
    const char* down;   // where a pointer went down, or null for none
    const char* click;  // where its click landed, or null for none (released outside)
    const char* pointer;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int closes;
    bool at_once = false;  // within 300 ms of the card's opening
  };
  const Case cases[] = {
      {"a mouse click beside it", {{".cv-strip-modal", ".cv-strip-modal", "mouse"}}, 1},
      {"a touch tap beside it", {{".cv-strip-modal", ".cv-strip-modal", "touch"}}, 0},
      {"a pen tap beside it", {{".cv-strip-modal", ".cv-strip-modal", "pen"}}, 0},
      {"a click in the card", {{".in-card", ".in-card", "mouse"}}, 0},
      {"a click in the content", {{".in-content", ".in-content", "mouse"}}, 0},
      {"a press from the card out", {{".in-card", ".cv-strip-modal", "mouse"}}, 0},
      {"a press from the content out", {{".in-content", ".cv-strip-modal", "mouse"}}, 0},
      {"a click with no press", {{nullptr, ".cv-strip-modal", "mouse"}}, 0},
      // A press beside it released outside the window leaves its mark; the card's press takes
      // it away, so the click of a press from the card out is not taken for it.
      {"a press beside it released outside, then one from the card out",
       {{".cv-strip-modal", nullptr, "mouse"}, {".in-card", ".cv-strip-modal", "mouse"}},
       0},
      {"... from the content out",
       {{".cv-strip-modal", nullptr, "mouse"}, {".in-content", ".cv-strip-modal", "mouse"}},
       0},
      {"a click takes its press: a second click alone does nothing",
       {{".cv-strip-modal", ".cv-strip-modal", "mouse"}, {nullptr, ".cv-strip-modal", "mouse"}},
       1},
      {"a touch tap, then a mouse click beside it",
       {{".cv-strip-modal", ".cv-strip-modal", "touch"},
        {".cv-strip-modal", ".cv-strip-modal", "mouse"}},
       1},
      // A double click on what opened it: its second click falls beside the card.
      {"a mouse click beside it as it opens",
       {{".cv-strip-modal", ".cv-strip-modal", "mouse"}},
       0,
       true},
  };
  for (const auto& c : cases) {
    g_closes = 0;
    WidgetPage page(component(backdrop_app));
    if (!c.at_once) {
      page.loop.advance(std::chrono::milliseconds(300));
      page.settle();
    }
    for (const auto& s : c.steps) {
      vdom::wire::EventData d;
      d.pointer_type = s.pointer;
      if (s.down) page.send(s.down, "pointerdown", d);
      if (s.click) page.send(s.click, "click", d);
    }
    EXPECT_EQ(g_closes, c.closes) << c.name;
  }
}

}  // namespace
}  // namespace ui::recorder
