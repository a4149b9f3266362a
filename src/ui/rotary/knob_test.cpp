// The knob arithmetic, the dial drawing and the typed text, without a page.
#include "src/ui/rotary/knob.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ui::rotary {
namespace {

// Builds a knob without the hook, on fresh signals and with an empty `onchange`, so the tests
// drive `advance` and `settle` directly.
Knob make(Scale s, Sweep w = sweep::Free{}, double value = 0) {
  return Knob{s,
              w,
              rx::Signal<std::optional<Drag>>(std::nullopt),
              rx::Signal<std::optional<double>>(std::nullopt),
              rx::Signal<std::optional<task::TimePoint>>(std::nullopt),
              {},
              value,
              std::nullopt};
}

const Scale LINEAR{std::nullopt, 0, 100, 1, false};

TEST(KnobTravel, FreeSweepsSignTheLengthByRightOrUp) {
  // The sign follows dx - dy: 3 - (-4) is 7, so the length 5 is positive. Equal dx and dy cancel
  // to 0.
  EXPECT_EQ(travel(sweep::Free{}, LINEAR, 3, -4).first, 5);
  EXPECT_EQ(travel(sweep::Free{}, LINEAR, -3, 4).first, -5);
  EXPECT_EQ(travel(sweep::Free{}, LINEAR, 4, 4).first, 0);
  EXPECT_EQ(travel(sweep::Free{}, LINEAR, 4, 4).second, 320);
  // A full range on a logarithmic scale: 70 px per doubling, at least 320 px.
  EXPECT_NEAR(travel(sweep::Free{}, {std::nullopt, 20, 20000, 1, true}, 0, 0).second, 697.6, 0.05);
  EXPECT_NEAR(travel(sweep::Free{}, {std::nullopt, 1, 100, 1, true}, 0, 0).second, 465.1, 0.05);
  // Two doublings would be 140 px, so the 320 px floor applies.
  EXPECT_EQ(travel(sweep::Free{}, {std::nullopt, 1, 4, 1, true}, 0, 0).second, 320);
  EXPECT_EQ(travel(sweep::Horizontal{0.5}, LINEAR, 7, 9), (std::pair{7.0, 1.0}));
  EXPECT_EQ(travel(sweep::Vertical{200}, LINEAR, 7, 9), (std::pair{9.0, 200.0}));
}

TEST(KnobAdvance, MovesAreIncrementalClampedAndCounted) {
  auto k = make(LINEAR);
  EXPECT_FALSE(k.advance(1, 1)) << "no drag: nothing";
  k.drag.set(Drag{std::nullopt, 0, 0, 0.5, 0, false});
  auto d = k.advance(4, 4);  // diagonal: no travel, but moved
  EXPECT_EQ(d->pos, 0.5);
  EXPECT_NEAR(d->moved, std::hypot(4, 4), 1e-12);
  d = k.advance(36, 4);  // 32 px right: a tenth of the range
  EXPECT_NEAR(d->pos, 0.6, 1e-12);
  d = k.advance(1000, 4);  // past the end
  EXPECT_EQ(d->pos, 1.0);
  // From 1000 back to 968 is -32 px, a tenth of the range. Without the clamp the position would
  // stand near 3.6 and this move would still leave it past the end.
  d = k.advance(968, 4);  // back: changes at once
  EXPECT_NEAR(d->pos, 0.9, 1e-12);
  EXPECT_EQ(k.drag.peek(), d);
  k.drag.set(Drag{std::nullopt, 0, 0, 0.5, 0, true});
  // 32 px is 0.1 of the range, and fine mode takes a tenth of that: 0.01.
  EXPECT_NEAR(k.advance(32, 0)->pos, 0.51, 1e-12) << "fine: a tenth";
}

TEST(KnobSettle, QuantisesHalvesAwayClampsAndDedupes) {
  auto k = make({std::nullopt, -10, 10, 0.5, false});
  // 1.25 / 0.5 is 2.5, which rounds away from zero to 3 steps, or 1.5. The repeat finds 1.5
  // pending and reports no change.
  EXPECT_EQ(k.settle(1.25), (std::pair{true, 1.5}));
  EXPECT_EQ(k.settle(1.25), (std::pair{false, 1.5}));
  EXPECT_EQ(k.settle(-1.25), (std::pair{true, -1.5}));
  EXPECT_EQ(k.settle(99), (std::pair{true, 10.0}));
  EXPECT_EQ(k.pending.peek(), 10.0);
}

TEST(KnobScale, UnusableScalesMakeInertKnobs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In order: an empty range, a reversed one, a step of zero, a negative and a NaN step, a
  // logarithmic range starting at 0, and a NaN minimum.
  const Scale bad[] = {{std::nullopt, 5, 5, 1, false},   {std::nullopt, 5, 1, 1, false},
                       {std::nullopt, 0, 1, 0, false},   {std::nullopt, 0, 1, -1, false},
                       {std::nullopt, 0, 1, nan, false}, {std::nullopt, 0, 10, 1, true},
                       {std::nullopt, nan, 1, 1, false}};
  for (const auto& s : bad) {
    auto k = make(s, sweep::Free{}, 3);
    EXPECT_TRUE(k.inert());
    EXPECT_FALSE(k.settle(0.5).first);
    EXPECT_FALSE(k.pending.peek());
  }
  EXPECT_FALSE(make(LINEAR).inert());
}

TEST(Dial, Goldens) {
  const std::string track = "M 8.56 35.44 A 19 19 0 1 1 35.44 35.44";
  const auto start = dial(0, false);
  EXPECT_EQ(start.track, track);
  EXPECT_FALSE(start.arc) << "no arc at its own start";
  const auto middle = dial(0.5, true);
  EXPECT_FALSE(middle.arc) << "centred at the middle";
  // The middle is angle 0, straight up, so the pointer runs from radius 5 to 13 above the centre:
  // y is 22 - 5 and 22 - 13.
  EXPECT_EQ(middle.x1 + " " + middle.y1 + " " + middle.x2 + " " + middle.y2,
            "22.00 17.00 22.00 9.00");
  EXPECT_EQ(dial(0.5, false).arc, "M 8.56 35.44 A 19 19 0 0 1 22.00 3.00");
  EXPECT_EQ(dial(1, false).arc, track) << "beyond 180°: the large arc";
  // 0.25 is -67.5°. The path starts there and ends at the top, since arcs run from the smaller
  // angle to the larger.
  EXPECT_EQ(dial(0.25, true).arc, "M 4.45 14.73 A 19 19 0 0 1 22.00 3.00") << "left of the top";
  // 1.2 gives 189°, as the position is not clamped.
  const auto beyond = dial(1.2, false);  // outside the range: past the track's end
  EXPECT_EQ(beyond.x2 + " " + beyond.y2, "19.97 34.84");
}

TEST(KnobTyped, TextsThatAreNumbers) {
  EXPECT_EQ(parse_typed("1,5"), 1.5);
  EXPECT_EQ(parse_typed("\u22123"), -3.0);
  EXPECT_EQ(parse_typed(" 2 "), 2.0);
  EXPECT_EQ(parse_typed("\u00a0\u22122\u2003"), -2.0);
  EXPECT_EQ(parse_typed("+4"), 4.0);
  EXPECT_EQ(parse_typed("1e2"), 100.0);
  EXPECT_EQ(parse_typed("abc"), std::nullopt);
  EXPECT_EQ(parse_typed(""), std::nullopt);
  EXPECT_EQ(parse_typed("2x"), std::nullopt);
  // Dropping the plus must not let the rest through as -2.
  EXPECT_EQ(parse_typed("+-2"), std::nullopt);
}

}  // namespace
}  // namespace ui::rotary
