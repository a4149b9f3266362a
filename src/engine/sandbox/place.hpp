#pragma once
// How a chain is placed on host processes: its cost against the plug-in period, the choice
// between joining a running process and starting one, the stagger of gathering processes over
// device blocks, the lane settings read from the environment, and the host's command line.
// Pure decisions; the pool applies them. Owner task only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace engine::sandbox {

// What a process is started for and what a chain is placed for.
struct HostSpec {
  std::string uid;
  std::uint32_t rate = 48000;
  std::uint32_t block = 64;
  std::uint32_t device_tag = 0;
  std::uint32_t gather = 1;
  bool operator==(const HostSpec&) const = default;
};

// A strip's measured cost: cost_us microseconds per `frames` frames.
struct Cost {
  std::uint32_t cost_us = 0;
  std::uint32_t frames = 0;
};

enum class LaneWake { Node, Gather, End };

// The lane settings, read once from the environment at the engine's start.
struct LaneSettings {
  std::optional<std::string> e_lanes;  // "utility", "initiated", "utility-all", "initiated-all"
  bool stagger = true;
  LaneWake wake = LaneWake::Gather;
  // From a getenv-like lookup (none when unset).
  static LaneSettings read(const std::function<std::optional<std::string>(const char*)>& env);
  static LaneSettings from_environment();
  // Whether the lane class applies to a shared process of this gather.
  bool lane_class_applies(std::uint32_t gather) const;
};

// The gather a strip wants: its plug-in block over the device block, rounded up, within
// 1 … 1024 / block (1 for a block outside 1 … 1024).
std::uint32_t gather_for(std::uint32_t plugin_block, std::uint32_t device_block);

// The chain's cost per plug-in period in µs: measured, or 50 µs per 32 frames.
std::uint32_t chain_cost(const std::optional<Cost>& cost, const HostSpec& spec);
// Half the plug-in period in µs.
std::uint32_t half_period(const HostSpec& spec);
// A chain costing more than a quarter of the period runs alone.
bool heavy(std::uint32_t cost, const HostSpec& spec);

// A running process as placement sees it.
struct ProcessView {
  std::uint64_t number = 0;
  HostSpec spec;
  bool alone = false;
  std::uint32_t members = 0;
  std::uint64_t load = 0;  // the summed costs of its chains, µs
};

struct Sharing {
  bool sharing = true;
  std::uint32_t wanted = 1;  // processes to open before any is shared
};

inline constexpr std::uint32_t kMaxMembers = 64;

// The process a chain joins, or none to start a new one.
std::optional<std::uint64_t> choose_process(const std::vector<ProcessView>& processes,
                                            const HostSpec& spec, std::uint32_t cost, bool alone,
                                            const Sharing& sharing);

// A gathering process's stagger offset, given the (gather, offset) of the gathering processes
// that hold members.
std::uint32_t stagger_offset(std::uint32_t gather,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& others);

// The host's arguments after the executable and any leading arguments of the launcher.
std::vector<std::string> host_args(const HostSpec& spec, const std::string& word,
                                   const LaneSettings& lanes, bool alone);

// How hosts are started: the engine's own file, or a test stand-in with leading arguments.
struct HostLauncher {
  std::string path;
  std::vector<std::string> leading;
  std::vector<std::string> argv(const std::vector<std::string>& args) const;
};

}  // namespace engine::sandbox
