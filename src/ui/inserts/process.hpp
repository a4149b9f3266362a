#pragma once
// The plug-in process controls of a strip: the Plugin Block and Process picks, the readouts
// of what the host process costs, the status row, the budget raise button and the restart
// question.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct process_boxesProps {
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(process_boxesProps, (), (strip))
vdom::VNode process_boxes(const process_boxesProps& p);

// The Plugin Block pick's options for a device block (0: none open), the console block and
// the strip's own value.
std::vector<std::pair<std::string, std::string>> block_options(std::uint32_t device,
                                                               std::uint32_t console,
                                                               std::optional<std::uint32_t> own);
// Digits with at most one leading "+", within 32 bits; none otherwise.
std::optional<std::uint32_t> read_block(std::string_view text);

struct Readouts {
  std::string strip_delay;
  std::string worst_call;
  std::optional<std::string> fit;
  bool operator==(const Readouts&) const = default;
};
// None without a mirror or without the strip.
std::optional<Readouts> readouts(const proto::MixerState& state, proto::StripId strip);

struct process_readoutsProps {
  std::string plugin_latency;
  std::vector<std::pair<std::string, bool>> lines;
  std::string grid_class;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(process_readoutsProps, (), (plugin_latency, lines, grid_class, strip))
vdom::VNode process_readouts(const process_readoutsProps& p);

struct status_rowProps {
  proto::StripId strip;
  std::string name;
  std::string text;
  bool warn = false;
  bool reenable = false;
  bool restart = false;
};
BOOST_DESCRIBE_STRUCT(status_rowProps, (), (strip, name, text, warn, reenable, restart))
vdom::VNode status_row(const status_rowProps& p);

struct Raise {
  std::string label;
  std::size_t group = 0;
  float ms = 0;
  bool operator==(const Raise&) const = default;
};
// What the raise button offers for the strip: none unless it is over its budget.
std::optional<Raise> raise_for(const proto::MixerState& state, proto::StripId strip);

struct raise_buttonProps {
  std::string class_;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(raise_buttonProps, (), (class_, strip))
vdom::VNode raise_button(const raise_buttonProps& p);

void ask_restart(const connection::Engine& engine, const alert::AlertStore& alerts,
                 proto::StripId strip, const std::string& name);

}  // namespace ui::edit
