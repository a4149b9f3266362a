// The run question: what it offers for kept and budget-refused commands, worked out on
// copies of the mirror, and what its answers send.
#include "src/ui/patch/run.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/input_page/popup_testing.hpp"

namespace ui::input_page {
namespace {

namespace ct = proto::check_testing;

proto::Strip delayed(std::uint32_t id, std::uint32_t samples) {
  proto::Strip s = ct::strip(id);
  s.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{samples}});
  return s;
}

// Budgets of 5 ms; strip 1 is 10 ms late, strip 2 250 ms. Output 1 is "Wedges", output 2 an
// unnamed second group.
proto::MixerState late_strips() {
  proto::MixerState s = ct::fresh();
  ct::open_clock(s, 48000, 64, "out");
  s.budget = proto::BudgetMs{5.0f};
  s.groups = {proto::DelayGroup{"Wedges", proto::BudgetMs{5.0f}, {{"out", 1}}},
              proto::DelayGroup{"", proto::BudgetMs{5.0f}, {{"out", 2}}}};
  s.strips = {delayed(1, 480), delayed(2, 12000), ct::strip(3)};
  return s;
}
proto::Command to_out(std::uint32_t strip, std::uint16_t ch) {
  return proto::cmd::Connect{proto::source::Strip{proto::StripId{strip}, proto::send::Post{}},
                             proto::dest::Hw{ct::port("out", ch)}};
}

// Gathers refusals as a caller building a list does.
std::vector<proto::Command> refused_of(const proto::MixerState& s,
                                       const std::vector<proto::Command>& list) {
  Refused r;
  for (const auto& c : list) {
    const auto out = proto::delta_for(s, c);
    EXPECT_TRUE(out.refused());
    if (out.refused()) r.add(s, c, out.refusal());
  }
  EXPECT_EQ(r.commands().size(), list.size()) << "refused only for the budget";
  return r.commands();
}

TEST(RunQuestion, ActionsFollowWhatFitsAndWhatARaiseCures) {
  const auto s = late_strips();
  const proto::Command tempo = proto::cmd::SetTempo{100.0f};
  const auto refused = refused_of(s, {to_out(1, 0)});

  // Only budget-refused commands: no first action; the raise sends everything.
  auto q = run_question(s, "Patch", "1 \u2192 Out 1.", "Patch", {}, refused);
  EXPECT_EQ(q.alert.yes, "");
  EXPECT_FALSE(q.first);
  ASSERT_TRUE(q.second);
  EXPECT_EQ(q.alert.no, proto::raise_label(s.groups, q.raises));
  EXPECT_EQ(q.alert.content, "1 \u2192 Out 1.");
  EXPECT_TRUE(q.alert.cancel);

  q = run_question(s, "Patch", "x", "Patch", {tempo}, refused);
  EXPECT_EQ(q.alert.yes, "Do what fits");
  q = run_question(s, "Patch", "x", "Patch", {tempo}, {});
  EXPECT_EQ(q.alert.yes, "Patch");
  EXPECT_FALSE(q.second);

  // Past the maximum in the unnamed second group: named "Group 2", and no raise.
  const auto far = refused_of(s, {to_out(1, 0), to_out(2, 2)});
  q = run_question(s, "Patch", "x.", "Patch", {tempo}, far);
  EXPECT_EQ(q.alert.content, "x. Group 2 can't take them: past the 200 ms maximum.");
  EXPECT_FALSE(q.second);
  EXPECT_FALSE(q.alert.no);
}

TEST(AskRun, AnswersSendWhatTheyOfferAndClose) {
  testing::ScreenPage page(late_strips());
  const proto::Command bad = proto::cmd::SetTempo{std::nanf("")};
  std::vector<proto::Command> kept{proto::cmd::SetTempo{90.0f}, bad, proto::cmd::SetTempo{80.0f},
                                   bad, proto::cmd::SetTempo{70.0f}};
  const app::strip::Popups popups;
  popups.target.set(app::strip::Target{});
  ask_run(*page.engine, popups, "Patch", "x", "Patch", kept, {});
  page.answer(alert::AlertResult::Yes);
  EXPECT_EQ(page.sent().size(), 3u);
  const auto& list = page.engine->notices.list().peek();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().text, "2 of 5 didn't go through: check the channels.");
  EXPECT_FALSE(popups.target.peek());

  // Cancel sends nothing and keeps the popup.
  popups.target.set(app::strip::Target{});
  ask_run(*page.engine, popups, "Patch", "x", "Patch", {proto::cmd::SetTempo{60.0f}}, {});
  page.answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(page.sent().empty());
  EXPECT_TRUE(popups.target.peek());

  // The raise: the budget commands first, then every command, as one checked sequence.
  const auto refused = refused_of(page.model, {to_out(1, 0)});
  ask_run(*page.engine, popups, "Patch", "x", "Patch", {proto::cmd::SetTempo{60.0f}}, refused);
  page.answer(alert::AlertResult::No);
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::SetBudget>(sent[0]));
  EXPECT_EQ(sent[1], (proto::Command{proto::cmd::SetTempo{60.0f}}));
  EXPECT_EQ(sent[2], refused[0]);
  EXPECT_FALSE(popups.target.peek());
}

}  // namespace
}  // namespace ui::input_page
