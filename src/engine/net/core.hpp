#pragma once
// The engine cycle of a network clock, run on the pace thread once per tick: the clock
// device's own output core (plans, fades, stop and mute, statistics) fed with the tick's
// received audio and writing 32-bit float frames straight into the pacer's output buffer. When
// the input is not real (free run before PTP lock) the plan gets silence, not an underrun.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

#include "src/engine/audio/core.hpp"
#include "src/engine/audio/shared.hpp"
#include "src/engine/net/core_runner.hpp"

namespace engine::net {

template <class P>
class NetCore final : public CoreRunner {
 public:
  using Shared = audio::BasicShared<P>;

  NetCore(std::shared_ptr<Shared> shared, std::uint16_t in_channels, std::uint16_t out_channels,
          std::uint32_t rate, std::uint32_t block, std::unique_ptr<pool::Pool> pool,
          typename audio::CallbackState<P>::Free free)
      : sh_(shared.get()),
        queue_(std::make_shared<audio::SampleQueue>(std::size_t{block} * 4 *
                                                    (in_channels == 0 ? 1 : in_channels))),
        core_(std::move(shared), queue_, in_channels, out_channels, rate, std::move(pool), free),
        in_(in_channels) {}

  // One cycle: `input` holds frames × in_channels, `output` frames × out_channels.
  void run(std::span<const float> input, bool real, std::span<float> output,
           std::uint64_t host) noexcept override {
    // The network is this clock's input: its heartbeat and peak, as an input callback leaves.
    auto& sh = *sh_;
    sh.input_heartbeat.store(sh.time.ms(), std::memory_order_relaxed);
    float peak = 0.0f;
    for (float v : input) {
      queue_->push(real ? v : 0.0f);
      if (real) peak = std::max(peak, std::fabs(v));
    }
    if (real) audio::atomic_max(sh.input_peak, std::bit_cast<std::uint32_t>(peak));
    const std::uint64_t frames = in_ > 0 ? input.size() / in_ : 0;
    core_.template run<audio::SampleFormat::F32>(std::as_writable_bytes(output), host, frames);
  }

  float fade_gain() const noexcept { return core_.fade_gain(); }

 private:
  Shared* sh_;  // kept alive by the core
  std::shared_ptr<audio::SampleQueue> queue_;
  audio::OutputCore<P> core_;
  std::uint16_t in_;
};

}  // namespace engine::net
