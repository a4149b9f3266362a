#pragma once
// The drag list of one strip's processing order: its stages, five insert slots and fader
// point as rows. A press lifts a row, the page moves it with the pointer, the program slides
// the other rows to show where it would land and, on release, sends the new strip and keeps
// showing the dropped layout until the mirror has it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/strip/strip.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/order_mode.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/order/model.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::order {

struct order_rowsProps {
  proto::Strip strip;
};
BOOST_DESCRIBE_STRUCT(order_rowsProps, (), (strip))
vdom::VNode order_rows(const order_rowsProps& p);

// What one list keeps besides its signals: the row elements by index and their geometry
// measured after the last press.
struct Geometry {
  std::array<std::optional<vdom::Element>, 12> mounted;
  std::vector<double> tops;
  std::vector<double> heights;
  // A slow page may answer the measurement after the pointer moved or even let go: the
  // latest pointer y and a release that came meanwhile wait for it.
  std::uint64_t press = 0;
  bool measuring = false;
  std::optional<double> last_y;
  std::optional<std::pair<bool, std::int32_t>> release;
};

// One list's state, as its handlers, the drop and its tasks share it.
struct ListState {
  rx::Signal<std::optional<Drag>> drag{std::nullopt};
  rx::Signal<std::optional<proto::Strip>> held{std::nullopt};
  rx::Signal<bool> settling{false};
  std::shared_ptr<Geometry> geometry = std::make_shared<Geometry>();
  std::string list_id;
  vdom::Root* root = nullptr;
  rx::Scope* scope = nullptr;
  connection::Engine engine;
  settings::SettingsStore settings;
  alert::AlertStore alerts;
};

// The row whose TAP marker shows where new Pre sends of the strip are taken; none for a
// send strip or an Input tap.
std::optional<Row> tap_row(const proto::Strip& strip);

// The release (commit) or loss of the pointer that owns the drag.
void drop(const ListState& s, bool commit, std::int32_t pointer);

}  // namespace ui::order
