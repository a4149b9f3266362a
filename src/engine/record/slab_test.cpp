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

// A take's slab marks every committed frame with the frames dropped before it, across the
// ring's end; a drop is only counted; a plain slab has no marks.
TEST(Slab, CommitsMarkTheirFramesWithTheLossesBeforeThem) {
  const auto s = Slab::make(1, 8);
  ASSERT_TRUE(s->marked());
  s->commit(6);
  s->drop(4);
  s->drop(2);
  EXPECT_EQ(s->dropped.load(), 6u);
  EXPECT_EQ(s->written.load(), 6u);
  s->read.store(6);
  s->commit(4);  // frames 6 … 9, at positions 6, 7, 0, 1 (frames 0 and 1 were read)
  for (std::uint64_t f = 2; f < 6; ++f) EXPECT_EQ(s->mark(f), 0u) << f;
  for (std::uint64_t f = 6; f < 10; ++f) EXPECT_EQ(s->mark(f), 6u) << f;
  EXPECT_EQ(s->written.load(), 10u);
  EXPECT_FALSE(Slab(1, 8).marked());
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
