/*
 * Checks the link end's decisions with tables and short traced sequences, all at 48000 frames per
 * second. Times are made-up nanosecond values passed as arguments, so expiry and the long quiet
 * stretch of the Auto leeway are tested without waiting. The one exception is the resend scan,
 * which runs against a real writer thread for 300 ms. Stateful rules are fed step by step, and the
 * order of their calls is part of each test.
 */
#include "tessarine/src/rules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tessarine::clock_end {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
// The holder's address. Cases change the port for a restarted peer and the last byte for a
// different one.
const net::Addr kPeer = net::make_addr(198, 18, 0, 2, 5000);

// The defaults match holder() in name and carry the mode decide_claim accepts, so a case spells
// out only what it varies.
wire::Claim claim(std::uint32_t id, const char* name = "Vantorell", std::uint8_t mode = 1) {
  return {id, mode, 0, wire::Name::from_text(name), 0, 0};
}
// Holds the end with id 7 from kPeer: claim(7) from there renews, any other id does not.
Holder holder(std::uint64_t since) {
  return {since, kPeer, std::nullopt, wire::Name::from_text("Vantorell"), 7};
}

TEST(Claims, Table) {
  // Far from zero, so times can be written as offsets from the last refresh.
  const std::uint64_t t0 = 100 * kSecond;
  struct Case {
    const char* what;
    std::optional<Holder> current;
    net::Addr from;
    wire::Claim c;
    std::uint64_t now;
    std::uint64_t leeway;
    std::uint32_t block;
    ClaimOutcome want;
  } cases[] = {
      {"free end", std::nullopt, kPeer, claim(7), t0, 4800, 256, ClaimOutcome::New},
      {"free end, mode 0", std::nullopt, kPeer, claim(7, "V", 0), t0, 4800, 256,
       ClaimOutcome::BlockTooLong},
      {"block over the largest", std::nullopt, kPeer, claim(7), t0, 4800, 2048,
       ClaimOutcome::BlockTooLong},
      {"renewal", holder(t0), kPeer, claim(7), t0 + 5 * kSecond, 4800, 256, ClaimOutcome::Renewal},
      {"another peer while held", holder(t0), net::make_addr(198, 18, 0, 3, 5000), claim(9),
       t0 + 9 * kSecond, 4800, 256, ClaimOutcome::Held},
      {"another peer 10 s after", holder(t0), net::make_addr(198, 18, 0, 3, 5000), claim(9),
       t0 + 10 * kSecond, 4800, 256, ClaimOutcome::New},
      {"restarted peer before 1 s", holder(t0), net::make_addr(198, 18, 0, 2, 5001), claim(8),
       t0 + 999 * kMs, 4800, 256, ClaimOutcome::Held},
      {"restarted peer after 1 s", holder(t0), net::make_addr(198, 18, 0, 2, 5001), claim(8),
       t0 + kSecond, 4800, 256, ClaimOutcome::New},
      {"restarted peer, other name", holder(t0), net::make_addr(198, 18, 0, 2, 5001),
       claim(8, "Quellmarine"), t0 + 2 * kSecond, 4800, 256, ClaimOutcome::Held},
      {"short leeway expires after 3 s", holder(t0), net::make_addr(198, 18, 0, 3, 1), claim(9),
       t0 + 3 * kSecond, 480, 256, ClaimOutcome::New},
  };
  for (auto& c : cases) {
    // The largest block is 1024, so 2048 is refused. A leeway of 4800 frames is 100 ms and expires
    // after 10 s; 480 is 10 ms and expires after 3 s.
    EXPECT_EQ(decide_claim(c.current, c.from, c.c, c.now, c.leeway, 48000, c.block, 1024), c.want)
        << c.what;
  }
  EXPECT_EQ(refusal_reason(ClaimOutcome::Held), 1);
  EXPECT_EQ(refusal_reason(ClaimOutcome::BlockTooLong), 3);
}

TEST(Claims, ExpiryAndReplyAddress) {
  // Both limits are inclusive: just under is still held, exactly on it has expired.
  EXPECT_FALSE(claim_expired(0, 9'900 * kMs, 4800, 48000));
  EXPECT_TRUE(claim_expired(0, 10 * kSecond, 4800, 48000));
  EXPECT_FALSE(claim_expired(0, 2'999 * kMs, 480, 48000));
  EXPECT_TRUE(claim_expired(0, 3 * kSecond, 480, 48000));

  wire::Claim c = claim(1);
  c.reply_kind = 3;
  c.reply_port = 9000;
  EXPECT_EQ(reply_address(kPeer, c), (net::Addr{kPeer.ip, 9000}));
  // Port and kind are each spoiled alone, so either one must be enough to give no address.
  c.reply_port = 0;
  EXPECT_FALSE(reply_address(kPeer, c));
  c.reply_kind = 2;
  c.reply_port = 9000;
  EXPECT_FALSE(reply_address(kPeer, c));
}

TEST(Asks, FilterTakesOnlyNewerSequencesPerClaim) {
  // One filter goes through all steps, so each result depends on the last accepted sequence;
  // refused steps leave it unchanged. After 0x40000001 is taken, 0x80000002 is 2^30 + 1 ahead and
  // is dropped.
  AskFilter f;
  struct Step {
    std::uint32_t id, q;
    bool accepted;
  } steps[] = {
      {5, 0, false},          {5, 1, true},  {5, 1, false},
      {5, 2, true},           {5, 1, false}, {6, 1, true},  // a new claim starts afresh
      {6, 0x40000001, true},                                // exactly 2^30 ahead
      {6, 0x80000002, false},                               // more than 2^30 ahead
      {6, 0xFFFFFFFF, false},
  };
  for (auto& s : steps) EXPECT_EQ(f.accept(s.id, s.q), s.accepted) << s.id << " " << s.q;
  // Starts at the highest sequence: 1 is then a step of 2, since unsigned subtraction wraps.
  AskFilter wrap{5, 0xFFFFFFFF};
  EXPECT_TRUE(wrap.accept(5, 1));  // sequences wrap
}

TEST(Asks, Answers) {
  const AskRules rules;  // 8 .. 19200, Auto allowed, no period changes
  AskRules period_ok = rules;
  period_ok.peer_control = 1;
  AskRules no_auto = rules;
  no_auto.auto_ok = false;
  // Leeway, period and flags are the last three ask values. Auto asks pass with leeway 0, below
  // the minimum of 8, because the range applies to plain asks only.
  struct Case {
    wire::Ask ask;
    const AskRules& r;
    std::uint8_t code;
  } cases[] = {
      {{1, 1, 960, 0, 0}, rules, 0},
      {{1, 1, 7, 0, 0}, rules, kOutOfRange},
      {{1, 1, 19201, 0, 0}, rules, kOutOfRange},
      {{1, 1, 8, 0, 0}, rules, 0},
      {{1, 1, 960, 128, 0}, rules, kNotAllowed},
      {{1, 1, 960, 128, 0}, period_ok, 0},
      {{1, 1, 0, 0, wire::kAskAuto}, rules, 0},
      {{1, 1, 0, 64, wire::kAskAuto}, rules, kNotAllowed},
      {{1, 1, 0, 0, wire::kAskAuto}, no_auto, kNotAllowed},
  };
  for (auto& c : cases) EXPECT_EQ(check_ask(c.ask, c.r), c.code) << c.ask.leeway;
  // The code sits in bits 24 to 31 and the sequence in the upper half.
  EXPECT_EQ(answer_word(4, 9), (4ull << 24) | (9ull << 32));
}

TEST(Tick, LengthAndPosition) {
  // Period 256 and blocks of 128: ticks at multiples of 256, one per two blocks.
  EXPECT_EQ(tick_at(384, 128, 256, false, 0).position, 256u);
  EXPECT_EQ(tick_at(512, 128, 256, false, 0).position, 512u);
  EXPECT_EQ(tick_at(512, 128, 256, false, 0).length, 256u);
  // A block longer than the period sets the length, so a tick is never shorter than one block.
  EXPECT_EQ(tick_at(4096, 2048, 256, false, 0).length, 2048u);
  // Block and period 0 still give one frame, which the rounding needs as its divisor.
  EXPECT_EQ(tick_at(100, 0, 0, false, 0).length, 1u);
  // With extra frames the tick stands at the engine's position, as long as the largest block.
  EXPECT_EQ(tick_at(1000, 128, 256, true, 512).position, 1000u);
  // The period of 256 plays no part here: the length is the larger of 512 and the block of 128.
  EXPECT_EQ(tick_at(1000, 128, 256, true, 512).length, 512u);
  // Lengths are capped at 65535.
  EXPECT_EQ(tick_at(0, 70000, 256, false, 0).length, 65535u);
}

TEST(Tick, ResendRangesAndTheirLeewayFloor) {
  ring::Ring r(1, 4096);
  r.set_read(900);
  std::vector<float> one(1, 0.5f);
  for (std::uint64_t p = 900; p < 2100; ++p) {
    // Leaves one hole of ten frames and one of a single frame, both between the read position and
    // the top.
    if ((p >= 1000 && p < 1010) || p == 2000) continue;
    r.write(p, one.data(), 1);
  }
  Range out[8];
  ASSERT_EQ(missing_ranges(r, out), 2u);
  EXPECT_EQ(out[0], (Range{1000, 1010}));
  // The end is exclusive, so a single missing frame spans 2000 to 2001.
  EXPECT_EQ(out[1], (Range{2000, 2001}));

  // No holes, no resends; at most eight ranges.
  ring::Ring full(1, 64);
  for (std::uint64_t p = 0; p < 20; ++p) full.write(p, one.data(), 1);
  EXPECT_EQ(missing_ranges(full, out), 0u);
  ring::Ring holes(1, 64);
  // Only odd positions are written, leaving 20 single-frame holes from 0 to 38; the scan must stop
  // when `out` is full.
  for (std::uint64_t p = 1; p < 40; p += 2) holes.write(p, one.data(), 1);
  EXPECT_EQ(missing_ranges(holes, out), 8u);

  EXPECT_FALSE(resend_allowed(120, 48000));  // 2.5 ms
  EXPECT_TRUE(resend_allowed(144, 48000));   // 3 ms
}

// The receive thread fills holes while the tick thread scans for them: a hole filled between
// two looks at it still yields a range of at least one frame, never an empty Resend.
TEST(Tick, ResendRangesStayNonEmptyWhileTheHolesFill) {
  ring::Ring r(1, 1 << 12);
  std::atomic<bool> stop{false};
  std::thread rx([&] {
    const float one = 0.5f;
    // Each round sets the top far ahead, then fills the hole below it front to back, right
    // where the scan looks.
    for (std::uint64_t base = 0; !stop.load(); base += 1024) {
      // Writing the last frame first lifts the top, so the 1023 frames below it become holes at
      // once.
      r.write(base + 1023, &one, 1);
      for (std::uint64_t p = base; p < base + 1023; ++p) r.write(p, &one, 1);
      // Moves the window along with the rounds; otherwise later positions would lie beyond read +
      // capacity and be counted as ahead instead of stored.
      r.set_read(base + 1024);
    }
  });
  Range out[8];
  std::uint64_t empty = 0;
  // The race has no fixed moment, so the scan repeats for a while and counts bad ranges instead of
  // stopping at the first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    const std::size_t n = missing_ranges(r, out);
    for (std::size_t i = 0; i < n; ++i) empty += out[i].first >= out[i].end;
  }
  stop = true;
  // The thread uses r and stop by reference, so it must end before they go out of scope.
  rx.join();
  EXPECT_EQ(empty, 0u);
}

TEST(Tick, DropoutRunClosesOneSecondAfterItsLastGrowth) {
  DropoutWatch w;
  // The first pass only sets the baseline.
  EXPECT_FALSE(w.pass(0, 95744, false, 0, 48000));
  EXPECT_FALSE(w.pass(0, 96000, true, 300, 48000));  // fill kept while no run is open
  // The hole count grows by 100, which opens a run at the previous position, 96000, with the kept
  // fill of 300.
  EXPECT_FALSE(w.pass(100, 96256, false, 0, 48000));
  EXPECT_FALSE(w.pass(150, 96512, false, 0, 48000));
  // The last growth was at 96512, so the run closes at 96512 + 48000 = 144512; this is one frame
  // short.
  EXPECT_FALSE(w.pass(150, 144511, false, 0, 48000));
  auto rec = w.pass(150, 144512, false, 0, 48000);
  ASSERT_TRUE(rec);
  // 100 + 50 frames are missing, and the span of 512 runs from 96000 to the last growth, not to
  // the close.
  EXPECT_EQ(*rec, (DropoutRecord{96000, 150, 512, 0, 300}));
  // The record is given once; the closed run does not report again.
  EXPECT_FALSE(w.pass(150, 145000, false, 0, 48000));
}

TEST(AutoLeeway, GrowsOnAStarvedGapThenShrinksAfterHalfAnHourQuiet) {
  std::atomic<std::uint64_t> leeway{4800};
  AutoState s;
  // 30 ms is 1440 frames and the starved count rises from 0 to 1, so the leeway grows to 4800 +
  // 1440 = 6240.
  AutoInput in{30 * kMs, 48000, 4800, 24000, 1, false, true};
  auto grew = auto_window(s, in, leeway);
  ASSERT_TRUE(grew);
  EXPECT_TRUE(grew->grew);
  EXPECT_EQ(grew->from, 4800u);
  EXPECT_EQ(grew->to, 6240u);
  EXPECT_EQ(leeway.load(), 6240u);

  // The window after a starved one still counts as starved: the same gap keeps the leeway.
  in.gap_ns = (500ull * kSecond + 47999) / 48000;  // 500 frames
  // 4800 + 500 is below the current 6240, so nothing changes and this already counts as the first
  // quiet window.
  EXPECT_FALSE(auto_window(s, in, leeway));
  std::optional<AutoChange> shrank;
  int windows = 1;
  for (; windows < 400 && !shrank; ++windows) shrank = auto_window(s, in, leeway);
  ASSERT_TRUE(shrank);
  // The count starts at 1 for the window above, so the 179th call of the loop is the 180th quiet
  // window.
  EXPECT_EQ(windows, 180);
  EXPECT_FALSE(shrank->grew);
  // Shrinks to the base plus the longest quiet gap, 4800 + 500, not down to the base.
  EXPECT_EQ(shrank->to, 5300u);
  EXPECT_EQ(leeway.load(), 5300u);
}

TEST(AutoLeeway, AGapOverHalfASecondNeitherGrowsNorCountsAndTheEngineWins) {
  std::atomic<std::uint64_t> leeway{4800};
  AutoState s;
  // 600 ms is 28800 frames, over the limit of 24000, so the gap is ignored although the engine
  // starved.
  AutoInput in{600 * kMs, 48000, 4800, 24000, 1, false, true};
  EXPECT_FALSE(auto_window(s, in, leeway));
  EXPECT_EQ(s.quiet_max, 0u);
  EXPECT_EQ(leeway.load(), 4800u);

  // Ceiling: a long starved gap grows only to C.
  AutoState s2;
  std::atomic<std::uint64_t> near{23000};
  // 400 ms is 19200 frames, within half a second; with the base that makes 24000, the ceiling.
  AutoInput big{400 * kMs, 48000, 4800, 24000, 1, false, true};
  auto c = auto_window(s2, big, near);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->to, 24000u);
  EXPECT_DOUBLE_EQ(frames_ms(6240, 48000), 130.0);
  EXPECT_DOUBLE_EQ(frames_ms(1, 48000), 0.0);
}

}  // namespace
}  // namespace tessarine::clock_end
