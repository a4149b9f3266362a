#pragma once
// The pool's layout pass: the placement kept in step with the mixer state. Records of strips
// gone are pruned, chains restart for a new plugin block, another host or a process of their
// own, the latency budget is checked, chains no strip wants stop, the rest are sent again
// where they changed, and strips without a chain are placed. Owner task only.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/sandbox/editors.hpp"
#include "src/engine/sandbox/hosts.hpp"
#include "src/engine/sandbox/loads.hpp"
#include "src/engine/sandbox/pool_core.hpp"
#include "src/engine/sandbox/settings.hpp"
#include "src/engine/sandbox/switches.hpp"

namespace engine::sandbox {

class Layout {
 public:
  // The parts the pass prunes and calls.
  struct Parts {
    Hosts& hosts;
    Settings& settings;
    Switches& switches;
    Editors& editors;
    Loads& loads;
  };
  Layout(PoolCore& core, Parts parts) : core_(core), p_(parts) {}

  void reconcile(const proto::MixerState& state, std::uint32_t device_tag, bool reopening);
  // A crash or a restart looks at the strip's plug-in files again.
  void forget_intel(proto::StripId strip) { intel_cache_.erase(strip); }

 private:
  bool sync_chain(Sandbox& sb, const proto::Strip& strip);
  std::set<proto::StripId> intel_set(const proto::MixerState& state);

  PoolCore& core_;
  Parts p_;
  std::unordered_map<proto::StripId, Instant> retry_at_;
  std::set<proto::StripId> told_block_, told_host_;
  bool told_replaced_ = false;
  std::unordered_map<proto::StripId, std::pair<std::vector<std::string>, bool>> intel_cache_;
};

}  // namespace engine::sandbox
