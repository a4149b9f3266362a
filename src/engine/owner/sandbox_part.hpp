#pragma once
// The owner's part for the plug-in sandbox pool (made through `Ports::pool`): laid out again
// after every change and every tick, supervised in the tick, its view published as deltas
// (`sandboxes.hpp`), the hosts' reports and the plug-in commands handed to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "src/engine/owner/core.hpp"
#include "src/engine/owner/part.hpp"
#include "src/engine/sandbox/gang_sets.hpp"

namespace proto {
struct Meters;
}

namespace engine {

namespace sandbox {
class Pool;
}
namespace plan {
class Rt;
struct Plan;
}  // namespace plan
struct PlanHands;
struct SessionHands;
class PluginLoads;

// The plan runtime as `sandboxes_changed` reaches it: lane handles into `rt`, its sync of
// `state` handed over, the sample rate of `state`'s plan.
PlanHands plan_hands(plan::Rt& rt, const proto::MixerState& state,
                     std::function<void(std::unique_ptr<plan::Plan>)> hand_over);

class SandboxPart final : public Part {
 public:
  explicit SandboxPart(OwnerCore& h);
  ~SandboxPart() override;

  // Made at start-up through its port; none without it.
  void start();
  // The user's aarch64 plug-in setting changed (and at the start): the pool's host and its
  // text for such a bundle without one. A reconcile then moves the strips.
  void intel_changed();
  // The session desk's reach into the pool: settings captured now, templates' full files.
  void hands(SessionHands& hands);

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;
  // Another session's plug-in settings go to the pool.
  void finish(FinishStep step, const TurnEnd& turn) override;

  bool running() const { return pool_ != nullptr; }
  const sandbox::Pool* pool() const { return pool_.get(); }
  sandbox::Pool* pool() { return pool_.get(); }
  // Every plug-in setting the pool holds for `from`, slot by slot, to the same slots of `to`.
  void copy_states(proto::StripId from, proto::StripId to);
  // Lays the chains out against the state and the open clock stream, then publishes.
  void reconcile();
  // The same lay-out for a clock stream just opened: only the pool's changed lanes go to the
  // plan runtime, for the open's rebuild; nothing is published and no plan is handed over.
  void reconcile_for_open();
  // The plan generation now with the audio side.
  void handed(std::uint32_t generation);
  // The clock stream just opened: the chains are laid out under a new device number.
  void new_stream();
  // Every plug-in host ends with the engine.
  void end();
  // Plug-in chains not all running, or chains held for strips downstream.
  bool busy() const;
  std::uint64_t changes() const;
  // The templates' full files, in place of those the pool held.
  void set_templates(const std::vector<proto::Template>& templates);
  // The pool's pending events to the performance records (dropped without them).
  void events_out();
  // Whether the pool started a host process since the last call.
  bool started_host();
  // The meter frame's plug-in loads.
  void read_loads(proto::Meters& frame);

 private:
  void supervise();
  // Another session's plug-in settings and a fresh start for the pool's faults and members.
  void session_opened(const std::vector<proto::Strip>& strips, const proto::PluginStates& states);
  void after_turn();
  void host_request(Req& req);
  void pool_command_turn(const proto::Command& command);
  void changed();
  void lay_out();
  void relay_out();
  std::uint32_t device_tag() const;

  OwnerCore& h_;
  std::unique_ptr<sandbox::Pool> pool_;
  std::unique_ptr<PluginLoads> plugin_loads_;
  // The clock stream's serial for the pool: new at each open, 0 while none is open.
  mutable const void* tag_stream_ = nullptr;
  mutable std::uint32_t tag_ = 0, tags_ = 0;
  std::uint64_t pool_generation_ = 0;           // the session whose plug-in settings the pool has
  std::optional<std::uint64_t> states_synced_;  // the pool's counter the state's copy is of
  // An optimise asked, its hosts not dropped yet.
  bool relayout_ = false;
  std::uint64_t hosts_seen_ = 0;  // the newest host process number a request turn has seen
  GangSets gang_sets_;
};

}  // namespace engine
