#pragma once
// The pool's hosts: starting a host process and its control task, choosing the process a chain
// joins (its member and segment made there), dropping processes, and the supervision of the
// 500 ms tick: retired chains played out, dead, stalled and idle processes, and the names
// unlinked once a member is ready. Also what goes to every host alike: the tempo. Owner task
// only.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "src/engine/sandbox/pool_core.hpp"

namespace engine::sandbox {

class Hosts {
 public:
  explicit Hosts(PoolCore& core) : core_(core) {}

  // How many processes the console asks for: sharing off at 0, else at most `wanted`.
  void want(bool sharing, std::uint32_t wanted) {
    sharing_ = sharing;
    wanted_ = wanted;
  }
  bool sharing() const { return sharing_; }
  std::uint32_t processes_wanted() const { return wanted_; }
  void set_intel_host(std::optional<HostLauncher> host) { intel_host_ = std::move(host); }
  bool has_intel_host() const { return intel_host_.has_value(); }

  // A member for `strip` on a running process that fits, or on one started for it (`own`:
  // alone; `intel`: in the Intel host).
  Result<Sandbox> place(proto::StripId strip, const HostSpec& spec, bool own, bool intel);
  void drop_process(std::uint64_t number);
  void drop_all();
  void set_tempo(float tempo);

  // (pid, strips placed on it, in id order) per process whose child has a pid.
  using ProcessList = std::vector<std::pair<std::uint32_t, std::vector<proto::StripId>>>;
  ProcessList process_list() const;

  // ----- the tick's steps, in their order -----
  // Retired chains that played their second out go.
  void play_out_retired(Instant t);
  // Members whose process ended or stalled, or that were not set up in time: (strip, reason,
  // kind 1 crashed or 2 hung); `dead` gets the processes to drop once they are told.
  using Lost = std::vector<std::tuple<proto::StripId, std::string, std::uint8_t>>;
  Lost find_lost(Instant t, std::vector<std::uint64_t>& dead);
  // Processes without members go after a second.
  void drop_idle(Instant t);
  // Once per member: its names unlinked, its real-time status logged.
  void tell_ready(Instant t);

 private:
  Result<std::uint64_t> start_process(const HostSpec& spec, bool alone, bool intel);
  std::uint32_t cost_of(proto::StripId strip, const HostSpec& spec) const;

  PoolCore& core_;
  bool sharing_ = true;
  std::uint32_t wanted_ = 1;
  std::optional<HostLauncher> intel_host_;
  std::uint64_t next_process_ = 0, next_member_ = 0;
  float tempo_ = 0.0f;
};

}  // namespace engine::sandbox
