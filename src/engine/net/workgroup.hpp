#pragma once
// The system's audio work intervals for the network clock: one workgroup the real-time thread
// that runs the plan joins, so the scheduler knows its deadlines, and the interval cycles that
// thread drives inside it (one per engine cycle). Linux has no work intervals: its system
// refuses to make one, so every branch below runs only with a system that does (tests give a
// recording one).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/rt/rt.hpp"

namespace engine::net {

// One work interval (workgroup) of the system.
class WorkGroup {
 public:
  virtual ~WorkGroup() = default;
  // The calling thread becomes a member; false when the system refuses.
  virtual bool join() = 0;
  // The calling thread leaves (only after a join that succeeded).
  virtual void leave() = 0;
  // One interval cycle from `start` to `deadline` (ns of the monotonic clock); 0 or the
  // system's error code. Real-time safe.
  virtual std::int32_t start(std::uint64_t start, std::uint64_t deadline) noexcept = 0;
  virtual std::int32_t finish() noexcept = 0;
};

class WorkSystem {
 public:
  virtual ~WorkSystem() = default;
  // A new audio work interval named `name`; nothing when the system refuses.
  virtual std::shared_ptr<WorkGroup> make(std::string_view name) = 0;
};

// This system's: it has no work intervals and refuses every one.
WorkSystem& system_work();

// An environment variable's value with white space trimmed ("" when unset).
std::string env_trimmed(const char* name);

// The network clock's workgroup as its mode (`CORVALUNE_CLOCK_WG`) asks: "off" makes none;
// anything else makes one named "Corvalune network clock" (none when refused), and "interval"
// marks it as one whose cycles the pace thread drives.
struct ClockGroup {
  std::shared_ptr<WorkGroup> group;
  bool interval = false;
};
ClockGroup clock_group(std::string_view mode, WorkSystem& system);

// The cycle record of one real-time thread that drives a workgroup's intervals: begin … finish
// once per cycle. Without a group it does nothing; a start that fails is not retried within
// the cycle, and the first error met is kept.
struct WorkCycle {
  WorkGroup* group = nullptr;
  std::uint64_t period_ns = 0;
  std::int32_t first_error = 0;
  bool started = false;
  bool failed = false;

  void begin(std::uint64_t now_ns) noexcept;
  void finish() noexcept;
};

// A thread's membership of a workgroup, left when dropped (on the thread that joined).
class Membership {
 public:
  Membership() = default;
  // Joins `group` on the calling thread; `joined()` tells whether the system took it.
  explicit Membership(std::shared_ptr<WorkGroup> group);
  Membership(Membership&& o) noexcept : group_(std::move(o.group_)) {}
  Membership& operator=(Membership&&) = delete;
  ~Membership();
  bool joined() const { return group_ != nullptr; }
  WorkGroup* group() const { return group_.get(); }

 private:
  std::shared_ptr<WorkGroup> group_;
};

using WorkLog = std::function<void(const std::string&)>;

// The pace thread's set-up with the clock's workgroup: join it; when it is an interval
// workgroup, run one trial cycle of `period_ns` and log "network audio: the clock's work
// cycles tried" with its error; then log "network audio: the clock's workgroup" with whether
// it joined, the kind and the thread's priority.
Membership join_for_pace(const ClockGroup& g, std::uint64_t period_ns, const rt::Clock& clock,
                         const WorkLog& log);

}  // namespace engine::net
