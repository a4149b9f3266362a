// The Input page and its patch popup against the real engine on a virtual desk playing a sine
// into its inputs, in a private network namespace with a temporary HOME: channel 3 picked in
// the popup opened from the Primary slot box reaches the engine and the slot box shows it;
// the engine's frames carry the shown device's input levels while the popup is open; with
// Channels per tap 4 the pick asks "Patch 4 channels?" and four strips are patched.
#include <gtest/gtest.h>

#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

class InputOnEngine : public WithEngine {
 protected:
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  bool click_first(const std::string& sel) {
    const auto n = shell_.query_all(sel);
    if (n.empty()) return false;
    shell_.dispatch(n.front(), "click");
    return true;
  }
  std::vector<const proto::Connection*> primaries() {
    std::vector<const proto::Connection*> out;
    for (const auto& c : state().connections)
      if (c.slot == proto::InputSlot::Primary && std::holds_alternative<proto::source::Hw>(c.from))
        out.push_back(&c);
    return out;
  }
  bool open_popup() {
    if (!click_first(".cv-input-slot")) return false;
    // The popup takes no click for its first 300 ms.
    return loop_.run_until([&] { return shell_.query(".cv-patch-browser").has_value(); }, 2s) &&
           (loop_.run_for(350ms), true);
  }
};

TEST_F(InputOnEngine, APatchFromThePopupReachesTheEngine) {
  const fs::path setup = home_ / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 4, "
                          "outputs: 2, frames: 256, source: Sine(hz: 1000, amplitude: 0.25))])";
  extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  for (std::uint8_t slot = 0; slot < 4; ++slot) {
    ASSERT_TRUE(engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, slot}, true));
    ASSERT_TRUE(loop_.run_until([&] { return state().strips.size() == slot + 1u; }, 5s));
  }
  const auto first = state().layers[0].slots[0].value();
  values_->settings.edit(first, settings::section::Input{});
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query(".cv-input-patch .cv-input-slot").has_value(); }, 5s));

  // Channel 3 into Primary.
  ASSERT_TRUE(open_popup());
  const auto cells = shell_.query_all(".cv-patch-cells .cv-cell");
  ASSERT_EQ(cells.size(), 4u);
  shell_.dispatch(cells[2], "click");
  ASSERT_TRUE(loop_.run_until([&] { return primaries().size() == 1; }, 5s));
  EXPECT_EQ(std::get<proto::source::Hw>(primaries()[0]->from).port.channel, 2);
  EXPECT_FALSE(shell_.query(".cv-patch-browser"));
  EXPECT_TRUE(loop_.run_until(
      [&] { return text_of(".cv-input-slot.active .cv-pick-value") != "Tap to patch"; }, 5s));

  // While the popup shows the desk, the engine's frames carry its input levels.
  ASSERT_TRUE(open_popup());
  EXPECT_TRUE(loop_.run_until(
      [&] {
        const auto& in = engine.meters.peek().inputs;
        return in && in->first == "bench:desk" && in->second.size() >= 3 && in->second[2] > 0.01f;
      },
      10s));

  // Four channels a tap: the run question, then four strips patched from channel 1 on.
  ASSERT_TRUE(click_text(".cv-strip-path button", "4"));
  loop_.run_for(20ms);
  shell_.dispatch(shell_.query_all(".cv-patch-cells .cv-cell").front(), "click");
  ASSERT_TRUE(loop_.run_until([&] { return values_->alerts.visible().peek(); }, 2s));
  EXPECT_EQ(values_->alerts.current().peek().title, "Patch 4 channels?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto p = primaries();
        return p.size() == 4 && std::all_of(p.begin(), p.end(), [](const proto::Connection* c) {
                 return std::get<proto::source::Hw>(c->from).port.channel < 4;
               });
      },
      5s));
  std::vector<std::uint16_t> chans;
  for (const auto* c : primaries())
    chans.push_back(std::get<proto::source::Hw>(c->from).port.channel);
  std::sort(chans.begin(), chans.end());
  EXPECT_EQ(chans, (std::vector<std::uint16_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace ui::main_window
