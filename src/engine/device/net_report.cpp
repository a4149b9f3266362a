/*
 * Turns the live atomic counters of a network-audio run into log lines, events and a meter.
 * Running counts are only read, and log_net subtracts what the caller's state map holds for the
 * device; extremes and stall counts are swapped for their reset value, so they cover one interval.
 * What log_net and take_stalls take, the next call doesn't see, while net_meter and the two event
 * builders only load and can run between reports without disturbing them.
 */
#include "src/engine/device/net_report.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/audio/log.hpp"

namespace engine::device {

namespace {

// Relaxed order keeps each load or exchange atomic but sets no order between them, so one report
// may mix values from slightly different moments.
constexpr auto R = std::memory_order_relaxed;
using audio::kNone;

std::string or_dash(std::int64_t v) {
  return v == kNone ? std::string("-") : std::to_string(v);
}

const char* ptp_text(std::uint8_t s) {
  return s == 0 ? "none" : s == 1 ? "locked" : "holdover";
}

const char* native_text(std::uint8_t s) {
  switch (s) {
    case 1:
      return "Listed";
    case 2:
      return "PortTaken";
    case 3:
      return "NameTaken";
    default:
      return "Off";
  }
}

void stall_line(const std::string& id, const audio::PaceRecord& r, std::uint32_t n, bool stall,
                std::uint64_t now_ms) {
  // A stall stamped later than now_ms would wrap the unsigned subtraction, so it counts as 0 ms
  // ago; 11000 against 10900 gives 100.
  const std::uint64_t last = r.last_ms.load(R);
  const std::uint64_t ago = now_ms > last ? now_ms - last : 0;
  const std::int64_t pri = r.pri.load(R);
  const std::string pri_text = pri >= 0 ? std::to_string(pri) : std::string("-");
  const std::string text = fmt::format(
      "{} device={} {}={} ago_ms={} pri={} overslept_us={} drain_us={} wake_us={} send_us={} "
      "slowest_send_us={} read_us={}",
      stall ? "network audio stall (the last one's breakdown)"
            : "network audio hiccup (the last one's breakdown)",
      id, stall ? "stalls" : "hiccups", n, ago, pri_text, r.overslept_us.load(R),
      r.drain_us.load(R), r.wake_us.load(R), r.send_us.load(R), r.slowest_send_us.load(R),
      r.read_us.load(R));
  if (stall) {
    audio::audio_log().warn("{}", text);
  } else {
    audio::audio_log().info("{}", text);
  }
}

}  // namespace

std::array<std::uint64_t, 13> net_counters(const audio::NetCounts& n) {
  // The order is a contract with log_net, which prints by index: d[7] is ptp_steps, d[10]
  // tx_packets, d[12] tx_errors. Moving or adding an entry means changing those indices and the
  // size 13 too.
  return {n.packets.load(R),      n.concealed.load(R), n.late.load(R),       n.duplicate.load(R),
          n.restarts.load(R),     n.other.load(R),     n.rejoins.load(R),    n.ptp_steps.load(R),
          n.ptp_outliers.load(R), n.restamps.load(R),  n.tx_packets.load(R), n.tx_late.load(R),
          n.tx_errors.load(R)};
}

SecEvent counters_event(const std::string& id, const audio::NetCounts& run) {
  SecEvent e{SecEvent::Kind::NetworkCounters, id};
  e.counters = net_counters(run);
  e.ptp_leader = run.ptp_leader.load(R);
  e.ptp_state = run.ptp_state.load(R);
  e.ptp_ppm = run.ptp_ppm.load(R);
  e.rx_bytes = run.rx_bytes.load(R);
  e.tx_bytes = run.tx_bytes.load(R) + run.native_bytes.load(R);
  return e;
}

SecEvent totals_event(const std::string& id, const audio::NetCounts& run) {
  SecEvent totals{SecEvent::Kind::NetworkTotals, id};
  // A running total, not the change since the last report.
  totals.count = run.mixer_late.load(R) + run.mixer_skipped.load(R);
  return totals;
}

void take_stalls(const std::string& id, audio::NetCounts& run, std::vector<SecEvent>& events,
                 std::uint64_t now_ms) {
  // The exchange reads and clears in one step, so a stall is reported once. n can exceed 1, while
  // the record's times describe only the latest stall.
  if (const std::uint32_t n = run.stall.count.exchange(0, R); n != 0) {
    SecEvent e{SecEvent::Kind::NetworkStall, id};
    e.count = n;
    events.push_back(e);
    stall_line(id, run.stall, n, true, now_ms);
  }
  if (const std::uint32_t n = run.hiccup.count.exchange(0, R); n != 0)
    stall_line(id, run.hiccup, n, false, now_ms);
}

void log_net(const std::string& id, audio::NetCounts& run, NetLogState& state,
             std::vector<SecEvent>& events, std::uint64_t now_ms) {
  const auto cur = net_counters(run);
  std::array<std::uint64_t, 13> d = cur;
  // With 100 packets at the last report and 150 now, this gives 50. A count below the stored one,
  // as after a fresh run under the same id, gives 0 instead of a huge wrapped value; a device
  // without an entry shows its totals.
  if (auto it = state.find(id); it != state.end())
    for (std::size_t i = 0; i < 13; ++i) d[i] = cur[i] > it->second[i] ? cur[i] - it->second[i] : 0;
  const std::int64_t margin = run.margin_min_us.exchange(kNone, R);
  const std::uint64_t gap = run.gap_max_us.exchange(0, R);
  const std::uint64_t late = run.pace_late_max_us.exchange(0, R);
  const std::uint64_t busy = run.pace_busy_max_us.exchange(0, R);
  const std::int64_t pri = run.pri_min.exchange(kNone, R);
  const auto over = audio::pace_take(run.oversleep);
  const auto wire = audio::pace_take(run.wire);
  SecEvent timing{SecEvent::Kind::NetworkTiming, id};
  // Without a measured margin the field keeps its default, so the kNone sentinel is not passed on
  // as a time.
  if (margin != kNone) timing.margin_us = margin;
  timing.gap_us = gap;
  timing.late_us = late;
  timing.busy_us = busy;
  events.push_back(timing);
  std::vector<std::uint64_t> tx;
  for (const auto& t : run.tx) tx.push_back(t.load(R));
  auto& log = audio::audio_log();
  log.info(
      "network audio device={} ptp={} ptp_ppm={:+.2f} ptp_steps={} ptp_outliers={} restamps={} "
      "pkts={} concealed={} late={} dup={} restarts={} other={} rejoins={} tx_pkts={} tx_late={} "
      "tx_errs={} margin_min_us={} gap_max_us={} pace_late_max_us={} pace_busy_max_us={} "
      "pri_min={} over_p50_us={} over_p99_us={} over_p999_us={} wire_p50_us={} wire_p99_us={} "
      "wire_p999_us={} mixer_late={} mixer_skipped={} tx_stream_pkts={}",
      id, ptp_text(run.ptp_state.load(R)), run.ptp_ppm.load(R), d[7], d[8], d[9], d[0], d[1], d[2],
      d[3], d[4], d[5], d[6], d[10], d[11], d[12], or_dash(margin), gap, late, busy, or_dash(pri),
      over[0], over[1], over[2], wire[0], wire[1], wire[2], run.mixer_late.load(R),
      run.mixer_skipped.load(R), tx);
  std::vector<std::string> mins;
  std::vector<std::uint32_t> near;
  bool any = false;
  // All sixteen phases are read and reset even if no line follows, so near counts from an interval
  // without margins don't leak into the next.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::int64_t m = run.phase_min_us[i].exchange(kNone, R);
    any = any || m != kNone;
    mins.push_back(or_dash(m));
    near.push_back(run.phase_near[i].exchange(0, R));
  }
  if (any)
    log.info("network audio margin by phase device={} min_us={} near={}", id, fmt::join(mins, ","),
             near);
  const std::uint8_t native = run.native.load(R);
  // A request count above zero brings this line even when the state is Off; without requests only
  // states 1 to 3 write it.
  if (run.native_requests.load(R) != 0 || (native != 0 && native <= 3))
    log.info("native tx device={} state={} flows={} pkts={} lost={} requests={} other={}", id,
             native_text(native), run.native_flows.load(R), run.native_sent.load(R),
             run.native_lost.load(R), run.native_requests.load(R), run.native_other.load(R));
  events.push_back(totals_event(id, run));
  take_stalls(id, run, events, now_ms);
  // The margin is taken outside the size check so that a single flow's minimum also restarts. The
  // packet counts printed here are running totals, not deltas.
  for (std::size_t i = 0; i < run.rx.size(); ++i) {
    const std::int64_t m = run.rx[i].margin_min_us.exchange(kNone, R);
    if (run.rx.size() > 1)
      log.info(
          "network audio flow device={} flow={} pkts={} concealed={} other={} margin_min_us={}", id,
          i, run.rx[i].packets.load(R), run.rx[i].missed.load(R), run.rx[i].other.load(R),
          or_dash(m));
  }
  // Stores the snapshot the deltas came from, not a new read, so counts that arrive during the
  // report appear in the next one.
  state[id] = cur;
}

proto::DeviceMeter net_meter(const std::string& id, const audio::NetCounts& run) {
  proto::DeviceMeter m;
  m.id = id;
  m.concealed = static_cast<std::uint32_t>(run.concealed.load(R));
  m.ptp = run.ptp_state.load(R);
  m.ptp_leader = run.ptp_leader.load(R);
  m.ptp_ppm = run.ptp_ppm.load(R);
  m.packets = run.packets.load(R);
  m.tx_packets = run.tx_packets.load(R);
  // A load, not an exchange: taking the minimum here would leave log_net without it. It is kNone
  // when no margin came in since the last report.
  m.margin_min_us = run.margin_min_us.load(R);
  for (const auto& rx : run.rx)
    m.flows.push_back({rx.packets.load(R), static_cast<std::uint32_t>(rx.missed.load(R)),
                       rx.margin_min_us.load(R)});
  for (const auto& t : run.tx) m.streams.push_back(t.load(R));
  m.receivers = static_cast<std::uint16_t>(run.native_flows.load(R));
  const std::uint8_t n = run.native.load(R);
  m.native = n > 3 ? proto::NativeState::Off : static_cast<proto::NativeState>(n);
  return m;
}

}  // namespace engine::device
