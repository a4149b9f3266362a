/*
 * Picks the engine block a network clock can run at, derives the device id from its name, and runs
 * the mixer thread over whole blocks. Blocks circulate through the queues of the shared split
 * state: free, filled, processed, and free again.
 */
#include "src/engine/net/clock.hpp"

#include <algorithm>

#include "aoip/src/rtp.hpp"
#include "platform/rt/rt.hpp"
#include "platform/rt/siphash.hpp"

namespace engine::net {

BlockChoice choose_block(const proto::AoipConfig& cfg, std::optional<std::uint32_t> requested) {
  const bool native = cfg.format == proto::AoipFormat::Native;
  const std::uint32_t rate = cfg.rate == 0 ? 48000 : cfg.rate;
  std::vector<std::uint32_t> candidates;
  if (native)
    candidates = {8, 16, 32, 64, 128, 256, 512, 1024};
  else
    candidates = {aoip::rtp::packet_frames(rate)};
  // The pacer never wakes for more than one tick: a native block of 128 gives `wire` 8, so 16
  // wakes make up one block.
  const std::uint32_t tick = native ? 8 : aoip::rtp::packet_frames(rate);
  BlockChoice c;
  c.block = candidates.front();
  if (requested) {
    const auto it = std::find_if(candidates.begin(), candidates.end(),
                                 [&](std::uint32_t b) { return b >= *requested; });
    c.block = it != candidates.end() ? *it : candidates.back();
    if (c.block != *requested) {
      std::string list;
      for (auto b : candidates) list += (list.empty() ? "" : ", ") + std::to_string(b);
      c.notice = "The network clock runs the engine at " + list +
                 " frames: " + std::to_string(c.block) + ", not " + std::to_string(*requested);
    }
  }
  c.wire = std::min(c.block, tick);
  return c;
}

std::uint32_t clock_device_id(std::string_view device_name) {
  rt::SipHash13 h;
  h.write(device_name);
  h.write_u8(0xFF);
  return static_cast<std::uint32_t>(h.finish()) | 0x80000000u;
}

void mixer_loop(SplitShared& sh, BlockRunner& core, const std::atomic<std::uint8_t>& stop,
                std::uint64_t (*now_ns)()) {
  constexpr std::uint64_t kWait = 100'000'000;
  std::uint64_t last = now_ns();
  for (;;) {
    // Read before the pop: if a block arrives and `wake` changes after a failed pop, the futex
    // wait sees a different value and returns at once instead of sleeping through it.
    const std::uint32_t seen = sh.wake.load(std::memory_order_acquire);
    Blk* b = nullptr;
    if (!sh.filled.pop(b)) {
      rt::futex_wait(sh.wake, seen, static_cast<std::int64_t>(kWait));
      // Elapsed time is measured from the last finished block, because the wait may return early.
      // A block that arrived meanwhile is still run.
      if (now_ns() - last >= kWait && sh.filled.read_available() == 0 &&
          stop.load(std::memory_order_relaxed) != 0)
        break;
      continue;
    }
    // The newest block wins: an older one is obsolete.
    for (Blk* newer = nullptr; sh.filled.pop(newer);) {
      sh.dropped.fetch_add(1, std::memory_order_relaxed);
      sh.free.bounded_push(b);
      b = newer;
    }
    if (!core.run(b->input, b->output, b->at, b->whole))
      std::fill(b->output.begin(), b->output.end(), 0.0f);
    // A block that doesn't fit in `processed` goes back to `free`, so it stays in circulation.
    if (!sh.processed.push(b)) sh.free.bounded_push(b);
    last = now_ns();
    // Tested after the push, so the last block still reaches the pacer.
    if (core.stopped()) break;
  }
  sh.gone.store(true, std::memory_order_release);
}

}  // namespace engine::net
