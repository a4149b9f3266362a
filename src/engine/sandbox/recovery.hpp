#pragma once
// The pool's faults as the user meets them: a member lost (crashed or hung), a restart asked
// for, a re-enable after a mute, and settings a plug-in refused. Owner task only.

#include <cstdint>
#include <string>
#include <vector>

#include "src/engine/sandbox/layout.hpp"
#include "src/engine/sandbox/loads.hpp"
#include "src/engine/sandbox/pool_core.hpp"
#include "src/engine/sandbox/settings.hpp"

namespace engine::sandbox {

class Recovery {
 public:
  Recovery(PoolCore& core, Layout& layout, Settings& settings, Loads& loads)
      : core_(core), layout_(layout), settings_(settings), loads_(loads) {}

  void crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
               std::uint8_t kind);
  void restart(const std::vector<proto::Strip>& strips, proto::StripId strip);
  void reenable(const std::vector<proto::Strip>& strips, proto::StripId strip);
  // Another session: no strip keeps a fault of the last one, and every member is re-armed.
  void clear_faults();
  void settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                        std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                        const std::string& why);

 private:
  // The member plays again: its late chunks forgotten, its running mark set.
  void rearm(Sandbox& sb);

  PoolCore& core_;
  Layout& layout_;
  Settings& settings_;
  Loads& loads_;
};

}  // namespace engine::sandbox
