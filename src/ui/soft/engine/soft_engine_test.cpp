// The soft buttons against the real engine on a virtual desk: an unmapped button on the
// console opens the mapping page, which binds it to a strip's Mute; pressed on the console it
// mutes the strip and lights once the delta is back. A second button bound to Record starts a
// take and asks before stopping it.
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/button.hpp"
#include "src/ui/soft/page.hpp"

namespace ui::main_window {
namespace {

class SoftDesk : public WithEngine {
 protected:
  void SetUp() override {
    WithEngine::SetUp();
    if (IsSkipped()) return;
    const fs::path faults = home_ / "faults.json";
    std::ofstream(faults) << R"({"free_bytes": 100000000000})";
    virtual_audio(
        "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, frames: 256, "
        "source: Sine(hz: 440, amplitude: 0.5))",
        {"CV_RECORD_FAULTS=" + faults.string()});
  }
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  bool until(const std::function<bool(const proto::MixerState&)>& ok,
             std::chrono::milliseconds wait = 10s) {
    return loop_.run_until([&] { return ok(state()); }, wait);
  }
  // The console's soft column, measured at its full height.
  bool column_shown() {
    if (!loop_.run_until([&] { return shell_.query(".cv-soft-buttons").has_value(); }, 5s))
      return false;
    shell_.resize(*shell_.query(".cv-soft-buttons"), 60, 862);
    return loop_.run_until(
        [&] { return shell_.query_all(".cv-soft-buttons .cv-soft button").size() == 16; }, 5s);
  }
  vdom::wire::NodeId soft_button(std::size_t i) {
    return shell_.query_all(".cv-soft-buttons .cv-soft button").at(i);
  }
  // Taps the unmapped button i on the console, then binds it on the mapping page.
  bool map(std::size_t i, const std::string& whose, const std::string& action) {
    if (!column_shown() || shell_.text(soft_button(i)) != "+") return false;
    shell_.dispatch(soft_button(i), "click");
    if (!loop_.run_until([&] { return shell_.query(".cv-soft-page").has_value(); }, 5s))
      return false;
    if (!click_box(whose)) return false;
    const auto n = state().controls.size();
    if (!click_box(action)) return false;
    return until([&](const auto& s) { return s.controls.size() == n + 1; });
  }
  bool click_box(const std::string& name) {
    for (auto b : shell_.query_all(".cv-device-box"))
      if (const auto kids = shell_.children(b); !kids.empty() && shell_.text(kids[0]) == name) {
        shell_.dispatch(b, "click");
        loop_.run_for(20ms);
        return true;
      }
    return false;
  }
  bool home() {
    return click_text(".cv-top .cv-nav button.cv-view-console", "Home") && column_shown();
  }
  bool lit(std::size_t i) {
    return shell_.attribute(soft_button(i), "class").value_or("").find("toggled") !=
           std::string::npos;
  }
};

TEST_F(SoftDesk, MapPressAndRecord) {
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(until([](const auto& s) { return proto::open_of(s.device_state) != nullptr; }, 20s));
  ASSERT_TRUE(one_strip());
  const auto strip = state().strips.front();
  ASSERT_TRUE(
      engine.send_with(proto::cmd::Connect{proto::source::Hw{proto::HwPort{"bench:desk", 0}},
                                           proto::dest::Strip{strip.id}},
                       true));
  proto::RecordSettings rec;
  rec.pick = std::vector<proto::HwPort>{{"bench:desk", 0}};
  ASSERT_TRUE(engine.send_with(proto::cmd::SetRecordSettings{rec}, true));
  ASSERT_TRUE(
      until([](const auto& s) { return s.record.pick.has_value() && !s.connections.empty(); }));

  // Button 1 → the strip's Mute, through the page a tap on "+" opens.
  ASSERT_TRUE(map(0, strip.name, "Mute"));
  EXPECT_EQ(state().controls.front(),
            (proto::Control{proto::place::Soft{0}, proto::target::Mute{proto::who::Strip{strip.id}},
                            false, false, ""}));
  ASSERT_TRUE(home());
  EXPECT_EQ(shell_.text(soft_button(0)), "Mute\n" + strip.name);
  EXPECT_FALSE(lit(0));
  shell_.dispatch(soft_button(0), "click");
  ASSERT_TRUE(until([&](const auto& s) { return s.strips.front().mute; }));
  EXPECT_TRUE(loop_.run_until([&] { return lit(0); }, 5s));

  // Button 2 → Record: starts a take, and asks before stopping it.
  ASSERT_TRUE(map(1, "Console", "\u25cf Record / Stop"));
  ASSERT_TRUE(home());
  EXPECT_EQ(shell_.text(soft_button(1)), "\u25cf Record");
  shell_.dispatch(soft_button(1), "click");
  ASSERT_TRUE(until([](const auto& s) {
    return std::holds_alternative<proto::recorder::Recording>(s.recorder);
  }));
  EXPECT_TRUE(loop_.run_until([&] { return shell_.text(soft_button(1)) == "\u25a0 Stop"; }, 5s));
  shell_.dispatch(soft_button(1), "click");
  loop_.run_for(50ms);
  EXPECT_EQ(values_->alerts.current().peek().title, "Stop recording?");
  EXPECT_TRUE(std::holds_alternative<proto::recorder::Recording>(state().recorder)) << "only asked";
  values_->alerts.answer(alert::AlertResult::Yes);
  EXPECT_TRUE(until(
      [](const auto& s) { return std::holds_alternative<proto::recorder::Idle>(s.recorder); }));
}

}  // namespace
}  // namespace ui::main_window
