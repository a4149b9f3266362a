#pragma once
// The Layout screen: the tab head, the Strips tab (every strip in one list, picked, named,
// muted, deleted, added and dragged onto the current layer's slots; the layer box) and the
// pages of the other tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/layout_screen/index.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace settings {
class SettingsStore;
}

namespace ui::layout_screen {

vdom::VNode layout_head();
vdom::VNode layout_screen();
vdom::VNode strips_tab();
// Closes one of the strips tab's modes (locking, adding, showing, moving, ranging, the layer
// reorder, in this order); whether one was open.
bool close_strips_modes(const app::stores::LayoutModes& modes,
                        const app::stores::Reordering& reordering);

// ---- Rows and filters.

struct Row {
  struct Head {
    std::string caption;
    std::optional<std::uint32_t> template_;
    bool operator==(const Head&) const = default;
  };
  struct Strip {
    std::size_t number = 0;  // 1-based console place; 0 for a control strip
    proto::StripId id;
    bool operator==(const Strip&) const = default;
  };
  std::variant<Head, Strip> value;
  bool operator==(const Row&) const = default;
};

enum class RowPick : std::uint8_t { Off, Picked, Selected };

// The ids of the listed strips, and of the console strips among them, in list order.
struct ListIds {
  rx::Memo<std::vector<proto::StripId>> all;
  rx::Memo<std::vector<proto::StripId>> console;
};

// The row memo's value.
struct RowList {
  std::vector<Row> rows;
  std::vector<std::pair<std::uint32_t, std::string>> templates;
  app::stores::Show show;
  bool operator==(const RowList&) const = default;
};
using NoLayer = std::vector<std::tuple<proto::StripId, std::string, bool>>;

// The list for a state, a filter and the settings' layer.
RowList list_rows(const std::optional<proto::MixerState>& state, app::stores::Show show,
                  std::uint16_t layer);
// The console strips on no layer: (id, name, muted), in console order.
NoLayer no_layer(const std::optional<proto::MixerState>& state);
bool on_any_layer(const std::vector<proto::Layer>& layers, proto::StripId id);
std::vector<proto::StripId> selected_rows(
    const std::vector<proto::StripId>& ids, std::optional<proto::StripId> selected,
    std::optional<std::pair<proto::StripId, proto::StripId>> range);
std::vector<proto::StripId> still_named(
    const rx::Signal<std::optional<proto::MixerState>>& state,
    const std::vector<std::pair<proto::StripId, std::string>>& pairs);
// The layers holding the strip in their first 16 slots, by title; "—" for none.
std::string layers_text(const proto::MixerState& state, proto::StripId id);
// "a, b, …" of the first 8, with " and N more" past them.
std::string name_list(const std::vector<std::string>& names);
// The shown layer: min(layer, count − 1); 0 without layers.
std::uint16_t current_layer(const proto::MixerState& state, std::uint16_t layer);

// ---- Dragging onto the layer slots.

struct Drag {
  std::vector<proto::StripId> ids;
  task::TimePoint pressed_at;
  double start_x = 0;
  double start_y = 0;
  std::int32_t pointer_id = 0;
  std::optional<std::pair<std::uint16_t, std::uint8_t>> origin;
  bool moving = false;
  bool touch = false;
  bool operator==(const Drag&) const = default;
};

struct Dragging {
  rx::Scope* scope = nullptr;  // the strips tab's, where the row is measured
  vdom::Root* root = nullptr;
  rx::Signal<std::optional<Drag>> drag{std::nullopt};
  rx::Signal<std::pair<double, double>> position{std::pair{0.0, 0.0}};
  rx::Signal<std::vector<double>> row_box{std::vector<double>{}};
  rx::Signal<std::optional<std::uint8_t>> over{std::nullopt};
  // Begins a drag unless one is present; measures the name row.
  void press(const vdom::Event& e, std::vector<proto::StripId> ids,
             std::optional<std::pair<std::uint16_t, std::uint8_t>> origin) const;
};

inline constexpr const char* ROW_SCRIPT =
    "const t = document.querySelectorAll('.cv-name-row > .cv-strip'); if (!t.length) return null;"
    " const a = t[0].getBoundingClientRect(), b = t[t.length - 1].getBoundingClientRect();"
    " return [a.left, a.top, b.right, b.bottom];";

// The slot of the 16 under (x, y) of a measured row, with the 24 px margin above and below.
std::optional<std::uint8_t> slot_under(const std::vector<double>& box, double x, double y);
// The slots a started drag would fill.
std::vector<std::uint8_t> landing_slots(const std::optional<Drag>& drag,
                                        std::optional<std::uint8_t> over);
// Ends the drag of pointer `pointer`; with a release position, may place strips.
void finish_drag(const Dragging& d, const connection::Engine& engine,
                 const settings::SettingsStore& settings, std::int32_t pointer,
                 std::optional<std::pair<double, double>> at);
// The shortest decimal text that reads back as the same double; no fraction when whole.
std::string number_text(double v);

struct drag_ghostProps {
  std::vector<proto::StripId> ids;
};
BOOST_DESCRIBE_STRUCT(drag_ghostProps, (), (ids))
vdom::VNode drag_ghost(const drag_ghostProps& p);

// ---- The strips page and its parts.

vdom::VNode strips_page();

// The side bar; it reads the memos of the strips on no layer and of Mute All Outputs.
struct strips_barProps {
  std::vector<proto::StripId> picks;
  std::size_t control_picks = 0;
  bool control = false;  // the first pick is a control strip
  std::string show;      // the Show pick's label
  rx::Signal<bool> routes_inputs;
  rx::Memo<NoLayer> unused;
  rx::Memo<bool> muted_outputs;
};
BOOST_DESCRIBE_STRUCT(strips_barProps, (),
                      (picks, control_picks, control, show, routes_inputs, unused, muted_outputs))
vdom::VNode strips_bar(const strips_barProps& p);

// The list of rows; it reads the row memo.
struct strip_listProps {
  rx::Memo<RowList> rows;
  std::vector<proto::StripId> picks;
  std::optional<proto::StripId> selected;
};
BOOST_DESCRIBE_STRUCT(strip_listProps, (), (rows, picks, selected))
vdom::VNode strip_list(const strip_listProps& p);

// The add popup's callback with the count of strips it asked for: once they are listed the
// first is selected and the others ranged, until kAddedWait has passed.
vdom::Callback<void(std::uint64_t)> use_added_picks(const connection::Engine& engine,
                                                    rx::Memo<std::vector<proto::StripId>> all,
                                                    const settings::SettingsStore& settings);

struct list_rowProps {
  Row row;
  RowPick pick = RowPick::Off;
};
BOOST_DESCRIBE_STRUCT(list_rowProps, (), (row, pick))
vdom::VNode list_row(const list_rowProps& p);

struct strip_rowProps {
  std::size_t number = 0;
  proto::StripId id;
  RowPick pick = RowPick::Off;
};
BOOST_DESCRIBE_STRUCT(strip_rowProps, (), (number, id, pick))
vdom::VNode strip_row(const strip_rowProps& p);

// The tap rule of a strip row (and of the name box's Tab, extend false).
void pick_row(const settings::SettingsStore& settings, const app::stores::LayoutModes& modes,
              const std::vector<proto::StripId>& ids, proto::StripId id, bool extend);

struct strip_name_boxProps {
  proto::StripId id;
};
BOOST_DESCRIBE_STRUCT(strip_name_boxProps, (), (id))
vdom::VNode strip_name_box(const strip_name_boxProps& p);

// Waits up to 60 frames for the next name field, then hands it to the on-screen keyboard or
// focuses it.
inline constexpr const char* FOCUS_NEXT_SCRIPT =
    "(() => { const sel = '[data-cv-next] input'; const old = document.querySelector(sel); let n = "
    "0;"
    " const step = () => { const f = document.querySelector(sel);"
    " if (!f || f === old) { n += 1; if (n < 60) { requestAnimationFrame(step); return; }"
    " if (typeof window._cvTouchReport === 'function') window._cvTouchReport({ kbHide: true }); "
    "return; }"
    " if (typeof window._cvFieldNext === 'function') window._cvFieldNext(f); else { f.focus(); "
    "f.select(); } };"
    " requestAnimationFrame(step); })()";

struct layer_boxProps {
  std::vector<proto::StripId> picks;
};
BOOST_DESCRIBE_STRUCT(layer_boxProps, (), (picks))
vdom::VNode layer_box(const layer_boxProps& p);

struct layer_nameProps {
  std::string title;
  std::uint16_t layer = 0;
};
BOOST_DESCRIBE_STRUCT(layer_nameProps, (), (title, layer))
vdom::VNode layer_name(const layer_nameProps& p);

void insert_layers(const connection::Engine& engine, const settings::SettingsStore& settings,
                   std::uint16_t at, const std::vector<proto::Layer>& layers);
void lock_tap(const connection::Engine& engine, const settings::SettingsStore& settings,
              const alert::AlertStore& alerts, std::uint8_t slot);

using Templates = std::vector<std::pair<std::uint32_t, std::string>>;

struct add_popupProps {
  Templates templates;
  vdom::Callback<void(std::uint64_t)> on_added;
};
BOOST_DESCRIBE_STRUCT(add_popupProps, (), (templates, on_added))
vdom::VNode add_popup(const add_popupProps& p);

// Most strips one tap asks for.
inline constexpr std::uint64_t kMaxAdd = 128;
// How long the page waits for strips it asked for before it stops selecting them.
inline constexpr task::Duration kAddedWait = std::chrono::seconds(2);

struct show_popupProps {
  Templates templates;
  app::stores::Show show;
};
BOOST_DESCRIBE_STRUCT(show_popupProps, (), (templates, show))
vdom::VNode show_popup(const show_popupProps& p);

using Range = std::optional<std::pair<proto::StripId, proto::StripId>>;
struct range_boxProps {
  rx::Signal<Range> range;
  std::size_t count = 0;
};
BOOST_DESCRIBE_STRUCT(range_boxProps, (), (range, count))
vdom::VNode range_box(const range_boxProps& p);

struct bar_popupProps {
  vdom::Children children;
  vdom::Callback<void()> on_close;
};
BOOST_DESCRIBE_STRUCT(bar_popupProps, (), (children, on_close))
vdom::VNode bar_popup(const bar_popupProps& p);

// The index memo and its context, shared by every row of a list.
struct IndexMemo {
  rx::Memo<Index> index;
};
IndexMemo use_index(const connection::Engine& engine);

}  // namespace ui::layout_screen
