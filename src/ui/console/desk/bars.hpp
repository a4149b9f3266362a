#pragma once
// The layer bar (layer buttons, "Link Surface", the console's home views) and the side bar
// (soft buttons and rotary modes) beside the console page, the edit view and the Layout
// screen. They change settings and UI signals only.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/routing/home_view.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

inline constexpr const char* LAYER_LIST_SCRIPT =
    "const l = document.querySelector('.cv-layer-list'); if (l) l.scrollTop = l.scrollHeight;";

// (layer shown, one caption per layer): a blank name reads "Layer N"; others stay untrimmed.
std::pair<std::uint16_t, std::vector<std::string>> layer_captions(
    const std::optional<proto::MixerState>& state, std::uint16_t layer);

vdom::VNode layer_bar();

struct view_iconProps {
  proto::HomeView view = proto::HomeView::Standard;
};
BOOST_DESCRIBE_STRUCT(view_iconProps, (), (view))
vdom::VNode view_icon(const view_iconProps& p);

vdom::VNode side_bar();

}  // namespace ui::console
