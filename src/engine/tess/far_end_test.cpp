/*
 * One table walks the rules of FarEnd::decide in order, and a second test checks how an answer is
 * packed into the status word.
 */
#include "src/engine/tess/far_end.hpp"

#include <gtest/gtest.h>

namespace engine::tess {
namespace {

using namespace std::chrono_literals;

TEST(FarEnd, AnswersInTheOrderOfTheRules) {
  const auto t0 = FarEnd::Clock::time_point{} + 100s;
  FarEnd far;
  far.applied(1, t0);
  struct Case {
    const char* what;
    std::uint32_t link;
    FarEnd::Clock::duration after;
    FarCheck check;
    // `{false}` sets link_known alone. Link 1 changed 999 ms ago, so the time rule answers before
    // the unknown link can be refused.
    FarAnswer want;
  } cases[] = {
      {"too soon, even if unknown", 1, 999ms, {false}, {FarCode::TooSoon, 0, false}},
      {"a second later", 1, 1s, {true, true}, {FarCode::InForce, 0, false}},
      {"unknown id", 9, 0s, {false}, {FarCode::Refused, 0, false}},
      {"as is", 2, 0s, {true, true}, {FarCode::InForce, 0, false}},
      {"fits", 2, 0s, {true, false}, {FarCode::InForce, 0, true}},
      {"over budget by 2.5 ms", 2, 0s, {true, false, "too long", true, 2.5},
       {FarCode::NeedsBudget, 2500, false}},
      {"over budget, no figure", 2, 0s, {true, false, "too long", true}, {FarCode::NeedsBudget, 0, false}},
      {"refused without a fix", 2, 0s, {true, false, "no", false}, {FarCode::Refused, 0, false}},
  };
  // decide is const and starts no waiting time, so the cases can't affect one another.
  for (auto& c : cases) EXPECT_EQ(far.decide(c.link, t0 + c.after, c.check), c.want) << c.what;
  // 1e9 ms is 1e12 µs, past even 32 bits, so the cap must apply before the conversion.
  EXPECT_EQ(missing_us(1e9), 16777215u);
}

TEST(FarEnd, TheAnswerIsWrittenBeforeTheCountMoves) {
  tessarine::clock_end::Status s;
  answer(s, 9, {FarCode::NeedsBudget, 2500, false});
  EXPECT_EQ(s.answers.load(), 1u);
  // Sequence 9 sits from bit 32, code 3 from bit 24, and the 2500 µs fill the low 24 bits.
  EXPECT_EQ(s.answer.load(), (9ull << 32) | (3ull << 24) | 2500u);
}

}  // namespace
}  // namespace engine::tess
