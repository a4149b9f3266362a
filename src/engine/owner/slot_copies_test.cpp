// Which shared slots are copied from which member onto which, on small consoles of two
// sharing groups.

#include "src/engine/owner/slot_copies.hpp"
#include "src/engine/sandbox/gang_sets.hpp"

#include <gtest/gtest.h>

namespace engine {
namespace {

using proto::SlotCopy;
using proto::StripId;

constexpr StripId A{1}, B{2}, C{3}, G1{10}, G2{11};

proto::Strip member(StripId id, std::vector<StripId> groups) {
  proto::Strip s;
  s.id = id;
  s.name = "S" + std::to_string(id.value);
  s.groups = std::move(groups);
  return s;
}

proto::Strip control(StripId id, std::vector<std::uint8_t> shared) {
  proto::Strip s;
  s.id = id;
  s.name = "G" + std::to_string(id.value);
  s.group = proto::Group{};
  for (const auto i : shared) s.group->slots[i] = true;
  return s;
}

proto::MixerState console(std::vector<proto::Strip> strips) {
  proto::MixerState s;
  for (auto& strip : strips) {
    if (!strip.group) s.channel_list.push_back(strip.id);
    s.next_id = std::max(s.next_id, strip.id.value + 1);
    s.strips.push_back(std::move(strip));
  }
  return s;
}

proto::StripParts slots(std::initializer_list<int> on) {
  proto::StripParts p;
  for (const int i : on) p.slots[i] = true;
  return p;
}

TEST(SlotCopies, CopiesFoldIntoOnePerPairInFirstOrderAndSlotsPastFourAreIgnored) {
  const auto entries = fold_copies({{A, B, 0}, {A, C, 0}, {A, B, 2}, {A, C, 7}, {B, C, 9}});
  EXPECT_EQ(entries, (std::vector<SlotCopyEntry>{{A, B, slots({0, 2})}, {A, C, slots({0})}}));
}

TEST(SlotCopies, ASlotStaysOnlyWhileBothShareItThroughTheSameFirstGroup) {
  // G2 shares slots 0 and 2; G1 shares slot 0, and slot 2 too where the case says so.
  struct Case {
    std::string name;
    bool g1_shares_2;
    std::vector<StripId> from_groups, onto_groups;
    bool onto_exists;
    proto::StripParts left;
  };
  const Case cases[] = {
      {"same group", true, {G1}, {G1}, true, slots({0, 2})},
      {"first sharing group differs", false, {G1, G2}, {G2}, true, slots({2})},
      {"onto left the group", false, {G1}, {}, true, slots({})},
      {"onto removed", false, {G1}, {G1}, false, slots({})},
  };
  for (const auto& c : cases) {
    std::vector<proto::Strip> strips = {
        control(G1, c.g1_shares_2 ? std::vector<std::uint8_t>{0, 2} : std::vector<std::uint8_t>{0}),
        control(G2, {0, 2}), member(A, c.from_groups)};
    if (c.onto_exists) strips.push_back(member(B, c.onto_groups));
    proto::StripParts asked = slots({0, 2});
    asked.fader_mute = true;  // parts other than slots pass untouched
    proto::StripParts want = c.left;
    want.fader_mute = true;
    EXPECT_EQ(still_shared(console(strips), A, B, asked), want) << c.name;
  }
}

TEST(SlotCopies, NewMembersTakeEverySharedSlotFromTheFirstOldMember) {
  // C and B are old members of G1 (C first in console order); N joined with the addition.
  const StripId N{4}, M{5};
  auto state = console({control(G1, {0, 3}), control(G2, {1}), member(C, {G1}), member(B, {G1}),
                        member(N, {G1}), member(M, {G2})});
  const auto copies = joined_copies(state, {G1, G2, B, C});
  EXPECT_EQ(copies, (std::vector<SlotCopy>{{C, N, 0}, {C, N, 3}}));
}

TEST(SlotCopies, ALoadedSharedSlotGoesToTheOtherMembersOnlyWhenTheStripWasAlreadyInTheGroup) {
  auto state = console({control(G1, {2}), member(A, {G1}), member(B, {G1}), member(C, {G1})});
  const proto::Strip already = member(A, {G1});
  EXPECT_EQ(load_copies(state, already, slots({2})), (std::vector<SlotCopy>{{A, B, 2}, {A, C, 2}}));
  // Slot 2 not part of the load: nothing beyond the strip's own change.
  EXPECT_TRUE(load_copies(state, already, slots({1})).empty());
  // Joined with this very load: the group's copies come from `slot_copies` alone.
  const proto::Strip joined = member(A, {});
  EXPECT_EQ(load_copies(state, joined, slots({2})),
            proto::slot_copies(state, joined, *proto::find_strip(state.strips, A)));
  // Gone after the load: nothing.
  EXPECT_TRUE(load_copies(state, member(StripId{40}, {G1}), slots({2})).empty());
}

TEST(SlotCopies, AControlStripsLoadThatSharesASlotCopiesItFromTheFirstMember) {
  // B comes first in console order; the load turned slot 3 on and slot 0 off.
  auto state = console({control(G1, {2, 3}), member(B, {G1}), member(A, {G1}), member(C, {G1})});
  state.channel_list = {B, A, C};
  EXPECT_EQ(load_copies(state, control(G1, {0, 2}), slots({})),
            (std::vector<SlotCopy>{{B, A, 3}, {B, C, 3}}));
  EXPECT_TRUE(load_copies(state, control(G1, {2, 3}), slots({})).empty());
}

TEST(GangSet, OnlyPeersHoldingTheSamePluginWithTheParameterWritableTakeTheChange) {
  using namespace std::chrono_literals;
  const proto::InsertKind comp = proto::insert::Vst3{"/usr/lib/vst3/Comp.vst3", "Comp"};
  const proto::InsertKind eq = proto::insert::Vst3{"/usr/lib/vst3/Eq.vst3", "Eq"};
  const StripId D{4};
  auto state = console({member(A, {}), member(B, {}), member(C, {}), member(D, {})});
  // The slot's insert, and the parameter list the state holds for it.
  const auto put = [&](StripId id, const proto::InsertKind& kind, const proto::InsertKind& listed,
                       bool read_only) {
    proto::find_strip(state.strips, id)->inserts = {std::nullopt, kind};
    proto::ParamInfo p;
    p.id = 7;
    p.read_only = read_only;
    state.params.push_back(proto::ParamList{id, 1, listed, {p}});
  };
  put(A, comp, comp, false);
  put(B, comp, comp, false);
  put(C, eq, comp, false);   // the slot holds another plug-in now than its list's
  put(D, comp, comp, true);  // the parameter is read-only there
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;

  GangSets recent;
  EXPECT_EQ(gang_set(A, 1, 7, {B, C, D}, state, recent, t0), std::vector<StripId>{B});
  EXPECT_EQ(recent.size(), 2u);
  EXPECT_TRUE(recent.contains({A.value, 1, 7}));
  EXPECT_TRUE(recent.contains({B.value, 1, 7}));

  // Nobody takes it: the table stays as it was.
  EXPECT_TRUE(gang_set(A, 1, 9, {B, C, D}, state, recent, t0 + 1s).empty());
  EXPECT_EQ(recent.size(), 2u);

  expire_gang_sets(recent, t0 + 2999ms);
  EXPECT_EQ(recent.size(), 2u);
  expire_gang_sets(recent, t0 + 3s);
  EXPECT_TRUE(recent.empty());
}

}  // namespace
}  // namespace engine
