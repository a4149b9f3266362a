#include "src/engine/net/pacer.hpp"

#include <algorithm>
#include <cmath>

#include "aoip/src/ptp.hpp"
#include "aoip/src/rtp.hpp"

namespace engine::net {

PacerSizes PacerSizes::of(const proto::AoipConfig& cfg) {
  PacerSizes s;
  s.rate = cfg.rate == 0 ? 48000 : cfg.rate;
  s.packet_frames = aoip::rtp::packet_frames(s.rate);
  const bool native = cfg.format == proto::AoipFormat::Native;
  s.tick = native ? 8 : s.packet_frames;
  s.block = s.tick;
  std::size_t in = cfg.native_rx, out = cfg.native_tx;
  for (const auto& r : cfg.receives) in += r.channels;
  for (const auto& t : cfg.transmits) out += t.channels;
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
  std::size_t first = 0;
  flows_.reserve(cfg.receives.size());
  for (const auto& r : cfg.receives) {
    flows_.emplace_back(r.channels, first, sz_.rate, sz_.tick);
    first += r.channels;
  }
  first = 0;
  streams_.reserve(cfg.transmits.size());
  for (std::size_t i = 0; i < cfg.transmits.size(); ++i) {
    streams_.emplace_back(cfg.transmits[i].channels, first, sz_.packet_frames,
                          static_cast<std::uint32_t>(i), now);
    first += cfg.transmits[i].channels;
  }
}

Pacer::Pacer(const proto::AoipConfig& cfg, std::uint64_t now, std::unique_ptr<Directions> dirs)
    : Pacer(cfg, now, std::unique_ptr<CoreRunner>{}) {
  dirs_ = std::move(dirs);
}

void Pacer::begin_stop_fade() {
  // The clock's output fades in its engine cycle.
  if (stop_fade_ || core_) return;
  stop_fade_ = true;
  stop_fade_left_ = sz_.fade_len;
}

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
                    std::uint64_t wake_start) {
  if (i >= flows_.size()) return Take::Foreign;
  Flow& f = flows_[i];
  const Take t = f.receive(datagram, from, native_, iface_, wake_start);
  if (t != Take::Accepted) return t;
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
  return t;
}

aoip::servo::Fed Pacer::receive_ptp(std::span<const std::uint8_t> datagram, std::uint64_t at) {
  const auto m = aoip::ptp::Msg::parse(datagram);
  if (!m) return {};
  return follower_.feed(*m, at);
}

bool Pacer::gather(std::uint32_t position, std::size_t offset) {
  const std::size_t from = offset * sz_.in_channels;
  const std::size_t n = std::size_t{sz_.tick} * sz_.in_channels;
  if (from + n <= input_.size())
    std::fill_n(input_.begin() + static_cast<std::ptrdiff_t>(from), n, 0.0f);
  bool missing = false;
  for (auto& f : flows_) missing = f.gather(position, input_, sz_.in_channels, offset) || missing;
  return missing;
}

std::uint64_t Pacer::pack(std::uint32_t ts) {
  for (auto& s : streams_) s.pack(output_, sz_.out_channels, ts);
  rtp_packets_ += streams_.size();
  return streams_.size();
}

void Pacer::run_core(bool real, std::size_t offset, std::uint64_t host) {
  if (!core_) return;
  const std::size_t c = sz_.out_channels;
  std::span<float> out(output_.data() + offset * c, std::size_t{sz_.block} * c);
  core_->run(input_, real, out, host);
}

Pacer::Woke Pacer::wake_at(std::uint64_t now, std::uint64_t host) {
  const auto st = grid_.wake(now, follower_.servo(), align_);
  if (st.locked_now && core_) out_fill_ = 0;
  if (st.relocked && dirs_) dirs_->resync();
  if (st.kind == Grid::Kind::Idle) return {};
  if (st.kind == Grid::Kind::FreeRun) {
    run_core(false, 0, host);
    return {};
  }
  const std::uint64_t pos = st.pos;
  Woke w{true, 0};
  if (core_) {
    bool missing = false;
    for (std::uint32_t i = 0; i < sz_.block / sz_.tick; ++i)
      missing = gather(static_cast<std::uint32_t>(pos + std::uint64_t{i} * sz_.tick),
                       std::size_t{i} * sz_.tick) ||
                missing;
    if (missing) ++missed_ticks_;
    if (out_fill_ == 0)
      rtp_base_ = static_cast<std::uint32_t>(pos - sz_.tick + sz_.block + sz_.latency);
    run_core(true, out_fill_, host);
    out_fill_ += sz_.block;
    if (out_fill_ >= sz_.packet_frames) {
      w.packets = pack(rtp_base_);
      const std::size_t c = sz_.out_channels;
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
      out_fill_ += sz_.tick;
      if (out_fill_ >= sz_.packet_frames) {
        out_fill_ = 0;
        if (stop_fade_) {
          const float len = static_cast<float>(std::max<std::uint32_t>(sz_.fade_len, 1));
          for (std::uint32_t i = 0; i < sz_.packet_frames; ++i) {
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
  if (st.lateness > 500'000 && w.packets > 0) ++late_ticks_;
  grid_.next(pos, follower_.servo());
  return w;
}

}  // namespace engine::net
