// The stage frame against the real engine on a virtual desk (CV_VIRTUAL_AUDIO) playing a
// 1 kHz sine into input 1, in a private network namespace with a temporary HOME: the watched
// strip's section comes back in the meter frames, Match follows the engine's measurement and
// Apply sets the stage's gain, Bypass turns the engine's section off, and the stock home's
// page survives a restart of the UI.
#include <gtest/gtest.h>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/section/home/home.hpp"

namespace ui::main_window {
namespace {

using strip_dsp::params::Stage;

class StageOnEngine : public WithEngine {
 protected:
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  // A strip fed by the virtual desk's sine, its EQ lifting 1 kHz by 6 dB.
  proto::StripId sine_strip() {
    const auto& engine = values_->engine;
    EXPECT_TRUE(
        engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
    EXPECT_TRUE(
        loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
    EXPECT_TRUE(one_strip());
    const auto id = state().strips.front().id;
    const proto::HwPort port{"bench:desk", 0};
    EXPECT_TRUE(engine.send_with(
        proto::cmd::Connect{proto::source::Hw{port}, proto::dest::Strip{id}}, false));
    app::console::edit_strip(engine, id, [](proto::Strip& s) {
      s.section.eq.on = true;
      s.section.eq.bands[0].on = true;
      s.section.eq.bands[0].hz = 1000;
      s.section.eq.bands[0].gain_db = 6;
    });
    EXPECT_TRUE(loop_.run_until(
        [&] { return state().strips.front().section.eq.on && !state().connections.empty(); }, 5s));
    app::console::SENT().clear();
    return id;
  }
  std::optional<shell::NodeId> head_button(const std::string& label) {
    for (auto n : shell_.query_all(".cv-insert-bar button"))
      if (shell_.text(n) == label) return n;
    return std::nullopt;
  }
  std::string alert_title() {
    return values_->alerts.visible().peek() ? values_->alerts.current().peek().title
                                            : std::string();
  }
};

TEST_F(StageOnEngine, TheFrameDrivesTheEngine) {
  const fs::path setup = home_ / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 256, source: Sine(hz: 1000, amplitude: 0.25))])";
  extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
  ASSERT_TRUE(connected()) << link_words();
  const auto id = sine_strip();
  values_->settings.edit(id, settings::section::Stage{Stage::Eq});
  loop_.run_for(50ms);
  ASSERT_TRUE(head_button("Match"));

  // The stage editor's watch: the engine reports the strip's section in its meter frames.
  const auto& engine = values_->engine;
  EXPECT_TRUE(loop_.run_until(
      [&] { return proto::find_keyed(engine.meters.peek().sections, id) != nullptr; }, 10s));
  // The spectrum the EQ page's overlay is drawn from (data-rta "<id>:Eq") comes with them.
  EXPECT_TRUE(loop_.run_until(
      [&] {
        const auto* sp = proto::find_keyed(engine.meters.peek().spectra, id);
        return sp && sp->stage == Stage::Eq && !sp->post.empty();
      },
      10s));
  EXPECT_EQ(shell_.query_all("[data-rta=\"" + std::to_string(id.value) + ":Eq\"] path").size(), 4u);

  // Match: "Matching…" while the engine measures, "Match" once it answered; Apply sets the gain.
  shell_.dispatch(*head_button("Match"), "click");
  loop_.run_for(10ms);
  ASSERT_EQ(alert_title(), "Measuring EQ\u2026");
  EXPECT_TRUE(loop_.run_until([&] { return head_button("Matching\u2026").has_value(); }, 10s));
  ASSERT_TRUE(
      loop_.run_until([&] { return alert_title().rfind("Set EQ's Gain to ", 0) == 0; }, 15s))
      << alert_title();
  EXPECT_TRUE(loop_.run_until([&] { return head_button("Match").has_value(); }, 5s));
  const auto answer = engine.match_answer.peek();
  ASSERT_TRUE(answer);
  const auto* ok = std::get_if<proto::match_outcome::Ok>(&std::get<2>(*answer));
  ASSERT_TRUE(ok);
  values_->alerts.answer(alert::AlertResult::Yes);
  EXPECT_TRUE(loop_.run_until(
      [&] { return state().strips.front().section.eq.gain_db == static_cast<double>(ok->gain_db); },
      5s));
  app::console::SENT().clear();

  // Bypass turns the engine's EQ off.
  shell_.dispatch(*head_button("Bypass"), "click");
  EXPECT_TRUE(loop_.run_until([&] { return !state().strips.front().section.eq.on; }, 5s));
  loop_.run_for(50ms);
  EXPECT_NE(shell_.attribute(*head_button("Bypass"), "class").value_or("").find("toggled"),
            std::string::npos);
  app::console::SENT().clear();
}

// The stock home beside the root on a page of its own, sharing the root's stores.
struct Home {
  shell::FakeShell shell;
  std::unique_ptr<vdom::Root> root;
};

TEST_F(StageOnEngine, TheHomePageSurvivesARestartOfTheUi) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  const auto id = state().strips.front().id;
  values_->settings.select_strip(id);
  loop_.run_for(20ms);
  {
    Home home;
    home.root = std::make_unique<vdom::Root>(vdom::component(section::stock_home),
                                             home.shell.sink(), &loop_);
    home.shell.connect(*home.root);
    main_window::provide(home.root->scope(), *values_);
    home.root->mount();
    loop_.run_for(20ms);
    bool clicked = false;
    for (auto n : home.shell.query_all(".cv-stock-home-picks .cv-layer-button button"))
      if (home.shell.text(n) == "Comp") {
        home.shell.dispatch(n, "click");
        clicked = true;
      }
    ASSERT_TRUE(clicked);
    loop_.run_for(20ms);
  }
  EXPECT_EQ(values_->settings.peek().home_page,
            settings::Section{settings::section::Stage{Stage::Comp}});
  // The UI goes and comes back; the engine keeps running.
  root_.reset();
  values_.reset();
  loop_.run_for(10ms);
  // Saved before the next root reads it (the bound only against a saver that never answers).
  ASSERT_TRUE(settings::flush(std::chrono::seconds(60)));
  mount_root(shell_, [] {});
  ASSERT_TRUE(connected()) << link_words();
  EXPECT_EQ(values_->settings.peek().home_page,
            settings::Section{settings::section::Stage{Stage::Comp}});
}

}  // namespace
}  // namespace ui::main_window
