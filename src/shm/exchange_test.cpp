// The engine's half of the exchange against a minimal lane that copies each chunk's input to
// its output: delays by gather, late chunks, and the wrap of `seq`.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "src/shm/exchange.hpp"

namespace shm {
namespace {

// The lane's side in a few lines: the chunk before `seq / gather` is copied out and marked done.
struct CopyLane {
  Segment& s;
  std::uint32_t gather;
  std::uint64_t modulus = seq_modulus(gather);
  std::uint32_t last = 0;
  bool serve() {
    const std::uint32_t seq = at(s.seq).load(std::memory_order_acquire);
    const std::uint32_t u = seq / gather;
    const bool fresh = u != last && (seq >= gather || last != 0);
    last = u;
    if (!fresh) return false;
    const std::uint32_t c = u == 0 ? static_cast<std::uint32_t>(modulus / gather) - 1 : u - 1;
    const std::uint32_t p = c % 2;
    const std::uint32_t frames = gather * s.block_frames;
    for (int ch = 0; ch < 2; ++ch)
      for (std::uint32_t i = 0; i < frames; ++i) s.output[p][0].ch[ch][i] = s.input[p][0].ch[ch][i];
    s.out_epoch[p][0] = 1;
    s.out_latency[p][0] = 0;
    s.chunk_frames[p] = frames;
    at(s.done[p]).store(static_cast<std::uint32_t>((std::uint64_t{gather} * u) % modulus),
                        std::memory_order_release);
    return true;
  }
};

// Drives `blocks` blocks whose samples count up from `first`; gives the first sample heard per
// block (or -1) and lets the lane serve after every block unless `skip` says otherwise.
std::vector<float> drive(Feeder& f, CopyLane& lane, int blocks, std::uint32_t frames,
                         const std::vector<int>& skip = {}) {
  std::vector<float> heard;
  std::vector<float> l(frames), r(frames), ol(frames), or_(frames);
  for (int b = 0; b < blocks; ++b) {
    const bool got = f.read(1, 0, ol, or_);
    heard.push_back(got ? ol[0] : -1);
    for (std::uint32_t i = 0; i < frames; ++i) l[i] = r[i] = static_cast<float>(b * 1000 + i);
    f.write(l, r);
    f.commit(1000);
    if (std::find(skip.begin(), skip.end(), b) == skip.end()) lane.serve();
  }
  return heard;
}

TEST(Exchange, OutputLagsTwoGathersLessOneBlock) {
  for (std::uint32_t g : {1u, 2u, 3u}) {
    auto seg = std::make_unique<Segment>();
    Feeder f(*seg, g, 32);
    CopyLane lane{*seg, g};
    const auto heard = drive(f, lane, 12, 32);
    const std::uint32_t lag = 2 * g - 1;
    for (std::uint32_t b = 0; b < heard.size(); ++b) {
      if (b < lag)
        EXPECT_EQ(heard[b], -1) << "gather " << g << " block " << b;
      else
        EXPECT_EQ(heard[b], static_cast<float>((b - lag) * 1000))
            << "gather " << g << " block " << b;
    }
    EXPECT_EQ(f.late(), 0u);
  }
}

TEST(Exchange, AMissedChunkIsLateAndHeardAsNothing) {
  auto seg = std::make_unique<Segment>();
  Feeder f(*seg, 2, 32);
  CopyLane lane{*seg, 2};
  // The lane misses the chunk completed at block 5 (blocks 4 and 5) and catches up later.
  const auto heard = drive(f, lane, 12, 32, {5, 6});
  EXPECT_EQ(heard[7], -1);  // blocks 4 and 5 would be heard at blocks 7 and 8
  EXPECT_EQ(heard[8], -1);
  EXPECT_EQ(heard[9], 6000.0f);
  EXPECT_EQ(f.late(), 1u);
}

TEST(Exchange, SequenceWrapKeepsParityAndReadBack) {
  for (std::uint32_t g : {1u, 3u}) {
    auto seg = std::make_unique<Segment>();
    const std::uint64_t m = seq_modulus(g);
    EXPECT_EQ(m % (2 * g), 0u);
    const std::uint64_t start = m - 6 * g;  // a chunk boundary shortly before the wrap
    Feeder f(*seg, g, 16, start);
    CopyLane lane{*seg, g};
    lane.last = static_cast<std::uint32_t>(start / g);
    const auto heard = drive(f, lane, 12 * static_cast<int>(g), 16);
    const std::uint32_t lag = 2 * g - 1;
    for (std::uint32_t b = lag; b < heard.size(); ++b)
      EXPECT_EQ(heard[b], static_cast<float>((b - lag) * 1000)) << "gather " << g << " block " << b;
    EXPECT_LT(f.seq(), 6 * g + 1);  // it did wrap
    EXPECT_EQ(f.late(), 0u);
  }
}

}  // namespace
}  // namespace shm
