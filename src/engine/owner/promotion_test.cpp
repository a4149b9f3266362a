// Which device takes the clock: the backup rule, the candidates, the fall-backs when the
// clock must move, and what is never picked.

#include "src/engine/owner/promotion.hpp"

#include <gtest/gtest.h>

namespace engine {
namespace {

using proto::DeviceInfo;
using Unchanged = promotion_answer::Unchanged;
using Back = promotion_answer::Back;
using Take = promotion_answer::Take;

// The chosen device "m", followers "a", "b" and "i" (inputs only), all present unless a case
// says otherwise.
proto::MixerState console() {
  proto::MixerState s;
  s.device = DeviceInfo{"m", "Main"};
  for (const char* id : {"a", "b", "i"})
    s.secondaries.push_back(proto::Secondary{DeviceInfo{id, std::string("Dev ") + id}});
  // "x" is present but no follower, so without being a candidate it is reached only by the last
  // fall-back, the scan of the present devices.
  s.devices = {DeviceInfo{"m", "Main"}, DeviceInfo{"a", "Dev a"}, DeviceInfo{"b", "Dev b"},
               DeviceInfo{"i", "Dev i"}, DeviceInfo{"x", "Other"}};
  s.input_only = {"i"};
  return s;
}

TEST(Promotion, Table) {
  struct Case {
    const char* name;
    std::function<void(proto::MixerState&)> set;
    std::vector<std::string> candidates;
    bool must_move;
    std::set<std::string> tried;
    Promotion want;
  };
  // Only the list of present devices loses "m"; `state.device` stays set, so the wanted clock is
  // still "m" but is no longer found. The literal has to equal the entry made in `console()`, or
  // nothing is erased.
  const auto lost = [](proto::MixerState& s) { std::erase(s.devices, DeviceInfo{"m", "Main"}); };
  // Two rows worth tracing: with "i" as sole candidate, the input-only check refuses it and the
  // forced move goes on to follower "a". In the last row "a" is wanted and present, yet
  // `must_move` skips the early return; "a" is refused as wanted, "m" and "b" as tried, "i" as
  // input-only, which leaves "x".
  const std::vector<Case> cases = {
      {"the wanted device is back: nothing moves, backup or not",
       [](auto& s) { s.backup_clock = "b"; },
       {"a"},
       false,
       {},
       Unchanged{}},
      {"the first candidate takes it", lost, {"a", "b"}, false, {}, Take{"a"}},
      {"a tried candidate is passed over", lost, {"a", "b"}, false, {"a"}, Take{"b"}},
      {"input-only is never picked", lost, {"i"}, true, {}, Take{"a"}},
      {"a backup among the candidates wins",
       [&](auto& s) {
         // "b" is a follower and a candidate, so it is taken although "a" stands first in the
         // list.
         lost(s);
         s.backup_clock = "b";
       },
       {"a", "b"},
       false,
       {},
       Take{"b"}},
      {"a backup outside the candidates waits while the clock need not move",
       [&](auto& s) {
         // "b" is missing from the candidates and nothing forces a move, so the candidate loop
         // picks "a".
         lost(s);
         s.backup_clock = "b";
       },
       {"a"},
       false,
       {},
       Take{"a"}},
      {"a backup wins over every candidate when the clock must move",
       [&](auto& s) {
         // `must_move` lifts the demand that the backup be a candidate.
         lost(s);
         s.backup_clock = "b";
       },
       {"a"},
       true,
       {},
       Take{"b"}},
      {"no candidate, no need to move", lost, {}, false, {}, Unchanged{}},
      {"no candidate, must move: the first acceptable follower", lost, {}, true, {"a"}, Take{"b"}},
      {"no candidate, must move, no follower left: a present device",
       lost,
       {},
       true,
       {"a", "b"},
       Take{"x"}},
      {"an acting master lost: the chosen device holds the clock again",
       [](auto& s) {
         // The wanted clock is now "a", so "m" is no longer refused as the wanted device and the
         // first fall-back picks it.
         s.acting_master = "a";
         std::erase(s.devices, DeviceInfo{"a", "Dev a"});
       },
       {},
       true,
       {},
       Back{}},
      {"the wanted device itself is never picked",
       [](auto& s) { s.acting_master = "a"; },
       {"a"},
       true,
       {"m", "b"},
       Take{"x"}},
  };
  for (const auto& c : cases) {
    // A fresh console for each row keeps one row's changes out of the next.
    proto::MixerState s = console();
    c.set(s);
    EXPECT_EQ(promotion(s, c.candidates, c.must_move, c.tried), c.want) << c.name;
  }
}

TEST(Promotion, DeviceLabels) {
  const proto::MixerState s = console();
  EXPECT_EQ(device_label(s, "m"), "Main");
  EXPECT_EQ(device_label(s, "b"), "Dev b");
  EXPECT_EQ(device_label(s, "x"), "Other");
  // An id found in no record comes back as its own label.
  EXPECT_EQ(device_label(s, "gone"), "gone");
  EXPECT_EQ(device_label(s, std::nullopt), "?");
}

}  // namespace
}  // namespace engine
