#pragma once
// The parts of a console column that strip_column composes: its handlers, the body tiles
// (members, input, inserts, outputs), the rotary row and the members over the tiles. Plain
// functions called in the column's render, so they cost what the column cost before.

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "src/settings/store.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/column.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

// Opens a section when the column is lit or on an edit page, else selects it.
struct Handlers {
  connection::Engine engine;
  settings::SettingsStore settings;
  proto::StripId id;
  std::optional<std::size_t> index;
  std::uint16_t layer = 0;
  bool expanded = false;
  bool lit = false;

  void select() const {
    if (index)
      settings.select_at(id, layer, *index);
    else
      settings.select_strip(id);
  }
  void open(settings::Section section) const {
    if (expanded || lit)
      settings.edit(id, std::move(section));
    else
      select();
  }
  void members() const {
    if (!(expanded || lit)) return select();
    settings.set_layout_tab(settings::LayoutTab::ControlStrips);
    settings.field<&settings::Settings::view>().set(settings::View::Layout);
    settings.save_soon();
  }
  std::function<void(const Event&)> opens(settings::Section section) const {
    return [h = *this, section](const Event&) { h.open(section); };
  }
};

// What the parts read of the column's render.
struct ColumnView {
  const Column& data;
  const Handlers& h;
  const std::optional<settings::Section>& section;  // the section open, on an edit page
  proto::HomeView view = proto::HomeView::Standard;
  std::optional<std::size_t> index;
  const std::optional<app::stores::OrderMode>& order_mode;
  const OutputRows* output_rows = nullptr;
  bool expanded = false;
  bool is(const settings::Section& s) const { return section && *section == s; }
};

// The body tiles of the view, in order; the rotary row, where the view has one, in `rotaries`.
std::vector<vdom::VNode> column_tiles(const ColumnView& v, std::optional<vdom::VNode>& rotaries);
// A control strip's members over its tiles, as many rows as the room shows.
vdom::VNode members_over(std::vector<vdom::VNode> tiles, const ColumnView& v,
                         rx::Signal<std::size_t> member_rows);

}  // namespace ui::console
