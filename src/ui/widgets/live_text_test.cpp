// The live text field's echo logic on the fake page: the owner's memo follows a value the
// test sets as the engine would.
#include "src/ui/widgets/live_text.hpp"

#include <gtest/gtest.h>

#include "src/ui/fader/widget_page.hpp"

namespace ui::console {
namespace {

using namespace ui::vdom;
using fader::testing::WidgetPage;

rx::Signal<std::string>* g_engine = nullptr;
LiveText* g_live = nullptr;

VNode field() {
  auto engine = *g_engine;
  auto value = use_memo([engine] { return engine.get(); });
  auto live = use_live_text(value);
  *g_live = live;
  return el("input").attr("value", live.text.get());
}

struct Step {
  enum Kind { Type, Refused, Engine } kind;
  std::string text;
  std::string shown;
  std::vector<std::string> pending;
};

struct LiveRig {
  rx::Signal<std::string> engine{std::string("")};
  LiveText live;
  std::unique_ptr<WidgetPage> page;
  LiveRig() {
    g_engine = &engine;
    g_live = &live;
    page = std::make_unique<WidgetPage>(component(field));
  }
  void run(const Step& s) {
    if (s.kind == Step::Type)
      live.typed(s.text, true);
    else if (s.kind == Step::Refused)
      live.typed(s.text, false);
    else
      engine.set(s.text);
    page->settle();
    EXPECT_EQ(live.text.peek(), s.shown) << s.text;
    EXPECT_EQ(live.pending.peek(), s.pending) << s.text;
  }
};

TEST(LiveText, Sequences) {
  using K = Step::Kind;
  const std::vector<std::vector<Step>> cases = {
      // Quick typing: each echo removes its own entry and every older one.
      {{K::Type, "a", "a", {"a"}},
       {K::Type, "ab", "ab", {"a", "ab"}},
       {K::Type, "abc", "abc", {"a", "ab", "abc"}},
       {K::Engine, "a", "abc", {"ab", "abc"}},
       {K::Engine, "abc", "abc", {}}},
      // A late echo of an entry a newer echo already removed.
      {{K::Type, "a", "a", {"a"}},
       {K::Type, "ab", "ab", {"a", "ab"}},
       {K::Engine, "ab", "ab", {}},
       {K::Type, "abc", "abc", {"abc"}},
       {K::Engine, "a", "a", {}}},
      // Another client renames while a send is in flight.
      {{K::Type, "Dr", "Dr", {"Dr"}}, {K::Engine, "Drums", "Drums", {}}},
      // A refusal shows the engine's value and keeps what is in flight; a value equal to the
      // field's text that is not pending changes nothing.
      {{K::Type, "x", "x", {"x"}},
       {K::Type, "xy", "xy", {"x", "xy"}},
       {K::Refused, "xyz", "", {"x", "xy"}},
       {K::Engine, "x", "", {"xy"}},
       {K::Engine, "", "", {"xy"}}},
  };
  for (const auto& steps : cases) {
    LiveRig rig;
    EXPECT_EQ(rig.live.text.peek(), "");
    for (const auto& s : steps) rig.run(s);
  }
}

TEST(LiveText, SixtyFiveSendsForgetTheOldestAndARefusalShowsTheEngine) {
  LiveRig rig;
  rig.engine.set("Keys");
  rig.page->settle();
  EXPECT_EQ(rig.live.text.peek(), "Keys");
  for (int i = 0; i < 65; ++i) rig.live.typed("t" + std::to_string(i), true);
  EXPECT_EQ(rig.live.pending.peek().size(), 64u);
  EXPECT_EQ(rig.live.pending.peek().front(), "t1");
  rig.live.typed("refused", false);
  rig.page->settle();
  EXPECT_EQ(rig.live.text.peek(), "Keys");
  EXPECT_EQ(rig.live.pending.peek().size(), 64u);
  rig.engine.set("t0");  // the forgotten text's echo matches nothing
  rig.page->settle();
  EXPECT_EQ(rig.live.text.peek(), "t0");
  EXPECT_TRUE(rig.live.pending.peek().empty());
}

TEST(LiveText, TypedSubscribesNothing) {
  LiveRig rig;
  int runs = 0;
  rx::Scope scope;
  rx::effect(scope, std::function<void()>([&] {
               ++runs;
               rig.live.typed("q", true);  // inside a reader: typed must not subscribe it
             }));
  rig.page->settle();
  const int after_first = runs;
  rig.live.typed("r", true);
  rig.live.text.set("s");
  rig.live.pending.set({});
  rig.page->settle();
  EXPECT_EQ(runs, after_first);
}

}  // namespace
}  // namespace ui::console
