// The console page's root against the real engine executable over the real port, in a network
// namespace of its own with a temporary HOME: layers, selecting and opening a strip, a run
// moved across layers, a paste onto four channels, and a slot another client locks.
#include <gtest/gtest.h>

#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/console/desk/desk_testing.hpp"
#include "src/ui/console/desk/swap.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

using proto::StripId;

struct ConsoleEngine : WithEngine {
  const proto::MixerState& mirror() { return *values_->engine.state.peek(); }
  std::vector<shell::NodeId> columns() { return console::testing::console_columns(shell_); }
  shell::NodeId in_column(std::size_t i, const std::string& selector) {
    const auto found = console::testing::inside(shell_, columns().at(i), selector);
    EXPECT_FALSE(found.empty()) << selector << " in column " << i;
    return found.empty() ? 0 : found.front();
  }
  std::string title(std::size_t i) {
    const auto names = console::testing::inside(shell_, columns().at(i), ".cv-name-text");
    return names.empty() ? "<empty>" : shell_.text(names.back());
  }
  void tap(shell::NodeId id) {
    shell_.dispatch(id, "click");
    loop_.run_for(20ms);
  }
  // 40 channels over three layers, each named by its place.
  bool forty() {
    const auto& e = values_->engine;
    if (!e.send_with(proto::cmd::AddLayer{}, true) || !e.send_with(proto::cmd::AddLayer{}, true))
      return false;
    if (!loop_.run_until([&] { return mirror().layers.size() == 3; }, 5s)) return false;
    for (std::uint32_t i = 0; i < 40; ++i)
      if (!e.send_with(
              proto::cmd::AddStripAt{proto::Width::Mono, static_cast<std::uint16_t>(i / 16),
                                     static_cast<std::uint8_t>(i % 16)},
              true))
        return false;
    return loop_.run_until([&] { return mirror().strips.size() == 40; }, 10s);
  }
};

TEST_F(ConsoleEngine, LayersOpeningAMoveAPasteAndALockedSlot) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(forty());
  loop_.run_for(20ms);
  // The Home tab shows layer 1; a layer button switches.
  tap(*shell_.query(".cv-top button.cv-view-console"));
  ASSERT_EQ(columns().size(), 16u);
  const auto first = mirror().layers[0].slots[0];
  ASSERT_TRUE(first);
  for (auto b : shell_.query_all(".cv-layer-list button"))
    if (shell_.text(b) == "Layer 2") tap(b);
  EXPECT_EQ(values_->settings.peek().layer, 1);
  const auto* second_page = proto::find_strip(mirror().strips, *mirror().layers[1].slots[0]);
  ASSERT_TRUE(second_page);
  EXPECT_EQ(title(0), second_page->name);

  // The first click selects, the second opens the Edit view.
  tap(in_column(2, ".cv-tile"));
  EXPECT_EQ(values_->settings.peek().selected_strip, mirror().layers[1].slots[2]);
  EXPECT_EQ(values_->settings.peek().view, settings::View::Console);
  tap(in_column(2, ".cv-tile"));
  EXPECT_EQ(values_->settings.peek().view, settings::View::Edit);
  EXPECT_TRUE(shell_.query(".cv-edit .cv-strip.expanded"));
  tap(*shell_.query(".cv-top button.cv-view-console"));

  // A run of 3 from layer 1 slot 15 moved onto layer 2 slot 5.
  const auto before = mirror();
  values_->swap.flag.set(false);
  values_->swap.count.set(3);
  values_->swap.source.set(
      std::tuple{*before.layers[0].slots[14], std::uint16_t{0}, std::uint8_t{14}});
  loop_.run_for(20ms);
  tap(in_column(5, ".cv-copy-hit"));
  const auto want = console::moved(before, {0, 14}, {1, 5}, 3);
  ASSERT_TRUE(loop_.run_until([&] { return console::arrangement(mirror()) == want; }, 5s));
  loop_.run_for(20ms);
  EXPECT_EQ(shell_.query_all(".cv-just-done").size(), 3u);
  EXPECT_FALSE(values_->swap.source.peek());
  loop_.run_for(560ms);
  EXPECT_TRUE(shell_.query_all(".cv-just-done").empty()) << "the mark is gone after 550 ms";

  // A paste of the pan onto four channels from slot 8 of layer 2.
  const auto source = *mirror().layers[0].slots[0];
  ASSERT_TRUE(values_->engine.send_with(
      proto::cmd::SetLevels{source, std::nullopt, std::nullopt, 0.5f}, true));
  proto::StripParts parts;
  parts.pan = true;
  values_->copy.count.set(4);
  values_->copy.source.set(std::pair{source, parts});
  loop_.run_for(20ms);
  tap(in_column(8, ".cv-copy-hit"));
  std::vector<StripId> targets;
  for (std::size_t s = 8; s < 12; ++s) targets.push_back(*mirror().layers[1].slots[s]);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::all_of(targets.begin(), targets.end(), [&](StripId t) {
          return proto::find_strip(mirror().strips, t)->pan == 0.5f;
        });
      },
      5s));
  EXPECT_FALSE(values_->copy.source.peek());

  // A slot another client locks shows its strip, locked, on every layer.
  ASSERT_TRUE(second_connected());
  const auto locked = *mirror().layers[0].slots[3];
  ASSERT_TRUE(g_second->send_with(proto::cmd::LockSlot{3, 0}, true));
  ASSERT_TRUE(loop_.run_until([&] { return !mirror().locked_slots.empty(); }, 5s));
  const auto* strip = proto::find_strip(mirror().strips, locked);
  for (std::uint16_t l = 0; l < 3; ++l) {
    values_->settings.set_layer(l);
    loop_.run_for(20ms);
    EXPECT_EQ(title(3), strip->name) << "layer " << l;
    EXPECT_EQ(console::testing::inside(shell_, columns().at(3), ".cv-name-lock").size(), 1u)
        << "layer " << l;
  }
}

}  // namespace
}  // namespace ui::main_window
