#pragma once
// What the sandbox pool's steps share: the records of host processes and the chains placed on
// them, the adopted chain reports, the strips' faults and measured costs, what the owner drains
// (notices, offers, events), and the few steps every part of the pool takes alike: the time, a
// strip's name, a member let go (`drop`). Owner task only, no locks.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <tl/expected.hpp>

#include "platform/process/process.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/sandbox/budget.hpp"
#include "src/engine/sandbox/control.hpp"
#include "src/engine/sandbox/faults.hpp"
#include "src/engine/sandbox/park.hpp"
#include "src/engine/sandbox/place.hpp"
#include "src/engine/sandbox/rt.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/strip/editor.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/plugin_slot.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/touch.hpp"
#include "src/serde/result.hpp"
#include "src/shm/shm.hpp"

namespace engine::sandbox {

using serde::Result;

// A started host as the pool holds it: the child (none for a stub) and its control link.
struct Spawned {
  std::optional<platform::process::Child> child;
  std::function<bool(Ctl)> send;  // queues one message; false once the control task ended
  std::function<void()> close;    // lets the control task go quietly
  std::function<void()> unwatch;  // stops watching the child's exit, when watched
  // Pings sent and answered so far (the default spawner's; empty for a stub).
  std::function<std::uint64_t()> pongs;
};
// Starts one host with these arguments (the executable first). The pool's default spawns
// through platform/process and runs a `Control` on the pool's executor.
using Spawner = std::function<Result<Spawned>(const std::vector<std::string>& argv)>;

// Spawns through platform/process (standard input and output piped, only fds 0–2 kept) and
// runs a `Control` for the child on `executor`.
// With `exited`, the child's pidfd is watched on `executor` and `exited` runs once it ends, so
// the owner may run its tick at once instead of at the next 500 ms.
Spawner default_spawner(boost::asio::any_io_executor executor, HostEvents events,
                        ControlLimits limits = {}, std::function<void()> exited = {});

// The sending end of a process's control task, shared by the process and its members.
struct Link {
  std::function<bool(Ctl)> send;
  std::function<void()> close;
};

// One member's control handle.
struct MemberCtl {
  std::shared_ptr<Link> link;
  std::uint64_t member = 0;
  // True when the control task is gone and the message was dropped.
  bool send(shm::ToHost msg) const;
};

// The tick's measurement window of a running chain.
struct Window {
  std::uint32_t worst_block_us = 0;
  std::uint32_t cpu_avg_us = 0;
  std::array<std::uint32_t, 5> slot_worst_us{};
};

using Chain = std::pair<std::uint8_t, proto::Inserts>;  // (width, inserts)

// One strip's chain on one process.
struct Sandbox {
  HostSpec spec;
  std::vector<std::pair<std::uint8_t, proto::EditorState>> editors;  // as the host last listed them
  std::optional<Chain> chain;                                        // the chain last sent
  Instant started{};
  std::optional<Instant> idle_since;
  std::optional<Instant> running_since;
  std::vector<std::uint8_t> to_send, sent, loading;
  std::uint32_t glide = 0, glide_ms = 0;
  Window window;
  std::uint32_t progress = 0, last_seq = 0;
  std::optional<Instant> stalled_since;
  bool told_rt = false;
  std::shared_ptr<SandboxRt> rt;
  std::string shm_name;  // the member segment's name
  MemberCtl ctl;
  std::uint64_t process = 0;
  std::uint64_t member = 0;
};

// One host process.
struct Process {
  std::optional<platform::process::Child> child;
  std::optional<platform::process::Exit> exit;  // once seen
  HostSpec spec;
  std::optional<std::uint32_t> offset;
  std::optional<Instant> idle_since;
  std::shared_ptr<Link> link;
  std::function<void()> unwatch;
  std::shared_ptr<shm::Shm<shm::ProcWord>> word;
  std::string word_name;
  bool alone = false;
  bool intel = false;
};

// An adopted (or held) chain report.
struct Held {
  std::vector<std::uint32_t> after;
  std::uint32_t latency = 0;
  std::uint32_t host = 0;  // block × (2 × gather − 1): the host pipeline's latency
  std::uint64_t member = 0;
  std::uint32_t epoch = 0;
  bool refeed = false;
  bool superseded = false;
  std::uint8_t width = 0;
  std::uint8_t feed = 0;
};

// A duplicate of a downstream chain asked for an upstream latency switch.
struct Refeed {
  Instant asked{};
  std::uint64_t member = 0;
  bool failed = false;  // not made: over the limit, refused by the host, or timed out
};

// A match-gain measurement under way: the insert's input (a) and output (b) energy sums and
// the frames counted, at the start and as last seen.
struct Matching {
  std::uint8_t slot = 0;
  proto::InsertKind kind;
  Instant started{};
  std::uint32_t rate = 0;
  double base_a = 0, base_b = 0;
  std::uint32_t base_count = 0;
  double last_a = 0, last_b = 0;
  std::uint32_t last_count = 0;
};
// A finished measurement: the gain in dB that brings the output back to the input's level,
// or why there is none.
struct Matched {
  proto::StripId strip;
  std::uint8_t slot = 0;
  tl::expected<float, std::string> result;
  bool operator==(const Matched&) const = default;
};

// A performance event for the owner: kind 1 crashed, 2 hung, 3 restarted by the user,
// 4 plug-in chunks late (count = late chunks).
struct PoolEvent {
  proto::StripId strip{};
  std::uint8_t kind = 0;
  std::uint32_t count = 0;
  bool operator==(const PoolEvent&) const = default;
};

using LoadResult = tl::expected<proto::PluginInfo, std::string>;
using SlotKey = std::pair<proto::StripId, std::uint8_t>;

// The tick's per-strip late and load bookkeeping.
struct LoadWatch {
  std::optional<Instant> late_at, told_late_at, window_start;
  std::uint32_t late = 0, wake_max_us = 0, wake_sum_us = 0, woken = 0, busy = 0, block_us = 0,
                cpu_us = 0, doubled = 0, cpus = 0, min_gap_us = 0, turn_us = 0;
  std::array<std::uint32_t, 5> plugins_us{};
};

struct PoolConfig {
  const rt::Clock* clock = nullptr;       // the monotonic one when not given
  boost::asio::any_io_executor executor;  // where control tasks run (default spawner)
  HostLauncher launcher;                  // the engine's own file when its path is empty
  LaneSettings lanes;
  HostEvents events;  // where every control task reports
  ControlLimits limits;
  std::function<void()> host_exited;  // a host ended (its pidfd became readable)
  Spawner spawner;                    // default: platform/process and a `Control`
  // The executable was replaced since the engine started.
  std::function<bool()> exe_replaced;
  // Whether a VST3 bundle holds only foreign-architecture code.
  std::function<bool(const std::string&)> intel_only;
  // The plan's count of processed blocks, for the phase in the load log; none leaves it out.
  std::function<std::uint32_t()> processed_blocks;
  long pid = 0;             // the engine's process id (0: this process)
  bool sweep_stale = true;  // unlink segments of dead engines at start
};

// The pool's shared records. The pool's steps reach them through it; nothing here decides.
struct PoolCore {
  explicit PoolCore(PoolConfig config);
  PoolCore(const PoolCore&) = delete;
  PoolCore& operator=(const PoolCore&) = delete;

  Instant now() const;
  Sandbox* sandbox(proto::StripId strip);
  const Faults* faults_of(proto::StripId strip) const;
  bool muted(proto::StripId strip) const;
  // An editor whose process crashed is not put back by itself.
  bool holds_editors(proto::StripId strip) const;
  std::string name_of(const std::vector<proto::Strip>& strips, proto::StripId strip) const;
  // Members per process, processes without any included.
  std::map<std::uint64_t, std::uint32_t> members() const;
  // The member leaves its process; its record waits until no plan can hold it.
  void drop(Sandbox&& sb);
  // The strip's chain plays on for a second beside its successor, its editors closed.
  bool retire(proto::StripId strip);

  PoolConfig cfg;
  std::unordered_map<proto::StripId, Sandbox> sandboxes;
  std::vector<Sandbox> retired;
  std::map<std::uint64_t, Process> processes;
  std::unordered_map<proto::StripId, Faults> faults;
  std::unordered_map<proto::StripId, Cost> costs;
  // The adopted chain report of each strip, for the plan's handles.
  std::unordered_map<proto::StripId, Held> held;
  BudgetReports budget;
  std::vector<PoolEvent> events;
  std::uint64_t changes = 0;
  bool handles_changed = false;
  Parking parking;
  std::uint32_t generation = 0;  // the newest plan handed to the audio side
};

// Longer base64 texts (16 MiB before encoding) do not fit a session file: never kept.
inline constexpr std::size_t kMaxBlobText = 22369624;
bool blob_too_large(const proto::StateBlob& blob);

// The settings to send with a strip's chain, one per insert slot: the stored blob where the
// slot still holds the same plug-in.
std::vector<std::optional<proto::StateBlob>> states_for(
    const proto::Strip& strip,
    const std::map<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>& states);

}  // namespace engine::sandbox
