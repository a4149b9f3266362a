// The bottom bar: its rows worked out from a latency report, and the bar alone on the fake page
// on the manual UI clock, its mirror fed the model's deltas through the link's fake connection.
#include "src/ui/bottom_bar/bottom_bar.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/connection/testing/stores_desk.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::bottom_bar {
namespace {

using namespace std::chrono_literals;
namespace delta = proto::delta;
using proto::check_testing::open_clock;

// Budget and spare are in frames, given by hand so that the row arithmetic is tested apart from
// the latency calculation.
proto::Latency report(std::vector<std::pair<std::uint32_t, std::int64_t>> budgets) {
  proto::Latency l;
  l.budgets = std::move(budgets);
  return l;
}

proto::DelayGroup group(std::string name, float ms) {
  proto::DelayGroup g;
  g.name = std::move(name);
  g.budget.ms = ms;
  return g;
}

TEST(Rows, NamesBudgetsAndTotals) {
  proto::MixerState s;
  s.budget.ms = 5;
  // No delay groups: one row, "Latency"; closed device: 48 kHz, no device term.
  auto rows = latency_rows(s, report({{240, 120}}));
  ASSERT_EQ(rows.size(), 1u);
  // 240 - 120 = 120 frames, 2.5 ms at 48 kHz: half of the 5 ms budget, while the total is the
  // whole budget.
  EXPECT_EQ(rows[0], (LatencyRow{"Latency", 2.5f, 5.0f, false, 5.0f}));
  EXPECT_EQ(fill_style(rows[0]), "width: 50%");

  s.groups = {group("Front", 10), group("", 2)};
  // The last entry is 192 frames short of a budget of 96, so it needs 288 frames, 6 ms, against
  // the 2 ms of the unnamed group. Its fill stops at 100 % and its total follows the need.
  rows = latency_rows(s, report({{240, 240}, {480, 0}, {96, -192}}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Main");
  EXPECT_EQ(rows[1].name, "Front");
  EXPECT_EQ(rows[2].name, "Group 2");
  EXPECT_EQ(rows[1].budget_ms, 10.0f);
  EXPECT_EQ(rows[2].need_ms, 6.0f);
  EXPECT_TRUE(rows[2].over);
  EXPECT_EQ(fill_style(rows[2]), "width: 100%");
  EXPECT_EQ(rows[2].total_ms, 6.0f);
  // A report entry past the groups reads as the main budget.
  rows = latency_rows(s, report({{240, 240}, {480, 0}, {96, 0}, {1, 0}}));
  EXPECT_EQ(rows[3].name, "Main");
  EXPECT_EQ(rows[3].budget_ms, 5.0f);

  // A budget of 0: the fill is full and the total is io + need.
  s.groups.clear();
  s.budget.ms = 0;
  open_clock(s, 48000, 64);
  // A budget of 0 that is 96 frames short needs 2 ms. With two blocks of 64 frames, 2.67 ms, the
  // total comes to 4.7.
  rows = latency_rows(s, report({{0, -96}}));
  EXPECT_EQ(fill_style(rows[0]), "width: 100%");
  EXPECT_EQ(rows[0].total_ms, round1(2.0 * 64 * 1000 / 48000 + 2.0));
  // The share keeps the digits of a 32-bit float; the rounding to a tenth applies to the times,
  // not to the style.
  EXPECT_EQ(fill_style(LatencyRow{"x", 2, 3, false, 0}), "width: 66.66667%");
}

TEST(Rows, TheDeviceTerm) {
  proto::MixerState s;
  EXPECT_EQ(io_ms(s), 0.0) << "no device open";
  // The device's name "aoip:3" matches the endpoint's id 3 set below, and that match selects the
  // network figure.
  open_clock(s, 48000, 32, "aoip:3");
  proto::AoipConfig ep;
  ep.id = 3;
  ep.format = proto::AoipFormat::Native;
  ep.rate = 48000;
  s.endpoints = {ep};
  // The native format counts 2 * 32 - 8 = 56 frames, 1.17 ms, on top of a receive time of 0.5 ms.
  EXPECT_DOUBLE_EQ(io_ms(s), 0.5 + 56.0 * 1000 / 48000) << "32 frames counted as 32 + 24";
  s.endpoints[0].format = proto::AoipFormat::Aes67;
  // Both rates change because both are used: the endpoint's sets its receive time, the open
  // device's turns the block into ms. In this format the block counts once, as 32 frames.
  s.endpoints[0].rate = 44100;
  open_clock(s, 44100, 32, "aoip:3");
  // The packet time is the model's, in 32-bit float as the engine opens the endpoint with it.
  EXPECT_NEAR(io_ms(s), 48000.0 / 44100 + 0.5 + 32.0 * 1000 / 44100, 1e-6);
  // A receive time set by hand replaces the derived one whole, 2.0 in place of about 1.59.
  s.endpoints[0].receive_ms = 2.0f;
  EXPECT_DOUBLE_EQ(io_ms(s), 2.0 + 32.0 * 1000 / 44100);
  // The acting master names the clock before the chosen device.
  s.acting_master = "other";
  // No endpoint matches "other", so the figure is the plain two blocks, 64 frames or about 1.45
  // ms, although the endpoint is still listed.
  EXPECT_DOUBLE_EQ(io_ms(s), 2.0 * 32 * 1000 / 44100);
}

TEST(Rows, ADeviceReportingZeroHertzGivesFiniteFigures) {
  proto::MixerState s;
  s.budget.ms = 5;
  // Both the device and its endpoint are at 0 Hz, so neither the block's time nor the receive time
  // can be divided by the rate as it stands.
  open_clock(s, 0, 64, "aoip:1");
  proto::AoipConfig ep;
  ep.id = 1;
  ep.rate = 0;
  s.endpoints = {ep};
  // The spare of -10 leaves 10 frames to convert, so the row really exercises the division by the
  // rate.
  const auto rows = latency_rows(s, report({{0, -10}}));
  EXPECT_TRUE(std::isfinite(rows[0].need_ms));
  EXPECT_TRUE(std::isfinite(rows[0].total_ms));
  EXPECT_EQ(fill_style(rows[0]).find("nan"), std::string::npos);
  EXPECT_EQ(fill_style(rows[0]).find("inf"), std::string::npos);
}

TEST(Health, HeadroomAndThermalWords) {
  using S = std::optional<Span>;
  // The pairs 9 and 10, and 19 and 20, sit on either side of the level thresholds. The last three
  // cases set several flags at once to fix their precedence: no device before measuring, measuring
  // before dropouts.
  const struct {
    proto::Headroom h;
    S want;
  } cases[] = {
      {{.spare_pct = 9}, Span{"Spare 9 %", "hot"}},
      {{.spare_pct = 10}, Span{"Spare 10 %", "warn"}},
      {{.spare_pct = 19}, Span{"Spare 19 %", "warn"}},
      {{.spare_pct = 20}, Span{"Spare 20 %", ""}},
      {{.spare_pct = -3}, Span{"Spare -3 %", "hot"}},
      {{.spare_pct = 50, .dropouts_recent = true}, Span{"Spare 50 %, dropouts", "hot"}},
      {{.spare_pct = 50, .dropouts_recent = true, .measuring = true}, Span{"Measuring", ""}},
      {{.spare_pct = 50, .measuring = true, .no_device = true}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(headroom_span(c.h), c.want) << c.h.spare_pct;
  EXPECT_EQ(thermal_span(proto::Thermal::Unknown), S{});
  EXPECT_EQ(thermal_span(proto::Thermal::Fair), (S{Span{"Fair", ""}}));
  EXPECT_EQ(thermal_span(proto::Thermal::Serious),
            (S{Span{"This computer is throttling", "warn"}}));
  EXPECT_EQ(thermal_span(proto::Thermal::Critical),
            (S{Span{"This computer is overheating", "hot"}}));
}

// The bar alone on the side page with the engine handle the root hands it.
struct Foot : connection::testing::StoresDesk {
  shell::FakeShell& shell = side;
  Foot() { state = proto::check_testing::fresh(); }
  void mount() {
    // The components look the engine up by context, so it has to be provided in the root's scope
    // for the bar to render.
    mount_side(vdom::component(bottom_bar),
               [this](vdom::Root& r) { r.scope().provide(values->engine); });
  }
  void feed(proto::Delta d) {
    // The delta is applied to the test's own state before it is moved into the connection, which
    // keeps that state equal to the bar's mirror.
    proto::apply(state, d);
    engine_conn->delta(std::move(d));
    settle();
  }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // Column `i` of every latency row: 0 the name, 1 the track, 2 the total.
  std::vector<std::string> column(std::size_t i, bool cls = false) {
    std::vector<std::string> out;
    for (auto row : shell.query_all(".cv-latency")) {
      const auto kids = shell.children(row);
      // A row with too few children is passed over, so the result can be shorter than the number
      // of rows.
      if (i >= kids.size()) continue;
      out.push_back(cls ? shell.attribute(kids[i], "class").value_or("") : shell.text(kids[i]));
    }
    return out;
  }
  // The health spans straight under the bar: (class, text).
  std::vector<std::pair<std::string, std::string>> health() {
    std::vector<std::pair<std::string, std::string>> out;
    if (auto bar = shell.query(".cv-bottom"))
      for (auto n : shell.children(*bar)) {
        const auto cls = shell.attribute(n, "class").value_or("");
        // The mute label is a span straight under the bar too, so it is left out by its class; the
        // latency rows are divs and drop out by their tag.
        if (shell.tag(n) == "span" && cls.find("cv-mute-all-label") == std::string::npos)
          out.emplace_back(cls, shell.text(n));
      }
    return out;
  }
  // Delivers a frame of meters without moving the clock, so a reading changes after the next poll
  // and not here.
  void meters(std::vector<std::pair<std::uint8_t, float>> limiters) {
    proto::Meters m;
    m.limiters = std::move(limiters);
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
};

TEST_F(Foot, RowsFollowTheMirrorAndTheGroups) {
  using V = std::vector<std::string>;
  state.budget.ms = 5;
  // The connection is accepted but sends no greeting yet, so the bar is first mounted without any
  // state.
  engine_conn = transport->accept_next();
  start();
  mount();
  EXPECT_FALSE(shell.query(".cv-bottom .cv-latency")) << "no state, no rows";
  engine_conn->hello(77, 1);
  engine_conn->snapshot(state);
  settle();
  EXPECT_EQ(column(0), V{"Latency"});
  EXPECT_EQ(column(1, true), V{"cv-latency-track"});
  // The snapshot needs no time of its own, so the fill is empty while the total still shows the 5
  // ms budget.
  EXPECT_EQ(shell.attribute(*shell.query(".cv-latency-fill"), "style"), "width: 0%");
  EXPECT_EQ(column(2), V{"5.0 ms"});
  feed(delta::Groups{{group("Front", 20), group("", 2)}});
  EXPECT_EQ(column(0), (V{"Main", "Front", "Group 2"}));
  // With the device closed there is no device term, and the totals are the budgets themselves.
  EXPECT_EQ(column(2), (V{"5.0 ms", "20.0 ms", "2.0 ms"}));
  // The device is opened on a copy because the delta below carries its device_state alone; feed
  // then brings the test's state up to date.
  proto::MixerState open = state;
  open_clock(open, 48000, 48);
  feed(delta::DeviceState{open.device_state});
  EXPECT_EQ(column(2), (V{"7.0 ms", "22.0 ms", "4.0 ms"})) << "two blocks of 1 ms";
  feed(delta::Groups{{}});
  EXPECT_EQ(column(0), V{"Latency"});
}

TEST_F(Foot, MuteLabelAndHealthOnlyWhileConnected) {
  state.mute_all = true;
  state.headroom = proto::Headroom{.spare_pct = 15};
  state.thermal = proto::Thermal::Nominal;
  start_connected(state);
  mount();
  EXPECT_EQ(texts(".cv-bottom .cv-mute-all-label"), std::vector<std::string>{"MUTE ALL"});
  using H = std::vector<std::pair<std::string, std::string>>;
  // A spare of 15 falls in the warn range. The class "label " ends in a space because a plain
  // level is the empty word.
  EXPECT_EQ(health(), (H{{"label warn", "Spare 15 %"}, {"label ", "Nominal"}}));
  feed(delta::MuteAll{false});
  EXPECT_FALSE(shell.query(".cv-mute-all-label"));
  feed(delta::Thermal{proto::Thermal::Critical});
  EXPECT_EQ(health(),
            (H{{"label warn", "Spare 15 %"}, {"label hot", "This computer is overheating"}}));
  // Muting again before the hang-up means that the label's absence afterwards can come from the
  // lost link alone.
  feed(delta::MuteAll{true});
  engine_conn->hang_up();
  settle();
  loop.advance(1s);
  settle();
  EXPECT_FALSE(shell.query(".cv-mute-all-label")) << "not connected";
  EXPECT_TRUE(health().empty());
  EXPECT_EQ(column(0).size(), 1u) << "the rows stay with the mirror";
}

TEST_F(Foot, TheLimiterReadingPollsAndRendersOnlyOnAChange) {
  start_connected(state);
  mount();
  // The total of a row over its budget has the same classes; no row here is over, so the selector
  // finds just the limiter's reading.
  const auto reading = [&] { return texts(".cv-latency .label.warn"); };
  meters({{0, 0.04f}});
  loop.advance(kLimiterPoll);
  settle();
  EXPECT_TRUE(reading().empty()) << "0.04 rounds to 0.0";
  // 0.06 rounds to 0.1, the smallest reading shown, but the poll has not run yet.
  meters({{0, 0.06f}});
  EXPECT_TRUE(reading().empty()) << "not before the next poll";
  loop.advance(kLimiterPoll);
  settle();
  EXPECT_EQ(reading(), std::vector<std::string>{"\u22120.1"});
  // 1,000 identical frames: the bar renders nothing new.
  loop.advance(kLimiterPoll);
  settle();
  // Counted after one more poll of the same value, so the baseline includes no leftover work.
  const auto ops = side.ops_applied();
  for (int i = 0; i < 1000; ++i) {
    // Limiter 7 has no row in a session without groups, so its 3.0 must not cause a render either.
    meters({{0, 0.06f}, {7, 3.0f}});
    // One poll for every tenth frame gives 100 polls of an unchanged value.
    if (i % 10 == 0) loop.advance(kLimiterPoll);
  }
  settle();
  EXPECT_EQ(side.ops_applied(), ops);
  meters({{0, 1.26f}});
  loop.advance(kLimiterPoll);
  settle();
  EXPECT_EQ(reading(), std::vector<std::string>{"\u22121.3"});
}

}  // namespace
}  // namespace ui::bottom_bar
