#pragma once
// The Settings screen through the whole root on the fake page, against a mirror the test
// feeds with the engine's own deltas for what the screen sends.

#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/settings_screen/testing/settings_desk_on.hpp"

namespace ui::settings_screen::testing {

struct SettingsRootDesk : SettingsDeskOn<main_window::Desk> {};

}  // namespace ui::settings_screen::testing
