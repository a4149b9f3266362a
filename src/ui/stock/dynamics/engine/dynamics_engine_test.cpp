// The dynamics pages against the real engine on a virtual desk (CV_VIRTUAL_AUDIO) playing a
// −10 dBFS sine into input 1, in a private network namespace with a temporary HOME: opening
// the de-esser asks for the kept reduction history and hands the engine's 900 values to the
// page program; the compressor at −30 dB reduces and its column is keyed to that meter, and
// bypassed reduces nothing; a looping side-chain key picked on the page never reaches the engine.
#include <gtest/gtest.h>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"

namespace ui::main_window {
namespace {

using strip_dsp::params::Stage;

class DynamicsOnEngine : public WithEngine {
 protected:
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  const proto::Strip& strip(proto::StripId id) {
    for (const auto& s : state().strips)
      if (s.id == id) return s;
    throw std::runtime_error("no strip");
  }
};

TEST_F(DynamicsOnEngine, HistoryReductionBypassAndARefusedKey) {
  virtual_audio(
      "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, frames: 256, "
      "source: Sine(hz: 1000, amplitude: 0.31622776))");
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  ASSERT_TRUE(one_strip());
  const auto id = state().strips.front().id;
  // A second strip that the first feeds: as the first's key it would close a loop.
  ASSERT_TRUE(engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, 1}, true));
  ASSERT_TRUE(loop_.run_until([&] { return state().strips.size() == 2; }, 5s));
  const auto fed = state().strips.back().id;
  ASSERT_TRUE(
      engine.send_with(proto::cmd::Connect{proto::source::Hw{proto::HwPort{"bench:desk", 0}},
                                           proto::dest::Strip{id}},
                       false));
  ASSERT_TRUE(engine.send_with(
      proto::cmd::Connect{proto::source::Strip{id, proto::send::Group{}}, proto::dest::Strip{fed}},
      false));
  app::console::edit_strip(engine, id, [](proto::Strip& s) {
    s.section.comp.on = true;
    s.section.comp.threshold_db = -30;
    s.section.comp.ratio = 4;
    s.section.deess.on = true;
  });
  ASSERT_TRUE(loop_.run_until(
      [&] { return strip(id).section.comp.on && state().connections.size() == 2; }, 5s));
  app::console::SENT().clear();

  // The de-esser: one ask, and the engine's 900 kept values reach the page program.
  values_->settings.edit(id, settings::section::Stage{Stage::DeEsser});
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto& h = engine.reduction_history.peek();
        return h && std::get<0>(*h) == id && std::get<1>(*h) == Stage::DeEsser;
      },
      10s));
  EXPECT_EQ(std::get<2>(*engine.reduction_history.peek()).size(), 900u);
  const std::string key = "d" + std::to_string(id.value) + "-0";
  loop_.run_for(20ms);
  std::size_t seeded = 0;
  for (const auto& s : shell_.scripts())
    if (s.rfind("window._cvHistory&&_cvHistory(\"" + key + "\",[", 0) == 0) {
      ++seeded;
      EXPECT_EQ(std::count(s.begin(), s.end(), ','), 900 - 1 + 1) << "900 shares after the key";
    }
  EXPECT_EQ(seeded, 1u);

  // The compressor at −30 dB under a −10 dBFS sine: the engine reports its reduction for the
  // strip whose column is on the page.
  values_->settings.edit(id, settings::section::Stage{Stage::Comp});
  loop_.run_for(50ms);
  const auto k = "k" + std::to_string(id.value);
  ASSERT_TRUE(shell_.query("[data-meter=\"" + k + "-0\"]"));
  EXPECT_EQ(shell_.attribute(*shell_.query(".cv-gr .cv-pick-value"), "data-reduction"),
            k + "-0:24");
  EXPECT_TRUE(loop_.run_until(
      [&] {
        const auto* m = proto::find_keyed(engine.meters.peek().sections, id);
        return m && m->comp_db > 6;
      },
      10s));

  // Bypassed from the head, the page still open and watching it, the compressor reduces
  // nothing and its meter says none, as its graph says "Bypassed".
  bool bypassed = false;
  for (auto n : shell_.query_all(".cv-insert-bar button"))
    if (shell_.text(n) == "Bypass") {
      shell_.dispatch(n, "click");
      bypassed = true;
      break;
    }
  ASSERT_TRUE(bypassed);
  ASSERT_TRUE(loop_.run_until([&] { return !strip(id).section.comp.on; }, 5s));
  const auto comp_db = [&] {
    const auto* m = proto::find_keyed(engine.meters.peek().sections, id);
    return m ? m->comp_db : 0.0f;
  };
  ASSERT_TRUE(loop_.run_until([&] { return comp_db() == 0.0f; }, 10s))
      << "reduction " << comp_db() << " dB while bypassed";

  // A looping key picked on the page: refused before sending; a watching client sees no change.
  ASSERT_TRUE(second_connected());
  const auto before = [&] {
    for (const auto& s : g_second->state.peek()->strips)
      if (s.id == id) return s;
    return proto::Strip{};
  }();
  shell_.click(".cv-pick-field.cv-opens");
  loop_.run_for(20ms);
  bool picked = false;
  for (auto n : shell_.query_all(".cv-strip-modal .cv-device-box"))
    if (shell_.attribute(n, "class").value_or("").find("refused") != std::string::npos) {
      shell_.dispatch(n, "click");
      picked = true;
      break;
    }
  ASSERT_TRUE(picked);
  loop_.run_for(500ms);
  EXPECT_FALSE(stock::KEY_PICKER().peek());
  for (const auto& s : g_second->state.peek()->strips)
    if (s.id == id) {
      EXPECT_EQ(s, before);
    }
  EXPECT_EQ(strip(id).comp_key, std::nullopt);
  // ... and still none, the page open all the while.
  EXPECT_EQ(comp_db(), 0.0f);
}

}  // namespace
}  // namespace ui::main_window
