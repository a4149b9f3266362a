#pragma once
// One strip as a column of the console page or, expanded, beside the strip editor: its name
// tiles, the body tiles (members, input, processing rows, outputs, rotary), the fader block,
// and the overlays of the console's modes (copy target, swap target, done and reset marks).
// And the column of an empty slot.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/settings/settings.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/console/column.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

// How many port rows an Outputs tile shows, set by the columns' measured heights.
struct OutputRows {
  rx::Signal<std::size_t> rows{std::size_t{2}};
};

struct strip_columnProps {
  std::optional<std::size_t> index;  // the slot position on the page; none on an edit page
  rx::ReadSignal<proto::StripId> id;
  std::uint16_t layer = 0;
  bool expanded = false;
  bool locked = false;
  bool follows = false;
};
BOOST_DESCRIBE_STRUCT(strip_columnProps, (), (index, id, layer, expanded, locked, follows))
vdom::VNode strip_column(const strip_columnProps& p);

// The column of a plain strip id: holds the id's signal for `strip_column`.
struct placed_columnProps {
  std::optional<std::size_t> index;
  proto::StripId id;
  std::uint16_t layer = 0;
  bool expanded = false;
  bool locked = false;
  bool follows = false;
};
BOOST_DESCRIBE_STRUCT(placed_columnProps, (), (index, id, layer, expanded, locked, follows))
vdom::VNode placed_column(const placed_columnProps& p);

struct empty_columnProps {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  bool locked = false;
};
BOOST_DESCRIBE_STRUCT(empty_columnProps, (), (layer, slot, locked))
vdom::VNode empty_column(const empty_columnProps& p);

// Where the TAP mark of new Pre sends stands on an edit page.
namespace tap_mark {
struct Input {
  bool operator==(const Input&) const = default;
};
struct Insert {
  std::uint8_t row = 0;
  bool operator==(const Insert&) const = default;
};
struct Stage {
  strip_dsp::params::Stage stage{};
  bool operator==(const Stage&) const = default;
};
struct Fader {
  bool operator==(const Fader&) const = default;
};
}  // namespace tap_mark
using TapMark = std::optional<
    std::variant<tap_mark::Input, tap_mark::Insert, tap_mark::Stage, tap_mark::Fader>>;
// None on the console page and for a send strip.
TapMark tap_mark_of(const proto::Strip& strip, bool expanded);

// The class of insert row `slot`: used, off, its state, crashed, active.
std::string insert_class(const Column& data, std::uint8_t slot,
                         const std::optional<settings::Section>& section);

// Outputs tile rows from its border-box height: 2 below three rows' room.
std::size_t output_rows_for(double height);
// Member rows from the members list's border-box height.
std::size_t member_rows_for(double height);

// The channels a paste from the tapped column covers: on a layer the run of places on into
// the next layers; during a spill the page's own strips from that column. Places to mark.
struct PasteRun {
  std::vector<proto::StripId> strips;
  std::vector<app::console::Place> places;
};
PasteRun paste_run(const proto::MixerState& state, std::uint16_t layer, std::size_t index,
                   std::size_t count, proto::StripId source,
                   const std::optional<proto::StripId>& spill);

}  // namespace ui::console
