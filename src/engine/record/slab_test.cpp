#include "src/engine/record/slab.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace engine::record {
namespace {

std::string track_text(const Slab& s, std::size_t t) {
  std::string out;
  for (float v : s.track(t)) out += std::to_string(static_cast<int>(v)) + " ";
  return out;
}

// Writes land in their track only, wrap once to its start, pad with silence past the given
// samples, and a call outside the contract writes nothing.
TEST(Slab, WritesWrapPadAndStayInTheirTrack) {
  struct Case {
    const char* name;
    std::size_t pos, frames, track;
    std::vector<float> samples;
    const char* track0;
    const char* track1;
  };
  const std::vector<Case> cases{
      {"plain", 1, 2, 0, {5, 6}, "9 5 6 9 ", "9 9 9 9 "},
      {"wraps once", 3, 3, 1, {1, 2, 3}, "9 9 9 9 ", "2 3 9 1 "},
      {"short samples pad with zero", 0, 3, 0, {7}, "7 0 0 9 ", "9 9 9 9 "},
      {"no samples is silence", 2, 2, 1, {}, "9 9 9 9 ", "9 9 0 0 "},
      {"at the end wraps all", 4, 2, 0, {1, 2}, "1 2 9 9 ", "9 9 9 9 "},
      {"track past the last", 0, 1, 2, {1}, "9 9 9 9 ", "9 9 9 9 "},
      {"frames above capacity", 0, 5, 0, {1}, "9 9 9 9 ", "9 9 9 9 "},
      {"position above capacity", 5, 1, 0, {1}, "9 9 9 9 ", "9 9 9 9 "},
  };
  for (const auto& c : cases) {
    Slab s(2, 4);
    for (std::size_t t = 0; t < 2; ++t)
      for (float& v : s.track(t)) v = 9;
    s.write(c.pos, c.frames, c.track, c.samples);
    EXPECT_EQ(track_text(s, 0), c.track0) << c.name;
    EXPECT_EQ(track_text(s, 1), c.track1) << c.name;
  }
}

// A drop notes the `written` value it stands at; drops with nothing published between grow
// one record; retiring keeps the newest record, which the producer may still grow; with every
// slot taken, further losses join the newest record and are still counted.
TEST(Slab, DropsRecordWhereTheyStand) {
  Slab s(1, 64);
  std::array<Slab::Drop, Slab::kDropSlots> out;
  const auto records = [&] {
    return std::vector<Slab::Drop>(out.begin(), out.begin() + s.drops(out));
  };
  EXPECT_TRUE(records().empty());
  s.drop(4);
  s.drop(2);
  EXPECT_EQ(records(), (std::vector<Slab::Drop>{{0, 6}}));
  s.written.store(10);
  s.drop(3);
  EXPECT_EQ(s.dropped.load(), 9u);
  EXPECT_EQ(records(), (std::vector<Slab::Drop>{{0, 6}, {10, 9}}));
  s.retire_drops(20);  // both before frame 20, the newest stays
  EXPECT_EQ(records(), (std::vector<Slab::Drop>{{10, 9}}));
  s.drop(1);  // still at 10: the kept record grows
  EXPECT_EQ(records(), (std::vector<Slab::Drop>{{10, 10}}));
  s.retire_drops(10);  // not before 10: nothing goes
  EXPECT_EQ(records().size(), 1u);

  for (std::uint64_t i = 1; i < Slab::kDropSlots; ++i) {
    s.written.store(10 + i);
    s.drop(1);
  }
  EXPECT_EQ(records().size(), Slab::kDropSlots);
  s.written.store(100);
  s.drop(5);  // no slot left
  const auto full = records();
  ASSERT_EQ(full.size(), Slab::kDropSlots);
  EXPECT_EQ(full.back(), (Slab::Drop{10 + Slab::kDropSlots - 1, 10 + Slab::kDropSlots - 1 + 5}));
  EXPECT_EQ(s.dropped.load(), full.back().total);
  s.retire_drops(100);
  EXPECT_EQ(records(), (std::vector<Slab::Drop>{full.back()}));
  s.drop(2);  // a slot is free again: a record of its own at 100
  EXPECT_EQ(records().back(), (Slab::Drop{100, full.back().total + 2}));
}

TEST(Slab, AnalyserFeedsAreTwoSilentStereoSlabs) {
  const SlabPair p = analyser_feeds();
  for (const auto* s : {p.a.get(), p.b.get()}) {
    EXPECT_EQ(s->channels(), 2u);
    EXPECT_EQ(s->capacity(), 16384u);
    EXPECT_EQ(s->written.load(), 0u);
    EXPECT_EQ(s->track(1)[16383], 0.0f);
  }
  EXPECT_NE(p.a, p.b);
}

}  // namespace
}  // namespace engine::record
