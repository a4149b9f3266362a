/*
 * Turns staged float frames into ready packets and paces them out. `Bundle::make` fixes packet
 * length, spacing and buffer size; `write` appends packets at `staged`; `send_due` moves `next`
 * towards `staged` and sets both to 0 once they meet. Only that reset frees buffer room, so a
 * block's packets must be sent or flushed before the next block is written. Due times count from
 * `t0`, which `make` leaves at 0.
 */
#include "src/engine/net/bundle.hpp"

#include <algorithm>
#include <climits>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine::net {

// With 32 native frames, 20 channels at 16 frames make 320 samples, so the result is 8. With 40
// channels 8 frames still make 320, so it is 4.
std::uint64_t bundle_fpp(std::uint64_t native_fpp, std::size_t channels) {
  std::uint64_t f = std::min<std::uint64_t>(native_fpp, 16);
  if (native_fpp >= 5 && channels * f > 256)
    f = (channels * (f / 2) <= 256 || native_fpp < 10) ? f / 2 : f / 4;
  return f;
}

tl::expected<Bundle, std::error_code> Bundle::make(BundleShape shape, std::uint64_t native_fpp,
                                                   std::uint64_t packets_per_block,
                                                   aoip::sock::Ip4 iface, std::uint32_t rate) {
  auto tx = aoip::sock::Tx::open(iface, shape.group, shape.port, kNativeTos);
  if (!tx) return tl::unexpected(tx.error());
  const std::uint64_t fpp = std::max<std::uint64_t>(shape.fpp, 1);
  // Each sample takes 3 bytes: 8 channels at 4 frames give 9 + 96 = 105 bytes. Read before `shape`
  // is moved below.
  const std::size_t len = 9 + 3 * shape.channels.size() * fpp;
  // Whole nanoseconds, rounded down: 4 frames at 48000 Hz last 83333 ns.
  const std::uint64_t period = fpp * 1'000'000'000 / proto::rate_or_one(rate);
  // Filled by position, so the values must follow the order of the fields in `Bundle`.
  Bundle b{std::move(shape), {}, false, 0, len, 0, 0, 0, period, period, std::move(*tx), false};
  // A native packet of 16 frames at 4 frames per packet becomes 4 bundle packets, so each takes 4
  // × `len` bytes here.
  b.buf.assign(packets_per_block * (native_fpp * len / fpp), 0);
  return b;
}

std::uint64_t Bundle::write(std::span<const float> stage, std::size_t tx_channels,
                            std::uint64_t native_fpp, std::uint64_t position) {
  const std::uint64_t fpp = std::max<std::uint64_t>(shape.fpp, 1);
  // A packet never spans two chunks, so one longer than the chunk cannot be filled.
  if (skip || fpp > native_fpp) return 0;
  std::uint64_t no_room = 0;
  for (std::uint64_t j = 0; j < native_fpp / fpp; ++j) {
    if ((staged + 1) * len > buf.size()) {
      ++no_room;  // the previous block's packets are still here: never write past them
      continue;
    }
    std::uint8_t* p = buf.data() + staged * len;
    aoip::flow::write(position + j * fpp, {p, aoip::flow::header_len});
    std::uint8_t* s = p + aoip::flow::header_len;
    for (std::uint64_t f = 0; f < fpp; ++f) {
      float gain = 1.0f;
      // The gain steps down once per frame, alike for all channels, and stays at 0 when the count
      // is used up. The count carries over between packets and calls.
      if (fade_out) {
        gain = static_cast<float>(fade_left) / static_cast<float>(kQueueFade);
        if (fade_left > 0) --fade_left;
      }
      const std::size_t frame = static_cast<std::size_t>(j * fpp + f);
      for (std::uint16_t n : shape.channels) {
        // Channel 0, a channel beyond the stage's, or a frame past its end is written as silence,
        // so the packet keeps its full length.
        const float x = (n != 0 && n <= tx_channels && (frame + 1) * tx_channels <= stage.size())
                            ? gain * stage[frame * tx_channels + n - 1]
                            : 0.0f;
        aoip::sample::put24(s, x);
        s += 3;
      }
    }
    ++staged;
  }
  return no_room;
}

namespace {

std::uint64_t send_due(Bundle& b, std::optional<std::uint64_t> now) {
  std::uint64_t failed = 0;
  // Without `now` every staged packet counts as due, which is how a flush works.
  while (b.next < b.staged && (!now || b.t0 + b.next * b.spacing <= *now)) {
    if (!b.skip) {
      // A packet that fails is counted and passed over, not tried again, so one failure cannot
      // hold up those behind it.
      if (b.len > static_cast<std::size_t>(INT_MAX) ||
          !b.tx.send({b.buf.data() + b.next * b.len, b.len}))
        ++failed;
    }
    ++b.next;
  }
  // Room is freed only when the last staged packet is passed; until then `write` goes on
  // appending.
  if (b.next == b.staged) b.next = b.staged = 0;
  return failed;
}

}  // namespace

std::uint64_t send_bundle(std::span<std::optional<Bundle>> slots, std::uint64_t now) {
  std::uint64_t failed = 0;
  for (auto& slot : slots)
    if (slot) failed += send_due(*slot, now);
  return failed;
}

std::uint64_t send_bundle(std::span<std::unique_ptr<Bundle>> slots, std::uint64_t now) {
  std::uint64_t failed = 0;
  for (auto& slot : slots)
    if (slot) failed += send_due(*slot, now);
  return failed;
}

std::uint64_t flush_bundle(Bundle& b) { return send_due(b, std::nullopt); }

// Takes the earliest over all slots. A skipped bundle with staged packets counts too, since
// `send_due` still has to step past them.
std::optional<std::uint64_t> next_bundle_due(std::span<const std::unique_ptr<Bundle>> slots) {
  std::optional<std::uint64_t> due;
  for (const auto& b : slots)
    if (b && b->next < b->staged) {
      const std::uint64_t t = b->t0 + b->next * b->spacing;
      if (!due || t < *due) due = t;
    }
  return due;
}

}  // namespace engine::net
