#pragma once
// The levels page: a meter overview of the console's hardware ports, one column per live
// route from an input port into a strip (Inputs) or from a strip to an output port (Outputs).
// Levels never pass through these components: each column names a meter key and the page
// meter program moves it; they render again only when routing, names or devices change.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::levels {

// One meter column.
struct Cell {
  std::string meter;   // the meter key; also the column's list key
  std::string number;  // printed under the meter
  std::string name;    // the strip name, one span per word
  std::string title;   // hover text
  std::uint64_t channels = 1;
  std::optional<std::uint8_t> color;
  bool operator==(const Cell&) const = default;
};

// One labelled block of columns; never empty when handed to the meter bridge.
struct Group {
  std::string key;  // "t<template>", "none", "a<alias>" or "d<device>"
  std::string label;
  std::vector<Cell> cells;
  bool operator==(const Group&) const = default;
};

// One output route while the output groups are sorted and gathered.
struct OutRow {
  std::string key;
  std::string label;
  Cell cell;
  std::string_view device;  // borrowed from the state
  std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
  std::uint16_t channel = 0;
};

using LiveSet = std::unordered_set<std::uint32_t>;

// The connections from a hardware input that carry signal in the slot their strip listens
// to (or in every slot); the `on` flag plays no part.
LiveSet live_inputs(const std::optional<proto::MixerState>& state);
// The input columns in console order, one block per template, then "No template".
std::vector<Group> inputs(const std::optional<proto::MixerState>& topology, const LiveSet& live);
// The output columns sorted by device order, device id and channel, in blocks by device
// alias or device.
std::vector<Group> outputs(const std::optional<proto::MixerState>& state);

// The pieces of a name between runs of Unicode white space.
std::vector<std::string> words(std::string_view name);

struct meter_bridgeProps {
  std::vector<Group> groups;
  std::string empty;
};
BOOST_DESCRIBE_STRUCT(meter_bridgeProps, (), (groups, empty))
vdom::VNode meter_bridge(const meter_bridgeProps& p);

vdom::VNode inputs_bridge();
// While mounted it asks the engine for output levels (WatchOutputs) at once and every 1 s.
vdom::VNode outputs_bridge();
// The tab buttons and the bridge of the settings' `levels_tab`.
vdom::VNode levels_page();

}  // namespace ui::levels
