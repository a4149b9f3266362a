/*
 * Feeds encoded server lines to Watch by hand, with no connection, and checks the step each one
 * returns: lines to send, lines to print and an optional exit code. The helpers build protocol
 * messages and encode them with the same append_line, so the tests also go through the JSON
 * decoding. Watch keeps state between lines, so each scenario opens with a snapshot and then feeds
 * deltas in the order that the case is about.
 */
#include "src/engine/benchmark/tool/watch.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"

namespace engine::benchmark::tool {
namespace {

std::string line_of(const proto::ToUi& m) {
  std::string out;
  proto::append_line(out, m);
  return out;
}
// Only the benchmark part is filled in; the rest of the mixer state keeps its defaults.
std::string snapshot(const proto::Benchmark& b) {
  auto s = std::make_shared<proto::MixerState>();
  s->benchmark = b;
  return line_of(proto::to_ui::Snapshot{s});
}
std::string delta(proto::Delta d) {
  return line_of(proto::to_ui::Delta{std::make_shared<const proto::Delta>(std::move(d))});
}
std::string notice(std::string text) {
  return delta(proto::delta::Notice{std::move(text)});
}
std::string bench(proto::Benchmark b) {
  return delta(proto::delta::Benchmark{std::make_shared<const proto::Benchmark>(std::move(b))});
}

// For arguments that must parse. A failure is recorded with the parser's message, and the default
// Ask then lets the test run on instead of dereferencing an empty optional.
Ask ask(const std::vector<std::string>& args) {
  std::string error;
  auto a = parse_args(args, error);
  EXPECT_TRUE(a) << error;
  return a.value_or(Ask{});
}

TEST(CvBench, Arguments) {
  std::string error;
  EXPECT_TRUE(ask({"ladder", "--long"}).long_run);
  const Ask s = ask({"soak", "--k", "16", "--secs", "60", "--session"});
  EXPECT_EQ(s.what, Ask::What::Soak);
  EXPECT_EQ(s.k, 16);
  EXPECT_EQ(s.secs, 60u);
  EXPECT_TRUE(s.session);
  // Each entry breaks one rule: no command, a missing or non-numeric value, an option of the other
  // command, an unknown command, or a number that is not accepted. For --top, 12 lies between the
  // accepted 8 and 16, and 520 is past the accepted 512, so being a number in range is not enough.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                              {"soak", "--k", "16"},
                                              {"soak", "--k", "x", "--secs", "60"},
                                              {"ladder", "--k", "8"},
                                              {"run"},
                                              {"soak", "--k", "70000", "--secs", "60"},
                                              {"ladder", "--top"},
                                              {"ladder", "--top", "12"},
                                              {"ladder", "--top", "0"},
                                              {"ladder", "--top", "520"},
                                              {"ladder", "--top", "16x"},
                                              {"soak", "--k", "16", "--secs", "60", "--top", "16"}})
    EXPECT_FALSE(parse_args(bad, error));
}

// A bounded run (a test's): the ladder's top rides on the spec it starts, for this run only.
TEST(CvBench, ALadderTopGoesWithTheRunItStarts) {
  // Shared by all the rounds below, so from the second round on the saved spec carries a top of
  // its own. The last round, without --top, must still send null.
  proto::Benchmark before;
  before.last_spec = proto::BenchSpec{};
  for (const auto& [args, top] : std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"ladder", "--top", "16"}, R"("top":16)"},
           {{"ladder", "--top", "8"}, R"("top":8)"},
           {{"ladder", "--top", "512"}, R"("top":512)"},
           {{"ladder"}, R"("top":null)"}}) {
    std::string error;
    const auto a = parse_args(args, error);
    ASSERT_TRUE(a) << error;
    Watch w(*a);
    const auto step = w.on_line(snapshot(before));
    ASSERT_EQ(step.send.size(), 1u);
    // Looks at the raw JSON, so an unset top has to be written out as null; leaving the field out
    // would fail here.
    EXPECT_NE(step.send[0].find(top), std::string::npos) << step.send[0];
    before.last_spec->top = 64;  // a top the last run had is not this one's
  }
}

TEST(CvBench, LadderStartsFromTheSavedSpecAndEndsWithTheTable) {
  proto::Benchmark before;
  proto::BenchSpec saved;
  // A value to recognise: it has to come back in the command below, which shows that the saved
  // spec is the base and only the mode is replaced.
  saved.soak_k = 64;
  before.last_spec = saved;
  Watch w(ask({"ladder", "--long"}));
  auto step = w.on_line(snapshot(before));
  ASSERT_EQ(step.send.size(), 1u);
  const auto sent = serde::from_json<proto::Command>(step.send[0]);
  ASSERT_TRUE(sent);
  // Throws if the command is of another kind, which gtest reports as a failure of this test.
  const auto& start = std::get<proto::cmd::StartBenchmark>(*sent);
  EXPECT_EQ(start.spec.mode, proto::BenchMode::Long);
  EXPECT_EQ(start.spec.soak_k, 64);

  proto::Benchmark running;
  running.run = proto::BenchRun{};
  running.run->phase = proto::BenchPhase::Measuring;
  running.run->k = 128;
  running.run->step = 1;
  step = w.on_line(bench(running));
  ASSERT_EQ(step.print.size(), 1u);
  EXPECT_EQ(step.print[0], "Measuring 128 channels, step 1");
  EXPECT_TRUE(w.on_line(bench(running)).print.empty());  // unchanged: not printed again
  EXPECT_TRUE(w.on_line(notice("Not done: another client's refusal")).print.empty());

  // A second watch, this time with nothing saved: the ladder must start from an empty benchmark
  // state too.
  Watch ok(ask({"ladder"}));
  ok.on_line(snapshot({}));
  // The notice alone does not end the watch, because the table is built from the result, which
  // arrives in the benchmark delta after it.
  step =
      ok.on_line(notice("Benchmark done: 208 full channels held, plan with about 160 "
                        "(Settings › Performance › Benchmark)"));
  EXPECT_FALSE(step.exit);
  proto::Benchmark after;
  proto::BenchResult r;
  r.max_k = 208;
  r.recommended = 160;
  r.ladder.push_back({128, true, {}});
  after.result = r;
  step = ok.on_line(bench(after));
  // Compares an optional with 0, so a step without an exit code fails here as well.
  ASSERT_EQ(step.exit, 0);
  ASSERT_EQ(step.print.size(), 1u);
  EXPECT_NE(step.print[0].find("held      208"), std::string::npos) << step.print[0];
  EXPECT_NE(step.print[0].find("plan with 160"), std::string::npos);
}

TEST(CvBench, RefusalsAndStopsExitOne) {
  struct Case {
    std::string text;
    // True when the watch must see one more benchmark delta after the notice before it exits. A
    // run that never started ends on the notice itself.
    bool needs_state;
  } cases[] = {
      {"Benchmark not started: no audio device is open", false},
      {"Benchmark stopped: cancelled. Your session is back.", true},
      {"Soak stopped after 0:01:00: the audio device stopped. Your session is back.", true}};
  // A new watch for each case, since an ended one would carry its outcome into the next.
  for (const auto& c : cases) {
    Watch w(ask({"soak", "--k", "16", "--secs", "60"}));
    w.on_line(snapshot({}));
    auto step = w.on_line(notice(c.text));
    ASSERT_EQ(step.print.size(), 1u);
    if (c.needs_state) {
      EXPECT_FALSE(step.exit);
      // A benchmark with no run in it: the state that lets the watch finish with the outcome the
      // notice gave.
      step = w.on_line(bench(proto::Benchmark{}));
    }
    // For the case that needs no state, this is still the step returned for the notice.
    EXPECT_EQ(step.exit, 1) << c.text;
  }
}

TEST(CvBench, ShowAndCancel) {
  Watch show(ask({"show"}));
  auto step = show.on_line(snapshot({}));
  // Having no benchmark to show is an answer, not a failure, so the exit code is 0.
  EXPECT_EQ(step.exit, 0);
  EXPECT_EQ(step.print, std::vector<std::string>{"no benchmark yet"});
  Watch cancel(ask({"cancel"}));
  // A greeting does not finish the job; the cancel command goes out on the snapshot.
  step = cancel.on_line(line_of(proto::to_ui::Hello{}));
  EXPECT_FALSE(step.exit);
  step = cancel.on_line(snapshot({}));
  ASSERT_EQ(step.send.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::CancelBenchmark>(
      *serde::from_json<proto::Command>(step.send[0])));
  // Sending and exiting come in the same step: cancel does not wait to see the run end.
  EXPECT_EQ(step.exit, 0);
}

}  // namespace
}  // namespace engine::benchmark::tool
