/*
 * Each event passes through the sampler, which yields spare and plug-in load, and the tally, which
 * keeps the counts; the meter adds its own peaks, lowest margins and machine overruns. stats()
 * reads the whole measurement and changes nothing, while lap() reports the difference from the
 * last lap and then moves that baseline, so each call starts a new lap.
 */
#include "src/engine/benchmark/meter.hpp"

#include <algorithm>
#include <cmath>

#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {

namespace {

// A NaN never replaces a number.
void raise(float& to, float v) {
  // Comparing with NaN is false, so without the second test a NaN already in `to` would stay
  // there.
  if (!std::isnan(v) && (std::isnan(to) || v > to)) to = v;
}

void lower(std::optional<std::int64_t>& to, std::int64_t v) {
  if (!to || v < *to) to = v;
}

}  // namespace

// host_ is declared before sampler_, so it is copied before the parameter is moved away; restart()
// needs that copy to build a new sampler.
Meter::Meter(std::uint64_t started, Ns now, perf::Host host)
    : host_(host), tally_(started, false), sampler_(std::move(host)), last_report_(now) {}

void Meter::restart(std::uint64_t unix_now, Ns now) {
  tally_.reset(unix_now, false);
  const bool plugins = sampler_.plugin_flag();  // the engine's condition, not a figure
  sampler_ = perf::Sampler(host_);
  sampler_.set_plugin_flag(plugins);
  margin_min_.reset();
  lap_margin_min_.reset();
  lap_spare_.reset();
  lap_engine_pct_ = lap_plugin_pct_ = 0;
  lap_base_ = {};
  reports_ = 0;
  machine_ = lap_machine_base_ = 0;
  engine_pct_ = 0;
  last_report_ = now;
}

void Meter::on_event(const perf::Event& e, std::uint64_t unix_now, Ns now,
                     const proto::MixerState& state, std::uint8_t p_cores) {
  const auto* block = std::get_if<perf::ev::Block>(&e);
  // Read before apply() at the end, which ends the skip: the first block after a reset with skip
  // is not counted, the second is.
  const bool counted = block && !tally_.skipping();
  if (counted) {
    if (reports_ != UINT32_MAX) ++reports_;
    last_report_ = now;
    // The period in microseconds: 256 frames at 48000 Hz last 5333.3, so a p99 of 4500 is 84.375
    // %.
    const double period =
        static_cast<double>(block->block) * 1'000'000.0 / (block->rate < 2 ? 1.0 : block->rate);
    const auto pct = static_cast<float>(block->p99_us * 100.0 / std::max(period, 1.0));
    raise(engine_pct_, pct);
    raise(lap_engine_pct_, pct);
    machine_ =
        block->over_machine > UINT32_MAX - machine_ ? UINT32_MAX : machine_ + block->over_machine;
  }
  if (const auto* t = std::get_if<perf::ev::NetTimes>(&e); t && t->margin_min_us) {
    lower(margin_min_, *t->margin_min_us);
    lower(lap_margin_min_, *t->margin_min_us);
  }
  sampler_.on_event(e, unix_now, p_cores);
  // Must follow the sampler's on_event(), so that the ring's last entry takes in this block.
  if (counted && !sampler_.ring().empty()) {
    const auto [figure, limit] = perf::deciding(sampler_.ring().back());
    const std::int16_t spare = perf::spare_of(figure);
    if (!lap_spare_ || spare < lap_spare_->first) lap_spare_ = {spare, limit};
    raise(lap_plugin_pct_, sampler_.last_window_pct());
  }
  tally_.apply(e, unix_now, state);
}

proto::BenchStats Meter::stats(bool device_open) const {
  proto::BenchStats s = counted(device_open);
  // With 3 blocks over and 2 held up by the machine, `by` stays as it was.
  if (s.over_period > 0 && machine_ >= s.over_period) s.by = proto::Limit::Machine;
  return s;
}

proto::BenchStats Meter::counted(bool device_open) const {
  const proto::Counters c = tally_.wire_upto(16);
  proto::BenchStats s;
  if (const auto& low = sampler_.lowest()) {
    s.spare_pct = std::get<0>(*low);
    s.by = std::get<1>(*low);
  } else {
    const auto h = sampler_.headroom_at(device_open, 0, 0);
    s.spare_pct = h.spare_pct;
    s.by = h.by;
  }
  s.engine_p99_pct = engine_pct_;
  s.plugin_worst_pct = sampler_.last_window_pct();
  s.margin_min_us = margin_min_;
  // 32-bit sums that wrap, as the record's counts are.
  for (const auto& d : c.devices) {
    s.device += d.overloads.n + d.slips.n;
    if (d.net) {
      s.concealed += d.net->concealed.n;
      s.device += d.net->missed.n;
    }
  }
  s.device += c.engine.pool_stalls.n;
  s.late = c.strips.late.n;
  s.over_period = c.engine.over_period.n;
  return s;
}

proto::BenchStats Meter::lap(bool device_open) {
  const proto::BenchStats s = counted(device_open);
  proto::BenchStats l = s;
  l.margin_min_us = lap_margin_min_;
  if (lap_spare_) {
    l.spare_pct = lap_spare_->first;
    l.by = lap_spare_->second;
  }
  l.engine_p99_pct = lap_engine_pct_;
  l.plugin_worst_pct = lap_plugin_pct_;
  // Stops at 0 where a plain unsigned subtraction would wrap to a huge count.
  const auto less = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
  l.concealed = less(s.concealed, lap_base_.concealed);
  l.late = less(s.late, lap_base_.late);
  l.over_period = less(s.over_period, lap_base_.over_period);
  l.device = less(s.device, lap_base_.device);
  const std::uint32_t machine = less(machine_, lap_machine_base_);
  if (l.over_period > 0 && machine >= l.over_period) l.by = proto::Limit::Machine;
  l.thermal = proto::Thermal::Unknown;
  lap_margin_min_.reset();
  lap_spare_.reset();
  lap_engine_pct_ = lap_plugin_pct_ = 0;
  // The baseline is the running total `s`, not the lap `l`, or the next lap would count older
  // events again.
  lap_base_ = s;
  lap_machine_base_ = machine_;
  return l;
}

}  // namespace engine::benchmark
