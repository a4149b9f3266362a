#pragma once
// One solo bus on the General page: its name, listen mode, PFL tap, the strip it follows
// and, for every bus but the first, Remove. Each edit sends the whole list of buses.

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/strip/solo.hpp"
#include "src/ui/widgets/channel_picker.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

// The bus whose follow picker is open, if any: one at a time in the window (the root provides
// it).
struct FollowPick {
  rx::Signal<std::optional<std::uint8_t>> bus{std::optional<std::uint8_t>{}};
};

// Closes the follow picker; true when one was open.
bool close_follow_picker(const FollowPick& pick);

struct solo_bus_boxesProps {
  std::uint8_t number = 0;
  proto::SoloBus bus;
  std::vector<edit::ChoiceGroup> follow_groups;
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(solo_bus_boxesProps, (), (number, bus, follow_groups, connected))
vdom::VNode solo_bus_boxes(const solo_bus_boxesProps& p);

// The text of the Follows field: the followed strip's name, else "Silence".
std::string follow_text(const std::optional<proto::StripId>& follow,
                        const std::vector<edit::ChoiceGroup>& groups);

}  // namespace ui::settings_screen
