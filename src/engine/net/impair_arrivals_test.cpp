// The impaired-network test's oracle over made-up wakes and copies: one wake a millisecond,
// each reading its sockets for 20 us and then running the tick of its own packet, counted
// between the snapshots at wakes 2 and 9 (ticks 3 to 9). Each case changes that timeline and
// says what the endpoint should have counted.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "src/engine/net/testing/arrivals.hpp"

namespace engine::net::test {
namespace {

constexpr std::uint64_t kUs = 1'000, kMs = 1'000'000;
constexpr std::uint64_t kT0 = 10 * kMs;  // wake 0 begins
constexpr std::uint64_t kFirst = 4800;   // packet 0's frame position
constexpr std::uint64_t kFrames = 48;    // a packet's and a tick's frames
constexpr std::size_t kN = 12, kHead = 2, kEnd = 9;

struct Timeline {
  std::vector<Wake> wakes;
  std::vector<std::vector<Copy>> copies = std::vector<std::vector<Copy>>(kN);
  std::vector<int> sent = std::vector<int>(kN, 1);
  std::int64_t due_from = 0;  // each tick's time after its wake's start

  Timeline() {
    for (std::uint64_t k = 0; k < kN; ++k)
      wakes.push_back(
          {kT0 + k * kMs, kT0 + k * kMs + 20 * kUs, kFirst + (k + 1) * kFrames, 0, true});
    // Packet 0, which no wake before the first could have read, is not sent.
    sent[0] = 0;
    for (std::size_t i = 1; i < kN; ++i) copies[i] = {at(i, -300)};
  }
  // A copy of packet i stamped `us` after wake i began, read 1 us later.
  static Copy at(std::size_t i, std::int64_t us) {
    const auto stamp =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(kT0 + i * kMs) + us * 1000);
    return {stamp, stamp + kUs};
  }
  Placed placed() const {
    return place(wakes, kHead, kEnd, copies, sent, kFirst, kFrames, [this](std::size_t i) {
      return static_cast<std::int64_t>(kT0 + i * kMs) + due_from;
    });
  }
};

struct Counts {
  std::uint64_t late = 0, dup = 0, concealed = 0, unplaced = 0, may_late = 0, may_dup = 0, open = 0;
  bool relocked = false, across = false;
};

Counts counts(const Placed& p) {
  return {p.late,    p.dup,  p.concealed, p.unplaced, p.may_late,
          p.may_dup, p.open, p.relocked,  p.across};
}

std::string text(const Counts& c) {
  return "late " + std::to_string(c.late) + ", dup " + std::to_string(c.dup) + ", concealed " +
         std::to_string(c.concealed) + ", unplaced " + std::to_string(c.unplaced) + " (may late " +
         std::to_string(c.may_late) + ", may dup " + std::to_string(c.may_dup) + ", open " +
         std::to_string(c.open) + ")" + (c.relocked ? ", relocked" : "") +
         (c.across ? ", across" : "");
}

struct Case {
  const char* what;
  std::function<void(Timeline&)> change;
  Counts want;
};

TEST(ImpairArrivals, CountsWhatTheCopiesAndWakesGive) {
  const std::vector<Case> cases = {
      {"every packet once, before its wake", [](Timeline&) {}, {}},
      {"a packet lost: its tick concealed",
       [](Timeline& t) { t.copies[5] = {}, t.sent[5] = 0; },
       {.concealed = 1}},
      {"a copy after its wake: late, its tick concealed",
       [](Timeline& t) { t.copies[5] = {Timeline::at(5, 500)}; },
       {.late = 1, .concealed = 1}},
      {"a second copy before the wake: a duplicate",
       [](Timeline& t) { t.copies[5].push_back(Timeline::at(5, -200)), t.sent[5] = 2; },
       {.dup = 1}},
      {"a second copy after the wake: late, not a duplicate",
       [](Timeline& t) { t.copies[5].push_back(Timeline::at(5, 500)), t.sent[5] = 2; },
       {.late = 1}},
      {"a copy that came while its wake read: late or not, its tick open",
       [](Timeline& t) { t.copies[5] = {Timeline::at(5, 10)}; },
       {.concealed = 1, .unplaced = 1, .may_late = 1, .open = 1}},
      {"a copy the listener never saw beside one in time: late or a duplicate",
       [](Timeline& t) { t.sent[5] = 2; },
       {.unplaced = 1, .may_late = 1, .may_dup = 1}},
      {"a copy read late at the head snapshot counts for nothing",
       [](Timeline& t) { t.copies[1] = {Timeline::at(1, 500)}; },
       {}},
      {"a copy read late after the end snapshot counts for nothing, its tick concealed",
       [](Timeline& t) { t.copies[9] = {Timeline::at(9, 500)}; },
       {.concealed = 1}},
      // Each copy could be late, a duplicate, and make the next one read in time a repeat.
      {"as many copies as a wake may leave in its socket: none placed",
       [](Timeline& t) {
         t.copies[5].clear();
         for (std::size_t k = 0; k < kTake; ++k)
           t.copies[5].push_back(Timeline::at(5, -300 + static_cast<std::int64_t>(k)));
         t.sent[5] = static_cast<int>(kTake);
       },
       {.concealed = 1, .unplaced = kTake, .may_late = kTake, .may_dup = 2 * kTake - 2, .open = 1}},
      {"the grid re-locked between the snapshots",
       [](Timeline& t) {
         for (std::size_t k = 6; k < kN; ++k) t.wakes[k].relocks = 1;
       },
       {.relocked = true}},
      // What the unlocked wake's grid had passed is unknown: the next wake's copy is unplaced.
      {"the grid lost its lock between the snapshots",
       [](Timeline& t) { t.wakes[6].locked = false; },
       {.unplaced = 1, .may_late = 1, .relocked = true}},
      {"the grid's ticks lie across packets",
       [](Timeline& t) {
         for (auto& w : t.wakes) w.next -= kFrames / 2;
       },
       {.across = true}},
  };
  for (const auto& c : cases) {
    Timeline t;
    c.change(t);
    EXPECT_EQ(text(counts(t.placed())), text(c.want)) << c.what;
  }
}

TEST(ImpairArrivals, ReadsEachTickAgainstItsTime) {
  // Against each tick's time: the most its wake ended before it (20 us after the wake began),
  // and how long after it the middle tick's wake began.
  struct Row {
    std::int64_t due_from, early_ns, late_ns;
  };
  for (const Row& r : {Row{0, -20'000, 0}, Row{2'000'000, 1'980'000, -2'000'000},
                       Row{-2'000'000, -2'020'000, 2'000'000}}) {
    Timeline t;
    t.due_from = r.due_from;
    const Placed p = t.placed();
    EXPECT_EQ(p.early_ns, r.early_ns) << "ticks due " << r.due_from << " ns after their wake";
    EXPECT_EQ(p.late_ns, r.late_ns) << "ticks due " << r.due_from << " ns after their wake";
  }
}

}  // namespace
}  // namespace engine::net::test
