// The insert pages against the real engine on a virtual duplex device, the project's test
// bundles in the temporary HOME's .vst3: a plug-in picked into a slot loads and runs, Bypass
// reaches the engine, a plug-in crashing twice is muted until Re-enable, and Remove in the
// settings popup empties the slot and closes the popup.
#include "src/ui/main_window/testing/engine_desk.hpp"

#include "src/ui/app/console/edit_strip.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

class Inserts : public WithEngine {
 protected:
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  const proto::Strip& strip() { return state().strips.front(); }
  std::optional<proto::InsertKind> slot(std::size_t i) {
    return i < strip().inserts.size() ? strip().inserts[i] : std::nullopt;
  }
  bool loaded(std::uint8_t i) {
    for (const auto& p : state().plugins)
      if (p.strip == strip().id && p.slot == i)
        return std::holds_alternative<proto::load_result::Ok>(p.result);
    return false;
  }
  const proto::Health* health() {
    for (const auto& [id, h] : state().health)
      if (id == strip().id) return &h;
    return nullptr;
  }
  bool muted() { return health() && std::holds_alternative<proto::health::Bypassed>(*health()); }
  void open_slot(std::uint8_t i) {
    values_->settings.edit(strip().id, settings::section::Insert{i});
    loop_.run_for(50ms);
  }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell_, sel);
  }
  bool shows(const std::string& sel, const std::string& text) {
    return loop_.run_until(
        [&] {
          const auto t = texts(sel);
          return std::find(t.begin(), t.end(), text) != t.end();
        },
        20s);
  }
  void settings_button() {
    const auto squares = shell_.query_all(".cv-insert-bar button.cv-square");
    ASSERT_EQ(squares.size(), 2u);
    shell_.dispatch(squares[1], "click");
    loop_.run_for(20ms);
  }
};

TEST_F(Inserts, PickedRunsBypassesIsMutedAfterTwoCrashesReenabledAndRemoved) {
  fs::create_directories(home_ / ".vst3");
  for (const char* b : {"cv_gain.vst3", "cv_crash.vst3"})
    fs::copy(fs::path(CV_VST3_DIR) / b, home_ / ".vst3" / b, fs::copy_options::recursive);
  virtual_audio(
      "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, frames: 64, "
      "source: Sine(hz: 1000, amplitude: 0.25))");
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  ASSERT_TRUE(one_strip());
  const auto scanned = [&] {
    const auto list = state().plugin_list.with_categories();
    return !state().plugin_list.scanning && list.size() >= 4;
  };
  if (!loop_.run_until(scanned, 3s)) {
    ASSERT_TRUE(engine.send_with(proto::cmd::Rescan{}, false));
    ASSERT_TRUE(loop_.run_until(scanned, 30s)) << state().plugin_list.bundles.size();
  }

  // The picker of the empty first slot: CV Gain goes in, loads and runs.
  open_slot(0);
  ASSERT_TRUE(shows(".cv-pane-rows .cv-device-name", "CV Gain"));
  shell_.input(".cv-device-head input", "gain");
  loop_.run_for(20ms);
  EXPECT_EQ(texts(".cv-pane-rows .cv-device-grid .cv-device-name"),
            std::vector<std::string>{"CV Gain"});
  for (auto n : shell_.query_all(".cv-pane-rows .cv-device-grid .cv-device-box"))
    shell_.dispatch(n, "click");
  ASSERT_TRUE(loop_.run_until([&] { return slot(0) && slot(0)->vst3() && loaded(0); }, 20s));
  EXPECT_EQ(slot(0)->vst3()->name, std::optional<std::string>("CV Gain"));
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-insert-bar").has_value(); }, 5s));
  settings_button();
  ASSERT_TRUE(shell_.query(".cv-insert-settings"));
  ASSERT_TRUE(shows(".cv-insert-settings .cv-pick-value", "0 samples"));
  // Closed by its close button.
  shell_.dispatch(shell_.query_all(".cv-insert-settings .cv-strip-path button").at(0), "click");
  loop_.run_for(20ms);
  EXPECT_FALSE(shell_.query(".cv-insert-settings"));

  // Bypass reaches the engine.
  for (auto n : shell_.query_all(".cv-insert-bar button"))
    if (shell_.text(n) == "Bypass") shell_.dispatch(n, "click");
  ASSERT_TRUE(
      loop_.run_until([&] { return slot(0) && slot(0)->vst3() && slot(0)->vst3()->off; }, 5s));
  loop_.run_for(350ms);  // past the strip-edit helper's window

  // CV Crash in the second slot crashes twice: the strip's inserts are muted.
  open_slot(1);
  ASSERT_TRUE(shows(".cv-pane-rows .cv-device-name", "CV Crash"));
  for (auto n : shell_.query_all(".cv-pane-rows .cv-device-grid .cv-device-box"))
    if (shell_.text(n) == "CV Crash") shell_.dispatch(n, "click");
  ASSERT_TRUE(loop_.run_until([&] { return muted(); }, 60s));
  ASSERT_TRUE(
      shows(".content-panel .path-row .label.warn", "Muted: crashed twice within a minute"));
  bool back = false;
  for (auto n : shell_.query_all(".content-panel .path-row button"))
    if (shell_.text(n) == "Re-enable") {
      shell_.dispatch(n, "click");
      back = true;
    }
  ASSERT_TRUE(back) << "no Re-enable";
  EXPECT_TRUE(loop_.run_until([&] { return !muted(); }, 10s))
      << "re-enabled, the chain starts again";

  // Remove in the settings popup of the first slot: asked, then emptied; the popup closes.
  open_slot(0);
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-insert-bar").has_value(); }, 5s));
  settings_button();
  ASSERT_TRUE(shell_.query(".cv-insert-settings"));
  for (auto n : shell_.query_all(".cv-insert-settings .cv-pane-apart button"))
    if (shell_.text(n) == "Remove") shell_.dispatch(n, "click");
  loop_.run_for(20ms);
  ASSERT_TRUE(values_->alerts.visible().peek());
  EXPECT_EQ(values_->alerts.current().peek().title, "Remove CV Gain?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until([&] { return !slot(0) && !engine.insert_settings.peek(); }, 10s));
  EXPECT_FALSE(shell_.query(".cv-insert-settings"));
  EXPECT_TRUE(slot(1).has_value()) << "the other slot stays";
  app::console::SENT().clear();
}

}  // namespace
}  // namespace ui::main_window
