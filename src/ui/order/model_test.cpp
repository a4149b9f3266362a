#include "src/ui/order/model.hpp"

#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

namespace ui::order {
namespace {

using S = Stage;
constexpr Order kDefault{S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Inserts, S::Fader};

Row st(std::uint8_t p) {
  return row::Stage{p};
}
Row sl(std::uint8_t s) {
  return row::Slot{s};
}

proto::InsertKind delay(std::uint32_t n) {
  return proto::insert::TestDelay{n};
}

TEST(OrderModel, RowsKeepPositionsOfTheFullOrder) {
  EXPECT_EQ(rows(kDefault, true), (std::vector<Row>{st(0), st(1), st(2), st(3), st(4), sl(0), sl(1),
                                                    sl(2), sl(3), sl(4), st(6)}));
  // A send strip: no Fader row.
  EXPECT_EQ(rows(kDefault, false), (std::vector<Row>{st(0), st(1), st(2), st(3), st(4), sl(0),
                                                     sl(1), sl(2), sl(3), sl(4)}));
  const Order fader_first{S::Fader, S::Gate, S::Eq, S::Inserts, S::Comp, S::DeEsser, S::Sat};
  EXPECT_EQ(rows(fader_first, false), (std::vector<Row>{st(1), st(2), sl(0), sl(1), sl(2), sl(3),
                                                        sl(4), st(4), st(5), st(6)}));
}

TEST(OrderModel, ShiftsTable) {
  const std::vector<std::int32_t> none(11, 0);
  struct Case {
    Row from, to;
    std::vector<std::int32_t> want;
  };
  const Case cases[] = {
      // Gate onto Comp.
      {st(0), st(2), {2, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0}},
      // The plugins block onto Gate.
      {st(5), st(0), {5, 5, 5, 5, 5, -5, -5, -5, -5, -5, 0}},
      // Slot 1 onto slot 4: slots 2..4 move up one.
      {sl(0), sl(3), {0, 0, 0, 0, 0, 3, -1, -1, -1, 0, 0}},
      // Fader onto Eq.
      {st(6), st(1), {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, -9}},
      {sl(1), st(2), none},
      {st(2), sl(1), none},
      {st(3), st(3), none},
      {sl(2), sl(2), none},
  };
  for (const auto& c : cases) EXPECT_EQ(shifts(kDefault, true, c.from, c.to), c.want);
}

TEST(OrderModel, PixelsFromMeasuredRows) {
  // Rows 10 high, 2 apart, the second one 20 high.
  const std::vector<double> tops{100, 112, 134}, heights{10, 20, 10};
  EXPECT_EQ(pixels({1, -1, 0}, tops, heights), (std::vector<double>{22, -12, 0}));
  // Fewer than two measured rows: nothing moves.
  EXPECT_EQ(pixels({1, -1}, {100}, {10}), (std::vector<double>{0, 0}));
  // Rows beyond the measured ones keep 0.
  EXPECT_EQ(pixels({1, -1, 5, -3}, {100, 112}, {10, 10}), (std::vector<double>{12, -12, 0, 0}));
  // Shifts that are no permutation stay in range: two claim place 0, nobody place 1 or 2.
  EXPECT_EQ(pixels({0, -1, -2}, tops, heights), (std::vector<double>{0, 0, -34}));
  EXPECT_EQ(pixels({40, 40, 40}, tops, heights), (std::vector<double>{0, 0, 0}));
}

TEST(OrderModel, NearestPicksTheClosestLayoutFirstOfEquals) {
  std::vector<double> tops, heights;
  for (int i = 0; i < 11; ++i) {
    tops.push_back(100 + 20 * i);
    heights.push_back(18);
  }
  const auto cands = candidates(kDefault, true, st(0));
  ASSERT_EQ(cands.size(), 7u);
  EXPECT_EQ(nearest(kDefault, true, st(0), cands, tops, heights, 0, 3), st(0));
  EXPECT_EQ(nearest(kDefault, true, st(0), cands, tops, heights, 0, 38), st(2));
  // Halfway between Eq (20) and Comp (40): the first listed wins.
  EXPECT_EQ(nearest(kDefault, true, st(0), cands, tops, heights, 0, 30), st(1));
  EXPECT_EQ(nearest(kDefault, true, st(0), {}, tops, heights, 0, 30), std::nullopt);
  // A send strip never lands on its hidden Fader.
  const auto send = candidates(kDefault, false, st(0));
  EXPECT_EQ(std::count(send.begin(), send.end(), st(6)), 0);
}

TEST(OrderModel, DroppedAndMoved) {
  proto::Strip strip;
  strip.inserts = {delay(1), delay(2)};
  const auto slots = dropped(strip, sl(0), sl(3));
  ASSERT_TRUE(slots);
  EXPECT_EQ(slots->inserts,
            (proto::Inserts{delay(2), std::nullopt, std::nullopt, delay(1), std::nullopt}));
  EXPECT_EQ(slots->order, strip.order);
  const auto stages = dropped(strip, st(0), st(2));
  ASSERT_TRUE(stages);
  EXPECT_EQ(stages->order,
            (Order{S::Eq, S::Comp, S::Gate, S::DeEsser, S::Sat, S::Inserts, S::Fader}));
  EXPECT_EQ(stages->inserts, strip.inserts);
  EXPECT_EQ(dropped(strip, st(2), st(2)), std::nullopt);
  EXPECT_EQ(dropped(strip, sl(2), sl(2)), std::nullopt);
  EXPECT_EQ(dropped(strip, sl(2), st(2)), std::nullopt);
  EXPECT_EQ(dropped(strip, st(2), sl(2)), std::nullopt);
  const std::vector<int> list{1, 2, 3};
  EXPECT_EQ(moved(list, 0, 2), (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(moved(list, 2, 0), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(moved(list, 3, 0), list);
  EXPECT_EQ(moved(list, 0, 7), list);
}

// What a row shows: its stage, or for slots the slot's insert.
using Shown = std::variant<Stage, std::optional<proto::InsertKind>>;
std::vector<Shown> shown(const proto::Strip& s, bool fader) {
  std::vector<Shown> out;
  for (const auto& r : rows(s.order, fader)) {
    if (const auto* p = std::get_if<row::Stage>(&r))
      out.emplace_back(s.order[p->position]);
    else {
      const auto slot = std::get<row::Slot>(r).slot;
      out.emplace_back(slot < s.inserts.size() ? s.inserts[slot] : std::nullopt);
    }
  }
  return out;
}

// Every order, with and without the Fader row, every dragged row (and the plugins block)
// onto every target it may take: the shifts are a permutation, and the rows of the dropped
// strip show what the shifts say they would.
TEST(OrderModel, ShiftsAgreeWithTheDropForEveryOrder) {
  std::array<std::uint8_t, 7> perm;
  std::iota(perm.begin(), perm.end(), 0);
  std::size_t orders = 0;
  do {
    proto::Strip strip;
    for (std::size_t i = 0; i < 7; ++i) strip.order[i] = static_cast<Stage>(perm[i]);
    strip.inserts = {delay(1), delay(2), delay(3), delay(4), delay(5)};
    ++orders;
    for (const bool fader : {true, false}) {
      const auto all = rows(strip.order, fader);
      const auto before = shown(strip, fader);
      auto froms = all;
      froms.push_back(st(*inserts_position(strip.order)));  // the plugins block
      for (const auto& from : froms) {
        for (const auto& to : candidates(strip.order, fader, from)) {
          const auto sh = shifts(strip.order, fader, from, to);
          ASSERT_EQ(sh.size(), all.size());
          std::vector<bool> hit(all.size(), false);
          for (std::size_t i = 0; i < sh.size(); ++i) {
            const auto at = static_cast<std::int64_t>(i) + sh[i];
            ASSERT_TRUE(at >= 0 && at < static_cast<std::int64_t>(all.size()));
            ASSERT_FALSE(hit[static_cast<std::size_t>(at)]) << "two rows at " << at;
            hit[static_cast<std::size_t>(at)] = true;
          }
          const auto after_strip = dropped(strip, from, to);
          if (!after_strip) {
            ASSERT_EQ(from, to);
            continue;
          }
          const auto after = shown(*after_strip, fader);
          for (std::size_t i = 0; i < sh.size(); ++i)
            ASSERT_EQ(after[static_cast<std::size_t>(static_cast<std::int64_t>(i) + sh[i])],
                      before[i]);
        }
      }
    }
  } while (std::next_permutation(perm.begin(), perm.end()));
  EXPECT_EQ(orders, 5040u);
}

}  // namespace
}  // namespace ui::order
