/*
 * Turns device, follower and pool events into one event form and files them in a tally and a
 * sampler, from which the load figures and meters are drawn. fold() takes the clock's events, then
 * the followers', the pool's and the queued ones, and the load state passed in decides whether
 * they count normally, count towards the load or leave the counts alone. follow() walks the same
 * sources without a load state. What fold() hears during a load stays in audible_ until
 * window_counted() takes it, so a load's events must be folded before it is counted.
 */
#include "src/engine/owner/port/records.hpp"

#include <limits>

#include "src/proto/records/sessions/state.hpp"

namespace engine::perf {

namespace {

Ns ns_of(LoadClock::time_point t) {
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return d < 0 ? 0 : static_cast<Ns>(d);
}

// What an event raised, from two timing snapshots: the total, and whether any of it is heard
// (blocks over their period, device dropouts, network packets lost or late). Late wake-ups,
// late sends and stalls that the receiver rides out are not.
std::pair<std::uint64_t, bool> raised(const Timing& a, const Timing& b) {
  // Over-period going from 3 to 5 and late wakes from 1 to 2 gives {3, true}; the late wake alone
  // would give {1, false}.
  std::uint64_t total = 0;
  bool audible = false;
  const auto add = [&](std::uint32_t before, std::uint32_t after, bool heard) {
    // A counter that stood still or fell adds nothing; subtracting a larger earlier value would
    // wrap to a huge unsigned number.
    if (after <= before) return;
    total += after - before;
    audible = audible || heard;
  };
  add(a.over_period, b.over_period, true);
  add(a.late_wakes, b.late_wakes, false);
  for (const auto& row : b.rows) {
    // Rows are matched by name, not position. A row absent from the earlier snapshot is compared
    // with zeros, so all its counts are new.
    const TimingRow* was = nullptr;
    for (const auto& r : a.rows)
      if (r.name == row.name) was = &r;
    const TimingRow zero;
    const TimingRow& old = was ? *was : zero;
    for (std::size_t i = 0; i < 3; ++i) add(old.dev[i], row.dev[i], true);
    if (row.net) {
      const std::array<std::uint32_t, 5> none{};
      const auto& o = old.net ? *old.net : none;
      // concealed, late, tx_late, missed, stalls
      constexpr bool heard[5] = {true, true, false, true, false};
      for (std::size_t i = 0; i < 5; ++i) add(o[i], (*row.net)[i], heard[i]);
    }
  }
  return {total, audible};
}

// The counts a listener hears, summed: a rise is a dropout.
std::uint64_t heard(const Tally& t) {
  std::uint64_t n = t.engine().over_period.n;
  for (const auto& d : t.devices()) {
    n += std::uint64_t{d.counts.overloads.n} + d.counts.underruns.n + d.counts.slips.n;
    if (d.counts.net)
      n += std::uint64_t{d.counts.net->concealed.n} + d.counts.net->late.n + d.counts.net->missed.n;
  }
  return n;
}

}  // namespace

Event from_device(const device::Event& e) {
  using K = device::Event::Kind;
  // Clamps instead of truncating: a count just over 32 bits would otherwise come out near zero.
  const auto cap = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  switch (e.kind) {
    case K::TimingFlush:
      return ev::DeviceTiming{e.over_period, e.late_wakes, cap(e.count)};
    case K::DeviceClosed:
      return ev::Reopened{e.id};
    case K::GraphPanics:
      return ev::UnitPanics{cap(e.count)};
    case K::WorkersStalled:
      return ev::PoolStall{};
    case K::Overloads:
      return ev::Overloads{e.id, e.count};
    case K::InputUnderruns:
      return ev::Underruns{e.id, e.count};
    case K::ClockReport:
      break;
  }
  // Only a clock report gets here, the other kinds having returned above. For this kind `count`
  // carries the longest block time, hence max_us.
  ev::Block b;
  b.over_period = e.over_period;
  b.over_machine = e.over_machine;
  b.late_wakes = e.late_wakes;
  b.p50_us = e.p50_us;
  b.p99_us = e.p99_us;
  b.max_us = cap(e.count);
  b.block = e.block;
  b.rate = e.rate;
  b.workers = e.workers;
  b.forking = e.fork;
  b.cores = e.cores;
  return b;
}

Event from_follower(const device::SecEvent& e) {
  using K = device::SecEvent::Kind;
  const auto cap = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  switch (e.kind) {
    case K::Overloads:
      return ev::Overloads{e.id, e.count};
    case K::RingTotals:
      return ev::DeviceTotals{e.id, e.slips, e.underruns};
    case K::DeviceClosed:
      return ev::Reopened{e.id};
    case K::DeviceLost:
      return ev::Lost{e.id};
    case K::DeviceBack:
      return ev::Back{e.id};
    case K::NetworkTiming:
      return ev::NetTimes{e.id, e.margin_us, e.gap_us, e.late_us, e.busy_us};
    case K::NetworkTotals:
      return ev::Missed{e.id, e.count};
    case K::NetworkStall:
      return ev::NetStalls{e.id, cap(e.count)};
    case K::NetworkCounters:
      break;
  }
  // The run's thirteen counters (read, concealed, late, duplicate, restarts, other, rejoins,
  // PTP steps, PTP outliers, re-stamps, sent, send late, send errors) hold the ten totals.
  constexpr std::array<std::size_t, kNetTotals> kFrom{1, 2, 3, 4, 6, 7, 8, 9, 11, 12};
  ev::NetTotals t;
  t.endpoint = e.id;
  // Skips read, other and sent (0, 5 and 10), so totals[4], for instance, is counter 6, the
  // rejoins.
  for (std::size_t i = 0; i < kNetTotals; ++i) t.totals[i] = e.counters[kFrom[i]];
  t.leader = e.ptp_leader;
  t.rx_bytes = e.rx_bytes;
  t.tx_bytes = e.tx_bytes;
  t.ppm = e.ptp_ppm;
  t.clock_state = std::min<std::uint8_t>(e.ptp_state, 2);
  return t;
}

Records::Records(Sources sources, std::uint64_t since, bool respawned, std::uint8_t p_cores,
                 Host host)
    : sources_(std::move(sources)),
      tally_(since, respawned),
      sampler_(std::move(host)),
      p_cores_(p_cores) {}

// `open` must be the state after the step. The closing details are filled only when this step
// closed a window, and the label is copied into an owned string.
WindowStep Records::convert(const Step& s, bool open) {
  WindowStep w;
  w.state = s.state;
  w.open = open;
  if (s.closed) {
    WindowClosed c;
    c.reason = std::string(s.closed->label);
    c.open = std::chrono::nanoseconds(s.closed->open);
    c.muted = std::chrono::nanoseconds(s.closed->muted);
    c.held = std::chrono::nanoseconds(s.closed->held);
    c.capped = s.closed->capped;
    w.closed = std::move(c);
  }
  return w;
}

// Steps a copy, so the caller learns what step() would return for the same input while the real
// window state stays as it was.
WindowStep Records::try_step(bool muted, bool busy, LoadClock::time_point now) const {
  Loads copy = loads_;
  const Step s = copy.step(muted, busy, ns_of(now));
  return convert(s, copy.open());
}

WindowStep Records::step(bool muted, bool busy, LoadClock::time_point now) {
  const Step s = loads_.step(muted, busy, ns_of(now));
  return convert(s, loads_.open());
}

// The console that names the events' strips and devices: none before the owner hands it one.
const proto::MixerState& Records::names_state() const {
  // Static, so the reference returned stays valid after the call when there is no source.
  static const proto::MixerState kNone;
  return sources_.state ? sources_.state() : kNone;
}

// Devices lost or back are applied at once, whatever the load state. True tells the caller the
// event is dealt with and must not be filed a second time.
bool Records::presence(const Event& e, std::uint64_t wall_s) {
  if (!std::holds_alternative<ev::Lost>(e) && !std::holds_alternative<ev::Back>(e)) return false;
  tally_.apply(e, wall_s, names_state());
  return true;
}

// State 0 counts the event normally, state 1 adds it to the load's events, and other states leave
// the counts unchanged. The sampler sees the event in every state.
void Records::fold_one(const Event& e, std::uint8_t state, std::uint64_t wall_s) {
  const proto::MixerState& names = names_state();
  sampler_.on_event(e, wall_s, p_cores_);
  if (presence(e, wall_s)) return;
  // Late plug-in chunks: filed during a load, counted otherwise.
  if (const auto* t = std::get_if<ev::StripTrouble>(&e); t && t->kind == 0) {
    if (state == 0) {
      tally_.apply(e, wall_s, names);
    } else if (state == 1 && t->count > 0) {
      auto& q = tally_.loading().events;
      q = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t{q} + t->count, UINT32_MAX));
      audible_ = true;
    }
    return;
  }
  if (state == 0) {
    // The time moves only when an audible count rose; a late wake-up is tallied but leaves the
    // last dropout where it was.
    const std::uint64_t before = heard(tally_);
    tally_.apply(e, wall_s, names);
    if (heard(tally_) > before) last_dropout_ = wall_s;
    return;
  }
  // During a load the tally serves as a measure: apply the event, compare the timing, then put the
  // counts back. The snapshots must be taken before apply() and the difference read before
  // put_back(), or nothing would show as raised.
  const Timing before = tally_.timing();
  const Tally::Counts kept = tally_.counts();
  tally_.apply(e, wall_s, names);
  const auto [total, heard] = raised(before, tally_.timing());
  tally_.put_back(kept);
  if (state == 1 && total > 0) {
    auto& q = tally_.loading().events;
    q = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{q} + total, UINT32_MAX));
    // Once set it stays set, so a later inaudible event in the same load can't clear it.
    audible_ = audible_ || heard;
  }
}

// For a follower's event marked as leaving: it is followed rather than applied, and touches
// neither the load's events nor the last dropout time.
void Records::leave_one(const Event& e, std::uint64_t wall_s) {
  sampler_.on_event(e, wall_s, p_cores_);
  if (!presence(e, wall_s)) tally_.follow(e, wall_s, names_state());
}

void Records::count_device(const Event& e, std::uint64_t wall_s) {
  (void)presence(e, wall_s);
}

void Records::follow(const std::vector<device::Event>& clock, std::uint64_t wall_s,
                     const std::function<void(const Event&)>& to_meter) {
  // The sampler gets only the network totals and times here, while the callback, if given, gets
  // every event, including devices lost or back.
  const auto one = [&](const Event& e) {
    if (!presence(e, wall_s)) tally_.follow(e, wall_s, names_state());
    if (std::holds_alternative<ev::NetTotals>(e) || std::holds_alternative<ev::NetTimes>(e))
      sampler_.on_event(e, wall_s, p_cores_);
    if (to_meter) to_meter(e);
  };
  for (const auto& e : clock) one(from_device(e));
  if (sources_.followers)
    for (const auto& e : sources_.followers()) one(from_follower(e));
  if (sources_.pool)
    for (const auto& e : sources_.pool()) one(e);
  for (const auto& e : std::exchange(pool_queue_, {})) one(e);
}

void Records::fold(std::uint8_t state, std::uint64_t wall_s, std::vector<device::Event> clock) {
  if (state != 0) sampler_.set_skip();
  for (const auto& e : clock) fold_one(from_device(e), state, wall_s);
  if (sources_.followers)
    for (const auto& e : sources_.followers()) {
      if (e.leaving)
        leave_one(from_follower(e), wall_s);
      else
        fold_one(from_follower(e), state, wall_s);
    }
  if (sources_.pool)
    for (const auto& e : sources_.pool()) fold_one(e, state, wall_s);
  // The exchange empties the queue before the loop, so a queued event is handled once, by
  // whichever of fold() and follow() runs first.
  for (const auto& e : std::exchange(pool_queue_, {})) fold_one(e, state, wall_s);
}

void Records::open_window(std::string_view label, LoadClock::time_point now) {
  loads_.open(label, ns_of(now));
}

void Records::pool_events(std::vector<Event> events) {
  // An empty queue takes over the whole vector; otherwise the events are appended, keeping their
  // order of arrival.
  if (pool_queue_.empty()) {
    pool_queue_ = std::move(events);
    return;
  }
  pool_queue_.insert(pool_queue_.end(), std::make_move_iterator(events.begin()),
                     std::make_move_iterator(events.end()));
}

LoadFigures Records::figures() const {
  const Kinds k = kinds_of(tally_.wire_upto(16));
  return {k.over_period, k.overloads, k.underruns, k.slips,
          k.late_chunks, k.concealed, k.net_late,  k.filed_quietly};
}

void Records::window_counted(const std::string& reason, std::uint64_t wall_s) {
  auto& l = tally_.loading();
  if (l.loads != UINT32_MAX) ++l.loads;
  // However many audible events a load had, it adds one glitch: three dropouts raise the load's
  // events by three but glitched by one. Taking the flag also clears it for the next load.
  if (std::exchange(audible_, false)) {
    l.glitched.add(1, wall_s);
    l.last = reason;
  }
}

void Records::reset(std::uint64_t wall_s, bool device_open) {
  tally_.reset(wall_s, device_open);
  // The glitch it last counted went with the counts.
  last_dropout_ = 0;
  sampler_.reset(device_open);
}

std::optional<proto::PerfMeter> Records::report(bool device_open, std::uint64_t wall_s,
                                                std::uint64_t now_ns,
                                                const ProcessList& processes) {
  // Paces reports at 900 ms: after one at 5.0 s, a call at 5.8 s returns nothing and one at 5.9 s
  // reports. The first call reports, as does one whose time went backwards, where the unsigned
  // difference would wrap.
  if (reported_ns_ && now_ns >= *reported_ns_ && now_ns - *reported_ns_ < 900'000'000)
    return std::nullopt;
  reported_ns_ = now_ns;
  std::vector<ProcInfo> list;
  list.reserve(processes.size());
  for (const auto& [pid, strips] : processes) list.push_back({pid, strips});
  // The process list and core readings are refreshed before the meter is built, so it draws on
  // current ones.
  sampler_.set_processes(std::move(list));
  sampler_.read_cores(p_cores_);
  return meter(device_open, wall_s, last_dropout_);
}

// Builds a meter without pacing or refreshing, and takes the last dropout from the caller rather
// than from last_dropout_.
proto::PerfMeter Records::meter(bool device_open, std::uint64_t wall_s,
                                std::uint64_t last_dropout) {
  return sampler_.meter(tally_.wire_upto(16), device_open, wall_s, last_dropout);
}

}  // namespace engine::perf
