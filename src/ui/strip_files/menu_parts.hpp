#pragma once
// The strip files menu's own values and the handlers its tile and panels share.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/settings/settings.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::strip_files {

inline vdom::VNode button(shared_ui::components::button::default_buttonProps props) {
  return vdom::component(shared_ui::components::button::default_button, std::move(props));
}

// The strip the menu acts on.
struct Subject {
  proto::StripId id;
  std::string title;
  std::optional<std::string> refusal;
  std::vector<proto::StripFileEntry> files;  // Save and Load only
  std::optional<proto::StripFile> file;      // what stands for the strip in the open mode
  std::array<bool, 5> flags{};               // insert slots holding a plug-in
  std::optional<app::console::Place> place;  // on the current layer
  bool operator==(const Subject&) const = default;
};

struct Menu {
  connection::Engine engine;
  settings::SettingsStore settings;
  app::stores::CopyMode copy;
  app::stores::SwapMode swap;
  app::console::JustDone done;      // the console's done mark after a load or reset
  app::stores::LayoutModes layout;  // a copy or list move ends the Layout list's modes
  app::stores::Reordering reordering;
  MenuState shared;  // what the window keeps of the menu
  rx::Signal<std::optional<Mode>> mode;
  rx::Signal<std::optional<std::string>> pick;
  rx::Signal<std::string> name;
  rx::Signal<proto::StripParts> parts;
  rx::Signal<std::array<bool, 5>> clear_slots;
  rx::Signal<std::uint64_t> count;
  rx::Signal<app::strip::ResetSends> reset_sends;
  std::shared_ptr<std::optional<proto::StripParts>> editor_parts;
  std::shared_ptr<std::optional<settings::View>> return_view;
  rx::Memo<std::optional<Subject>> subject{};
};

// What a Save or Load panel is drawn from.
struct Panel {
  const Subject& subject;
  const std::vector<file_browser::Entry>& entries;
  std::optional<std::string> pick;
  bool pick_is_folder = false;
};

// The settings' layer, kept within the state's layers.
std::uint16_t layer_of(const proto::MixerState& s, std::uint16_t layer);
// The parts the strip editor's open section stands for.
std::optional<proto::StripParts> section_parts(const settings::Section& section);
proto::StripParts copy_defaults();
proto::StripParts reset_defaults();
// Every part but the fader.
proto::StripParts load_defaults();

// What the menu's tile shows.
struct MenuTile {
  const std::optional<Subject>& subject;
  const std::optional<ListRun>& run;  // the strips list's picks
  const std::string& name;            // the strip, or how many are picked
  settings::View view;
};
vdom::VNode menu_tile(const Menu& m, const MenuTile& t);

// What the Reset and Copy frame shows; it reads the mirror and the Reset run's picks.
struct ActView {
  const Subject& subject;
  const std::string& name;
  bool reset = false;
  bool listed = false;  // the strips list's picks; else the console marks the columns
  std::function<void()> close;
  rx::Memo<std::optional<std::vector<proto::StripId>>> selection;
  // The dimmed page's rule the panel stands on.
  widgets::Backdrop backdrop;
};
vdom::VNode act_modal(const Menu& m, const ActView& v);

void leave_editor(const Menu& m);
void switch_mode(const Menu& m, Mode to);
// A file tile clicked in the browser.
void on_open(const Menu& m, const std::string& path);
void start_copy(const Menu& m);
void start_list_move(const Menu& m);
void start_swap(const Menu& m);
void copy_done(const Menu& m);
void confirm_reset(const Menu& m);
bool new_folder(const Menu& m, const std::string& path);

vdom::Children save_panel(const Menu& m, const Panel& p);
vdom::Children load_panel(const Menu& m, const Panel& p);

}  // namespace ui::strip_files
