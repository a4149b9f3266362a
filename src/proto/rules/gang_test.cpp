/*
 * Checks membership repair, joining and relative send moves against literal expectations. The
 * joining tests build a state, copy one of its strips, change the copy's groups and pass it to
 * joined_in with the ids held before. The result has three outcomes: an error text, an empty
 * optional, or a changed strip.
 */
#include "src/proto/rules/gang.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace gang_test {

using namespace routing_testing;

std::vector<StripId> ids(std::initializer_list<std::uint32_t> list) {
  std::vector<StripId> out;
  for (auto v : list) out.push_back(StripId{v});
  return out;
}

// Indices are zero-based: stage 1 is the EQ, stage 2 the compressor, and slot 2 reads as "slot 3"
// in messages.
Group ganging(std::initializer_list<int> stages, std::initializer_list<int> slots = {}) {
  Group g;
  for (int i : stages) g.stages[static_cast<std::size_t>(i)] = true;
  for (int i : slots) g.slots[static_cast<std::size_t>(i)] = true;
  return g;
}

TEST(Gang, SaneGroups) {
  const std::vector<Strip> strips{control(3, Group{}), control(9, Group{}), channel(12)};
  EXPECT_EQ(sane_groups(strips, ids({9, 3, 9, 12})), ids({3, 9}));
  EXPECT_TRUE(sane_groups(strips, ids({12, 40})).empty());
}

TEST(Gang, JoiningTakesOverGangedStages) {
  MixerState s;
  // EQ and slot 2 ganged by 10; members 2 and 3, shown 3 first.
  s.strips = {control(10, ganging({1}, {2}), "Vox"), channel(1, "Lead"), channel(2), channel(3)};
  s.strips[2].groups = ids({10});
  s.strips[3].groups = ids({10});
  s.strips[3].section.eq.gain_db = 4.0f;
  s.strips[3].section.comp.threshold_db = -30.0f;
  // Strip 3 leads strip 2 here, so its 4 dB EQ gain is the one taken over.
  s.channel_list = ids({3, 2, 1});

  Strip joining = s.strips[1];
  // The listen setting must survive the EQ copy, so it gets a value that strip 3 doesn't have.
  joining.section.eq.listen = 2;
  // No strip has id 12, so that entry is dropped without a refusal.
  joining.groups = ids({10, 12});
  const auto r = joined_in(s, joining, {});
  ASSERT_TRUE(r && *r);
  const Strip& w = **r;
  EXPECT_EQ(w.section.eq.gain_db, 4.0f);
  EXPECT_EQ(w.section.eq.listen, std::optional<std::uint8_t>{2});
  EXPECT_EQ(w.section.comp, joining.section.comp);  // not ganged
  EXPECT_EQ(w.inserts, joining.inserts);

  // Already a member: nothing to take over.
  EXPECT_FALSE(*joined_in(s, joining, ids({10})));

  // The only member of the control strip is the strip itself.
  MixerState alone;
  alone.strips = {control(10, ganging({1})), channel(1)};
  Strip only = alone.strips[1];
  only.groups = ids({10});
  // No other member supplies a stage, so the result holds an empty optional, not an error.
  EXPECT_FALSE(*joined_in(alone, only, {}));
}

TEST(Gang, SharingOnePartTwiceIsRefused) {
  MixerState s;
  s.strips = {control(10, ganging({2}), "Drums"), control(11, ganging({2}), "Kit"),
              control(12, ganging({}, {2}), "A"), control(13, ganging({}, {2}), "B"),
              channel(1, "Kick")};
  Strip kick = s.strips[4];
  // Groups are examined in ascending order whatever order they are listed in: 10 comes first and
  // finds the clash with 11, so the text names Kit.
  kick.groups = ids({11, 10});
  EXPECT_EQ(joined_in(s, kick, {}).error(), "Kick shares the Compressor through Kit already");
  kick.groups = ids({10, 11});
  // Only 10 is newly joined, yet it still clashes with 11, which was held before.
  EXPECT_EQ(joined_in(s, kick, ids({11})).error(),
            "Kick shares the Compressor through Kit already");
  kick.groups = ids({12, 13});
  EXPECT_EQ(joined_in(s, kick, {}).error(), "Kick shares slot 3 through B already");
  // An entry that is a channel or no strip takes no part.
  kick.groups = ids({12, 1, 77});
  EXPECT_FALSE(*joined_in(s, kick, {}));
}

TEST(Gang, RelativeTargets) {
  struct Case {
    float e;
    bool snap;
    float x;
    float t;
  };
  // Whole numbers this small add exactly in float, so plain equality is enough. Results past the
  // range stop at its ends: 8 + 6 gives 10, and -80 - 20 gives -90.
  const Case cases[] = {
      {-90, true, 3, -57},    {-58, true, -5, -90},  {-70, true, -5, -75},  {8, true, 6, 10},
      {-60, true, -1, -90},   {-60, true, 0, -60},   {-90, true, -3, -90},  {-90, false, 30, -90},
      {-80, false, -20, -90}, {-80, false, 20, -60}, {-50, false, 100, 10},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relative_target(c.e, c.snap, c.x), c.t) << c.e << " " << c.snap << " " << c.x;

  const std::vector<std::pair<ConnId, float>> levels{{ConnId{4}, -90.0f}, {ConnId{2}, -10.0f}};
  // Id is spelled out because template deduction doesn't look through the conversion from vector
  // to span.
  EXPECT_EQ(relative_targets<ConnId>(levels, true, 3.0f),
            (std::vector<std::pair<ConnId, float>>{{ConnId{4}, -57.0f}, {ConnId{2}, -7.0f}}));
  EXPECT_TRUE(relative_targets<ConnId>({}, true, 3.0f).empty());
}

}  // namespace gang_test
}  // namespace proto
