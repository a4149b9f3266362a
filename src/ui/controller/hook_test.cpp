// The controllers hook through the whole root on the fake page, with a unit starter that
// records the units it is asked to start: which units run, what stops them, and what the
// window does with the units' requests.

#include "src/ui/controller/hook.hpp"

#include <gtest/gtest.h>

#include "src/ui/controller/status.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/soft/act.hpp"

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

struct HookDesk : main_window::Desk {
  std::vector<Started> started;
  void SetUp() override {
    Desk::SetUp();
    set_unit_starter([this](Controller c, task::WatchReceiver<View> v, std::shared_ptr<xtouch_ext::OutQueue> q,
                            task::WatchReceiver<void> s) { started.push_back({std::move(c), std::move(v), q, std::move(s)}); });
    start_connected({});
    settle();
  }
  void TearDown() override {
    started.clear();
    set_unit_starter({});
    STATUS.reset();
    soft::HELD.reset();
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
  soft::HELD.set({{proto::place::Rec{3}, proto::target::ClearSolo{}, false, -1003},
                  {proto::place::Push{1}, proto::target::ClearSolo{}, false, -1101},
                  {proto::place::Soft{0}, proto::target::ClearSolo{}, false, 4}});
  units({unit("10.0.0.5"), unit("10.0.0.6"), unit("10.0.0.7")});
  EXPECT_EQ(soft::HELD.peek().size(), 3u);  // adding releases nothing
  units({unit("10.0.0.5")});
  ASSERT_EQ(soft::HELD.peek().size(), 1u);
  EXPECT_EQ(soft::HELD.peek()[0].pointer, 4);
}

TEST_F(HookDesk, StatusAndSelectRequests) {
  units({unit("10.0.0.5")});
  const auto& q = started.at(0).out;
  q->push(xtouch_ext::out::Status{"10.0.0.5", "Inviting 10.0.0.5", false});
  q->push(xtouch_ext::out::Status{"10.0.0.5", "Connected to XT", true});
  settle();
  EXPECT_EQ(STATUS.peek().at("10.0.0.5"), std::pair(true, std::string("Connected to XT")));
  // Linked: the selection moves, the layer does not.
  q->push(xtouch_ext::out::Select{9, proto::StripId{4}, 1});
  settle();
  const auto s = values->settings.peek();
  EXPECT_EQ(s.selected_strip, proto::StripId{4});
  EXPECT_EQ(s.selected_slot, (std::pair<std::uint16_t, std::uint64_t>{1, 9}));
  EXPECT_EQ(s.layer, 0);
  // Not linked, eight faders: the window follows to the unit's layer and half.
  LINKED.set(false);
  values->settings.field<&settings::Settings::eight_faders>().set(true);
  q->push(xtouch_ext::out::Select{9, proto::StripId{4}, 1});
  settle();
  EXPECT_EQ(values->settings.peek().layer, 1);
  EXPECT_EQ(values->settings.peek().half, settings::Strips::Last8);
  LINKED.reset();
}

TEST(ControllerPointers, ByPlace) {
  EXPECT_EQ(pointer_of(proto::place::Rec{3}), -1003);
  EXPECT_EQ(pointer_of(proto::place::Push{15}), -1115);
  EXPECT_EQ(pointer_of(proto::place::Soft{0}), -1200);
  EXPECT_EQ(pointer_of(proto::place::Rotary{2}), -1302);
}

}  // namespace
}  // namespace ui::controller
