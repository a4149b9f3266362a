// The console page's memos and rotary-row effect on the fake page: a probe component calls the
// hooks as the console page does, the test writes the mirror, the settings and the stores.
#include "src/ui/console/page.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/widget_page.hpp"
#include "src/uikit/task/channel.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {
namespace {

using namespace proto;
using namespace proto::check_testing;
using namespace ui::vdom;

// State shared by a test and the probe component: the test writes the engine, settings and modes,
// and the component stores its memos back here. Members initialise in declaration order, so owner
// and requests must stay above the engine, which is built from both.
struct Probe {
  rx::Scope owner;
  std::pair<task::Sender<connection::Req>, task::Receiver<connection::Req>> requests =
      task::channel<connection::Req>();
  connection::Engine engine{.alerts = alert::AlertStore(owner), .tx = requests.first};
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  // Starts at 7.0, which no script answer in these tests gives, so a kept value can be told from a
  // measured one.
  rx::Signal<std::optional<double>> row{std::optional<double>{7.0}};
  rx::Memo<Page> page;
  rx::Memo<std::vector<std::uint8_t>> locked;
  rx::Memo<std::optional<std::size_t>> lit;
  rx::Memo<std::vector<app::console::Labelled>> knobs, sends;
  rx::Memo<std::vector<StripId>> followers;
  app::console::Modes modes;
  app::console::Gestures gestures;
};
// The component function takes no arguments and finds its probe here. It has to be set before
// mounting, and one probe can be in use at a time.
Probe* g_probe = nullptr;

// The contexts are provided first because the hooks look up Modes and Gestures as they are called.
// The page and the locked slots then precede the lit slot, and the knobs precede the sends, since
// each result is passed on to the next hook.
VNode probe() {
  auto& p = *g_probe;
  use_context_provider<app::console::Modes>([&] { return p.modes; });
  use_context_provider<app::console::Gestures>([&] { return p.gestures; });
  p.page = use_page(p.engine, p.settings);
  p.locked = use_locked(p.engine);
  p.lit = use_lit_slot(p.page, p.locked, p.settings);
  const app::console::Topology topology{app::console::use_topology(p.engine.keyed)};
  p.knobs = use_send_knobs(topology, p.settings);
  p.sends = use_rotary_sends(p.engine.keyed, p.knobs);
  p.followers = use_followers(p.engine.state, p.page, p.settings);
  use_rotary_row(current_root(), p.page, p.settings, p.row);
  return el("div");
}

// Ids stand in slot order and nullopt makes an empty slot.
Layer layer_of(std::vector<std::optional<std::uint32_t>> ids) {
  Layer l;
  for (auto id : ids) l.slots.push_back(id ? std::optional{StripId{*id}} : std::nullopt);
  return l;
}

// A mounted probe whose setters settle the page, so a peek afterwards sees the recomputed memos.
// The constructor points g_probe at the member before mounting.
struct Rig {
  Probe probe;
  std::unique_ptr<fader::testing::WidgetPage> page;
  Rig() {
    g_probe = &probe;
    page = std::make_unique<fader::testing::WidgetPage>(component(console::probe));
  }
  void state(std::optional<MixerState> s) {
    probe.engine.state.set(std::move(s));
    page->settle();
  }
  // M is a pointer to a Settings member and picks the field to write.
  template <auto M, class V>
  void set(V v) {
    probe.settings.template field<M>().set(v);
    page->settle();
  }
  // The page goes first, so the component is taken down while the probe it refers to still exists.
  ~Rig() { page.reset(); }
};

// Strip 1 stands twice on layer 1, at slots 3 and 9. Strip 6 is on no layer and shows just through
// control strip 4, its group. Slot 1 is locked and holds strip 2 on both layer 0 and layer 1.
MixerState three_layers() {
  MixerState s;
  s.strips = {strip(1), strip(2), strip(3), routing_testing::control(4, Group{}), strip(5)};
  auto member = strip(6);
  member.groups = {StripId{4}};
  s.strips.push_back(member);
  s.layers = {layer_of({1, 2}),
              layer_of({std::nullopt, 2, 3, 1, std::nullopt, std::nullopt, std::nullopt,
                        std::nullopt, std::nullopt, 1}),
              layer_of({5})};
  s.locked_slots = {1};
  return s;
}

TEST(ConsolePageTest, PageLockedAndLitSlot) {
  Rig r;
  EXPECT_EQ(r.probe.page.peek(), (Page{0, app::console::Slots(16)})) << "no state";
  MixerState none;
  r.state(none);
  EXPECT_EQ(r.probe.page.peek().first, 0) << "no layers";
  // Layer 7 is set while the state has no layers; once three arrive, the page clamps to index 2.
  r.set<&settings::Settings::layer>(std::uint16_t{7});
  r.state(three_layers());
  EXPECT_EQ(r.probe.page.peek().first, 2) << "clamped to the last layer";
  EXPECT_EQ(r.probe.locked.peek(), (std::vector<std::uint8_t>{1}));
  // Spilling the control strip puts its member, strip 6, in the first slot and clears the locks.
  r.probe.modes.spill.set(StripId{4});
  r.page->settle();
  EXPECT_TRUE(r.probe.locked.peek().empty()) << "a control strip's spill";
  EXPECT_EQ(r.probe.page.peek().second[0], StripId{6});
  r.probe.modes.spill.set(StripId{1});
  r.page->settle();
  EXPECT_EQ(r.probe.locked.peek(), (std::vector<std::uint8_t>{1})) << "a plain strip's spill";
  // The cases below expect the plain layer, so the spill has to be gone before they run.
  r.probe.modes.spill.set(std::nullopt);

  using Sel = std::optional<std::pair<std::uint16_t, std::uint64_t>>;
  // The slot is a pair of layer and index, as in the settings.
  struct Case {
    const char* what;
    std::uint32_t strip;
    Sel slot;
    std::optional<std::size_t> lit;
  };
  // All of these run on layer 1. In the third case slot 2 now holds strip 3, so the search finds
  // strip 1 at 3. In the fifth, strip 1 is on the page at 3 and 9, yet the unlocked slot of layer
  // 0 lights nothing.
  const std::vector<Case> cases{
      {"no selected slot: the first", 1, std::nullopt, 3},
      {"the selected slot", 1, Sel{{1, 9}}, 9},
      {"this layer, moved away: a search", 1, Sel{{1, 2}}, 3},
      {"another layer, locked and held", 2, Sel{{0, 1}}, 1},
      {"another layer, not locked: no search", 1, Sel{{0, 0}}, std::nullopt},
      {"not on the page", 5, std::nullopt, std::nullopt},
  };
  r.set<&settings::Settings::layer>(std::uint16_t{1});
  for (const auto& c : cases) {
    r.set<&settings::Settings::selected_strip>(std::optional{StripId{c.strip}});
    r.set<&settings::Settings::selected_slot>(c.slot);
    EXPECT_EQ(r.probe.lit.peek(), c.lit) << c.what;
  }
  r.set<&settings::Settings::selected_strip>(std::optional<StripId>{});
  EXPECT_EQ(r.probe.lit.peek(), std::nullopt);
}

TEST(ConsolePageTest, FollowersAndRotarySends) {
  Rig r;
  auto s = three_layers();
  s.strips.push_back(strip(8));
  // Strips 1 and 2 send into strip 8 and strip 3 does not, which separates the two all-faders
  // lists below.
  s.connections = {route(10, 1, 8, send::Post{-6.0f}), route(11, 2, 8, send::Post{-3.0f})};
  s.strips[0].fader_db = -5.0f;
  r.set<&settings::Settings::layer>(std::uint16_t{1});
  r.state(s);
  EXPECT_TRUE(r.probe.followers.peek().empty()) << "all-faders off";
  r.probe.modes.all_faders.set(true);
  r.page->settle();
  // Slot order, with strip 1 listed once although it fills two slots.
  EXPECT_EQ(r.probe.followers.peek(), (std::vector<StripId>{StripId{2}, StripId{3}, StripId{1}}));
  r.probe.modes.strip_send.set(StripId{8});
  r.page->settle();
  EXPECT_EQ(r.probe.followers.peek(), (std::vector<StripId>{StripId{2}, StripId{1}}))
      << "the shown sends' channels";
  r.probe.modes.all_faders.set(false);
  // The send mode is still set to strip 8 at this point, and the drag overrides it. Strip 3 is a
  // follower and strip 5 the anchor, so 5 comes last even though it is not on this layer.
  r.probe.gestures.fader.set(app::console::AllGesture<StripId>{
      {}, app::console::AllGesture<StripId>::Drag{{{StripId{3}, 0.0f}}, StripId{5}, 0.0f}});
  r.page->settle();
  EXPECT_EQ(r.probe.followers.peek(), (std::vector<StripId>{StripId{3}, StripId{5}}))
      << "a drag, whatever the mode";

  r.set<&settings::Settings::selected_strip>(std::optional{StripId{1}});
  ASSERT_EQ(r.probe.sends.peek().size(), 1u);
  EXPECT_EQ(r.probe.sends.peek()[0].first, "\u2192 S8");
  // A copy, so the comparison after the state change is against the earlier list.
  const auto knobs = r.probe.knobs.peek();
  // The connection keeps its id and changes its level alone, so the knobs stay equal while the
  // joined send carries the new level.
  s.connections[0].from = source::Strip{StripId{1}, send::Post{-20.0f}};
  r.state(s);
  EXPECT_EQ(r.probe.knobs.peek(), knobs) << "the topology kept the knob list";
  EXPECT_EQ(r.probe.sends.peek()[0].second, s.connections[0]) << "the live level";
  s.connections.erase(s.connections.begin());
  r.state(s);
  EXPECT_TRUE(r.probe.sends.peek().empty());
}

TEST(ConsolePageTest, RotaryRowTakesANumberAndKeepsItsValueOtherwise) {
  struct Case {
    const char* what;
    std::optional<std::string> json;
    std::optional<std::string> error;
    std::optional<double> want;
  };
  const std::vector<Case> cases{
      {"a number", "42.5", std::nullopt, 42.5},
      {"null", "null", std::nullopt, 7.0},
      {"a failure", std::nullopt, "TypeError", 7.0},
  };
  for (const auto& c : cases) {
    // Built by hand instead of with Rig, because the script's answer has to be in place before the
    // mount starts the first measurement.
    Probe probe;
    g_probe = &probe;
    task::ManualLoop loop;
    task::set_loop(&loop);
    shell::FakeShell shell;
    shell.set_script_answer("offsetTop", c.json, c.error);
    auto root = std::make_unique<Root>(component(console::probe), shell.sink(), &loop);
    shell.connect(*root);
    root->mount();
    loop.run_ready();
    EXPECT_EQ(probe.row.peek(), c.want) << c.what;
    ASSERT_FALSE(shell.scripts().empty());
    EXPECT_EQ(shell.scripts().back(), ROTARY_ROW_SCRIPT);
    // The root is destroyed while the loop is still installed, and the loop is uninstalled before
    // it goes out of scope, so the next case starts with none.
    root.reset();
    task::set_loop(nullptr);
  }
}

TEST(ConsolePageTest, TheRotaryRowIsMeasuredAgainAfterTheViewChanges) {
  Rig r;
  // Counts evaluations of this exact script, leaving out other scripts the page may run.
  const auto measured = [&] {
    return std::count(r.page->shell.scripts().begin(), r.page->shell.scripts().end(),
                      std::string(ROTARY_ROW_SCRIPT));
  };
  const auto first = measured();
  EXPECT_EQ(first, 1);
  r.set<&settings::Settings::home_view>(HomeView::Faders);
  EXPECT_EQ(measured(), 2);
  // The effect does not read dark_mode, so writing it must not cause a third measurement.
  r.set<&settings::Settings::dark_mode>(false);
  EXPECT_EQ(measured(), 2) << "not for settings it does not read";
}

}  // namespace
}  // namespace ui::console
