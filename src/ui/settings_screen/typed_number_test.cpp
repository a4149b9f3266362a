// The typing rules of the tempo and oscillator fields on the manual UI clock: what goes out,
// and when (at once or after the 700 ms pause).
#include "src/ui/settings_screen/typed_number.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "src/uikit/task/loop.hpp"

namespace ui::settings_screen {
namespace {

using namespace std::chrono_literals;

struct Typing : ::testing::Test {
  task::ManualLoop loop;
  rx::Scope scope;
  std::vector<std::pair<float, task::Duration>> reports;
  task::TimePoint start;
  void SetUp() override {
    rx::bind_ui_thread();
    task::set_loop(&loop);
    start = loop.now();
  }
  void TearDown() override {
    scope.dispose();
    task::set_loop(nullptr);
  }
  std::shared_ptr<TypedNumber> field(TypedRules rules) {
    auto n = std::make_shared<TypedNumber>(rules);
    n->report = [this](float v) { reports.emplace_back(v, loop.now() - start); };
    return n;
  }
  // Types each text 100 ms after the one before, then waits out every pause.
  void type(TypedNumber& n, const std::vector<const char*>& texts) {
    for (const char* t : texts) {
      n.edit(t, scope);
      loop.run_ready();
      loop.advance(100ms);
    }
    loop.advance(2s);
  }
};

using Reports = std::vector<std::pair<float, task::Duration>>;

TEST_F(Typing, TempoGoesOutAtOnceUnlessAnotherDigitCouldFollow) {
  const TypedRules tempo{30, 300, false};
  struct Case {
    std::vector<const char*> typed;  // an initializer_list here would dangle once the table is made
    Reports want;
  };
  const std::vector<Case> cases = {
      {{"1", "12", "120"}, {{120.0f, 200ms}}},
      {{"3", "30"}, {{30.0f, 100ms + TYPING_PAUSE}}},
      // A third digit within the pause: 300 at once, and the waiting 30 never goes.
      {{"3", "30", "300"}, {{300.0f, 200ms}}},
      {{"99,5"}, {{99.5f, 0ms}}},
      {{" 140 "}, {{140.0f, 0ms}}},
      {{"\u00a0140\u2009"}, {{140.0f, 0ms}}},
      {{"301", "29.9", "abc", ""}, {}},
      {{"1e2"}, {{100.0f, 0ms}}},
      {{"30."}, {{30.0f, 0ms}}},
      {{"45"}, {{45.0f, 0ms}}},
      {{"inf", "nan"}, {}},
  };
  for (const auto& c : cases) {
    reports.clear();
    start = loop.now();
    auto n = field(tempo);
    type(*n, c.typed);
    EXPECT_EQ(reports, c.want) << *c.typed.begin();
  }
}

TEST_F(Typing, OscillatorFieldsWaitOnATrailingPoint) {
  struct Case {
    TypedRules rules;
    std::vector<const char*> typed;  // an initializer_list here would dangle once the table is made
    Reports want;
  };
  const TypedRules hz{20, 20000, true}, secs{0.5f, 30, true}, level{-90, 0, true};
  const std::vector<Case> cases = {
      {hz, {"4", "44", "440", "4400"}, {{4400.0f, 300ms}}},
      {hz, {"440"}, {{440.0f, TYPING_PAUSE}}},
      {level, {"-", "-1", "-18"}, {{-18.0f, 200ms}}},
      {level, {"-1.5"}, {{-1.5f, 0ms}}},
      {level, {"\u221218"}, {{-18.0f, 0ms}}},
      {secs, {"1,5"}, {{1.5f, 0ms}}},
      {secs, {"1."}, {{1.0f, TYPING_PAUSE}}},
      {secs, {"12"}, {{12.0f, 0ms}}},
      {secs, {"12."}, {{12.0f, 0ms}}},
      {hz, {" 440 "}, {{440.0f, TYPING_PAUSE}}},
      {hz, {"inf", "nan", "1e9"}, {}},
  };
  for (const auto& c : cases) {
    reports.clear();
    start = loop.now();
    auto n = field(c.rules);
    type(*n, c.typed);
    EXPECT_EQ(reports, c.want) << *c.typed.begin();
  }
}

TEST_F(Typing, EnterSendsTheWaitingValueAndEscapePutsBackTheStart) {
  auto n = field({20, 20000, true});
  n->begin(1000);
  n->edit("440", scope);
  n->finish();
  loop.advance(2s);
  EXPECT_EQ(reports, (Reports{{440.0f, 0ms}})) << "the pause that follows finds nothing";
  reports.clear();
  n->edit("4400", scope);
  n->edit("5000", scope);
  n->cancel();
  loop.advance(2s);
  EXPECT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.back().first, 1000.0f) << "the value from before the typing";
  reports.clear();
  n->begin(250);
  n->cancel();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, 250.0f) << "Escape without typing reports the value unchanged";
}

}  // namespace
}  // namespace ui::settings_screen
