// What of the insert editor page only the whole root does: the plug-in editor area it places by
// its page generation, per slot content, load, health, editor state and parameter-list choice.
#include <gtest/gtest.h>

#include "src/ui/inserts/editor_desk_testing.hpp"
#include "src/ui/inserts/inserts_root_desk_testing.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace h = proto::health;
using E = proto::EditorState;

struct EditorPage : EditorPageOn<InsertsRootDesk> {};

TEST_F(EditorPage, ChildPerContentViewHealthAndEditor) {
  struct Case {
    const char* what;
    proto::Inserts inserts;
    std::optional<proto::LoadResult> load;
    std::optional<proto::Health> health;
    bool params;
    std::string want;
  };
  const proto::InsertKind delay{proto::insert::TestDelay{480}};
  const Case cases[] = {
      {"empty entry", {std::nullopt, echo_kind()}, {}, {}, false, "picker"},
      {"test delay", {delay}, {}, {}, false, "delay"},
      {"loading", {echo_kind()}, {}, {}, false, "area:Loading\u2026"},
      {"embedded editor", {echo_kind()}, ok(E::Embedded), h::Running{}, false, "area::embedded"},
      {"parameters chosen", {echo_kind()}, ok(E::Embedded), h::Running{}, true, "params"},
      {"parameters chosen, not ready", {echo_kind()}, {}, {}, true, "area:Loading\u2026"},
      {"no editor of its own", {echo_kind()}, ok(E::NoEditor), h::Running{}, false, "params"},
      {"no editor but muted",
       {echo_kind()},
       ok(E::NoEditor),
       h::Bypassed{proto::fault::Crashed{}},
       false,
       "area:+fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = insert_state();
    s.strips[0].inserts = c.inserts;
    s.plugins.clear();
    if (c.load) s.plugins = {{StripId{1}, 0, *c.load}};
    s.health.clear();
    if (c.health) s.health = {{StripId{1}, *c.health}};
    snapshot(s);
    params_view(c.params);
    show(1, 0);
    EXPECT_EQ(child(), c.want);
  }
  // The muted strip's fault row offers Re-enable, never Restart.
  EXPECT_EQ(texts(".content-panel .cv-form .path-row button").back(), "Re-enable");
  (void)sent();  // the parameter lists' watches
  click_button(".content-panel .cv-form .path-row", "Re-enable");
  EXPECT_EQ(sent(), std::vector<proto::Command>{proto::cmd::ReenableInsert{StripId{1}}});
  // While the engine stops the editor node is empty, the fault row stays.
  engine().stopping.set(true);
  settle();
  EXPECT_EQ(child(), "empty+fault");
  engine().stopping.set(false);
}

}  // namespace
}  // namespace ui::edit
