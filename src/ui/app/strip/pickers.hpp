#pragma once
// The strip pickers' builders other screens use: one picker cell for a source, the group of
// control strips, the control-strip toggles of the Strip page, and two texts of the insert
// pages (how late a strip's plug-ins run; whether one runs only as Intel code).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::strip {

// "Running · …": the plug-in block when it is longer than the engine's block.
std::string running_text(std::uint32_t late, std::uint32_t block);

// Some insert of the strip is a VST3 of a scanned bundle marked Intel-only.
bool runs_intel(const proto::Inserts& inserts, const std::vector<proto::ScannedBundle>& bundles);

// One cell of a picker grid: what picking it sends, the route already doing it, or why the
// console would refuse it.
struct Cell {
  std::string label;
  std::string caption;
  std::string detail;
  proto::Command command;
  std::optional<proto::ConnId> connection;
  std::optional<std::string> refusal;
  std::optional<std::uint8_t> color;
  bool operator==(const Cell&) const = default;
};

// The cell step of the strip pickers: a strip source matches a route from any tap of it or
// from one of its send strips; an existing route is never put to the checks.
Cell strip_cell(const proto::MixerState& state, std::string label, std::string caption,
                std::string detail, const proto::Source& from, const proto::Dest& to,
                std::optional<std::uint8_t> color);

// Every control strip in the strip list's order, captioned by its layer; none without any.
std::optional<ui::edit::ChoiceGroup> control_group(const proto::MixerState& state);

struct groups_sectionProps {
  proto::StripId strip;
  std::vector<proto::StripId> groups;
};
BOOST_DESCRIBE_STRUCT(groups_sectionProps, (), (strip, groups))
// A toggle per control strip; a click adds the strip to it or takes it out (first occurrence).
vdom::VNode groups_section(const groups_sectionProps& p);

}  // namespace ui::app::strip
