#pragma once
// The Settings screen's Controllers tab: the configured control-surface units, their status
// lamps, and the pane that edits the selected one. It writes only the settings store.

#include <string>
#include <utility>
#include <vector>

#include "src/settings/settings.hpp"
#include "src/ui/app/stores/controller_status.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::controllers_page {

// (lamp class, status text) of unit `index`, which must be inside the list, by what the units
// reported.
std::pair<std::string, std::string> status_of(const app::stores::StatusMap& status,
                                              const std::vector<settings::Controller>& list,
                                              std::size_t index);

vdom::VNode controllers_page();

}  // namespace ui::controllers_page
