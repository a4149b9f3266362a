#pragma once
// The Strip page of the Edit screen: the live name with its icon suggestions, Copy Name,
// colour, icon and control strips. Every change goes through the strip-edit helper.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct strip_editorProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(strip_editorProps, (), (id))
vdom::VNode strip_editor(const strip_editorProps& p);

// The settings' layer limited to the console's last layer (0 without layers).
std::uint16_t clamped_layer(const proto::MixerState& state, std::uint16_t layer);

// Some slot of some layer (its first 16) holds the strip.
bool on_a_layer(const proto::MixerState& state, proto::StripId id);

// The name as sent: cut to a strip name's length, so a huge paste cannot make a command line
// the engine would drop the connection over.
std::string name_as_sent(std::string typed);

// The Copy Name button's (disabled, hint).
std::pair<bool, std::string> copy_name_state(const std::string& live_name, bool send_strip,
                                             bool on_layer);

// Runs in the page after a Tab move: focuses the next strip's name field when it appears
// (through the on-screen keyboard's hook when there is one), else closes that keyboard.
extern const char* const FOCUS_NEXT_SCRIPT;

}  // namespace ui::edit
