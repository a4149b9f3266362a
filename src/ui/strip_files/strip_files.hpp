#pragma once
// The strip files menu's shared state and small components: the state the window keeps for the
// menu, the popup's closer, and the count picker.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/app/strip/strip_parts.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::strip_files {

enum class Mode : std::uint8_t { Save, Load, Reset, Copy };

// The strips picked in the Layout screen's list: ids in list order, the first `count` picked.
struct ListRun {
  std::vector<proto::StripId> ids;
  std::size_t count = 0;
  bool operator==(const ListRun&) const = default;
};

// The state the window keeps for its one strip files menu, shared with the console, the
// Layout screen's list, the top bar and the control surfaces. The root provides one per window.
struct MenuState {
  // The menu's open popup, registered while the menu is mounted.
  rx::Signal<std::optional<rx::Signal<std::optional<Mode>>>> popup{
      std::optional<rx::Signal<std::optional<Mode>>>{}};
  // The strips a confirmed Reset covers, for the console to mark.
  rx::Signal<std::optional<std::vector<proto::StripId>>> marks{
      std::optional<std::vector<proto::StripId>>{}};
  // The strip-file browser's folder; outlives the popup.
  rx::Signal<std::string> folder{std::string{}};
  // Raised by the top bar to edit the pending copy's parts; the menu lowers it.
  rx::Signal<bool> copy_scope_open{false};
  // Written by the Layout screen's strip list; the menu only reads it.
  rx::Signal<std::optional<ListRun>> list_pick{std::optional<ListRun>{}};
  // The parts of the last copy's Done.
  rx::Signal<std::optional<proto::StripParts>> copy_scope{std::optional<proto::StripParts>{}};
};
// Closes the strip files popup; whether one was open.
bool close_strip_popup(const MenuState& menu);

// The top bar's Strip tile: the strip the menu acts on and Save, Load, Reset, Copy, Move, with
// the open mode's popup after it.
vdom::VNode strip_menu();

inline constexpr std::uint64_t kPresets[] = {1, 2, 3, 4, 8, 16};

struct count_pickerProps {
  rx::Signal<std::uint64_t> count;
  std::string caption;
};
BOOST_DESCRIBE_STRUCT(count_pickerProps, (), (count, caption))

// Six preset counts and a field for any other; parses on every input, and writes only a
// whole number above 0.
vdom::VNode count_picker(const count_pickerProps& p);

struct reset_send_rowProps {
  std::string caption;
  std::string hint;
  vdom::Callback<void()> on_tick;
  vdom::Callback<void()> on_clear;
  std::uint64_t count = 0;
  bool ticked = false;
  bool cleared = false;
};
BOOST_DESCRIBE_STRUCT(reset_send_rowProps, (),
                      (caption, hint, on_tick, on_clear, count, ticked, cleared))

vdom::VNode reset_send_row(const reset_send_rowProps& p);

struct parts_checksProps {
  std::optional<proto::StripFile> file;
  rx::Signal<proto::StripParts> parts;
  std::optional<rx::Signal<std::array<bool, 5>>> clear_slots;
  std::vector<bool> clearable;
  std::optional<rx::Signal<app::strip::ResetSends>> reset_sends;
  std::array<std::uint64_t, 3> send_counts{};  // group, pre, post outputs
  std::optional<vdom::Callback<void(bool)>> on_all;
};
BOOST_DESCRIBE_STRUCT(parts_checksProps, (),
                      (file, parts, clear_slots, clearable, reset_sends, send_counts, on_all))

// One toggle per part in seven groups of three columns, with All and None; with reset send
// choices the Outputs group holds the three send rows instead of its one check.
vdom::VNode parts_checks(const parts_checksProps& p);

}  // namespace ui::strip_files
