/*
 * Fills in the pool's configuration and gives its other steps lookups by strip and two ways to let
 * a chain go. `retire` moves a chain out of `sandboxes` into `retired` with its record intact;
 * `drop` detaches the member and parks its audio record under the current `generation`. Both take
 * the chain by move, so the caller's copy is spent.
 */
#include "src/engine/sandbox/pool_core.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

PoolCore::PoolCore(PoolConfig config) : cfg(std::move(config)) {
  if (!cfg.clock) cfg.clock = &rt::MonotonicClock::instance();
  if (cfg.pid == 0) cfg.pid = ::getpid();
  if (!cfg.spawner)
    cfg.spawner = default_spawner(cfg.executor, cfg.events, cfg.limits, cfg.host_exited);
  // A reused pid must never meet the segments of an engine that was killed.
  if (cfg.sweep_stale) shm::sweep_stale();
}

Instant PoolCore::now() const {
  return Instant{std::chrono::nanoseconds(cfg.clock->now_ns())};
}

// The pointer stays good while other strips come and go, but ends with this strip's entry, which
// `retire` erases.
Sandbox* PoolCore::sandbox(proto::StripId strip) {
  const auto it = sandboxes.find(strip);
  return it == sandboxes.end() ? nullptr : &it->second;
}

const Faults* PoolCore::faults_of(proto::StripId strip) const {
  const auto it = faults.find(strip);
  return it == faults.end() ? nullptr : &it->second;
}

bool PoolCore::muted(proto::StripId strip) const {
  const auto* f = faults_of(strip);
  return f && f->mute.has_value();
}

bool PoolCore::holds_editors(proto::StripId strip) const {
  const auto* f = faults_of(strip);
  return f && f->hold_editors;
}

std::string PoolCore::name_of(const std::vector<proto::Strip>& strips, proto::StripId strip) const {
  if (const auto* s = strip_of(strips, strip)) return s->name;
  return fmt::format("Strip {}", strip.value);
}

// Chains in `retired` are not counted: with processes 1 and 2 and one placed strip on 1, the
// result is {1: 1, 2: 0}.
std::map<std::uint64_t, std::uint32_t> PoolCore::members() const {
  std::map<std::uint64_t, std::uint32_t> m;
  for (const auto& [n, p] : processes) m[n] = 0;
  for (const auto& [strip, sb] : sandboxes) ++m[sb.process];
  return m;
}

void PoolCore::drop(Sandbox&& sb) {
  if (sb.ctl.link && sb.ctl.link->send) sb.ctl.link->send(ctl::Detach{sb.member});
  // A plan may still hold the record: it waits until the audio side has moved past it.
  parking.park(std::move(sb.rt), generation);
}

bool PoolCore::retire(proto::StripId strip) {
  const auto it = sandboxes.find(strip);
  if (it == sandboxes.end()) return false;
  // Moved out before the erase destroys the entry; the strip's key is then free for a successor.
  Sandbox sb = std::move(it->second);
  sandboxes.erase(it);
  handles_changed = true;
  // Send results are ignored: with the control task gone the messages are dropped, and the chain
  // retires all the same.
  for (const auto& [slot, editor] : sb.editors) {
    sb.ctl.send(shm::to_host::Place{slot, std::nullopt});
    sb.ctl.send(shm::to_host::CloseEditor{slot});
  }
  sb.idle_since = now();
  retired.push_back(std::move(sb));
  return true;
}
}  // namespace engine::sandbox
