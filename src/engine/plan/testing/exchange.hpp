#pragma once
// For the host exchange's tests: a member on a heap segment, a node that feeds it, and a host
// stand-in that answers each completed chunk at once (lockstep), as a host that keeps up would.

#include <cmath>
#include <cstdint>
#include <memory>

#include "src/engine/plan/audio/exchange.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/shm/segment.hpp"

namespace engine::plan::test {

inline constexpr std::uint32_t kFade = 960;   // 20 ms at 48 kHz
inline constexpr std::uint32_t kRamp = 2400;  // 50 ms at 48 kHz

struct Member {
  std::unique_ptr<shm::Segment> seg = std::make_unique<shm::Segment>();
  shm::ProcWord word;
  std::shared_ptr<sandbox::SandboxRt> rt = std::make_shared<sandbox::SandboxRt>();

  Member(std::uint32_t gather, std::uint32_t block, bool with_word = true) {
    rt->segment = seg.get();
    rt->proc_word = with_word ? &word : nullptr;
    rt->gather = gather;
    rt->block = block;
    rt->running.store(true);
  }
  std::uint32_t seq() const { return shm::at(seg->seq).load(); }
  std::uint32_t wakes() const { return word.word.load(); }
};

// The host's side for one completed chunk: both lanes return their input times `gain` (or NaN),
// under the chain identity (epoch, latency).
struct HostStandIn {
  std::uint32_t epoch = 7;
  std::uint32_t latency = 0;
  float gain = 0.5f;
  bool nan = false;
  bool answer = true;
  std::uint64_t served = ~std::uint64_t{0};

  void serve(Member& m) {
    shm::Segment& s = *m.seg;
    const std::uint32_t d = std::max<std::uint32_t>(m.rt->gather, 1);
    const std::uint32_t seq = shm::at(s.seq).load(std::memory_order_acquire);
    if (!answer || seq % d != 0 || seq == served || !m.rt->started.load()) return;
    served = seq;
    // `seq` = D × (q + 1) once chunk q is complete; its half is q mod 2 (the wrap keeps parity).
    const std::uint32_t half = (seq / d + 1) % 2;
    for (int l = 0; l < 2; ++l) {
      for (int c = 0; c < 2; ++c)
        for (std::uint32_t f = 0; f < shm::kMaxFrames; ++f)
          s.output[half][l].ch[c][f] = nan ? NAN : s.input[half][l].ch[c][f] * gain;
      for (std::size_t t = 0; t < shm::kTaps; ++t)
        for (int c = 0; c < 2; ++c)
          for (std::uint32_t f = 0; f < shm::kMaxFrames; ++f)
            s.taps[half][l][t].ch[c][f] = nan ? NAN : s.input[half][l].ch[c][f] * (t + 1.0f);
      s.out_epoch[half][l] = epoch;
      s.out_latency[half][l] = latency;
    }
    s.chunk_frames[half] = m.rt->block * d;
    shm::at(s.done[half]).store(seq, std::memory_order_release);
  }
};

inline BlockInfo info(std::uint32_t frames) {
  BlockInfo b;
  b.frames = frames;
  b.fade_frames = kFade;
  b.ramp_frames = kRamp;
  return b;
}

// A node that feeds `m` from position 0 of its order, its dry path in `input_rings`.
inline Node member_node(const Member& m, std::uint64_t channels, std::uint32_t latency = 0,
                        std::uint32_t epoch = 7) {
  Node n;
  n.sandbox = m.rt;
  n.sandbox_mode = 1;
  n.sandbox_last = true;
  n.channels = channels;
  n.latency = latency;
  n.pre_latency = latency;
  n.chain_id = {epoch, latency};
  n.inserts_at = 0;
  for (std::uint64_t c = 0; c < channels; ++c) n.carried->input_rings.emplace_back(4096);
  return n;
}

// One block of a one-node plan: the node's signal `value(channel, frame)` enters the inserts.
template <class F>
void play(Plan& p, std::uint32_t frames, F value, Scratch& scratch) {
  read_returns(p, frames);
  for (Node& n : p.nodes) {
    n.carried->age += frames;
    for (std::uint64_t c = 0; c < std::min<std::uint64_t>(n.channels, 2); ++c) {
      for (std::uint32_t i = 0; i < frames; ++i) n.output[c][i] = value(c, i);
      if (c < n.carried->input_rings.size())
        n.carried->input_rings[c].write({n.output[c].data(), frames});
    }
    run_inserts(n, nullptr, info(frames), frames, scratch);
  }
  wake_deferred(p);
}

}  // namespace engine::plan::test
