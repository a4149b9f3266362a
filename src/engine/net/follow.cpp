/*
 * Ties a network endpoint to the engine as a follower of another clock. open_follower opens the
 * sockets, wraps the link in a LinkDirections, gives that to a Pacer and spawns the endpoint
 * around it. LinkDirections then carries audio between the pacer's frames and the link, and
 * EngineSink copies the pacer's counters into the engine's shared ones on each call of woke. Those
 * shared counters are atomics, so publishing takes no lock.
 */
#include "src/engine/net/follow.hpp"

#include <fmt/format.h>

#include "platform/rt/atomic.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/net/socks.hpp"

namespace engine::net {

// Builds a converter for each direction the link has, and leaves the other empty so that its call
// does nothing. If either fails, the partly built object is dropped and the error text returned.
tl::expected<std::unique_ptr<LinkDirections>, std::string> LinkDirections::make(
    std::shared_ptr<secondary::Link> link, std::uint32_t endpoint_rate, std::uint32_t clock_rate,
    bool locked, audio::Time time) {
  std::unique_ptr<LinkDirections> d(new LinkDirections(link, time));
  if (link->input) {
    auto in = secondary::InDir::make(link->input->channels(), endpoint_rate, clock_rate, locked);
    if (!in) return tl::unexpected(in.error());
    d->in_.emplace(std::move(*in));
    d->ins_ = link->input->channels();
  }
  if (link->output) {
    // The last argument is true when there is no input direction, which is why the input has to be
    // built before this.
    auto out = secondary::OutDir::make(link->output->channels(), endpoint_rate, clock_rate, locked,
                                       !d->in_.has_value());
    if (!out) return tl::unexpected(out.error());
    d->out_.emplace(std::move(*out));
    d->outs_ = link->output->channels();
  }
  return d;
}

void LinkDirections::out(std::span<float> frames, std::uint32_t count, std::uint64_t host) {
  if (!out_) return;
  // Takes the smaller of the buffer and the frame count: 48 frames of 2 channels use 96 floats
  // even if the span is longer, and a shorter span is never overrun.
  const std::size_t n = std::min(frames.size(), std::size_t{count} * outs_);
  out_->callback(*link_, frames.first(n), count, since_epoch(host));
}

void LinkDirections::in(std::span<const float> frames, std::uint32_t count, std::uint64_t host) {
  if (!in_) return;
  const std::size_t n = std::min(frames.size(), std::size_t{count} * ins_);
  in_->callback(*link_, frames.first(n), count, since_epoch(host));
}

// Only leaves a request in each ring that exists; the recentring is not done here. Relaxed order
// is enough for a flag that carries no other data.
void LinkDirections::resync() {
  if (link_->input) link_->input->recentre_wanted.store(1, std::memory_order_relaxed);
  if (link_->output) link_->output->recentre_wanted.store(1, std::memory_order_relaxed);
}

namespace {

// A slow-wake record moved over: its count added, the breakdown of the latest one copied.
void move_record(audio::PaceRecord& from, audio::PaceRecord& to, std::uint64_t ms) noexcept {
  constexpr auto rx = std::memory_order_relaxed;
  // Taking the count and zeroing it in one step means a wake recorded meanwhile is either in `n`
  // or left for the next call. Acquire keeps the reads of the breakdown below from moving ahead of
  // it.
  const std::uint32_t n = from.count.exchange(0, std::memory_order_acquire);
  // With nothing new, the target keeps its last time and breakdown.
  if (n == 0) return;
  to.last_ms.store(ms, rx);
  to.pri.store(from.pri.load(rx), rx);
  to.overslept_us.store(from.overslept_us.load(rx), rx);
  to.drain_us.store(from.drain_us.load(rx), rx);
  to.wake_us.store(from.wake_us.load(rx), rx);
  to.send_us.store(from.send_us.load(rx), rx);
  to.slowest_send_us.store(from.slowest_send_us.load(rx), rx);
  to.read_us.store(from.read_us.load(rx), rx);
  to.count.fetch_add(n, rx);
}

}  // namespace

// Publishes in three ways. Running totals are stored over the old value, so a repeated call does
// no harm. Extremes of a window are taken with exchange and merged by min or max. Histogram and
// near-miss counts are taken with exchange and added, so they must be taken exactly once.
void EngineSink::woke(const Pacer& pacer, PaceCounts& c, std::uint64_t) noexcept {
  constexpr auto rx = std::memory_order_relaxed;
  const std::uint64_t ms = time_.ms();
  heartbeat_->store(ms, rx);
  audio::NetCounts& n = *counts_;
  const std::uint64_t pkts = c.pkts.load(rx);
  n.packets.store(pkts, rx);
  n.late.store(c.late.load(rx), rx);
  n.duplicate.store(c.dup.load(rx), rx);
  n.restarts.store(c.restarts.load(rx), rx);
  n.other.store(c.other.load(rx), rx);
  n.concealed.store(c.concealed.load(rx), rx);
  n.rejoins.store(c.rejoins.load(rx), rx);
  n.ptp_steps.store(static_cast<std::uint32_t>(c.ptp_steps.load(rx)), rx);
  n.ptp_outliers.store(c.ptp_outliers.load(rx), rx);
  n.restamps.store(c.restamps.load(rx), rx);
  n.tx_packets.store(c.tx_pkts.load(rx), rx);
  n.tx_late.store(c.tx_late.load(rx), rx);
  n.tx_errors.store(c.tx_errs.load(rx), rx);
  n.mixer_late.store(c.mixer_late.load(rx), rx);
  n.mixer_skipped.store(c.mixer_skipped.load(rx), rx);
  n.native_sent.store(c.tx_native.load(rx), rx);
  n.native_ended.store(c.native_silenced.load(rx), rx);
  n.native_flows.store(pacer.serving(), rx);
  n.ptp_state.store(c.ptp.load(rx), rx);
  n.ptp_leader.store(c.ptp_master.load(rx), rx);
  n.ptp_ppm.store(c.ptp_ppm.load(rx), rx);
  // If the window holds 120 and the shared maximum is 300, the 300 stays and the window starts
  // again from 0.
  rt::atomic_max(n.pace_late_max_us, c.pace_late_max_us.exchange(0, rx));
  n.rx_bytes.store(c.rx_bytes.load(rx), rx);
  n.native_bytes.store(c.native_bytes.load(rx), rx);
  // The lateness windows: taken here, merged there, so neither side's reset loses a value.
  constexpr std::int64_t none = PaceCounts::kNone;
  rt::atomic_min(n.margin_min_us, c.margin_min_us.exchange(none, rx));
  rt::atomic_min(n.pri_min, c.pri_min.exchange(none, rx));
  rt::atomic_max(n.gap_max_us, c.gap_max_us.exchange(0, rx));
  rt::atomic_max(n.pace_busy_max_us, c.pace_busy_max_us.exchange(0, rx));
  rt::atomic_max(n.native_used_max_us, c.native_used_max_us.exchange(0, rx));
  rt::atomic_max(n.ptp_late_max_ns, c.ptp_late_max_ns.exchange(0, rx));
  // One index serves four arrays, so busy_hist, oversleep and wire need at least as many buckets
  // as late_hist. Empty buckets skip the atomic add.
  for (std::size_t i = 0; i < c.late_hist.size(); ++i) {
    if (const auto k = c.late_hist[i].exchange(0, rx)) n.oversleep[i].fetch_add(k, rx);
    if (const auto k = c.busy_hist[i].exchange(0, rx)) n.wire[i].fetch_add(k, rx);
  }
  for (std::size_t i = 0; i < c.phase_low.size(); ++i) {
    // As with the margins, the minimum starts again from kNone, while the count beside it starts
    // again from 0.
    rt::atomic_min(n.phase_min_us[i], c.phase_margin_min[i].exchange(none, rx));
    if (const auto k = c.phase_low[i].exchange(0, rx)) n.phase_near[i].fetch_add(k, rx);
  }
  move_record(c.slow_1ms, n.stall, ms);
  move_record(c.slow_200us, n.hiccup, ms);
  const auto& flows = pacer.flows();
  // Flows beyond the shared slots still run but have no counters published.
  for (std::size_t i = 0; i < flows.size() && i < n.rx.size(); ++i) {
    audio::RxCounts& r = n.rx[i];
    const std::uint64_t p = flows[i].jitter.packets();
    // Compares with the count from the previous wake, so it must come before the store below; the
    // other way round, last_ms would never move.
    if (p != r.packets.load(rx)) r.last_ms.store(ms, rx);
    r.packets.store(p, rx);
    r.other.store(flows[i].foreign, rx);
    r.missed.store(flows[i].underruns, rx);
    // Read without being reset, since merging the same minimum twice changes nothing.
    rt::atomic_min(r.margin_min_us, flows[i].margin_min_us);
  }
  const auto& streams = pacer.streams();
  std::uint64_t tx_bytes = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Each packet counts as its buffer length plus 46, so 1000 packets of 588 bytes give 634 000.
    // The sum covers streams without a shared slot too, and is rebuilt from the totals on each
    // wake, hence a store and not an add.
    tx_bytes += streams[i].sent * (streams[i].packet.size() + 46);
    if (i < n.tx.size()) n.tx[i].store(streams[i].sent, rx);
  }
  n.tx_bytes.store(tx_bytes, rx);
}

// Logs the effective receive time computed by the configuration; any format other than Native is
// written as Aes67.
std::string open_line(const std::string& device, const proto::AoipConfig& cfg) {
  return fmt::format(
      "network audio open device={} format={} rate={} rx={} tx={} native_tx={} receive_ms={} "
      "ptp_domain={}",
      device, cfg.format == proto::AoipFormat::Native ? "Native" : "Aes67", cfg.rate,
      pairs(cfg.receives), pairs(cfg.transmits), cfg.native_tx, cfg.effective_receive_ms(),
      cfg.ptp_domain);
}

tl::expected<Follower, std::string> open_follower(const std::string& device,
                                                  const proto::AoipConfig& cfg,
                                                  std::shared_ptr<secondary::Link> link,
                                                  std::shared_ptr<audio::Shared> shared,
                                                  std::shared_ptr<audio::NetCounts> counts,
                                                  std::uint32_t clock_rate, bool locked,
                                                  std::optional<SapInputs> sap,
                                                  std::shared_ptr<std::pair<std::mutex, std::string>>
                                                      native_name) {
  // The sockets come first, so an address that cannot be used fails before any converter or pacer
  // is built.
  auto sockets = socks(cfg);
  if (!sockets)
    return tl::unexpected("can't open the network sockets on " + cfg.iface.text() + ": " +
                          os_error_text(sockets.error()));
  auto dirs = LinkDirections::make(link, cfg.rate, clock_rate, locked, shared->time);
  if (!dirs) return tl::unexpected(dirs.error());
  auto pacer = std::make_unique<Pacer>(cfg, shared->time.abs(),
                                       std::unique_ptr<Directions>(std::move(*dirs)));
  // Read now because the pacer is moved into spawn() below, and the caller still needs the block
  // size.
  const std::uint32_t block = pacer->sizes().block;
  // `counts` is copied here and moved into the EngineSink afterwards; swapping the two would leave
  // this one null.
  CtrlInputs ctrl{counts, std::move(native_name), &to_owner, {}};
  // Taken before `sap` itself is moved into spawn().
  if (sap) ctrl.log = sap->log;
  // The raw pointers reach into *shared, so it must live as long as the endpoint uses them;
  // `shared` is handed over beside them.
  EndpointFlags flags{&shared->closing, nullptr, &shared->faded, &shared->error, shared,
                      std::make_shared<EngineSink>(shared, std::move(counts))};
  auto spawned = spawn(cfg, std::move(*sockets), std::move(pacer), std::move(flags), {},
                       std::move(sap), std::move(ctrl));
  if (!spawned) return tl::unexpected(spawned.error());
  // Reached only once the endpoint has been spawned, so a failed open leaves no such line.
  audio::audio_log().info("{}", open_line(device, cfg));
  return Follower{std::move(*spawned), block};
}

}  // namespace engine::net
