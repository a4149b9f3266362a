/*
 * Checks which strips check_budgets records, what it tells the user, and when it says it again.
 * The tests build a console at 48000 Hz whose main budget is 5 ms, add strips with a test delay as
 * the sole insert and, in some cases, a chain report. Expected latencies come from planned_chain
 * itself, so the tests fix the rules around the plan and not its numbers.
 */
#include "src/engine/sandbox/budget.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/rules/latency.hpp"

namespace engine::sandbox {
namespace {

using proto::StripId;

proto::MixerState console(std::uint32_t block = 64) {
  proto::MixerState s;
  s.device_state = proto::device_state::Open{48000, 2, 2, block};
  s.budget.ms = 5.0f;  // 240 samples
  return s;
}

// A delay of 0 leaves the strip without inserts, which check_budgets skips.
proto::Strip& add(proto::MixerState& s, std::uint32_t id, std::uint32_t delay,
                  proto::Late late = proto::late::Off{}) {
  proto::Strip st;
  st.id = StripId{id};
  st.name = "S" + std::to_string(id);
  if (delay) st.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{delay}});
  st.late = late;
  return s.strips.emplace_back(std::move(st));
}

std::uint32_t planned(const proto::MixerState& s, std::uint32_t id) {
  for (const auto& st : s.strips)
    if (st.id == StripId{id}) return proto::planned_chain(s, st);
  return 0;
}

TEST(Budget, WhoIsReportedAndWithWhat) {
  struct Case {
    std::string name;
    std::uint32_t delay;
    proto::Late late;
    std::optional<OverBudget> want;  // planned 0 here means "as planned_chain says"
    std::uint32_t less = 0;          // taken off the planned latency
  };
  // The budget is 240 samples. Run Late of 5 ms takes 240 off the plan and 1000 still does not
  // fit; 100 ms allows 4800, which covers the 150 with the sandbox's part. Auto excuses 1000
  // samples but not 60000, which exceed the 48000 in a second.
  const std::vector<Case> cases{
      {"within budget", 100, proto::late::Off{}, std::nullopt},
      {"over, Off", 1000, proto::late::Off{}, OverBudget{false, 0}},
      {"over, Auto", 1000, proto::late::Auto{}, std::nullopt},
      {"over, Run Late 5 ms", 1000, proto::late::Ms{5.0f}, OverBudget{false, 0}, 240},
      {"Run Late past it", 150, proto::late::Ms{100.0f}, std::nullopt},
      {"past a second, Auto", 60000, proto::late::Auto{}, OverBudget{true, 0}},
  };
  for (const Case& c : cases) {
    proto::MixerState s = console();
    add(s, 1, c.delay, c.late);
    // The running chain's report, as the host gives it (the host's part included).
    s.chains.push_back({StripId{1}, proto::ChainInfo{c.delay, {c.delay}, 64}});
    BudgetReports r;
    check_budgets(s, 48000, 64, r);
    const auto it = r.over_budget.find(StripId{1});
    ASSERT_EQ(it != r.over_budget.end(), c.want.has_value()) << c.name;
    if (!c.want) {
      EXPECT_TRUE(r.notices.empty() && r.offers.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(it->second.past_max, c.want->past_max) << c.name;
    EXPECT_EQ(it->second.planned, planned(s, 1) - c.less) << c.name;
    // Exactly one text, whichever list it lands in: the split depends on whether budget_needed_for
    // finds a fix.
    EXPECT_EQ(r.notices.size() + r.offers.size(), 1u) << c.name;
  }
}

TEST(Budget, TextsForLateMutedAndBeyondTheMaximum) {
  proto::MixerState s = console();
  add(s, 1, 1000);                         // late: a fix raises Main
  // 20000 samples at 48000 are about 417 ms, above the 200 ms maximum but below the second that
  // mutes.
  add(s, 2, 20000);                        // late past 200 ms: no fix
  add(s, 3, 60000, proto::late::Auto{});   // muted
  add(s, 4, 1000, proto::late::Ms{2.0f});  // the Run Late suffix
  // With a host of 64 the entry is not exempt from the one-second limit, so Auto does not silence
  // strip 3.
  s.chains.push_back({StripId{3}, proto::ChainInfo{60000, {60000}, 64}});
  BudgetReports r;
  check_budgets(s, 48000, 64, r);
  // Strips are visited in state order, so S1 comes before S4 here and S2 before S3 in the notices.
  ASSERT_EQ(r.offers.size(), 2u);
  EXPECT_EQ(r.offers[0].text,
            "S1: its inserts and the sandbox's block come to " + std::to_string(planned(s, 1)) +
                " samples, more than the Main latency budget (5): it plays late, not aligned "
                "with the other paths.");
  EXPECT_EQ(r.offers[0].fixes.size(), 1u);
  // 2 ms at 48000 are 96 samples, taken off before the comparison and the text.
  EXPECT_EQ(r.offers[1].text,
            "S4: its inserts and the sandbox's block come to " +
                std::to_string(planned(s, 4) - 96) +
                " samples past its 2 ms Run Late, more than the Main latency budget (5): it plays "
                "late, not aligned with the other paths.");
  ASSERT_EQ(r.notices.size(), 2u);
  EXPECT_EQ(r.notices[0],
            "S2: its inserts and the sandbox's block come to " + std::to_string(planned(s, 2)) +
                " samples, more than the Main latency budget (5): it plays late, not aligned with "
                "the other paths. It plays late past the 200 ms maximum: remove an insert or "
                "lower the block size");
  EXPECT_EQ(r.notices[1],
            "S3: its inserts report 1250 ms of latency, past the 1 s that can play late: muted");
}

TEST(Budget, ToldOncePerChangeAndForgottenWhenItFits) {
  proto::MixerState s = console();
  add(s, 1, 1000);
  BudgetReports r;
  check_budgets(s, 48000, 64, r);
  check_budgets(s, 48000, 64, r);
  EXPECT_EQ(r.offers.size(), 1u) << "the same condition again is not told again";
  s.strips[0].inserts[0] = proto::InsertKind{proto::insert::TestDelay{1200}};
  check_budgets(s, 48000, 64, r);
  EXPECT_EQ(r.offers.size(), 2u) << "a new planned latency is";

  // Ways for a strip to drop out of over_budget; the block goes to check_budgets alone, and the
  // state keeps its 64.
  struct Leave {
    std::string name;
    std::function<void(proto::MixerState&)> change;
    std::uint32_t block = 64;
  };
  const std::vector<Leave> leaves{
      {"fits",
       [](auto& st) { st.strips[0].inserts[0] = proto::InsertKind{proto::insert::TestDelay{10}}; }},
      {"no inserts", [](auto& st) { st.strips[0].inserts.clear(); }},
      {"template editor", [](auto& st) { st.strips[0].edits = 1; }},
      {"device block out of range", [](auto&) {}, 2048},
  };
  for (const Leave& l : leaves) {
    // A copy and fresh reports for each way, with a first pass that proves there is an entry to
    // remove.
    proto::MixerState t = s;
    BudgetReports q;
    check_budgets(t, 48000, 64, q);
    ASSERT_EQ(q.over_budget.size(), 1u) << l.name;
    l.change(t);
    check_budgets(t, 48000, l.block, q);
    EXPECT_TRUE(q.over_budget.empty()) << l.name;
  }
}

TEST(Budget, AHostlessChainReportNeverCountsAsPastTheMaximum) {
  proto::MixerState s = console();
  add(s, 1, 60000);
  s.chains.push_back({StripId{1}, proto::ChainInfo{60000, {60000}, 0}});
  BudgetReports r;
  check_budgets(s, 48000, 64, r);
  // Over budget and not excused, as it is Off, so it is still recorded, as late rather than muted.
  ASSERT_EQ(r.over_budget.count(StripId{1}), 1u);
  EXPECT_FALSE(r.over_budget[StripId{1}].past_max);
}

}  // namespace
}  // namespace engine::sandbox
