// A Quick benchmark started from Settings › Performance against the real engine with a
// virtual duplex device, run to its end: the popup reopens with the engine's result, and
// `cv-bench show` prints the same. Slow: a whole ladder, its set-up topped at 16 channels so that
// its work stays the same on any machine (a large one climbed to 512 and ran out of time).
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/ui/main_window/testing/engine_desk.hpp"

namespace ui::main_window {
namespace {

TEST_F(WithEngine, AQuickBenchmarkFromThePageRunsToItsResult) {
  constexpr std::uint16_t kTop = 16;
  ASSERT_NO_FATAL_FAILURE(performance_on_virtual_desk());
  const auto& e = values_->engine;
  // The engine's set-up, which the page starts, topped as `cv-bench ladder --top` tops a run.
  proto::BenchSpec topped = e.state.peek()->benchmark.last_spec.value_or(proto::BenchSpec{});
  topped.top = kTop;
  ASSERT_TRUE(e.send_with(proto::cmd::SetBenchSpec{topped}, false));
  ASSERT_TRUE(loop_.run_until([&] { return e.state.peek()->benchmark.last_spec == topped; }, 20s));
  const auto title = [&] { return text_of(".cv-strip-title"); };
  const auto click = [&](const std::string& sel, const std::string& label) {
    return click_text(sel, label);
  };
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-perf-head").has_value(); }, 20s));
  ASSERT_TRUE(click(".cv-perf-head button", "Benchmark"));
  ASSERT_TRUE(click(".cv-strip-browser button", "Start"));
  ASSERT_EQ(values_->alerts.current().peek().title, "Run the benchmark?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until([&] { return e.state.peek()->benchmark.run.has_value(); }, 20s));
  EXPECT_NE(title(), "Benchmark") << "the run screen covers the console";
  ASSERT_TRUE(loop_.run_until(
      [&] { return !e.state.peek()->benchmark.run && title() == "Benchmark"; }, 840s))
      << title();
  ASSERT_TRUE(e.state.peek()->benchmark.result);
  const auto r = *e.state.peek()->benchmark.result;
  ASSERT_FALSE(r.ladder.empty());
  for (const auto& step : r.ladder) EXPECT_LE(step.count, kTop) << "a rung above the test's top";
  const std::string held = !r.max_k   ? std::string("None through its confirm")
                           : r.capped ? fmt::format("{} or more (the test's cap)", *r.max_k)
                                      : fmt::format("{} full channels", *r.max_k);
  std::string shown;
  for (auto row : shell_.query_all(".cv-perf-row"))
    if (shell_.text(shell_.children(row).at(0)) == "Held")
      shown = shell_.text(shell_.children(row).at(1));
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
