#pragma once
// A strip's routes as the console lists them: labelled connections, the rows of a column
// (outputs opened up through the strip's own send strips, inputs narrowed to the slot in
// use), port texts, dead ports and the dB text of rotaries and rows.

#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/console_helpers.hpp"

namespace ui::app::console {

struct PortRow {
  std::string label;
  proto::Connection connection;
  std::size_t channels = 1;
  bool dead = false;
  std::optional<std::string> caption;  // the send strip a row goes through
  bool phantom = false;
  bool operator==(const PortRow&) const = default;
};

// The label of a route's far end: a port, a strip's title, a solo bus, an oscillator.
std::string input_label(const proto::MixerState& state, const proto::Source& from);
std::string output_label(const proto::MixerState& state, const proto::Dest& to);

// A strip's inputs (routes into it) or outputs (routes out of it), labelled, in rank order.
std::vector<Labelled> slots(const proto::MixerState& state, proto::StripId strip, bool inputs);

// The rows of a strip column.
std::vector<PortRow> rows(const proto::MixerState& state, proto::StripId strip, bool inputs);

// One row: the label of its port or the given text, the source's channels, dead, phantom.
PortRow port_row(const proto::MixerState& state, bool inputs, std::string text,
                 const proto::Connection& connection, std::optional<std::string> caption);

// The sort key of the rows: the route has no input slot (slotted rows first).
bool unslotted(const PortRow& row);

// "n name" or "n–n+1 name" of a port, numbered by an alias or a network stream if one covers it.
std::string row_port(const proto::MixerState& state, bool output, const proto::HwPort& port);

// A hardware end of the route has no open channel behind it.
bool dead_port(const proto::MixerState& state, const proto::Connection& connection);

// "−∞", "0.0 dB" or a signed level with one decimal and " dB".
std::string db_text(float db);

}  // namespace ui::app::console
