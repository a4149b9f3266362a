// A peer that answers each Tick with the link's send rule, against the engine's reader of the
// link handle on a manual clock: once the reader has faded in, every frame plays whole and in
// time, at 20 ms as at longer leeways, and also when the peer's answers come late.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "src/engine/secondary/link_open.hpp"
#include "src/engine/secondary/ring.hpp"
#include "src/engine/tess/open.hpp"
#include "tessarine/src/rules.hpp"

namespace engine::tess {
namespace {

namespace ce = tessarine::clock_end;
using Buf = std::vector<float>;

constexpr std::uint32_t kRate = 48000;

float counter(std::uint64_t p) {
  return static_cast<float>(p % (1u << 24));
}

struct Lead {
  std::uint32_t leeway;
  std::uint32_t block;  // the engine's
  std::uint32_t late;   // engine blocks the peer's answer to a Tick takes to land
};

struct Played {
  std::uint64_t wrong = 0;    // frames faded, missing or another frame's
  std::uint64_t missing = 0;  // holes and empty reads the handle counted
};

// `cycles` engine cycles against a peer answering every new Tick; what went wrong after the
// first `settle` cycles, which the start and the reader's fade-in from silence take.
Played play(const Lead& l, std::uint64_t cycles, std::uint64_t settle) {
  proto::LinkConfig c;
  c.id = 5;
  c.ins = 1;
  c.leeway = l.leeway;
  const std::uint32_t period = link_period(c, kRate);
  auto link = std::make_shared<secondary::Link>("link:5");
  link->handle =
      std::make_shared<ce::Counted>(1, secondary::handle_size(c, kRate).in_frames);
  ce::Counted& h = *link->handle;
  h.set_leeway(l.leeway, kRate);
  h.first[0] = 0;
  h.first[1] = 0;
  std::vector<secondary::LinkEntry> entries{{link, 0, 0, false}};
  std::vector<Buf> dest(1, Buf(l.block));

  struct Send {
    std::uint64_t due, from, to;
  };
  std::deque<Send> sends;
  std::optional<std::uint64_t> last_tick;
  std::uint64_t next = 0, missing_at_settle = 0;
  Played out;
  for (std::uint64_t k = 0; k < cycles; ++k) {
    while (!sends.empty() && sends.front().due <= k) {
      for (std::uint64_t p = sends.front().from; p < sends.front().to; ++p) {
        const float v = counter(p);
        h.rx().write(p, &v, 1);
      }
      sends.pop_front();
    }
    if (k == settle) missing_at_settle = h.holes.load() + h.empty.load();
    const std::uint64_t at = h.rx().read();
    secondary::cycle_start(entries, l.block, k * 1'000'000);
    secondary::pop_links<Buf>(entries, dest, l.block);
    if (k >= settle)
      for (std::uint32_t i = 0; i < l.block; ++i) out.wrong += dest[0][i] != counter(at + i);
    // The tick thread after the block, and the peer's answer to a new Tick.
    ce::Published pub;
    h.read_published(pub);
    const ce::TickAt tick = ce::tick_at(pub.position, pub.block, period, false, pub.block);
    if (last_tick && tick.position <= *last_tick) continue;
    last_tick = tick.position;
    if (next == 0) next = tick.position + tick.length;
    const std::uint64_t end = ce::peer_send_end(tick.position, tick.length, l.leeway);
    if (end > next) sends.push_back({k + 1 + l.late, next, end});
    next = std::max(next, end);
  }
  out.missing = h.holes.load() + h.empty.load() - missing_at_settle;
  return out;
}

TEST(PeerLead, TheLeewayFilledPlaysWholeFromTwentyMillisecondsUp) {
  const Lead leads[] = {
      {960, 256, 0},   // 20 ms: the reader looks 256 + 240 frames ahead of each block
      {960, 256, 1},
      {960, 32, 12},   // eight blocks per Tick, answered 8 ms late
      {960, 128, 1},   // two blocks per Tick
      {4800, 256, 1},
      {19200, 1024, 1},
      {480, 256, 0},   // under 20 ms: no look-ahead fade, the frames only have to be there
  };
  for (const Lead& l : leads) {
    const Played p = play(l, 1000, 64);
    EXPECT_EQ(p.wrong, 0u) << l.leeway << " frames, blocks of " << l.block << ", " << l.late
                           << " late";
    EXPECT_EQ(p.missing, 0u) << l.leeway << " frames, blocks of " << l.block << ", " << l.late
                             << " late";
  }
}

}  // namespace
}  // namespace engine::tess
