// The drag lists against the real engine, in a private network namespace with a temporary
// HOME: a strip's order changed by a drag and a layer moved by a drag, each reaching the
// engine and a second client.
#include <gtest/gtest.h>

#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;
namespace cmd = proto::cmd;
using strip_dsp::params::Stage;

// Plays drags as pointer events on the fake page, while the orders and layers they change are kept
// by the real engine.
struct Reorder : WithEngine {
  static vdom::wire::EventData mouse(double y) {
    vdom::wire::EventData d;
    d.client_y = y;
    d.pointer_id = 1;
    d.pointer_type = "mouse";
    return d;
  }
  // A mouse drag over `selector`'s rows from row `from` to `to`, rows `pitch` apart from y 100.
  void drag(const std::string& list, std::size_t from, std::size_t to, double pitch) {
    const auto rows = shell_.query_all(list + " .cv-order-row");
    ASSERT_GT(rows.size(), std::max(from, to));
    // Aims 5 below each row's top. From row 0 to 2 at a pitch of 20 the pointer goes down at 105,
    // passes 125 and is released at 145.
    const double y0 = 100 + pitch * static_cast<double>(from) + 5,
                 y1 = 100 + pitch * static_cast<double>(to) + 5;
    shell_.dispatch(rows[from], "pointerdown", mouse(y0));
    loop_.run_for(30ms);
    ASSERT_TRUE(shell_.query(list));
    // The list is queried again for each event instead of being kept, since the drag may render it
    // anew in between. The moves go to the list, not to the row that was pressed.
    shell_.dispatch(*shell_.query(list), "pointermove", mouse((y0 + y1) / 2));
    loop_.run_for(10ms);
    shell_.dispatch(*shell_.query(list), "pointermove", mouse(y1));
    loop_.run_for(10ms);
    shell_.dispatch(*shell_.query(list), "pointerup", mouse(y1));
  }
  static std::vector<std::string> names(const connection::Engine& e) {
    std::vector<std::string> out;
    for (const auto& l : e.state.peek()->layers) out.push_back(l.name);
    return out;
  }
};

TEST_F(Reorder, AnOrderAndALayerMovedByDragReachTheEngineAndASecondClient) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(second_connected());
  ASSERT_TRUE(one_strip());
  const auto id = values_->engine.state.peek()->strips[0].id;
  // The fake page has no layout of its own, so the twelve rows get their places here: 18 high and
  // 20 apart from y 100, which is the pitch given to drag below.
  for (int i = 0; i < 12; ++i)
    shell_.set_rect("[data-cv-row=\"" + std::to_string(i) + "\"]", {0, 100.0 + 20 * i, 120, 18});

  // The order button is on the strip's edit page, so the section and the view are set before
  // waiting for it.
  values_->settings.edit(id, settings::section::Input{});
  values_->settings.field<&settings::Settings::view>().set(settings::View::Edit);
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-order-button").has_value(); }, 5s));
  shell_.click(".cv-order-button");
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query(".cv-strip.expanded .cv-order").has_value(); }, 5s));
  drag(".cv-strip.expanded .cv-order", 0, 2, 20);
  // The drag takes Gate from the top row to the third, which moves Eq and Comp up by one.
  const strip_dsp::params::Order want{Stage::Eq,  Stage::Comp,    Stage::Gate, Stage::DeEsser,
                                      Stage::Sat, Stage::Inserts, Stage::Fader};
  const auto order_of = [&](const connection::Engine& e) {
    return e.state.peek()->strips[0].order;
  };
  ASSERT_TRUE(loop_.run_until(
      [&] { return order_of(values_->engine) == want && order_of(*g_second) == want; }, 5s));
  // The plain class returns when the drag has settled. Waiting for it keeps the layer drag below
  // from starting during the strip's landing.
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return shell_.attribute(*shell_.query(".cv-strip.expanded .cv-order"), "class") ==
               "cv-order";
      },
      5s));

  // Three layers A, B, C; the top row (C) dragged down two rows goes to the bottom.
  ASSERT_TRUE(values_->engine.send_with(cmd::AddLayer{}, true));
  // Two additions make three layers, as one is there from the start.
  ASSERT_TRUE(values_->engine.send_with(cmd::AddLayer{}, true));
  ASSERT_TRUE(
      loop_.run_until([&] { return values_->engine.state.peek()->layers.size() == 3; }, 5s));
  for (std::uint16_t i = 0; i < 3; ++i)
    ASSERT_TRUE(values_->engine.send_with(
        cmd::RenameLayer{i, std::string(1, static_cast<char>('A' + i))}, true));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return names(values_->engine) == std::vector<std::string>{"A", "B", "C"};
      },
      5s));
  values_->settings.field<&settings::Settings::view>().set(settings::View::Console);
  // Set before reordering is turned on, so the answer is ready when the list asks. The tops are 40
  // apart from y 100, matching the pitch of the drag below.
  shell_.set_script_answer("_cvOrder.measure", "[[100,36],[140,36],[180,36]]");
  values_->reordering.on.set(true);
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query_all(".cv-layers.reordering .cv-order-row").size() == 3; }, 5s));
  drag(".cv-layers.reordering .cv-order", 0, 2, 40);
  // The page shows the layers in reverse, so the top row is C, the last in the state. Dropped at
  // the bottom it becomes the first, and A and B keep their order after it.
  const std::vector<std::string> moved{"C", "A", "B"};
  ASSERT_TRUE(loop_.run_until(
      [&] { return names(values_->engine) == moved && names(*g_second) == moved; }, 5s))
      << ::testing::PrintToString(names(values_->engine));
  values_->reordering.on.set(false);
}

}  // namespace
}  // namespace ui::main_window
