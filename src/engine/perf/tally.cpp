/*
 * Counts trouble from performance events for the engine, each device and each strip. `apply` sends
 * an event to the counters it concerns, while `follow` only moves the baselines, so that running
 * totals seen in that mode aren't counted later. Totals become rises against a baseline kept in
 * the device's row; `reset` and `put_back` change counts but leave those baselines alone. `counts`
 * and `put_back` save and restore the engine and device figures, and `timing` and `wire_upto` copy
 * the state out for readers.
 */
#include "src/engine/perf/tally.hpp"

#include <algorithm>
#include <limits>

#include "src/proto/records/sessions/state.hpp"
#include "src/serde/overloaded.hpp"

namespace engine::perf {

namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint32_t>::max();

std::uint32_t capped(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, kTop));
}

// Creates the network part on first use; from then on `timing` gives the row network figures, even
// with every count at 0.
proto::NetCounters& net_part(Dev& d) {
  if (!d.counts.net) d.counts.net.emplace();
  return *d.counts.net;
}

// Pairs each index of an endpoint's totals with its counter. An index without a case ends up in
// `tx_errs`, so a new total needs its own case here.
proto::Count* net_count(proto::NetCounters& n, std::size_t i) {
  switch (i) {
    case kConcealed:
      return &n.concealed;
    case kLate:
      return &n.late;
    case kDup:
      return &n.dup;
    case kRestarts:
      return &n.restarts;
    case kRejoins:
      return &n.rejoins;
    case kPtpSteps:
      return &n.ptp_steps;
    case kPtpOutliers:
      return &n.ptp_outliers;
    case kRestamps:
      return &n.restamps;
    case kTxLate:
      return &n.tx_late;
    default:
      return &n.tx_errs;
  }
}

void zero_counts(proto::DeviceCounts& c) {
  c.overloads = c.underruns = c.slips = c.lost = c.back = {};
  if (c.net) c.net = proto::NetCounters{};
}

}  // namespace

// Adds the growth of a running total to a counter: baseline 100 and total 130 add 30. A total
// below the baseline is taken as a restart from 0, so all of it counts: baseline 100 and total 7
// add 7. With a null counter only the baseline moves.
template <class T>
void add_rise(proto::Count* c, T& baseline, T total, std::uint64_t now) {
  if (total < baseline) baseline = 0;
  const std::uint64_t rise = static_cast<std::uint64_t>(total - baseline);
  if (c && rise != 0) c->add(capped(rise), now);
  baseline = total;
}
// The template's body is in this .cpp, so other sources can link only against these two types.
template void add_rise<std::uint32_t>(proto::Count*, std::uint32_t&, std::uint32_t, std::uint64_t);
template void add_rise<std::uint64_t>(proto::Count*, std::uint64_t&, std::uint64_t, std::uint64_t);

Tally::Tally(std::uint64_t since, bool respawned) : since_(since), respawned_(respawned) {}

void Tally::reset(std::uint64_t now, bool skip_first) {
  engine_ = {};
  strips_ = {};
  ui_drops_ = {};
  loading_ = {};
  since_ = now;
  respawned_ = false;
  rows_.clear();
  // The baselines stay: with `last_slips` at 40, a total of 42 after the reset counts 2, not 42.
  for (auto& d : devs_) zero_counts(d.counts);
  skip_ = skip_first;
}

// Finds the device's row or makes one. The name is worked out only when the row is made, and
// `put_back` matches on it.
Dev& Tally::dev(std::string_view id, const proto::MixerState& state) {
  for (auto& d : devs_)
    if (d.counts.id == id) return d;
  Dev d;
  d.counts.id = std::string(id);
  d.counts.name =
      proto::counts_name(id, state.device ? &*state.device : nullptr, state.secondaries);
  devs_.push_back(std::move(d));
  return devs_.back();
}

void Tally::timing_report(std::uint32_t over, std::uint32_t late, std::uint32_t max_us,
                          std::uint64_t now) {
  // One skip drops one whole report, whichever of the three timing events brings it.
  if (skip_) {
    skip_ = false;
    return;
  }
  engine_.over_period.add(over, now);
  engine_.late_wakes.add(late, now);
  // Strictly greater, so an equal later peak leaves `worst_at` at the first.
  if (max_us > engine_.worst_callback_us) {
    engine_.worst_callback_us = max_us;
    engine_.worst_at = now;
  }
}

void Tally::net(Dev& d, const ev::NetTotals& t, std::uint64_t now, bool count) {
  auto& n = net_part(d);
  for (std::size_t i = 0; i < kNetTotals; ++i)
    add_rise(count ? net_count(n, i) : nullptr, d.last_net[i], t.totals[i], now);
  // A leader of 0 leaves the last known one in place: 5, 0, 5 is no change, and 5, 0, 7 is one.
  // The first leader seen isn't a change either.
  if (t.leader != 0) {
    if (count && d.leader != 0 && t.leader != d.leader) n.leader_changes.add(1, now);
    d.leader = t.leader;
  }
  // Only a step from 1 to 2 counts, so staying at 2 adds nothing; the new state must be stored
  // after this test.
  if (count && t.clock_state == 2 && d.clock_state == 1) n.holdovers.add(1, now);
  d.clock_state = t.clock_state;
}

void Tally::apply(const Event& e, std::uint64_t now, const proto::MixerState& state) {
  std::visit(
      serde::Overloaded{
          [&](const ev::Block& b) { timing_report(b.over_period, b.late_wakes, b.max_us, now); },
          [&](const ev::BlockOther& b) {
            timing_report(b.over_period, b.late_wakes, b.max_us, now);
          },
          [&](const ev::DeviceTiming& t) {
            timing_report(t.over_period, t.late_wakes, t.max_us, now);
          },
          [&](const ev::Reopened& r) {
            Dev& d = dev(r.device, state);
            // Makes the next totals count in full: after a `last_slips` of 40, a total of 45 adds
            // 45, where the old baseline would add 5.
            d.last_slips = d.last_underruns = 0;
            d.last_net = {};
          },
          [&](const ev::UnitPanics& p) { engine_.unit_panics.add(p.count, now); },
          [&](const ev::PoolStall&) { engine_.pool_stalls.add(1, now); },
          // A device's first report makes its row, even one of nothing.
          [&](const ev::Overloads& o) {
            dev(o.device, state).counts.overloads.add(capped(o.count), now);
          },
          [&](const ev::Underruns& u) {
            dev(u.device, state).counts.underruns.add(capped(u.count), now);
          },
          [&](const ev::DeviceTotals& t) {
            Dev& d = dev(t.device, state);
            add_rise(&d.counts.slips, d.last_slips, t.slips, now);
            add_rise(&d.counts.underruns, d.last_underruns, t.underruns, now);
          },
          [&](const ev::Lost& l) { dev(l.device, state).counts.lost.add(1, now); },
          [&](const ev::Back& b) { dev(b.device, state).counts.back.add(1, now); },
          [&](const ev::NetTotals& t) { net(dev(t.endpoint, state), t, now, true); },
          [&](const ev::NetStalls& s) {
            net_part(dev(s.endpoint, state)).stalls.add(s.count, now);
          },
          [&](const ev::Missed& m) {
            Dev& d = dev(m.endpoint, state);
            add_rise(&net_part(d).missed, d.last_missed, m.total, now);
          },
          [&](const ev::NetTimes&) {},
          [&](const ev::StripTrouble& t) {
            auto [it, fresh] = rows_.try_emplace(t.strip);
            proto::StripRow& row = it->second;
            row.id = t.strip;
            for (const auto& s : state.strips)
              if (s.id == t.strip) row.name = s.name;
            // Each kind adds to the strip's row and to the sum over strips, so the sums stay whole
            // when `wire_upto` cuts the rows. Only kind 0 uses the event's count; the others add
            // 1.
            switch (t.kind) {
              case 0:
                row.late.add(t.count, now);
                strips_.late.add(t.count, now);
                break;
              case 1:
                row.crashed.add(1, now);
                strips_.crashed.add(1, now);
                break;
              case 2:
                row.hung.add(1, now);
                strips_.hung.add(1, now);
                break;
              default:
                row.restarts.add(1, now);
                strips_.restarts.add(1, now);
            }
          },
      },
      e);
}

void Tally::follow(const Event& e, std::uint64_t now, const proto::MixerState& state) {
  if (const auto* t = std::get_if<ev::DeviceTotals>(&e)) {
    Dev& d = dev(t->device, state);
    add_rise(nullptr, d.last_slips, t->slips, now);
    add_rise(nullptr, d.last_underruns, t->underruns, now);
  } else if (const auto* n = std::get_if<ev::NetTotals>(&e)) {
    net(dev(n->endpoint, state), *n, now, false);
  } else if (const auto* m = std::get_if<ev::Missed>(&e)) {
    Dev& d = dev(m->endpoint, state);
    // Called for its effect: the row gets its network part though nothing is counted.
    net_part(d);
    add_rise(nullptr, d.last_missed, m->total, now);
  } else if (std::holds_alternative<ev::Reopened>(e)) {
    apply(e, now, state);
  }
}

Tally::Counts Tally::counts() const {
  Counts c{engine_, {}};
  c.devices.reserve(devs_.size());
  for (const auto& d : devs_) c.devices.push_back(d.counts);
  return c;
}

// Matches rows by name and keeps the current id, so counts follow a device whose id has changed.
// Rows without a saved match are zeroed, and saved devices without a row are dropped.
void Tally::put_back(const Counts& c) {
  engine_ = c.engine;
  for (auto& d : devs_) {
    const auto it =
        std::find_if(c.devices.begin(), c.devices.end(),
                     [&](const proto::DeviceCounts& x) { return x.name == d.counts.name; });
    if (it == c.devices.end()) {
      zero_counts(d.counts);
      continue;
    }
    const bool had_net = d.counts.net.has_value();
    std::string id = std::move(d.counts.id);
    d.counts = *it;
    d.counts.id = std::move(id);
    if (had_net && !d.counts.net) d.counts.net.emplace();  // the part stays, with zero counts
  }
}

Timing Tally::timing() const {
  Timing t;
  t.rows.reserve(devs_.size());
  for (const auto& d : devs_) {
    TimingRow r;
    r.name = d.counts.name;
    r.dev = {d.counts.overloads.n, d.counts.underruns.n, d.counts.slips.n};
    if (d.counts.net) {
      const auto& n = *d.counts.net;
      r.net = std::array<std::uint32_t, 5>{n.concealed.n, n.late.n, n.tx_late.n, n.missed.n,
                                           n.stalls.n};
    }
    t.rows.push_back(std::move(r));
  }
  t.over_period = engine_.over_period.n;
  t.late_wakes = engine_.late_wakes.n;
  t.worst_callback_us = engine_.worst_callback_us;
  t.worst_at = engine_.worst_at;
  return t;
}

proto::Counters Tally::wire_upto(std::optional<std::size_t> max_rows) const {
  proto::Counters c;
  c.since = since_;
  c.respawned = respawned_;
  c.engine = engine_;
  c.devices.reserve(devs_.size());
  for (const auto& d : devs_) c.devices.push_back(d.counts);
  c.strips = strips_;
  c.ui_drops = ui_drops_;
  c.loading = loading_;
  // Pick the worst rows by pointer first: only the chosen ones are copied.
  std::vector<const proto::StripRow*> rows;
  rows.reserve(rows_.size());
  for (const auto& [id, row] : rows_) rows.push_back(&row);
  const auto worse = [](const proto::StripRow* a, const proto::StripRow* b) {
    return proto::worse_strip(*a, *b);
  };
  // No limit keeps all rows; a limit above the row count is cut to it, as `partial_sort` needs its
  // middle within the range.
  const std::size_t keep = max_rows ? std::min(*max_rows, rows.size()) : rows.size();
  std::partial_sort(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(),
                    worse);
  c.strips.worst.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) c.strips.worst.push_back(*rows[i]);
  return c;
}

}  // namespace engine::perf
