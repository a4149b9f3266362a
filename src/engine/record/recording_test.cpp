// The slab between the audio side and the recorder, the drain into the track files, and the
// peak file's levels.

#include "src/engine/record/recording.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <thread>

#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/testing/recording.hpp"
#include "src/engine/record/wav.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/serde/api.hpp"

namespace engine::record {
namespace {

using test::commit;
using test::file_bytes;
using test::Rig;
using test::size_of;
using Op = FaultFileIo::Op;

// Atomic replacements are not counted, so a rewritten sidecar leaves this number alone; only
// writes into open files raise it.
std::uint64_t writes(const FaultFileIo& io) {
  std::uint64_t n = 0;
  for (const auto& c : io.calls()) n += c.op == Op::Write || c.op == Op::Pwrite;
  return n;
}

TEST(TakeSlab, MadeForATakeWithNoMeasureYet) {
  const auto s = Slab::make(3, kSlabSeconds * 48000);
  EXPECT_EQ(s->capacity(), 192000u);
  EXPECT_EQ(s->channels(), 3u);
  // The counter starts at the largest value, so a take whose disk has not been measured yet does
  // not look like one that is out of room.
  EXPECT_EQ(s->free_bytes.load(), std::numeric_limits<std::uint64_t>::max());
  // The last frame of the last track must read as silence, which also shows that the ring reaches
  // its full length on the highest channel.
  EXPECT_EQ(s->track(2)[191999], 0.0f);
  EXPECT_EQ(Slab::make(0, 192000)->channels(), 0u);  // a take without tracks

  // Every page is resident before the audio side first writes it.
  const long page = ::sysconf(_SC_PAGESIZE);
  // mincore accepts only a page-aligned start, so the address is rounded down to its page.
  const auto from = reinterpret_cast<std::uintptr_t>(s->track(0).data()) & ~(page - 1);
  const auto to = reinterpret_cast<std::uintptr_t>(s->track(2).data() + 192000);
  // One status byte per page, rounded up: with 4096-byte pages a range of 4097 bytes needs 2
  // entries.
  std::vector<unsigned char> resident((to - from + page - 1) / page);
  ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
  // Only the lowest bit of each byte tells whether the page is in memory; the other bits carry no
  // promise and are masked off.
  EXPECT_TRUE(std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// The record tap on the audio side against a stalled reader: it fills the ring exactly, then
// drops whole blocks and counts them, and a block across the end is split.
TEST(TakeSlab, StalledReaderFillsThenDropsAndTheDrainSplitsTheWrap) {
  // One float track over a ring of 8 frames, small enough that blocks of 4 reach both its end and
  // its capacity.
  Rig rig(1, true, 8);
  Slab& s = *rig.slab;
  plan::Plan p;
  plan::RecTap tap;
  tap.inputs = {0};
  tap.slabs.a = rig.slab;
  p.rec = std::move(tap);
  std::vector<plan::Buf> ins(1, plan::Buf(plan::kBlock, 0.0f));
  float next = 1.0f;
  // Feeds one block through both halves of the tap. The ramp runs on from call to call, so take
  // frame k carries k + 1 until `next` is reset.
  const auto block = [&](std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) ins[0][i] = next++;
    plan::take_inputs(p, ins, n);
    plan::record_outputs(p, {}, false);
  };

  // Draining the first 6 frames leaves the ring empty but the write position at 6, two short of
  // the end, so the next block of 4 has to be split.
  block(6);
  ASSERT_FALSE(rig.rec->stage(true));
  EXPECT_EQ(s.read.load(), 6u);
  block(4);  // positions 6, 7, then 0, 1
  EXPECT_EQ(s.track(0)[6], 7.0f);
  EXPECT_EQ(s.track(0)[7], 8.0f);
  EXPECT_EQ(s.track(0)[0], 9.0f);
  EXPECT_EQ(s.track(0)[1], 10.0f);
  // Written goes from 10 to 14 while read stays at 6, so 14 − 6 = 8 and not one frame is free.
  block(4);  // the reader stalls: written − read reaches the capacity
  EXPECT_EQ(s.written.load() - s.read.load(), 8u);
  // A value far off the ramp: had the dropped block reached the ring, 100 and 101 would show up in
  // the file instead of silence.
  next = 100.0f;
  block(2);  // no room: dropped, counted, written stays
  EXPECT_EQ(s.written.load(), 14u);
  EXPECT_EQ(s.dropped.load(), 2u);

  // This drain takes frames 6 to 13 across the ring's end, then turns the two dropped frames into
  // a gap that starts at frame 14.
  ASSERT_FALSE(rig.rec->stage(true));
  EXPECT_EQ(s.read.load(), 14u);
  EXPECT_EQ(rig.rec->take.frames, 16u);  // 14 drained and 2 of silence
  EXPECT_EQ(rig.rec->take.gaps, (std::vector<proto::Gap>{{14, 2}}));
  const auto bytes = file_bytes(rig.track(0));
  ASSERT_EQ(bytes.size(), wav::kFloatHeaderLen + 16 * 4);
  std::vector<float> got(16);
  std::memcpy(got.data(), bytes.data() + wav::kFloatHeaderLen, 16 * 4);
  std::vector<float> want;
  for (int i = 1; i <= 14; ++i) want.push_back(static_cast<float>(i));
  want.push_back(0.0f);
  want.push_back(0.0f);
  EXPECT_EQ(got, want);
}

// Even a forced drain must do no file work when there is neither data nor loss: no sidecar
// rewrite, no sync and no overview bin opened.
TEST(TakeSlab, AnEmptyDrainChangesNothing) {
  Rig rig(2);
  // Forgets the calls made while the take was opened, so that the list checked below belongs to
  // the drain alone.
  rig.io.clear_calls();
  EXPECT_FALSE(rig.rec->stage(true));
  EXPECT_EQ(rig.slab->read.load(), 0u);
  EXPECT_EQ(rig.rec->take.frames, 0u);
  EXPECT_TRUE(rig.rec->counts.empty());
  EXPECT_TRUE(rig.io.calls().empty());
}

// The audio side's tap and the drain on two threads (run under ThreadSanitizer too): every
// committed frame arrives once, untorn, at its own frame of the take on every track, and the
// blocks the ring had no room for are silence exactly where they would have been.
TEST(TakeSlab, TapAgainstTheDrainOnTwoThreads) {
  // 3000 blocks of 64 make 192 000 frames, and the ring of 512 holds just 8 blocks. Every ramp
  // value stays far below 2^24, so floats hold it and its half exactly and the comparison needs no
  // tolerance.
  constexpr std::uint64_t kBlocks = 3000;
  constexpr std::uint64_t kFrames = 64;
  Rig rig(3, true, 512);
  plan::Plan p;
  plan::RecTap tap;
  tap.inputs = {0, 1};
  tap.outputs = {0};
  tap.slabs.a = rig.slab;
  p.rec = std::move(tap);
  std::atomic<bool> done{false};
  std::vector<std::uint64_t> committed;  // the audio thread's own record, read after join
  std::thread audio([&] {
    std::vector<plan::Buf> ins(2, plan::Buf(plan::kBlock)), outs(1, plan::Buf(plan::kBlock));
    for (std::uint64_t b = 0; b < kBlocks; ++b) {
      const std::uint64_t at = b * kFrames;
      for (std::uint64_t i = 0; i < kFrames; ++i) {
        ins[0][i] = static_cast<float>(at + i + 1);
        ins[1][i] = -static_cast<float>(at + i + 1);
        outs[0][i] = 0.5f * static_cast<float>(at + i + 1);
      }
      // Relaxed order is enough here, because the tap that advances `written` runs on this same
      // thread.
      const std::uint64_t before = rig.slab->written.load(std::memory_order_relaxed);
      plan::take_inputs(p, ins, kFrames);
      plan::record_outputs(p, outs, false);
      // An unchanged count means that the ring had no room and the block was dropped whole; the
      // test learns this from the counter, not from the recorder's own gap list.
      if (rig.slab->written.load(std::memory_order_relaxed) != before) committed.push_back(b);
      // Gives the draining thread a turn now and then, so that a run contains committed blocks as
      // well as dropped ones.
      if (b % 16 == 0) std::this_thread::yield();
    }
    // The release pairs with the acquire in the loop condition below. Frames committed after that
    // loop's last drain are left for the forced one after the join.
    done.store(true, std::memory_order_release);
  });
  while (!done.load(std::memory_order_acquire)) ASSERT_FALSE(rig.rec->stage(false));
  audio.join();
  ASSERT_FALSE(rig.rec->stage(true));
  EXPECT_EQ(rig.rec->take.frames, kBlocks * kFrames);
  // A frame is either written or dropped, never both and never neither, so the two counters add up
  // to what was fed in.
  EXPECT_EQ(rig.slab->written.load() + rig.slab->dropped.load(), kBlocks * kFrames);
  EXPECT_EQ(committed.size() * kFrames, rig.slab->written.load());

  // Block b holds take frames b × kFrames onward: its ramp when it was committed, else zeros;
  // the gaps are the runs of dropped blocks (a run a drain cut in two is two adjacent gaps).
  std::vector<float> want(kBlocks * kFrames, 0.0f);
  // The block number alone fixes where a block belongs: block 5 fills frames 320 to 383 with 321
  // to 384, however many blocks before it were lost.
  for (const std::uint64_t b : committed)
    for (std::uint64_t i = 0; i < kFrames; ++i)
      want[b * kFrames + i] = static_cast<float>(b * kFrames + i + 1);
  std::vector<proto::Gap> want_gaps;
  // `committed` is in rising order, so one cursor is enough to find the blocks missing from it.
  // Neighbouring missing blocks merge: losing 7 and 8 gives one gap at 448 of length 128.
  for (std::uint64_t b = 0, next = 0; b < kBlocks; ++b) {
    if (next < committed.size() && committed[next] == b) {
      ++next;
      continue;
    }
    if (!want_gaps.empty() && want_gaps.back().first + want_gaps.back().second == b * kFrames)
      want_gaps.back().second += kFrames;
    else
      want_gaps.emplace_back(b * kFrames, kFrames);
  }
  // The take may hold one loss as two touching gaps, depending on when a drain ran. Joining them
  // makes the list independent of thread timing.
  std::vector<proto::Gap> gaps;
  for (const proto::Gap& g : rig.rec->take.gaps)
    if (!gaps.empty() && gaps.back().first + gaps.back().second == g.first)
      gaps.back().second += g.second;
    else
      gaps.push_back(g);
  EXPECT_EQ(gaps, want_gaps);
  EXPECT_FALSE(want_gaps.empty()) << "the ring never ran full: no drop was exercised";

  // The tracks follow the tap's order, inputs before outputs: the ramp, its negative and its half.
  // Dividing by the factor brings each back to the one expected ramp, and a swapped track shows at
  // once.
  const float sign[3] = {1.0f, -1.0f, 0.5f};
  for (std::size_t t = 0; t < 3; ++t) {
    const auto bytes = file_bytes(rig.track(t));
    ASSERT_EQ(bytes.size(), wav::kFloatHeaderLen + kBlocks * kFrames * 4);
    std::vector<float> got(kBlocks * kFrames);
    std::memcpy(got.data(), bytes.data() + wav::kFloatHeaderLen, got.size() * 4);
    for (float& v : got) v /= sign[t];
    // Stops at the first differing frame, so a failure names the track, the position and both
    // values instead of printing 192 000 numbers.
    const auto off = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(off.first == got.end())
        << "track " << t << " frame " << (off.first - got.begin()) << " holds " << *off.first
        << ", not " << *off.second;
  }
}

// Silence stands exactly where the dropped blocks would have been, wherever the loss falls
// against the drains and the ring's end. Steps: Cn commits n frames, Dn drops n frames, S
// drains. Sample k of the take is k + 1, so a frame off its place shows.
TEST(Drain, GapsStandWhereTheFramesWereDropped) {
  struct Case {
    const char* name;
    const char* steps;
    std::vector<proto::Gap> gaps;
    std::size_t capacity = 8;
  };
  std::string many;
  std::vector<proto::Gap> many_gaps;
  // Commits and drops alternate, so the lost frames are the odd ones: 1, 3 and so on up to 79.
  for (std::uint64_t i = 0; i < 40; ++i) {
    many += "C1 D1 ";
    many_gaps.emplace_back(2 * i + 1, 1);
  }
  many += "S";
  // Gap positions count take frames, silence included. In "across a wrap, two drains" 7 + 2 frames
  // put the first gap at 9; one lost and 3 committed put the second at 13. A loss that continues
  // after a drain stays as two touching gaps, {2, 1} and {3, 2}, because the first was already
  // recorded.
  const std::vector<Case> cases{
      {"at the start of a drain", "C4 S D2 C3 S", {{4, 2}}},
      {"in the middle of a drain", "C3 D2 C3 S", {{3, 2}}},
      {"at the end of a drain", "C3 D2 S C2 S", {{3, 2}}},
      {"at the take's first frame", "D2 C2 S", {{0, 2}}},
      {"two in one drain", "C2 D1 C2 D3 C1 S", {{2, 1}, {5, 3}}},
      {"right after a wrap", "C6 S C4 D2 C2 S", {{10, 2}}},
      {"across a wrap, two drains", "C7 S C2 D1 C3 D2 S C1 S", {{9, 1}, {13, 2}}},
      {"one loss that goes on across a drain", "C2 D1 S D2 C1 S", {{2, 1}, {3, 2}}},
      {"forty losses in one drain", many.c_str(), many_gaps, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(1, true, c.capacity);
    Slab& s = *rig.slab;
    std::vector<float> want;
    std::istringstream in(c.steps);
    for (std::string step; in >> step;) {
      // A bare S has no number and gets 0, which its branch does not use.
      const std::uint64_t n = step.size() > 1 ? std::stoull(step.substr(1)) : 0;
      if (step[0] == 'C') {
        ASSERT_TRUE(commit(s, n, [](std::size_t, std::uint64_t i) { return i + 1.0f; }));
        // The value comes from the length of `want`, which has grown by earlier drops too, so
        // samples after a gap skip the numbers of the lost frames.
        for (std::uint64_t i = 0; i < n; ++i) want.push_back(static_cast<float>(want.size() + 1));
      } else if (step[0] == 'D') {
        s.drop(n);
        want.resize(want.size() + n, 0.0f);
      } else {
        ASSERT_FALSE(rig.rec->stage(false));
      }
    }
    // Forces out frames that the unforced drains left pending below the write threshold; without
    // it the file would be shorter than the take.
    ASSERT_FALSE(rig.rec->stage(true));
    const Recording& r = *rig.rec;
    EXPECT_EQ(r.take.frames, want.size());
    EXPECT_EQ(r.take.dropped, s.dropped.load());
    EXPECT_EQ(r.counters, (std::vector<std::uint64_t>{want.size()}));
    const auto bytes = file_bytes(rig.track(0));
    ASSERT_EQ(bytes.size(), wav::kFloatHeaderLen + want.size() * 4);
    EXPECT_EQ(r.take.gaps, c.gaps);
    std::vector<float> got(want.size());
    std::memcpy(got.data(), bytes.data() + wav::kFloatHeaderLen, got.size() * 4);
    EXPECT_EQ(got, want);
  }
}

TEST(Drain, DroppedFramesBecomeOneGapOfSilenceAfterThePendingData) {
  Rig rig(2, false);
  // 100 frames of 24-bit samples are 300 bytes a track, far below the write threshold.
  commit(*rig.slab, 100, [](std::size_t, std::uint64_t) { return 0.5f; });
  // Only the count of lost frames is raised, without going through `drop`; the gap is expected
  // behind the frames committed before it.
  rig.slab->dropped.fetch_add(960);
  rig.io.clear_calls();
  // Although not forced, this drain must empty the pending bytes: the silence goes straight to the
  // file, and data written after it would land on the wrong side of the gap.
  ASSERT_FALSE(rig.rec->stage(false));

  Recording& r = *rig.rec;
  EXPECT_EQ(r.take.gaps, (std::vector<proto::Gap>{{100, 960}}));
  EXPECT_EQ(r.take.frames, 1060u);
  EXPECT_EQ(r.take.dropped, 960u);
  EXPECT_EQ(r.counters, (std::vector<std::uint64_t>{1060, 1060}));
  for (std::size_t t = 0; t < 2; ++t) {
    EXPECT_TRUE(r.tracks[t].pending.empty());
    const auto bytes = file_bytes(rig.track(t));
    // 100 × 3 bytes of sound, then 960 × 3 = 2880 bytes of silence.
    ASSERT_EQ(bytes.size(), wav::kPcmHeaderLen + 300 + 2880);
    // Byte 297 is the low byte of the last real sample (99 × 3) and byte 299 its high byte, since
    // samples are little-endian.
    EXPECT_EQ(bytes[wav::kPcmHeaderLen + 297], 0x00);  // 0.5 → 4 194 304 = 0x400000
    EXPECT_EQ(bytes[wav::kPcmHeaderLen + 299], 0x40);
    for (std::size_t i = wav::kPcmHeaderLen + 300; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
  }
  // The sidecar was rewritten with the gap, still open.
  std::uint64_t atomic_writes = 0;
  for (const auto& c : rig.io.calls()) atomic_writes += c.op == Op::WriteAtomic;
  EXPECT_EQ(atomic_writes, 1u);
  const auto side = read_take(rig.folder());
  ASSERT_TRUE(side);
  EXPECT_TRUE(side->open);
  EXPECT_EQ(side->gaps, r.take.gaps);
  EXPECT_EQ(side->dropped, 960u);

  // The overview keeps step: the next frames land in bin 1060 / 1024 = 1.
  commit(*rig.slab, 1, [](std::size_t, std::uint64_t) { return 1.0f; });
  ASSERT_FALSE(r.stage(false));
  // Of the silent frames, 1024 to 1059 lie in bin 1 as well, yet its count is 1: a gap moves the
  // position on but adds no frames to the counts. The sum is 1² from each of the two tracks.
  ASSERT_EQ(r.counts.size(), 2u);
  EXPECT_EQ(r.counts[1], 1u);
  EXPECT_FLOAT_EQ(r.sums[1], 2.0f);
}

TEST(Drain, NonFiniteSamplesCountInTheBinButNotTheSums) {
  Rig rig(2, true);
  const float bad[3] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(), 0.5f};
  // Track 0 carries NaN, infinity and 0.5, and track 1 silence. The bin counts 3 frames, but only
  // 0.5² = 0.25 enters the sum; a single NaN let in would spoil the whole bin.
  commit(*rig.slab, 3, [&](std::size_t t, std::uint64_t i) { return t == 0 ? bad[i] : 0.0f; });
  ASSERT_FALSE(rig.rec->stage(false));
  EXPECT_EQ(rig.rec->counts, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(rig.rec->sums, (std::vector<float>{0.25f}));
}

TEST(Drain, PendingDataGoesOutAtItsThresholdOrWithForce) {
  Rig rig(1, true);
  const auto one = [](std::size_t, std::uint64_t) { return 0.25f; };
  // A float frame is 4 bytes, so this is one frame short of the threshold.
  const std::uint64_t just_under = kWriteAt / 4 - 1;
  commit(*rig.slab, just_under, one);
  rig.io.clear_calls();
  ASSERT_FALSE(rig.rec->stage(false));
  EXPECT_EQ(writes(rig.io), 0u);
  EXPECT_EQ(rig.rec->tracks[0].pending.size(), kWriteAt - 4);
  commit(*rig.slab, 1, one);
  ASSERT_FALSE(rig.rec->stage(false));
  // Reaching the threshold exactly is enough to write, and the pending bytes leave in a single
  // write.
  EXPECT_EQ(writes(rig.io), 1u);
  EXPECT_EQ(rig.rec->tracks[0].data_len, kWriteAt);
  EXPECT_TRUE(rig.rec->tracks[0].pending.empty());
  commit(*rig.slab, 5, one);
  ASSERT_FALSE(rig.rec->stage(false));
  EXPECT_EQ(writes(rig.io), 1u);
  ASSERT_FALSE(rig.rec->stage(true));
  EXPECT_EQ(writes(rig.io), 2u);
  // The 5 late frames add 20 bytes, which only the forced drain brought out.
  EXPECT_EQ(size_of(rig.track(0)), wav::kFloatHeaderLen + kWriteAt + 20);
}

TEST(Peaks, LevelsFromTheOverviewSums) {
  struct Case {
    const char* name;
    std::size_t tracks;
    bool strip;  // the second track is a strip: the selected track
    std::function<float(std::size_t, std::uint64_t)> sample;
    std::uint8_t want;
  };
  const float pi = 3.14159265f;
  // The wanted byte is −20 × log10 of the summed mean square. A sine of 0.1 has 0.005, about −23
  // dB, hence 46; a constant 0.1 has 0.01, −20 dB, hence 40. The sine's period of 64 frames fits a
  // bin 16 times, so each bin sees whole periods.
  const std::vector<Case> cases{
      {"full-scale square", 1, false,
       [](std::size_t, std::uint64_t i) { return i % 2 ? 1.0f : -1.0f; }, 0},
      {"silence", 1, false, [](std::size_t, std::uint64_t) { return 0.0f; }, 240},
      {"sine of 0.1", 1, false,
       [&](std::size_t, std::uint64_t i) {
         return 0.1f * std::sin(2 * pi * static_cast<float>(i) / 64.0f);
       },
       46},
      {"two tracks at mean square 0.5 add", 2, false,
       [](std::size_t, std::uint64_t i) { return i % 2 ? 0.70710678f : -0.70710678f; }, 0},
      {"the selected track once it has signal", 2, true,
       [](std::size_t t, std::uint64_t) { return t == 1 ? 0.1f : 1.0f; }, 40},
      {"all tracks while the selected is silent", 2, true,
       [](std::size_t t, std::uint64_t) { return t == 1 ? 0.0f : 1.0f; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestDir dir;
    FaultFileIo io;
    rt::ManualClock clock;
    io.script_free_space({std::uint64_t{1} << 40});
    proto::Take take = test::take_of(c.tracks, true);
    // An output kind makes track 1 the first track that is not an input, which is what `selected`
    // looks for.
    if (c.strip) take.tracks[1].kind = proto::track_kind::Output{};
    const auto slab = Slab::make(c.tracks, 8192);
    auto rec = open_take_steps({io, clock, dir.path()}, {take, "", "t", slab, 0});
    ASSERT_TRUE(rec) << rec.error();
    EXPECT_EQ(rec->selected, c.strip ? std::optional<std::size_t>(1) : std::nullopt);
    // 2048 frames fill exactly two bins of 1024, hence the two equal bytes expected in the peak
    // file.
    commit(*slab, 2048, c.sample);
    ASSERT_FALSE(rec->stage(false));
    rec->write_peaks();
    const auto bytes = file_bytes(dir.path() / "t" / kPeaksFile);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{c.want, c.want}));
  }
  // The ends of the scale: NaN counts as no level, 4.0 is about 6 dB above full scale and is held
  // at 0, and 1e-30 would be 600 steps down and is held at 240.
  EXPECT_EQ(level_byte(std::numeric_limits<float>::quiet_NaN()), 240);
  EXPECT_EQ(level_byte(4.0f), 0);
  EXPECT_EQ(level_byte(1e-30f), 240);
}

}  // namespace
}  // namespace engine::record
