/*
 * Folds timing reports, strip loads, network totals and memory readings into one performance
 * meter. Strip loads and late chunks gather in a window, which the next timing report closes:
 * block turns it into a set of percentages for engine, plug-ins, cores and memory, and adds that
 * to a ring. The highest percentage in the ring decides the headroom. The meter then joins this
 * with per-process and per-endpoint rows, so it shows the last closed window and not the one still
 * filling.
 */
#include "src/engine/perf/sampler.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

#include <spdlog/spdlog.h>

#include "platform/process/footprint.hpp"
#include "platform/rt/cpu.hpp"

namespace engine::perf {

namespace {

std::uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The time one block lasts: 480 frames at 48000 per second give 10000 µs. A rate of 0 or 1 divides
// by 1.
double period_us(const BlockReport& b) {
  return static_cast<double>(b.block) * 1'000'000.0 / static_cast<double>(b.rate < 2 ? 1 : b.rate);
}

// A percentile figure as the engine figure takes it: one above 3999 µs means too few
// callbacks to trust, so the longest stands in.
std::uint32_t tame(std::uint32_t us, std::uint32_t max_us) {
  // With a longest of 9000 µs, a percentile of 4200 gives 9000. With a longest of 2500, one of
  // 3000 gives 2500.
  return us <= 3999 ? std::min(us, max_us) : max_us;
}

// A plain cast would wrap, turning 70000 into 4464; this gives 65535.
std::uint16_t cap16(std::size_t n) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(n, 65535));
}

}  // namespace

Host system_host() {
  Host h;
  h.system = read_system;
  h.footprint = ::platform::process::read_footprint;
  h.self = static_cast<std::uint32_t>(getpid());
  h.mono_ns = monotonic_ns;
  // Copies of the host share one CoreLoad through the pointer, so its state carries on from call
  // to call.
  h.core_loads = [load = std::make_shared<rt::CoreLoad>()] { return load->take(); };
  return h;
}

std::pair<double, proto::Limit> deciding(const Use& u) {
  std::pair<double, proto::Limit> best{u.engine, proto::Limit::Engine};
  const auto take = [&](const std::optional<double>& f, proto::Limit l) {
    // On a tie the later candidate wins: engine and memory both at 85 name memory as the limit. An
    // absent figure takes no part.
    if (f && *f >= best.first) best = {*f, l};
  };
  take(u.plugins, proto::Limit::Plugins);
  take(u.cores, proto::Limit::PerformanceCores);
  take(u.memory, proto::Limit::Memory);
  return best;
}

// Rounds down, so a highest of 37.5 leaves 62. At 100 or more nothing is spare, and the upper
// bound keeps the cast in range if the highest is far below zero.
std::int16_t spare_of(double highest) {
  const double s = std::floor(100.0 - highest);
  if (!(s > 0)) return 0;  // NaN counts as no spare
  return static_cast<std::int16_t>(std::min(s, 32767.0));
}

void heaviest(std::vector<proto::ProcLoad>& rows) {
  // A total order of floats: NaN sorts as the lightest, so no row is lost to a bad figure.
  const auto key = [](float f) {
    return std::isnan(f) ? -std::numeric_limits<float>::infinity() : f;
  };
  // Comparing NaN directly would break the strict ordering the sort requires. Rows of equal load
  // keep their order.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const proto::ProcLoad& a, const proto::ProcLoad& b) {
                     return key(a.worst_pct) > key(b.worst_pct);
                   });
}

Sampler::Sampler(Host host) : host_(std::move(host)) {
  // on_event calls the clock without testing it, so a host that brings none gets the system's.
  if (!host_.mono_ns) host_.mono_ns = monotonic_ns;
}

float Sampler::smoothed(proto::StripId id) const {
  const auto it = smoothed_.find(id);
  return it == smoothed_.end() ? 0.0f : it->second.first;
}

// Takes the loads of every strip at once: a strip left out of this pass is forgotten at the end,
// and starts again from 0 if it returns.
void Sampler::fold_loads(std::span<const std::pair<proto::StripId, float>> loads) {
  ++pass_;
  for (const auto& [id, load] : loads) {
    auto [it, fresh] = smoothed_.try_emplace(id, 0.0f, pass_);
    float& s = it->second.first;
    // Moves a thirtieth of the way to the new load. A new strip at a steady 0.6 reads 0.02 after
    // the first pass and about 0.039 after the second.
    s = s + (load - s) / 30.0f;
    it->second.second = pass_;
    // The window keeps the peak of the smoothed loads, not of the raw ones, and the first strip to
    // reach it.
    if (s > window_.highest) {
      window_.highest = s;
      window_.worst = id;
    }
  }
  std::erase_if(smoothed_, [&](const auto& kv) { return kv.second.second != pass_; });
}

void Sampler::reset_window() {
  window_ = {};
}

void Sampler::reset(bool device_open) {
  ring_.clear();
  lowest_.reset();
  // With a device open, the next timing report is dropped together with the window gathered up to
  // it.
  if (device_open) skip_ = true;
}

// The lowest spare figure and the network rows outlive the device; what was measured from its
// callbacks and strips does not.
void Sampler::forget_device() {
  ring_.clear();
  last_block_.reset();
  smoothed_.clear();
  window_ = {};
  last_window_ = {};
}

void Sampler::block(const BlockReport& b, std::uint64_t now, std::uint8_t p_cores) {
  if (skip_) {
    skip_ = false;
    reset_window();
    return;
  }
  p_cores_ = p_cores;
  read_memory();
  Use u;
  // The 99th percentile as a share of the block's time: 2500 µs of a 10000 µs period is 25.
  u.engine = static_cast<double>(tame(b.p99_us, b.max_us)) * 100.0 / period_us(b);
  if (!smoothed_.empty() && plugin_flag_) u.plugins = static_cast<double>(window_.highest) * 100.0;
  if (!b.cores.empty()) {
    // Averages the last p_cores entries of the list. A count of 0, or one larger than the list,
    // takes all of them.
    const std::size_t n =
        (p_cores == 0 || p_cores > b.cores.size()) ? b.cores.size() : std::size_t{p_cores};
    double sum = 0;
    for (std::size_t i = b.cores.size() - n; i < b.cores.size(); ++i) sum += b.cores[i];
    // An average load of 85 percent already counts as 100, and one of 68 as 80.
    u.cores = sum / static_cast<double>(n) / 0.85;
  }
  if (memory_) {
    const auto& m = *memory_;
    // Pressure 1, 2 and 4 map to fixed figures. With any other value the used share decides, but
    // only from 90 percent up: 92 counts as 92, while 70 counts as 0.
    if (m.pressure == 1) {
      u.memory = 0.0;
    } else if (m.pressure == 2) {
      u.memory = 85.0;
    } else if (m.pressure == 4) {
      u.memory = 100.0;
    } else {
      const double used =
          static_cast<double>(m.used) * 100.0 / static_cast<double>(m.total < 2 ? 1 : m.total);
      u.memory = used >= 90.0 ? used : 0.0;
    }
  }
  ring_.push_back(u);
  if (ring_.size() > kRing) ring_.erase(ring_.begin(), ring_.end() - kRing);
  const auto [highest, limit] = deciding(u);
  const std::int16_t spare = spare_of(highest);
  // Only a strictly lower figure replaces the record, so it keeps the time the low was first
  // reached.
  if (!lowest_ || spare < std::get<0>(*lowest_)) lowest_ = {spare, limit, now};
  SPDLOG_DEBUG("headroom evaluated spare={} by={}", spare, static_cast<int>(limit));
  // Must come before the reset, which empties the window. The load is stored as a fraction and
  // turned into percent here.
  last_window_ = Window{window_.highest * 100.0f, window_.worst, window_.late};
  reset_window();
  last_block_ = b;
  cores_ = b.cores;
}

void Sampler::read_cores(std::uint8_t p_cores) {
  p_cores_ = p_cores;
  if (!host_.core_loads) return;
  // An empty reading keeps the former figures, whereas block takes over its report's list even
  // when that is empty.
  if (auto loads = host_.core_loads(); !loads.empty()) cores_ = std::move(loads);
}

void Sampler::on_event(const Event& e, std::uint64_t now, std::uint8_t p_cores) {
  if (const auto* b = std::get_if<ev::Block>(&e)) {
    block(*b, now, p_cores);
  } else if (const auto* t = std::get_if<ev::StripTrouble>(&e)) {
    if (t->kind == 0) {
      // Added in 64 bits so that the count stops at the 32-bit maximum and doesn't wrap.
      const std::uint64_t sum = std::uint64_t{window_.late} + t->count;
      window_.late = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    }
  } else if (const auto* n = std::get_if<ev::NetTotals>(&e)) {
    NetRow& row = net_[n->endpoint];
    row.timing.id = n->endpoint;
    row.timing.ptp = n->clock_state;
    row.timing.ppm = n->ppm;
    const std::uint64_t at = host_.mono_ns();
    // The first totals only set the starting point; a rate needs a second report.
    if (!row.sampled_ns) {
      row.rx_bytes = n->rx_bytes;
      row.tx_bytes = n->tx_bytes;
      row.sampled_ns = at;
      return;
    }
    // A report too soon after the last sample leaves the starting point alone, so no bytes are
    // lost. With reports at 0, 0.5 and 1.0 s, the last one gives the rate over the whole second.
    if (at < *row.sampled_ns || at - *row.sampled_ns < 900'000'000ull) return;
    const double secs = static_cast<double>(at - *row.sampled_ns) / 1e9;
    const auto mbps = [secs](std::uint64_t now_total, std::uint64_t last) {
      // Totals that went backwards, as after a restart of the count, give a rate of 0. Otherwise
      // 12,500,000 bytes in one second give 100 Mbit/s.
      const std::uint64_t d = now_total >= last ? now_total - last : 0;
      return static_cast<float>(static_cast<double>(d) * 8.0 / 1'000'000.0 / secs);
    };
    row.timing.rx_mbps = mbps(n->rx_bytes, row.rx_bytes);
    row.timing.tx_mbps = mbps(n->tx_bytes, row.tx_bytes);
    row.rx_bytes = n->rx_bytes;
    row.tx_bytes = n->tx_bytes;
    row.sampled_ns = at;
  } else if (const auto* nt = std::get_if<ev::NetTimes>(&e)) {
    const auto it = net_.find(nt->endpoint);
    // Times don't create a row: they are dropped until the endpoint's totals have made one.
    if (it == net_.end()) return;
    auto& timing = it->second.timing;
    timing.margin_min_us = nt->margin_min_us;
    timing.gap_max_us = nt->gap_max_us;
    timing.pace_late_us = nt->pace_late_us;
    timing.pace_busy_us = nt->pace_busy_us;
  }
}

proto::Headroom Sampler::headroom_at(bool has_device, std::uint64_t now,
                                     std::uint64_t last_dropout) const {
  proto::Headroom h;
  if (ring_.empty()) {
    h.measuring = has_device;
  } else {
    std::pair<double, proto::Limit> best{-std::numeric_limits<double>::infinity(),
                                         proto::Limit::Engine};
    for (const Use& u : ring_) {
      const auto d = deciding(u);
      // Among equal figures the newest entry names the limit, as the ring runs from oldest to
      // newest.
      if (d.first >= best.first) best = d;
    }
    h.spare_pct = spare_of(best.first);
    h.by = best.second;
  }
  h.no_device = !has_device;
  // A last dropout of 0 means none. One stamped later than now counts as just happened.
  h.dropouts_recent = last_dropout != 0 && (now > last_dropout ? now - last_dropout : 0) < 60;
  return h;
}

namespace {

// The system's figures and the engine's own footprint; none without the system's figures.
std::optional<proto::MemoryLoad> system_and_engine(const Host& host) {
  const auto sys = host.system ? host.system() : std::nullopt;
  if (!sys) return std::nullopt;
  proto::MemoryLoad m;
  m.total = sys->total;
  m.used = sys->used;
  m.pressure = sys->pressure;
  m.swap_used = sys->swap_used;
  // A footprint that can't be read counts as 0 and doesn't void the system's figures.
  if (host.footprint && host.self != 0) m.engine = host.footprint(host.self).value_or(0);
  return m;
}

}  // namespace

// Reads every process's footprint on the spot, where the sampler's own read_memory sums the
// figures it has stored.
std::optional<proto::MemoryLoad> memory_now(const Host& host, const ProcessList& processes) {
  auto m = system_and_engine(host);
  if (!m) return std::nullopt;
  for (const auto& [pid, strips] : processes)
    if (host.footprint) m->plugins += host.footprint(pid).value_or(0);
  m->plugin_count = cap16(processes.size());
  return m;
}

void Sampler::read_memory() {
  memory_ = system_and_engine(host_);
  if (!memory_) return;
  for (const auto& p : processes_) {
    // A process whose footprint hasn't been read yet adds no bytes but is still counted below.
    const auto it = footprints_.find(p.pid);
    if (it != footprints_.end()) memory_->plugins += it->second;
  }
  memory_->plugin_count = cap16(processes_.size());
}

void Sampler::set_processes(std::vector<ProcInfo> list) {
  // update_footprints finds pids by binary search, so the list must stay sorted by pid.
  std::sort(list.begin(), list.end(),
            [](const ProcInfo& a, const ProcInfo& b) { return a.pid < b.pid; });
  processes_ = std::move(list);
}

void Sampler::update_footprints() {
  std::erase_if(footprints_, [&](const auto& kv) {
    const auto it =
        std::lower_bound(processes_.begin(), processes_.end(), kv.first,
                         [](const ProcInfo& p, std::uint32_t pid) { return p.pid < pid; });
    return it == processes_.end() || it->pid != kv.first;
  });
  // Also keeps the remainders below from dividing by zero.
  if (processes_.empty() || !host_.footprint) return;
  const std::size_t n = std::min(processes_.size(), kFootprintsPerReport);
  for (std::size_t i = 0; i < n; ++i) {
    // Reads a few processes per call, in turn. With 4 per call and 10 processes, the calls take 0
    // to 3, 4 to 7, then 8, 9, 0 and 1. The remainder also brings the cursor back into range after
    // the list has shrunk. A failed read keeps the former figure.
    const std::uint32_t pid = processes_[(cursor_ + i) % processes_.size()].pid;
    if (const auto f = host_.footprint(pid)) footprints_[pid] = *f;
  }
  cursor_ = (cursor_ + n) % processes_.size();
}

std::vector<proto::NetTiming> Sampler::net_rows() const {
  std::vector<proto::NetTiming> rows;
  rows.reserve(net_.size());
  for (const auto& [name, row] : net_) rows.push_back(row.timing);  // the map orders by bytes
  return rows;
}

proto::PerfMeter Sampler::meter(proto::Counters counters, bool has_device, std::uint64_t now,
                                std::uint64_t last_dropout) {
  // Comes before read_memory, so that the plug-in sum includes the footprints read in this call.
  update_footprints();
  read_memory();
  proto::PerfMeter m;
  m.counters = std::move(counters);
  m.headroom = headroom_at(has_device, now, last_dropout);
  m.lowest = lowest_;
  if (has_device && last_block_) {
    const BlockReport& b = *last_block_;
    m.engine = proto::EngineLoad::from_report(b.p50_us, b.p99_us, b.max_us, b.block, b.rate,
                                              b.workers, b.forking);
  }
  if (!smoothed_.empty()) {
    proto::LaneLoad l;
    if (last_window_.worst) {
      l.worst_strip = *last_window_.worst;
    } else {
      // Starts below zero so that a strip is named even when every load is 0.
      float top = -1;
      for (const auto& [id, s] : smoothed_)
        if (s.first > top) top = s.first, l.worst_strip = id;
    }
    l.window_worst_pct = last_window_.highest;
    l.late_window = last_window_.late;
    l.sandboxed = cap16(smoothed_.size());
    m.lanes = l;
  }
  for (const auto& p : processes_) {
    // A process without strips gets no row, though its footprint still counts in the memory
    // figures.
    if (p.strips.empty()) continue;
    proto::ProcLoad row;
    row.pid = p.pid;
    row.members = cap16(p.strips.size());
    float worst = -1;
    for (const auto id : p.strips) {
      const float s = smoothed(id);
      // On a tie the last strip listed names the row.
      if (s >= worst) worst = s, row.strip = id;
    }
    row.worst_pct = worst * 100.0f;
    const auto f = footprints_.find(p.pid);
    row.footprint = f == footprints_.end() ? 0 : f->second;
    m.processes.push_back(row);
  }
  // Sorting comes before the cut, so the rows dropped are the lightest.
  heaviest(m.processes);
  if (m.processes.size() > proto::kMaxProcLoads) m.processes.resize(proto::kMaxProcLoads);
  // An endpoint that stopped reporting leaves the rows 5 s after its last figures.
  const std::uint64_t at = host_.mono_ns ? host_.mono_ns() : 0;
  std::erase_if(net_, [&](const auto& e) {
    const auto& t = e.second.sampled_ns;
    // The age counts from the last sample on_event accepted, not from reports it passed over as
    // too soon. A clock reading behind that sample keeps the row.
    return !t || (at >= *t && at - *t >= kNetRowLapseNs);
  });
  m.net = net_rows();
  m.cores = cores_;
  m.p_cores = p_cores_;
  m.memory = memory_;
  return m;
}

}  // namespace engine::perf
