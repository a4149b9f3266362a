#pragma once
// A device's aliases section: its alias editors with their console links, the range box and
// the range editor with the step that applies a new channel block.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/connection/engine.hpp"
#include "src/ui/settings_screen/alias_model.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

struct alias_sectionProps {
  std::string device;
};
BOOST_DESCRIBE_STRUCT(alias_sectionProps, (), (device))
vdom::VNode alias_section(const alias_sectionProps& p);

struct range_boxProps {
  const char* caption = "";
  std::string text;
  vdom::Callback<void(const vdom::Event&)> onclick;
};
BOOST_DESCRIBE_STRUCT(range_boxProps, (), (caption, text, onclick))
vdom::VNode range_box(const range_boxProps& p);

struct alias_rangeProps {
  proto::DeviceAlias alias;
  bool outputs = false;
  std::uint16_t channels = 0;
  std::vector<std::uint16_t> taken;
  vdom::Callback<void()> onclose;
};
BOOST_DESCRIBE_STRUCT(alias_rangeProps, (), (alias, outputs, channels, taken, onclose))
vdom::VNode alias_range(const alias_rangeProps& p);

// The alias's device and name when its range editor opened.
using OpenedAs = std::pair<std::string, std::string>;
void apply_range(const connection::Engine& engine, const alert::AlertStore& alerts,
                 std::uint32_t id, bool outputs, std::uint16_t channels,
                 std::optional<proto::AliasRange> current, const OpenedAs& opened_as,
                 std::optional<proto::AliasRange> block);

// Applies `edit` to the alias's preamp link in a copy of the mirror's links and sends them.
void edit_link(const connection::Engine& engine, std::uint32_t alias,
               const std::function<void(proto::PreampLink&)>& edit);

}  // namespace ui::settings_screen
