// The controllers hook on the root's stores without the root, with a unit starter that
// records the units it is asked to start: which units run, what stops them, and what the
// window does with the units' requests.

#include "src/ui/controller/hook.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/testing/screen_desk.hpp"
#include "src/ui/controller/root.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::controller {
namespace {

using settings::Controller;

Controller unit(std::string host, settings::FaderFilter f = settings::FaderFilter::Medium) {
  Controller c;
  c.host = std::move(host);
  c.filter = f;
  return c;
}

struct Started {
  Controller c;
  task::WatchReceiver<View> view;
  std::shared_ptr<xtouch_ext::OutQueue> out;
  task::WatchReceiver<void> stop;
  bool stopped() const { return stop.changed() || stop.sender_gone(); }
};

// The stores of the root's the units' requests act on beside the app tier's.
struct UnitValues : app::testing::WindowStores {
  using WindowStores::WindowStores;
  soft::Controls soft_controls;
  recorder::ScreenState rec_screen;
  strip_files::MenuState strip_menu;
  void provide(rx::Scope& s) const {
    WindowStores::provide(s);
    s.provide(soft_controls);
    s.provide(rec_screen);
    s.provide(strip_menu);
  }
};

// No screen: the controllers hook on the root's stores, as the root runs it.
struct HookDesk : app::testing::ScreenDesk<UnitValues> {
  using Desk = app::testing::ScreenDesk<UnitValues>;
  vdom::VNode screen() override { return vdom::placeholder(); }
  void hooks(const UnitValues& v) override {
    use_controllers(v.settings, v.engine.start_locked, v.copy, v.swap);
  }
  std::vector<Started> started;
  void SetUp() override {
    Desk::SetUp();
    set_unit_starter([this](Controller c, task::WatchReceiver<View> v,
                            std::shared_ptr<xtouch_ext::OutQueue> q, task::WatchReceiver<void> s) {
      started.push_back({std::move(c), std::move(v), q, std::move(s)});
    });
    start_connected({});
    settle();
  }
  void TearDown() override {
    started.clear();
    set_unit_starter({});
    Desk::TearDown();
  }
  void units(std::vector<Controller> list) {
    values->settings.set_controllers(std::move(list));
    settle();
  }
  std::vector<std::string> running() {
    std::vector<std::string> out;
    for (const auto& s : started)
      if (!s.stopped()) out.push_back(s.c.host);
    return out;
  }
};

using Strings = std::vector<std::string>;

TEST_F(HookDesk, SyncUnits) {
  units({unit("10.0.0.5"), unit("10.0.0.6"), unit("10.0.0.5"), unit("10.0.0.256")});
  EXPECT_EQ(running(), (Strings{"10.0.0.5", "10.0.0.6"}));
  // The first record a unit sees.
  EXPECT_EQ(started[0].view.borrow_and_update(), View{});
  // Reordering keeps the tasks; a filter change restarts that one unit.
  units({unit("10.0.0.6"), unit("10.0.0.5")});
  EXPECT_EQ(started.size(), 2u);
  units({unit("10.0.0.6"), unit("10.0.0.5", settings::FaderFilter::High)});
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(running(), (Strings{"10.0.0.6", "10.0.0.5"}));
  EXPECT_TRUE(started[0].stopped());
  // Locking stops them all; unlocking starts them again.
  values->engine.start_locked.set(true);
  settle();
  EXPECT_TRUE(running().empty());
  values->engine.start_locked.set(false);
  settle();
  EXPECT_EQ(running().size(), 2u);
}

TEST_F(HookDesk, RemovingAUnitReleasesEveryUnitHold) {
  units({unit("10.0.0.5"), unit("10.0.0.6")});
  values->soft_controls.held.set({{proto::place::Rec{3}, proto::target::ClearSolo{}, false, -1003},
                                  {proto::place::Push{1}, proto::target::ClearSolo{}, false, -1101},
                                  {proto::place::Soft{0}, proto::target::ClearSolo{}, false, 4}});
  units({unit("10.0.0.5"), unit("10.0.0.6"), unit("10.0.0.7")});
  EXPECT_EQ(values->soft_controls.held.peek().size(), 3u);  // adding releases nothing
  units({unit("10.0.0.5")});
  ASSERT_EQ(values->soft_controls.held.peek().size(), 1u);
  EXPECT_EQ(values->soft_controls.held.peek()[0].pointer, 4);
}

TEST_F(HookDesk, StatusAndSelectRequests) {
  units({unit("10.0.0.5")});
  const auto& q = started.at(0).out;
  q->push(xtouch_ext::out::Status{"10.0.0.5", "Inviting 10.0.0.5", false});
  q->push(xtouch_ext::out::Status{"10.0.0.5", "Connected to XT", true});
  settle();
  EXPECT_EQ(values->units.by_host.peek().at("10.0.0.5"),
            std::pair(true, std::string("Connected to XT")));
  // Linked: the selection moves, the layer does not.
  q->push(xtouch_ext::out::Select{9, proto::StripId{4}, 1});
  settle();
  const auto s = values->settings.peek();
  EXPECT_EQ(s.selected_strip, proto::StripId{4});
  EXPECT_EQ(s.selected_slot, (std::pair<std::uint16_t, std::uint64_t>{1, 9}));
  EXPECT_EQ(s.layer, 0);
  // Not linked, eight faders: the window follows to the unit's layer and half.
  values->modes.linked.set(false);
  values->settings.field<&settings::Settings::eight_faders>().set(true);
  q->push(xtouch_ext::out::Select{9, proto::StripId{4}, 1});
  settle();
  EXPECT_EQ(values->settings.peek().layer, 1);
  EXPECT_EQ(values->settings.peek().half, settings::Strips::Last8);
}

namespace rt = proto::routing_testing;
using proto::StripId;

// Channels 1 and 2 on layer 0, a control strip 6 on slot 2, two more layers; REC 0 holds Mute
// of strip 1, REC 1 fires GO, REC 2 mutes the selected strip; all three momentary.
proto::MixerState request_desk() {
  proto::MixerState s;
  s.strips = {rt::channel(1, "Kick"), rt::channel(2, "Vocal"),
              rt::control(6, proto::Group{}, "Drums")};
  s.channel_list = {StripId{1}, StripId{2}};
  s.layers = {proto::Layer{"A", {StripId{1}, StripId{2}, StripId{6}}}, proto::Layer{"B", {}},
              proto::Layer{"C", {}}};
  s.controls = {{proto::place::Rec{0}, proto::target::Mute{proto::who::Strip{StripId{1}}}, true},
                {proto::place::Rec{1}, proto::target::SceneGo{}, true},
                {proto::place::Rec{2}, proto::target::Mute{}, true}};
  s.next_id = 7;
  return s;
}

struct RequestDesk : HookDesk {
  void SetUp() override {
    HookDesk::SetUp();
    push(request_desk());
    units({unit("10.0.0.5")});
  }
  void ask(xtouch_ext::Out r) {
    started.at(0).out->push(std::move(r));
    settle();
  }
  View unit_view() { return started.at(0).view.borrow_and_update(); }
  settings::Settings s() { return values->settings.peek(); }
};

TEST_F(RequestDesk, SoftPressesHoldOrFireOnce) {
  using xtouch_ext::out::Soft;
  ask(Soft{true, proto::place::Rec{0}});
  ASSERT_EQ(values->soft_controls.held.peek().size(), 1u);
  EXPECT_EQ(values->soft_controls.held.peek()[0].pointer, -1000);
  ask(Soft{false, proto::place::Rec{0}});
  EXPECT_TRUE(values->soft_controls.held.peek().empty());
  // GO fires on the press; nothing is held, so the release has nothing to do.
  ask(Soft{true, proto::place::Rec{1}});
  EXPECT_TRUE(values->soft_controls.held.peek().empty());
  // Mute of the selected strip with none selected: refused, told, nothing held.
  const auto before = values->notices.list().peek().size();
  ask(Soft{true, proto::place::Rec{2}});
  EXPECT_EQ(values->notices.list().peek().size(), before + 1);
  EXPECT_TRUE(values->soft_controls.held.peek().empty());
}

TEST_F(RequestDesk, BusyWindowDropsPressesButNotReleases) {
  using namespace xtouch_ext::out;
  const std::vector<std::function<void()>> busy_by = {
      [this] { values->settings.template_editor().set(3u); },
      [this] {
        values->strip_menu.popup.set(rx::Signal<std::optional<strip_files::Mode>>{
            std::optional<strip_files::Mode>{strip_files::Mode::Copy}});
      }};
  for (std::size_t i = 0; i < busy_by.size(); ++i) {
    SCOPED_TRACE(i);
    ask(Soft{true, proto::place::Rec{0}});
    ASSERT_EQ(values->soft_controls.held.peek().size(), 1u);
    busy_by[i]();
    ask(Select{1, StripId{2}, 0});
    ask(DoubleSelect{StripId{6}});
    ask(Soft{true, proto::place::Rec{3}});
    EXPECT_EQ(s().selected_strip, std::nullopt);
    EXPECT_EQ(values->modes.spill.peek(), std::nullopt);
    // The release, the destination and the status still pass.
    ask(Soft{false, proto::place::Rec{0}});
    EXPECT_TRUE(values->soft_controls.held.peek().empty());
    ask(SendDest{proto::Dest{proto::dest::Strip{StripId{5}}}});
    EXPECT_TRUE(values->input_popups.picked_output.peek().has_value());
    ask(Status{"10.0.0.5", "Connected to XT", true});
    EXPECT_TRUE(values->units.by_host.peek().at("10.0.0.5").first);
    values->settings.template_editor().set(std::nullopt);
    values->strip_menu.popup.set(std::nullopt);
    values->input_popups.picked_output.set(std::nullopt);
    values->units.by_host.set({});
  }
  // A popup without a mode is not busy.
  values->strip_menu.popup.set(
      rx::Signal<std::optional<strip_files::Mode>>{std::optional<strip_files::Mode>{}});
  ask(Select{1, StripId{2}, 0});
  EXPECT_EQ(s().selected_strip, StripId{2});
}

// A unit's phantom press while another question is up is dropped rather than replacing it;
// with none up it asks about 48V.
TEST_F(HookDesk, ModalAlertDropsPhantom) {
  auto state = input_page::testing::linked_endpoint(16, 8);
  state.strips = {rt::channel(1, "Vox")};
  state.channel_list = {StripId{1}};
  state.layers = {proto::Layer{"A", {StripId{1}}}};
  state.connections = {rt::from_port(1, rt::port("aoip:1", 0), 1)};
  state.connections[0].slot = proto::InputSlot::Primary;
  proto::Amp amp;
  amp.group = "A";
  amp.phantom = true;
  amp.range = {0.0f, 60.0f, 1.0f};
  state.preamps = {proto::Preamp{
      .port = rt::port("aoip:1", 0), .alias = 1, .online = true, .source = "Vox", .amp = amp}};
  state.next_id = 2;
  push(state);
  units({unit("10.0.0.5")});
  const auto phantom = [&] {
    started.at(0).out->push(xtouch_ext::out::Phantom{StripId{1}});
    settle();
  };
  alert::Alert other;
  other.title = "Replace the show?";
  other.cancel = true;
  values->alerts.show(other, [](alert::AlertResult) {});
  settle();
  phantom();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, other.title);
  answer(alert::AlertResult::Cancel);
  ASSERT_FALSE(shown_alert());
  phantom();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "48V off Vox?");
  EXPECT_EQ(shown_alert()->yes, "Turn Off");
}

TEST_F(RequestDesk, DoublePresses) {
  using xtouch_ext::out::DoubleSelect;
  values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  // A plain strip: first the Console back, then its Output section.
  ask(DoubleSelect{StripId{2}});
  EXPECT_EQ(s().view, settings::View::Console);
  ask(DoubleSelect{StripId{2}});
  EXPECT_EQ(s().view, settings::View::Edit);
  EXPECT_EQ(s().selected_strip, StripId{2});
  EXPECT_TRUE(std::holds_alternative<settings::section::Output>(s().section));
  // A control strip spills (and shows the Console); again, the spill ends.
  ask(DoubleSelect{StripId{6}});
  EXPECT_EQ(values->modes.spill.peek(), StripId{6});
  EXPECT_EQ(s().view, settings::View::Console);
  ask(DoubleSelect{StripId{6}});
  EXPECT_EQ(values->modes.spill.peek(), std::nullopt);
  // A pending copy keeps control strips from spilling.
  values->copy.source.set(std::pair{StripId{1}, proto::StripParts{}});
  settle();
  ask(DoubleSelect{StripId{6}});
  EXPECT_EQ(values->modes.spill.peek(), std::nullopt);
  values->copy.source.set(std::nullopt);
  settle();
  // Not linked: the units' own spill; a plain strip then ends it instead of opening.
  values->modes.linked.set(false);
  settle();
  ask(DoubleSelect{StripId{6}});
  EXPECT_EQ(unit_view().spill, StripId{6});
  values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  ask(DoubleSelect{StripId{1}});
  EXPECT_EQ(unit_view().spill, std::nullopt);
  EXPECT_EQ(values->modes.spill.peek(), std::nullopt);
  EXPECT_EQ(s().view, settings::View::Console);
  EXPECT_NE(s().selected_strip, StripId{1});
}

TEST(StepLayer, EightFadersAndWhole) {
  using namespace proto::layer_to;
  using settings::Strips;
  struct Case {
    std::uint16_t page;
    std::optional<Strips> half;
    proto::LayerTo to;
    std::size_t layers;
    bool eight;
    std::uint16_t page_after;
    std::optional<Strips> half_after;
  };
  const std::vector<Case> cases = {
      {1, Strips::Last8, Next{}, 3, true, 2, Strips::First8},
      {2, Strips::First8, Next{}, 3, true, 2, Strips::Last8},
      {2, Strips::Last8, Next{}, 3, true, 2, Strips::Last8},
      {1, Strips::Last8, Layer{7}, 3, true, 2, Strips::Last8},
      {0, Strips::First8, Prev{}, 3, true, 0, Strips::First8},
      {1, std::nullopt, Next{}, 3, false, 2, std::nullopt},
      {2, std::nullopt, Next{}, 3, false, 2, std::nullopt},
      {2, std::nullopt, Layer{1}, 3, false, 1, std::nullopt},
      {0, std::nullopt, Prev{}, 3, false, 0, std::nullopt},
      // No layers mirrored counts as one.
      {0, std::nullopt, Layer{4}, 0, false, 0, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    View v;
    v.page = c.page;
    v.half = c.half;
    v.spill = StripId{6};
    step_layer(v, c.to, c.layers, c.eight);
    EXPECT_EQ(v.page, c.page_after);
    EXPECT_EQ(v.half, c.half_after);
    EXPECT_EQ(v.spill, std::nullopt);
  }
}

TEST_F(RequestDesk, UnitsStepTheirOwnLayerAndLoadingEndsTheirSpill) {
  values->modes.linked.set(false);
  settle();
  ask(xtouch_ext::out::DoubleSelect{StripId{6}});
  ASSERT_EQ(unit_view().spill, StripId{6});
  // Taken once: the units move, the window does not, the spill ends even at the last layer.
  for (int i = 0; i < 3; ++i) {
    values->modes.layer_to.set(proto::LayerTo{proto::layer_to::Next{}});
    settle();
    EXPECT_EQ(values->modes.layer_to.peek(), std::nullopt);
  }
  EXPECT_EQ(unit_view().page, 2);
  EXPECT_EQ(s().layer, 0);
  EXPECT_EQ(unit_view().spill, std::nullopt);
  // A load that starts ends the units' spill once; another load, again.
  auto state = request_desk();
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    state.session.loading = false;
    push(state);
    ask(xtouch_ext::out::DoubleSelect{StripId{6}});
    ASSERT_EQ(unit_view().spill, StripId{6});
    state.session.loading = true;
    push(state);
    EXPECT_EQ(unit_view().spill, std::nullopt);
    // Still loading: a new spill stays.
    ask(xtouch_ext::out::DoubleSelect{StripId{6}});
    state.session.name = "again";
    push(state);
    EXPECT_EQ(unit_view().spill, StripId{6});
    ask(xtouch_ext::out::DoubleSelect{StripId{6}});
  }
}

TEST(ControllerPointers, ByPlace) {
  EXPECT_EQ(pointer_of(proto::place::Rec{3}), -1003);
  EXPECT_EQ(pointer_of(proto::place::Push{15}), -1115);
  EXPECT_EQ(pointer_of(proto::place::Soft{0}), -1200);
  EXPECT_EQ(pointer_of(proto::place::Rotary{2}), -1302);
}

}  // namespace
}  // namespace ui::controller
