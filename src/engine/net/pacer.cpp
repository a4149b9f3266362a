/*
 * Moves audio between network datagrams and two interleaved frame buffers, one tick of the
 * PTP-derived grid at a time. Arriving datagrams go into per-stream jitter buffers, and the first
 * AES67 stream to be accepted also steers the grid's alignment. On each wake the grid decides
 * whether to idle, free-run or process a position; processing fills the input, obtains output,
 * stages the native channels and cuts packets whose timestamps lie the latency ahead. Queue work
 * has to come before the wake, so that flow changes apply to whole ticks, and in follower mode the
 * deferred gather comes after it. Flow objects pass to and from the control thread by pointer
 * through queues, with one owner at a time.
 */
#include "src/engine/net/pacer.hpp"

#include <algorithm>
#include <cmath>

#include "aoip/src/ptp.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine::net {

__extension__ using u128 = unsigned __int128;

// Derives the frame counts that size the buffers and the grid. With no configured latency, AES67
// at 48000 Hz gets 48000/48000 + 0.5 = 1.5 ms, so 72 frames; at 44100 Hz it is about 1.588 ms,
// which rounds to 70 frames. The native format gets 0.5 ms, 24 frames at 48000 Hz.
PacerSizes PacerSizes::of(const proto::AoipConfig& cfg) {
  PacerSizes s;
  s.rate = cfg.rate == 0 ? 48000 : cfg.rate;
  s.packet_frames = aoip::rtp::packet_frames(s.rate);
  const bool native = cfg.format == proto::AoipFormat::Native;
  // Block equals tick here, so the `block - tick` terms in the timestamp sums below cancel out for
  // these sizes.
  s.tick = native ? 8 : s.packet_frames;
  s.block = s.tick;
  std::size_t in = cfg.native_rx, out = cfg.native_tx;
  for (const auto& r : cfg.receives) in += r.channels;
  for (const auto& t : cfg.transmits) out += t.channels;
  // Channel totals are capped at 65535, so the buffers can be narrower than the sum of the
  // configured streams. Code that indexes by channel therefore checks against the buffer as well.
  s.in_channels = std::min<std::size_t>(in, 65535);
  s.out_channels = std::min<std::size_t>(out, 65535);
  // Milliseconds in single precision, the product in double, half away from zero.
  float ms = 0.5f;
  if (cfg.receive_ms)
    ms = *cfg.receive_ms;
  else if (!native)
    ms = (s.rate <= 48000 ? 48000.0f : 96000.0f) / static_cast<float>(s.rate) + 0.5f;
  s.latency = static_cast<std::uint32_t>(std::round(static_cast<double>(s.rate) * ms / 1000.0));
  s.fade_len = s.rate * 20 / 1000;
  return s;
}

// Members initialise in declaration order, so `core != nullptr` is read for the grid before
// `core_` takes the pointer; declaring `core_` ahead of `grid_` would make that test false. The
// output holds a block more than a packet because a block is appended while less than a full
// packet is waiting.
Pacer::Pacer(const proto::AoipConfig& cfg, std::uint64_t now, std::unique_ptr<CoreRunner> core)
    : sz_(PacerSizes::of(cfg)),
      iface_(aoip::sock::ip4(cfg.iface.octets[0], cfg.iface.octets[1], cfg.iface.octets[2],
                             cfg.iface.octets[3])),
      native_(cfg.format == proto::AoipFormat::Native),
      follower_(cfg.ptp_domain, 1'000'000'000),
      grid_({sz_.rate, sz_.tick, sz_.block, sz_.latency, core != nullptr}, now),
      input_(std::size_t{sz_.block} * sz_.in_channels, 0.0f),
      output_((std::size_t{sz_.block} + sz_.packet_frames) * sz_.out_channels, 0.0f),
      core_(std::move(core)) {
  conceal_per_tick_ = aoip::conceal::Conceal::budget_for(sz_.tick, sz_.rate);
  std::size_t first = 0;
  flows_.reserve(cfg.receives.size());
  // Received streams occupy consecutive input channels in configuration order: streams of 2 and 8
  // channels start at channels 0 and 2.
  for (const auto& r : cfg.receives) {
    flows_.emplace_back(r.channels, first, sz_.rate, sz_.tick);
    first += r.channels;
  }
  if (cfg.native_tx + cfg.native_rx > 0) {
    native_q_ = std::make_shared<NativeQ>(native_fpp(cfg), sz_.block);
    native_tx_ = cfg.native_tx;
    // Building leaves at most fpp - 1 frames staged, so one more block fits. With a block of 8 and
    // fpp 32 the stage holds 40 frames and gives a packet on every fourth block. Without native
    // transmit channels it stays empty.
    native_stage_.assign((std::size_t{sz_.block} + native_q_->fpp) * native_tx_, 0.0f);
  }
  first = 0;
  streams_.reserve(cfg.transmits.size());
  for (std::size_t i = 0; i < cfg.transmits.size(); ++i) {
    streams_.emplace_back(cfg.transmits[i].channels, first, sz_.packet_frames,
                          static_cast<std::uint32_t>(i), now);
    first += cfg.transmits[i].channels;
  }
  // The AES67 streams take the first output channels; the native channels begin right after them,
  // at this index.
  aes67_out_ = first;
}

// Frames per native packet: 4, 8, 16 and 32 are accepted, and an absent or different value such as
// 12 becomes 4.
std::uint32_t native_fpp(const proto::AoipConfig& cfg) {
  const std::uint16_t f = cfg.native_fpp.value_or(4);
  return (f == 4 || f == 8 || f == 16 || f == 32) ? f : 4;
}

// Copies the native channels of `frames` output frames, starting at frame `offset`, behind those
// already staged. `position` is the timestamp of the first copied frame.
void Pacer::native_in(std::size_t offset, std::uint32_t frames, std::uint64_t position) {
  if (native_tx_ == 0) return;
  // The position is taken only when the stage is empty; otherwise `build_native` has already
  // advanced it to the first frame left over.
  if (native_staged_ == 0) native_stage_pos_ = position;
  // One gain holds for the whole call, since the fade counter moves only when `wake_at` completes
  // an AES67 packet. After one 48-frame packet of a 960-frame fade it is 912/960 = 0.95.
  const float gain = stop_fade_ ? static_cast<float>(stop_fade_left_) /
                                      static_cast<float>(std::max<std::uint32_t>(sz_.fade_len, 1))
                                : 1.0f;
  const std::size_t c = sz_.out_channels;
  const std::size_t room = native_stage_.size() / native_tx_;
  for (std::uint32_t i = 0; i < frames && native_staged_ + i < room; ++i)
    for (std::size_t n = 0; n < native_tx_; ++n) {
      const std::size_t from = (offset + i) * c + aes67_out_ + n;
      // A channel beyond the capped output reads as silence.
      native_stage_[(native_staged_ + i) * native_tx_ + n] =
          from < output_.size() ? gain * output_[from] : 0.0f;
    }
  native_staged_ = static_cast<std::uint32_t>(std::min<std::size_t>(native_staged_ + frames, room));
}

// Cuts the stage into packets of fpp frames for the served flows and the multicast bundles, until
// less than a packet remains. `k` numbers the packets of this call, so each one lands behind the
// previous in a flow's buffer. Returns how many were built over all flows.
std::uint64_t Pacer::build_native() {
  if (!native_q_) return 0;
  const std::uint32_t fpp = native_q_->fpp;
  const std::size_t len = native_q_->packet_len;
  std::uint64_t built = 0;
  for (std::size_t k = 0; native_staged_ >= fpp; ++k) {
    for (auto& slot : native_flows_) {
      NativeFlow* f = slot.get();
      if (f == nullptr || f->ending) continue;
      // A buffer without room for this packet is never written past: the packet is dropped.
      if ((k + 1) * len > f->packets.size()) {
        ++no_room_;
        continue;
      }
      std::uint8_t* p = f->packets.data() + k * len;
      aoip::flow::write(native_stage_pos_, {p, 9});
      for (std::uint32_t j = 0; j < fpp; ++j) {
        // The gain is read before the counter drops, so a new flow starts from zero: with
        // kFlowFade left it is 0, with half left 0.5.
        const float gf = 1.0f - static_cast<float>(f->fade_in) / static_cast<float>(kFlowFade);
        if (f->fade_in > 0) --f->fade_in;
        for (std::size_t s = 0; s < 4; ++s) {
          const std::uint16_t n = f->slots[s];
          float v = 0.0f;
          // Slot numbers count from 1, and 0 means an unused slot. Unused or out-of-range slots
          // send zeros and leave their slot fade where it is.
          if (n != 0 && n <= native_tx_) {
            const float gs =
                1.0f - static_cast<float>(f->slot_fades[s]) / static_cast<float>(kFlowFade);
            if (f->slot_fades[s] > 0) --f->slot_fades[s];
            v = gs * (gf * native_stage_[std::size_t{j} * native_tx_ + n - 1]);
          }
          // Samples take 3 bytes, four slots to a frame, after a 9-byte header: frame 2, slot 3
          // starts at 9 + 24 + 9 = byte 42.
          aoip::sample::put24(p + 9 + 12 * j + 3 * s, v);
        }
      }
      f->staged = k + 1;
      ++native_packets_;
      native_bytes_ += len + 46;
      ++built;
    }
    for (auto& b : bundles_) {
      if (!b || b->skip || b->shape.fpp > fpp) continue;
      const std::size_t before = b->staged;
      no_room_ += b->write({native_stage_.data(), std::size_t{fpp} * native_tx_}, native_tx_, fpp,
                           native_stage_pos_);
      const std::size_t made = b->staged - before;
      native_packets_ += made;
      native_bytes_ += made * (b->len + 46);
      built += made;
    }
    // Moves the leftover frames to the front. The ranges overlap, which a forward copy allows
    // because the destination starts first.
    std::copy(native_stage_.begin() + static_cast<std::ptrdiff_t>(std::size_t{fpp} * native_tx_),
              native_stage_.end(), native_stage_.begin());
    native_staged_ -= fpp;
    native_stage_pos_ += fpp;
  }
  return built;
}

// Accepts a datagram when it parses, holds whole frames, matches a fixed frame count if there is
// one, and comes from the locked source. An empty slot also returns Foreign, but has no flow in
// which to count the refusal.
Take Pacer::receive_native(std::size_t slot, std::span<const std::uint8_t> d, aoip::sock::Ip4 from,
                           std::uint16_t port, std::uint64_t wake_start,
                           std::optional<std::uint64_t> at) {
  if (slot >= rx_flows_.size() || !rx_flows_[slot]) return Take::Foreign;
  RxFlow& f = *rx_flows_[slot];
  const auto h = aoip::flow::parse(d);
  // Three bytes per sample and channel: a stereo payload of 24 bytes is 4 frames, while 25 bytes
  // is refused. The flow's channel count must not be zero, as it divides here.
  const bool whole = h && h->len > 0 && h->len % (3 * f.channel_count) == 0;
  const bool fpp_ok = whole && (!f.fixed_fpp || h->len / (3 * f.channel_count) == *f.fixed_fpp);
  // Each accepted packet renews the lock, so another address or port can take over only once the
  // current source has had nothing accepted for a second.
  const bool source_ok = !f.locked_source ||
                         (f.locked_source->addr == from && f.locked_source->port == port) ||
                         wake_start >= f.locked_source->at + 1'000'000'000;
  if (!fpp_ok || !source_ok) {
    ++f.rejected;
    return Take::Foreign;
  }
  f.locked_source = RxFlow::Source{from, port, wake_start};
  // Address and port are published as one word, port in the low 16 bits, so a reader cannot see
  // the address of one sender with the port of another.
  f.source->store(std::uint64_t{from} << 16 | port, std::memory_order_relaxed);
  f.jitter.write(h->ts, d.subspan(h->offset, h->len));
  f.packets->fetch_add(1, std::memory_order_relaxed);
  if (at && grid_.locked()) {
    if (const auto m = margin_us(h->ts, phase_of(h->ts), *at)) {
      note_margin(*m, h->ts);
      // What was left of the receive latency when it came is what the packet did not use.
      const std::int64_t budget = (std::int64_t{sz_.block} + sz_.latency - sz_.tick) * 1'000'000 /
                                  std::int64_t{proto::rate_or_one(sz_.rate)};
      // With tick and block 8, latency 24 and 48000 Hz the budget is 500 µs; a packet arriving
      // with a margin of 200 µs used 300 µs of it.
      windows_.native_used_max_us = std::max(windows_.native_used_max_us, budget - *m);
    }
  }
  return Take::Accepted;
}

// The signed 32-bit difference keeps this right across a timestamp wrap. The second modulo folds
// negatives into range: 3 frames before the next position in a block of 8 gives phase 5.
std::uint32_t Pacer::phase_of(std::uint32_t ts) const {
  if (!grid_.locked() || sz_.block == 0) return 0;
  const auto d = static_cast<std::int32_t>(ts - static_cast<std::uint32_t>(grid_.next_pos()));
  const std::int64_t b = sz_.block;
  return static_cast<std::uint32_t>(((d % b) + b) % b);
}

std::optional<std::int64_t> Pacer::margin_us(std::uint32_t ts, std::uint32_t phase,
                                             std::uint64_t t) const {
  const auto& sv = follower_.servo();
  if (sv.count() < 8) return std::nullopt;
  // The servo's line gives the offset from local to PTP time. It may be negative; adding it as
  // unsigned still yields the right sum.
  const std::int64_t off = sv.base() + std::llround(sv.line(static_cast<std::int64_t>(t)));
  const std::uint64_t master = t + static_cast<std::uint64_t>(off);
  // Nanoseconds times rate would overflow 64 bits at present-day epoch times, hence the 128-bit
  // product. Keeping the low 32 bits puts the result in the same wrapping range as packet
  // timestamps.
  const auto master_frames =
      static_cast<std::uint32_t>(static_cast<u128>(master) * sz_.rate / 1'000'000'000u);
  // Taking off the phase measures from the start of the packet's block. With timestamp 1000, phase
  // 0, master at 990, equal tick and block, and latency 72, 82 frames are left, or 1708 µs at
  // 48000 Hz. With the master at 1100 it is -28 frames, or -583 µs.
  const auto frames =
      static_cast<std::int32_t>(ts - phase - master_frames + sz_.block - sz_.tick + sz_.latency);
  return std::int64_t{frames} * 1'000'000 / std::int64_t{proto::rate_or_one(sz_.rate)};
}

void Pacer::note_margin(std::int64_t m, std::uint32_t ts) {
  windows_.margin_min_us = std::min(windows_.margin_min_us, m);
  if (!mark_ || !split_) return;
  const std::int64_t window =
      std::int64_t{4} * static_cast<std::int64_t>(split_->ticks_per_block()) * sz_.block;
  if (window <= 0) return;
  const std::int64_t d = static_cast<std::int32_t>(ts - *mark_);
  // Folds the distance from the mark into a window of four engine blocks and picks its sixteenth.
  // In a window of 256 frames, 40 frames after the mark falls in bucket 2, and 1 frame before it
  // wraps to 255 and bucket 15.
  const auto b = static_cast<std::size_t>(((d % window) + window) % window * 16 / window);
  windows_.phase_min_us[b] = std::min(windows_.phase_min_us[b], m);
  if (m < 100) ++windows_.phase_low[b];
}

// Applies what the control thread queued. A popped pointer becomes owned by its slot. On the way
// back it is released only after the push succeeded, so a full return queue leaves ownership here
// and the next call tries again.
void Pacer::native_queue_work(std::uint64_t tick_start) {
  if (!native_q_) return;
  NativeQ& q = *native_q_;
  // Multicast flows: new ones, stops (a 480-frame fade), and those that ended.
  for (auto& slot : bundles_) {
    // New bundles are taken before the stops, so a stop queued with its bundle finds it once that
    // has a slot. If every slot is taken, the new ones wait in the queue.
    if (slot) continue;
    Bundle* b = nullptr;
    if (!q.bundles.pop(b)) break;
    slot.reset(b);
  }
  std::pair<std::uint32_t, std::uint16_t> dest;
  while (q.bundle_stops.pop(dest))
    for (auto& b : bundles_)
      if (b && !b->fade_out && b->shape.group == dest.first && b->shape.port == dest.second) {
        b->fade_out = true;
        b->fade_left = kFlowFade;
      }
  for (auto& b : bundles_) {
    if (!b) continue;
    // Without a locked grid no packets are built and a fade could not run on, so the bundle ends
    // at once.
    if (b->fade_out && (b->fade_left == 0 || !grid_.locked())) b->skip = true;
    if (b->skip && q.bundles_back.push(b.get())) (void)b.release();
  }
  // Receive flows: stops, the ones that ended, new ones, new channel maps.
  RxStop stop;
  while (q.rx_stops.pop(stop))
    for (auto& f : rx_flows_) {
      if (!f || f->flow_id != stop.flow_id) continue;
      // A repeated stop leaves the first one's fade running. A stop that is not graceful has
      // nothing left to fade and can retire the flow in this same call.
      if (!f->stopping) {
        f->stopping = true;
        f->fade_out = stop.graceful;
        f->fade_out_left = stop.graceful ? kFlowFade : 0;
      }
    }
  // `gather` counts the fade-out down, so a graceful stop keeps its slot until enough ticks have
  // been gathered.
  for (auto& f : rx_flows_)
    if (f && f->stopping && f->fade_out_left == 0 && q.rx_retired.push(f.get())) (void)f.release();
  for (auto& slot : rx_flows_) {
    if (slot) continue;
    RxFlow* f = nullptr;
    if (!q.rx_new.pop(f)) break;
    slot.reset(f);
  }
  ChannelMap m;
  while (q.maps.pop(m)) {
    const std::size_t n = std::min<std::size_t>(m.count, kMapMax);
    for (auto& f : rx_flows_) {
      if (!f || f->flow_id != m.flow_id) continue;
      f->outgoing.clear();
      f->kept.set();
      f->crossfade = 0;
      // Compares the old and new maps as sets. Going from {A, B} to {B, C}, A becomes outgoing, B
      // is marked kept and plays on at its level, and C is faded in. Without a fade every entry
      // counts as kept and the new map applies at once.
      if (m.fade) {
        for (const MapEntry& e : f->map)
          if (std::find(m.entries.begin(), m.entries.begin() + n, e) == m.entries.begin() + n)
            f->outgoing.push_back(e);
        f->kept.reset();
        for (std::size_t j = 0; j < n; ++j)
          f->kept[j] = std::find(f->map.begin(), f->map.end(), m.entries[j]) != f->map.end();
        f->crossfade = kFlowFade;
      }
      f->map.assign(m.entries.begin(), m.entries.begin() + n);
    }
  }
  std::uint32_t handle = 0;
  while (q.stops.pop(handle))
    for (auto& f : native_flows_)
      if (f && f->handle == handle) f->ending = true;
  for (auto& slot : native_flows_) {
    if (slot) continue;
    NativeFlow* f = nullptr;
    if (!q.flows.pop(f)) break;
    // The silence timeout starts when the flow gets its slot, so time spent in the queue does not
    // count against it.
    f->heard = tick_start;
    slot.reset(f);
  }
  SlotChange c;
  while (q.slots.pop(c))
    for (auto& f : native_flows_) {
      if (!f || f->handle != c.handle) continue;
      // Only slots whose channel changed fade in again; the others continue undisturbed.
      for (std::size_t s = 0; s < 4; ++s)
        if (f->slots[s] != c.slots[s]) f->slot_fades[s] = kFlowFade;
      f->slots = c.slots;
    }
  for (auto& f : native_flows_) {
    if (!f) continue;
    if (!f->ending && tick_start >= f->heard + kSilentFlowNs) {
      ++native_silenced_;
      f->ending = true;
    }
    // A full queue keeps the flow in its slot until the next tick.
    if (f->ending && q.returned.push(f.get())) (void)f.release();
  }
}

// Delegates with an empty core, so the grid is set up for follower mode and `clock_mode()` is
// false.
Pacer::Pacer(const proto::AoipConfig& cfg, std::uint64_t now, std::unique_ptr<Directions> dirs)
    : Pacer(cfg, now, std::unique_ptr<CoreRunner>{}) {
  dirs_ = std::move(dirs);
}

// A second call does not restart the fade. Where none is started, `stop_faded()` is true straight
// away, so a caller waiting for it is not held up.
void Pacer::begin_stop_fade() {
  // The clock's output fades in its engine cycle.
  if (stop_fade_ || clock_mode()) return;
  // Nothing has gone out (no PTP lock yet, or no output channels): nothing to fade. Native
  // flows fade as the AES67 streams do, so a follower sending only those fades too.
  if (!grid_.locked() || !dirs_ || !dirs_->has_out()) return;
  stop_fade_ = true;
  stop_fade_left_ = sz_.fade_len;
}

// Uses the position `wake_at` left and clears it, so one wake gives at most one gather. With
// nothing pending it returns false and hands over no input.
bool Pacer::deferred_gather(std::uint64_t host) {
  if (!gather_at_) return false;
  const std::uint64_t pos = *gather_at_;
  gather_at_.reset();
  const bool missing = gather(static_cast<std::uint32_t>(pos), 0);
  if (missing) ++missed_ticks_;
  if (dirs_ && dirs_->has_in()) dirs_->in(input_, sz_.tick, host);
  return missing;
}

Take Pacer::receive(std::size_t i, std::span<const std::uint8_t> datagram, aoip::sock::Ip4 from,
                    std::uint64_t wake_start, std::optional<std::uint64_t> at) {
  if (i >= flows_.size()) return Take::Foreign;
  Flow& f = flows_[i];
  const Take t = f.receive(datagram, from, native_, iface_, wake_start);
  if (t != Take::Accepted) return t;
  // The first stream to have a packet accepted stays the alignment stream; later packets on other
  // streams do not move the grid.
  if (!align_flow_) align_flow_ = i;
  if (*align_flow_ == i) {
    // The grid follows the first stream's timestamps: a new alignment or a re-anchored
    // stream locks it again.
    if (!align_) grid_.unlock();
    align_ = f.last_ts;
    if (f.jitter.reanchors() != align_reanchors_) {
      align_reanchors_ = f.jitter.reanchors();
      grid_.unlock();
    }
  }
  if (at) {
    // One previous arrival for all of the endpoint's streams.
    if (last_arrival_)
      windows_.gap_max_us =
          std::max(windows_.gap_max_us, *at > *last_arrival_ ? (*at - *last_arrival_) / 1000 : 0);
    last_arrival_ = *at;
    if (const auto m = margin_us(f.last_ts, phase_of(f.last_ts), *at)) {
      f.margin_min_us = std::min(f.margin_min_us, *m);
      note_margin(*m, f.last_ts);
    }
  }
  return t;
}

aoip::servo::Fed Pacer::receive_ptp(std::span<const std::uint8_t> datagram, std::uint64_t at) {
  const auto m = aoip::ptp::Msg::parse(datagram);
  if (!m) return {};
  const auto fed = follower_.feed(*m, at);
  // Only negative values can raise this maximum, which starts at 0: -1500 is recorded as 1500.
  if (fed.kind == 0)
    windows_.ptp_late_max_ns =
        std::max(windows_.ptp_late_max_ns, static_cast<std::int64_t>(-fed.value));
  return fed;
}

// Clears the tick's frames first, so channels that no stream or map writes are silent, then lets
// the AES67 streams and the native flows write their channels.
bool Pacer::gather(std::uint32_t position, std::size_t offset) {
  const std::size_t from = offset * sz_.in_channels;
  const std::size_t n = std::size_t{sz_.tick} * sz_.in_channels;
  if (from + n <= input_.size())
    std::fill_n(input_.begin() + static_cast<std::ptrdiff_t>(from), n, 0.0f);
  bool missing = false;
  // Refilled every tick and shared, so streams visited earlier draw on it first.
  conceal_budget_.left = conceal_per_tick_;
  // The call stands left of `||` on purpose: the other way round, one stream with missing audio
  // would stop the rest from being read.
  for (auto& f : flows_)
    missing = f.gather(position, input_, sz_.in_channels, offset, &conceal_budget_) || missing;
  const std::size_t in = sz_.in_channels;
  for (auto& slot : rx_flows_) {
    if (!slot) continue;
    RxFlow& f = *slot;
    const std::uint32_t m = f.jitter.read(position, f.tick_buf);
    if (m > 0 && f.jitter.packets() > 0) {
      ++f.underruns;
      missing = true;
    }
    f.conceal.apply(f.tick_buf, m, &conceal_budget_);
    const std::size_t ch = f.channel_count;
    const std::size_t frames = f.tick_buf.size() / ch;
    for (std::size_t i = 0; i < frames; ++i) {
      float g = 1.0f - static_cast<float>(f.fade_in) / static_cast<float>(kFlowFade);
      if (f.fade_out) g *= static_cast<float>(f.fade_out_left) / static_cast<float>(kFlowFade);
      // The fade-in waits for the flow's first packet; otherwise it would run out over silence and
      // the audio would start at full level.
      if (f.fade_in > 0 && f.jitter.packets() > 0) --f.fade_in;
      if (f.fade_out_left > 0) --f.fade_out_left;
      for (std::size_t k = 0; k < f.map.size(); ++k) {
        // During a crossfade the new entries are left to the second pass, which adds them at their
        // rising gain.
        if (f.crossfade != 0 && !f.kept[k]) continue;
        const MapEntry e = f.map[k];
        if (e.dest < in && e.src < ch && (offset + i) * in + e.dest < input_.size())
          input_[(offset + i) * in + e.dest] = g * f.tick_buf[i * ch + e.src];
      }
    }
    // The crossfade from the outgoing map into the entries that are new.
    std::uint32_t c = f.crossfade;
    for (std::size_t i = 0; i < frames && c != 0; ++i) {
      // If input 3 changes from source 0 to source 1, both are summed there: with a quarter of the
      // fade left, 0.25 of the old plus 0.75 of the new.
      const float w = static_cast<float>(c) / static_cast<float>(kFlowFade);
      --c;
      const auto add = [&](const MapEntry& e, float gain) {
        if (e.dest < in && e.src < ch && (offset + i) * in + e.dest < input_.size())
          input_[(offset + i) * in + e.dest] += gain * f.tick_buf[i * ch + e.src];
      };
      for (const MapEntry& e : f.outgoing) add(e, w);
      for (std::size_t k = 0; k < f.map.size(); ++k)
        if (!f.kept[k]) add(f.map[k], 1.0f - w);
    }
    if (f.crossfade != 0) {
      // The count carries over to the next tick. At zero all entries become kept, so the first
      // pass plays the whole map again.
      f.crossfade = c;
      if (c == 0) {
        f.kept.set();
        f.outgoing.clear();
      }
    }
  }
  return missing;
}

std::uint64_t Pacer::pack(std::uint32_t ts) {
  for (auto& s : streams_) s.pack(output_, sz_.out_channels, ts);
  rtp_packets_ += streams_.size();
  return streams_.size();
}

// Obtains one block of output, written from frame `offset`, through the split if installed, else
// from the core. A follower has neither, and the call does nothing. `real` is false while
// free-running.
void Pacer::run_core(bool real, std::size_t offset, std::uint64_t host) {
  const std::size_t c = sz_.out_channels;
  std::span<float> out(output_.data() + offset * c, std::size_t{sz_.block} * c);
  if (split_)
    split_->hand_off(input_, real, out, host, split_silent_);
  else if (core_) {
    const std::uint64_t t0 = core_clock_ != nullptr ? core_clock_->now_ns() : host;
    work_.begin(t0);
    core_->run(input_, real, out, host);
    work_.finish();
    if (core_clock_ != nullptr) core_ns_ += core_clock_->now_ns() - t0;
  }
}

// Runs one grid step. The order matters: output is produced or taken first, native frames are
// staged from it, then packets are cut, and the grid moves on last.
Pacer::Woke Pacer::wake_at(std::uint64_t now, std::uint64_t host) {
  const auto st = grid_.wake(now, follower_.servo(), align_);
  // Frames left from before a new lock belong to the old positions, so partly filled packets are
  // dropped.
  if (st.locked_now && clock_mode()) out_fill_ = 0;
  if (st.locked_now) native_staged_ = 0;
  if (st.relocked && dirs_) dirs_->resync();
  if (st.kind == Grid::Kind::Idle) return {};
  if (st.kind == Grid::Kind::FreeRun) {
    // A follower still takes the engine's output each period, or its ring would overflow.
    if (dirs_ && dirs_->has_out())
      dirs_->out({output_.data(), std::size_t{sz_.tick} * sz_.out_channels}, sz_.tick, host);
    run_core(false, 0, host);
    return {};
  }
  const std::uint64_t pos = st.pos;
  Woke w{true, 0};
  if (clock_mode()) {
    bool missing = false;
    for (std::uint32_t i = 0; i < sz_.block / sz_.tick; ++i)
      missing = gather(static_cast<std::uint32_t>(pos + std::uint64_t{i} * sz_.tick),
                       std::size_t{i} * sz_.tick) ||
                missing;
    if (missing) ++missed_ticks_;
    // The timestamp is fixed by the first block of a packet. With tick and block 8, latency 24 and
    // 48-frame packets, blocks at 4800 to 4840 fill one packet, stamped 4824.
    if (out_fill_ == 0)
      rtp_base_ = static_cast<std::uint32_t>(pos - sz_.tick + sz_.block + sz_.latency);
    run_core(true, out_fill_, host);
    // The zero test comes first because the modulo divides by this count.
    if (split_ && split_->ticks_per_block() > 0 &&
        split_->ticks() % (4 * split_->ticks_per_block()) == 0)
      mark_ = static_cast<std::uint32_t>(pos + sz_.block);
    // Has to read the block before the copy below shifts the output.
    native_in(out_fill_, sz_.block, pos + sz_.block - sz_.tick + sz_.latency);
    out_fill_ += sz_.block;
    if (out_fill_ >= sz_.packet_frames) {
      w.packets = pack(rtp_base_);
      const std::size_t c = sz_.out_channels;
      // Frames beyond the packet move to the front and open the next one, whose timestamp follows
      // on by a packet's length.
      std::copy(output_.begin() + static_cast<std::ptrdiff_t>(sz_.packet_frames * c),
                output_.begin() + static_cast<std::ptrdiff_t>(out_fill_ * c), output_.begin());
      out_fill_ -= sz_.packet_frames;
      rtp_base_ += sz_.packet_frames;
    }
  } else {
    gather_at_ = pos;
    if (dirs_ && dirs_->has_out()) {
      const std::size_t c = sz_.out_channels;
      dirs_->out({output_.data() + out_fill_ * c, std::size_t{sz_.tick} * c}, sz_.tick, host);
      // Staged before the stop fade scales the output, because `native_in` applies the fade
      // itself; afterwards the native channels could be faded twice.
      native_in(out_fill_, sz_.tick, pos + sz_.block - sz_.tick + sz_.latency);
      out_fill_ += sz_.tick;
      if (out_fill_ >= sz_.packet_frames) {
        out_fill_ = 0;
        if (stop_fade_) {
          const float len = static_cast<float>(std::max<std::uint32_t>(sz_.fade_len, 1));
          for (std::uint32_t i = 0; i < sz_.packet_frames; ++i) {
            // Ramps frame by frame: with 960 left the first frame has gain 1, the next 959/960,
            // and the following 48-frame packet starts at 912/960. Once the count is zero, packets
            // still go out, but silent.
            const float g = static_cast<float>(stop_fade_left_ > i ? stop_fade_left_ - i : 0) / len;
            for (std::size_t ch = 0; ch < c; ++ch) output_[i * c + ch] *= g;
          }
          stop_fade_left_ =
              stop_fade_left_ > sz_.packet_frames ? stop_fade_left_ - sz_.packet_frames : 0;
        }
        w.packets = pack(static_cast<std::uint32_t>(pos + sz_.latency));
      }
    }
  }
  w.native = build_native();
  // A wake over 500 µs late counts only if it built packets.
  if (st.lateness > 500'000 && (w.packets > 0 || w.native > 0)) ++late_ticks_;
  grid_.next(pos, follower_.servo());
  return w;
}

}  // namespace engine::net
