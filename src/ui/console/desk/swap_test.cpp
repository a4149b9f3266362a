// Swap targets: the changes of a tap, a property run against the model's own apply, and the
// hit targets on the fake page against a mirror fed real deltas.
#include "src/ui/console/desk/swap.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/apply/repair_step.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/console/desk/desk_testing.hpp"

namespace ui::console {
namespace {

using proto::StripId;
using testing::laid_out;
using Sid = std::optional<StripId>;

// Strips 1…5 at layer 0 slots 2…6 (A B C D E), three layers.
proto::MixerState five() {
  auto s = proto::check_testing::fresh();
  s.layers.resize(3);
  s.layers[0].slots.resize(16);
  for (std::uint32_t n = 1; n <= 5; ++n) {
    s.strips.push_back(proto::routing_testing::channel(n, std::string(1, char('A' + n - 1))));
    // Slot n + 1 leaves slots 0 and 1 empty, so a slot number and a strip id are never equal in
    // the expectations.
    s.layers[0].slots[n + 1] = StripId{n};
  }
  // One above the highest id used, so the ids above stay taken.
  s.next_id = 6;
  return s;
}

// Each case gives the exact changes in sending order. Moves come out sorted by position (layer ×
// 16 + slot), while places follow the run.
TEST(SwapPlan, Cases) {
  const auto a = Sid{StripId{1}}, b = Sid{StripId{2}}, c = Sid{StripId{3}}, d = Sid{StripId{4}};
  auto gap = five();
  // Takes D away, so one fixture serves both as an empty target for a move and as an empty source
  // for a place.
  gap.layers[0].slots[5] = std::nullopt;  // slot 5 empty
  // Position p holds strip p + 1 here: layer 1 slot 14 is position 16 + 14 = 30, hence strip 31 in
  // the expectations.
  auto run15 = laid_out(3, 48);
  auto locked = laid_out(2, 32);
  locked.locked_slots = {4};
  locked.layers[1].slots[4] = StripId{5};  // the locked slot shows layer 0's strip
  struct Case {
    const char* what;
    proto::MixerState state;
    app::console::Place source, target;
    std::size_t count;
    bool place;
    std::vector<SlotChange> changes;
    std::vector<app::console::Place> done;
  };
  // In the overlapping case A, B, C go from slots 2–4 to 3–5. Slot 2 is the only place left free
  // and D the only strip pushed out, so four changes cover three moved strips.
  const Case cases[] = {
      {"trade", five(), {0, 2}, {0, 5}, 1, false, {{0, 2, d}, {0, 5, a}}, {{0, 5}}},
      {"onto an empty slot", gap, {0, 2}, {0, 5}, 1, false, {{0, 2, {}}, {0, 5, a}}, {{0, 5}}},
      {"overlapping run of 3",
       five(),
       {0, 2},
       {0, 3},
       3,
       false,
       {{0, 2, d}, {0, 3, a}, {0, 4, b}, {0, 5, c}},
       {{0, 3}, {0, 4}, {0, 5}}},
      {"place", five(), {0, 2}, {0, 7}, 1, true, {{0, 7, a}}, {{0, 7}}},
      {"place where it stands already", five(), {0, 2}, {0, 2}, 1, true, {}, {}},
      {"place skips what holds it and empty sources",
       gap,
       {0, 3},
       {0, 4},
       3,
       true,
       {{0, 4, b}, {0, 5, c}},
       {{0, 4}, {0, 5}}},
      {"count 0", five(), {0, 2}, {0, 5}, 0, false, {}, {}},
      {"across layers",
       run15,
       {0, 15},
       {1, 14},
       3,
       false,
       {{0, 15, Sid{StripId{31}}},
        {1, 0, Sid{StripId{32}}},
        {1, 1, Sid{StripId{33}}},
        {1, 14, Sid{StripId{16}}},
        {1, 15, Sid{StripId{17}}},
        {2, 0, Sid{StripId{18}}}},
       {{1, 14}, {1, 15}, {2, 0}}},
      // Slot 4 locked: the run from layer 1 slot 3 is keys 19, 4, 21; the locked slot changes
      // once, at layer 0.
      {"a locked slot",
       locked,
       {1, 3},
       {1, 8},
       3,
       false,
       {{0, 4, Sid{StripId{26}}},
        {1, 3, Sid{StripId{25}}},
        {1, 5, Sid{StripId{27}}},
        {1, 8, Sid{StripId{20}}},
        {1, 9, Sid{StripId{5}}},
        {1, 10, Sid{StripId{22}}}},
       {{1, 8}, {1, 9}, {1, 10}}},
  };
  for (const auto& k : cases) {
    const auto plan = plan_swap(k.state, k.source, k.target, k.count, k.place);
    EXPECT_EQ(plan.changes, k.changes) << k.what;
    EXPECT_EQ(plan.done, k.done) << k.what;
  }
  // Layer 1 slots 3, 4 and 5 are positions 19, 20 and 21; the lock turns the middle one into key
  // 4.
  EXPECT_EQ(swapped_slots(locked, 3, 1, 3), (std::vector<std::size_t>{19, 4, 21}));
}

// Random consoles, locked slots, runs and targets: the SetSlots applied by the model give the
// computed arrangement, and a move keeps the strips on the keys it touches.
TEST(SwapPlan, AppliedChangesGiveTheArrangement) {
  // The fixed seed makes a failing round come up again on the next run.
  std::mt19937 rng(66);
  // Yields 0 to n - 1, so n must be at least 1.
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 400; ++round) {
    const std::size_t layers = 1 + pick(3);
    auto s = laid_out(layers, 0);
    for (std::uint32_t n = 1; n <= 20; ++n) s.strips.push_back(proto::routing_testing::channel(n));
    s.next_id = 21;
    for (auto& l : s.layers) {
      // Lists of 0 to 16 slots, so runs also meet layers that end early. About a third of the
      // entries stay empty, and one strip may stand in several slots.
      l.slots.resize(pick(17));
      for (auto& e : l.slots)
        if (pick(3)) e = StripId{static_cast<std::uint32_t>(1 + pick(20))};
    }
    for (std::uint8_t k = 0; k < 16; ++k)
      if (pick(6) == 0) s.locked_slots.push_back(k);
    // Needed before planning: the check below compares every layer's entry with the one at its
    // key, which for slots the move leaves alone holds only if the copies agree from the start.
    proto::copy_locked(s);
    const app::console::Place source = app::console::slot_at(pick(layers * 16)),
                              target = app::console::slot_at(pick(layers * 16));
    // At most 5, so a run can't reach the same slot on two layers and no locked key occurs twice
    // in it.
    const std::size_t count = pick(6);
    const bool place = pick(2);
    const auto plan = plan_swap(s, source, target, count, place);
    auto applied = s;
    for (const auto& c : plan.changes) {
      // Asks against the running copy, not `s`, so each command has to be accepted on top of the
      // ones before it.
      const auto out = proto::delta_for(applied, proto::cmd::SetSlot{c.layer, c.slot, c.strip});
      ASSERT_TRUE(out.has_delta()) << round;
      proto::apply(applied, out.delta());
    }
    const auto now = arrangement(applied);
    const auto key = [&](std::size_t i) {
      return slot_key(s.locked_slots, app::console::slot_at(i));
    };
    if (!place) {
      const auto want = moved(s, source, target, count);
      // Looks up want[key(i)] rather than want[i], since moved() updates a locked slot only at its
      // layer 0 position.
      for (std::size_t i = 0; i < now.size(); ++i)
        ASSERT_EQ(now[i], want[key(i)]) << round << " at " << i;
      auto keys = swapped_slots(s, count, source.first, source.second);
      const auto dst = swapped_slots(s, count, target.first, target.second);
      // Cut to the shorter run, the same number of pairs moved() trades.
      keys.resize(std::min(keys.size(), dst.size()));
      keys.insert(keys.end(), dst.begin(), dst.begin() + static_cast<long>(keys.size()));
      std::sort(keys.begin(), keys.end());
      // Overlapping runs share keys; each must count once or its strip would be compared twice.
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      const auto before = arrangement(s);
      std::vector<Sid> was, is;
      for (const auto k : keys) {
        was.push_back(before[k]);
        is.push_back(now[k]);
      }
      // Sorted contents are compared, so order is free but no strip or empty slot may be lost or
      // doubled.
      std::sort(was.begin(), was.end());
      std::sort(is.begin(), is.end());
      ASSERT_EQ(was, is) << round;
    } else {
      const auto from = app::console::slots_from(s, source.first, source.second, count);
      const auto to = app::console::slots_from(s, target.first, target.second, count);
      // Expected strips come from `s`, because with overlapping runs the changes may have
      // overwritten a source by now.
      for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i)
        if (const auto x = slot_content(s, from[i]); x && from[i] != to[i]) {
          ASSERT_EQ(slot_content(applied, to[i]), x) << round;
        }
    }
  }
}

struct Swap : testing::ConsoleDesk {
  void SetUp() override {
    ConsoleDesk::SetUp();
    open(five());
  }
  // One target per slot of the layer, in order, so a child's index is its slot number.
  void targets(std::uint16_t layer) {
    std::vector<vdom::VNode> hits;
    for (std::uint8_t i = 0; i < 16; ++i)
      hits.push_back(vdom::component(swap_hit, swap_hitProps{layer, i}));
    mount(vdom::el("div").cls("cv-targets").add_children(std::move(hits)));
  }
  std::vector<std::string> classes() {
    std::vector<std::string> out;
    for (auto id : kids(".cv-targets"))
      out.push_back(side.attribute(id, "class").value_or("<none>"));
    return out;
  }
  void start(std::uint32_t strip, app::console::Place at, std::size_t count, bool place) {
    values->swap.flag.set(place);
    values->swap.count.set(count);
    // Set last: the source is what turns the mode on, so flag and count are already in place by
    // then.
    values->swap.source.set(std::tuple{StripId{strip}, at.first, at.second});
    settle();
  }
};

TEST_F(Swap, TargetsTagTheRunAndAMoveEndsTheMode) {
  targets(0);
  EXPECT_TRUE(side.query_all(".cv-copy-hit").empty());
  start(1, {0, 2}, 3, false);
  const auto c = classes();
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c[2], "cv-copy-hit source");
  EXPECT_EQ(c[3], "cv-copy-hit source live");
  EXPECT_EQ(c[4], "cv-copy-hit source live");
  EXPECT_EQ(c[5], "cv-copy-hit");
  EXPECT_EQ(side_texts(".cv-copy-tag"), (std::vector<std::string>{"Move", "Move", "Move"}));
  // The source tile only stops the tap.
  kid_click(".cv-targets", 2);
  EXPECT_TRUE(sent().empty());
  const auto notices = values->notices.list().peek().size();
  // Slot 3 lies inside the run 2–4, so this shifts it by one: slots 2 to 5 change, which makes
  // four commands.
  kid_click(".cv-targets", 3);  // a further slot of the run is a target
  EXPECT_EQ(sent().size(), 4u);
  EXPECT_EQ(values->swap.source.peek(), std::nullopt);
  // The run stays on layer 0, so no notice about a further layer is due.
  EXPECT_EQ(values->notices.list().peek().size(), notices);
  ASSERT_TRUE(values->done.mark.peek());
  EXPECT_EQ(values->done.mark.peek()->text, "\u2713 Moved");
}

TEST_F(Swap, PlaceModeSourcesAndNoOps) {
  targets(0);
  start(1, {0, 2}, 2, true);
  const auto c = classes();
  // Unlike in a move, the second slot of the run is a plain source without "live", as placing
  // makes the whole run inert.
  EXPECT_EQ(c[2], "cv-copy-hit source");
  EXPECT_EQ(c[3], "cv-copy-hit source");
  EXPECT_EQ(side_texts(".cv-copy-tag"), (std::vector<std::string>{"Source", "Source"}));
  // Slots 3, 4 already hold B, C: placing A, B there changes 3 and 4.
  kid_click(".cv-targets", 4);  // A→4, B→5
  // Slots 2 and 3 keep A and B, so only the two targets are sent.
  const auto out = echo();
  EXPECT_EQ(out, (std::vector<proto::Command>{proto::cmd::SetSlot{0, 4, StripId{1}},
                                              proto::cmd::SetSlot{0, 5, StripId{2}}}));
  EXPECT_EQ(values->done.mark.peek()->text, "\u2713 Placed");
  // A run of no slots changes nothing and keeps the mode.
  start(1, {0, 4}, 0, false);
  // The plan is empty at count 0, so the tap returns before sending anything or clearing the
  // source.
  kid_click(".cv-targets", 9);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(values->swap.source.peek().has_value());
}

TEST_F(Swap, ARunIntoTheNextLayerOffersOneNotice) {
  auto s = laid_out(3, 48);
  s.strips[15].name = "Vox";
  push(s);
  // The fixture's own copy has to match what was pushed, as the last check reads it after the
  // echo.
  state = s;
  targets(1);
  start(16, {0, 15}, 3, false);
  // Drops earlier notices, so the list below holds just what the tap offers.
  values->notices.clear();
  kid_click(".cv-targets", 14);
  EXPECT_EQ(notice_texts(),
            std::vector<std::string>{"3 slots from Vox moved, on into the next layer"});
  EXPECT_EQ(values->done.mark.peek()->places,
            (std::vector<app::console::Place>{{1, 14}, {1, 15}, {2, 0}}));
  echo();
  // Nothing is locked here, so the two arrangements compare entry by entry without mapping to
  // keys.
  EXPECT_EQ(arrangement(state), moved(s, {0, 15}, {1, 14}, 3));
}

TEST_F(Swap, LockedSlotChangesOnceAtLayerZero) {
  auto s = laid_out(2, 32);
  s.locked_slots = {4};
  s.layers[1].slots[4] = StripId{5};
  push(s);
  state = s;
  targets(1);
  // Strip 20 stands at position 19, layer 1 slot 3; the run covers keys 19, 4 and 21.
  start(20, {1, 3}, 3, false);
  EXPECT_EQ(classes()[4], "cv-copy-hit source live");  // key 4 lies in the run
  kid_click(".cv-targets", 8);
  const auto out = echo();
  EXPECT_EQ(
      std::count(out.begin(), out.end(), proto::Command{proto::cmd::SetSlot{0, 4, StripId{26}}}),
      1);
  // Counts commands for slot 4 on any layer, so a second one addressed to layer 1 would fail here.
  EXPECT_EQ(std::count_if(out.begin(), out.end(),
                          [](const proto::Command& c) {
                            const auto* x = std::get_if<proto::cmd::SetSlot>(&c);
                            return x && x->slot == 4;
                          }),
            1);
  // The command named layer 0, yet layer 1 shows the strip too, because the slot is locked.
  EXPECT_EQ(state.layers[1].slots[4], StripId{26});
}

TEST_F(Swap, NoTargetsDuringASpill) {
  auto s = state;
  s.strips.push_back(proto::routing_testing::control(9, proto::Group{}, "VCA"));
  push(s);
  targets(0);
  start(1, {0, 2}, 1, false);
  EXPECT_EQ(classes().size(), 16u);
  // Set while the swap is already on, so the mounted targets have to react to the spill and give
  // way.
  values->modes.spill.set(StripId{9});
  settle();
  EXPECT_TRUE(side.query_all(".cv-copy-hit").empty());
}

}  // namespace
}  // namespace ui::console
