// A Quick benchmark started from Settings › Performance against the real engine with a
// virtual duplex device, run to its end: the popup reopens with the engine's result, and
// `cv-bench show` prints the same. Slow: a whole ladder.
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

TEST_F(WithEngine, AQuickBenchmarkFromThePageRunsToItsResult) {
  const fs::path setup = home_ / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 64, source: Sine(hz: 1000, amplitude: 0.25))])";
  extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
  ASSERT_TRUE(connected()) << link_words();
  const auto& e = values_->engine;
  ASSERT_TRUE(e.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(loop_.run_until([&] { return proto::open_of(e.state.peek()->device_state) != nullptr; }, 20s));
  const auto title = [&] {
    auto n = shell_.query(".cv-strip-title");
    return n ? shell_.text(*n) : std::string("<none>");
  };
  const auto click = [&](const std::string& sel, const std::string& label) {
    for (auto b : shell_.query_all(sel))
      if (shell_.text(b) == label) {
        shell_.dispatch(b, "click");
        loop_.run_for(20ms);
        return true;
      }
    return false;
  };
  values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  values_->settings.field<&settings::Settings::settings_part>().set(settings::SettingsPart::Performance);
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-perf-head").has_value(); }, 20s));
  ASSERT_TRUE(click(".cv-perf-head button", "Benchmark"));
  ASSERT_TRUE(click(".cv-strip-browser button", "Start"));
  ASSERT_EQ(values_->alerts.current().peek().title, "Run the benchmark?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until([&] { return e.state.peek()->benchmark.run.has_value(); }, 20s));
  EXPECT_NE(title(), "Benchmark") << "the run screen covers the console";
  ASSERT_TRUE(loop_.run_until([&] { return !e.state.peek()->benchmark.run && title() == "Benchmark"; }, 840s))
      << title();
  ASSERT_TRUE(e.state.peek()->benchmark.result);
  const auto r = *e.state.peek()->benchmark.result;
  const std::string held = !r.max_k    ? std::string("None through its confirm")
                           : r.capped ? fmt::format("{} or more (the test's cap)", *r.max_k)
                                      : fmt::format("{} full channels", *r.max_k);
  std::string shown;
  for (auto row : shell_.query_all(".cv-perf-row"))
    if (shell_.text(shell_.children(row).at(0)) == "Held") shown = shell_.text(shell_.children(row).at(1));
  EXPECT_EQ(shown, held);

  // The line tool reads the same result.
  FILE* p = ::popen((std::string(CV_BENCH) + " show").c_str(), "r");
  ASSERT_TRUE(p);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  const std::string line =
      fmt::format("held      {}\n", r.max_k ? std::to_string(*r.max_k) : std::string("none"));
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

}  // namespace
}  // namespace ui::main_window
