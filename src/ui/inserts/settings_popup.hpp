#pragma once
// The insert settings popup of one filled slot: its processing tiles and readouts, the View
// choice, and the slot's actions. The engine handle's `insert_settings` names the open one.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct SettingsView {
  std::string strip_name;
  std::string latency;
  std::vector<std::pair<std::string, bool>> notes;
  proto::InsertKind kind;
  bool reenable = false;
  bool restart = false;
  bool params = false;
  bool view_fixed = false;
  bool running = false;
  bool operator==(const SettingsView&) const = default;
};
// None unless the slot holds a VST3 kind.
std::optional<SettingsView> settings_view(const proto::MixerState& state, proto::StripId strip,
                                          std::uint8_t slot, bool params_view);

// Clears the signal; false when it was clear already.
bool close_insert_settings(
    const rx::Signal<std::optional<std::pair<proto::StripId, std::uint8_t>>>& slot);

struct insert_settingsProps {
  std::uint8_t slot = 0;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(insert_settingsProps, (), (slot, strip))
vdom::VNode insert_settings(const insert_settingsProps& p);

vdom::VNode insert_settings_host();

}  // namespace ui::edit
