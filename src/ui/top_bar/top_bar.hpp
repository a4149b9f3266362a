#pragma once
// The bar across the top of every page: the bell, the open session's name with its Save and
// Save As menu and dialog, the strip files menu, the panels of the console's multi-step
// modes, the engine's status, the page tabs, the clock and the theme button.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::top_bar {

// The session's button text: its own name after the folders, "Untitled" without one, with
// "• " before it while there are unsaved changes.
std::string shown_name(const proto::SessionInfo& session);

// The page tabs, in bar order. `cls` names the tab for the tests and scripts that click it.
struct Tab {
  const char* text;
  settings::View view;
  const char* hint;
  const char* cls;
};
inline constexpr Tab kTabs[] = {
    {"Home", settings::View::Console, "The strips", "cv-view-console"},
    {"Edit", settings::View::Edit, "The selected strip, expanded", "cv-view-edit"},
    {"Layout", settings::View::Layout, "Strips and layers, automix groups, templates",
     "cv-view-layout"},
    {"Sessions", settings::View::Sessions, "Open, save, start a new session", "cv-view-sessions"},
    {"Settings", settings::View::Settings, "Audio device, latency budget, look",
     "cv-view-settings"},
};

// Where the strip files menu shows: the console, the edit view and the Layout strips tab.
bool strip_menu_shown(settings::View view, settings::LayoutTab tab);

// A layer's label in the mode panels: its name unless blank, else "Layer " and its number;
// empty past the last layer.
std::string layer_label(const proto::MixerState& state, std::uint16_t layer);

// The swap panel's Remove: empties the `count` places from (layer, slot), on into the next
// layers (one notice when it runs on), each SetSlot checked and sent alone.
void remove_slots(const connection::Engine& engine, std::uint16_t layer, std::uint8_t slot,
                  std::uint64_t count);

vdom::VNode top_bar();

struct session_save_asProps {
  rx::Signal<bool> open;
};
BOOST_DESCRIBE_STRUCT(session_save_asProps, (), (open))

// The Save Session As dialog: the session browser as a modal with a name field, the pick's
// actions and Save.
vdom::VNode session_save_as(const session_save_asProps& p);

// The path a save in `folder` under the typed name goes to: the name trimmed, joined to the
// folder; none when the trimmed name is empty.
std::optional<std::string> save_path(std::string_view folder, std::string_view name);

}  // namespace ui::top_bar
