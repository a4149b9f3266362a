#pragma once
// The Settings screen alone on the fake page with the stores the root hands it, against a mirror
// the test feeds with the engine's own deltas for what the screen sends; the Settings screen's
// helpers as on the root's desk (settings_root_desk.hpp).

#include "src/ui/app/testing/screen_desk.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/settings_screen.hpp"
#include "src/ui/settings_screen/solo_bus.hpp"
#include "src/ui/settings_screen/testing/settings_desk_on.hpp"

namespace ui::settings_screen::testing {

// The stores of the root's that the Settings screen's pages read beside the app tier's.
struct SettingsValues : app::testing::WindowStores {
  using WindowStores::WindowStores;
  FollowPick follow_pick;
  AddDevice add_device;
  benchmark::SetupPopup bench_setup;
  inputs_popup::InputsOf inputs_of;
  void provide(rx::Scope& s) const {
    WindowStores::provide(s);
    s.provide(follow_pick);
    s.provide(add_device);
    s.provide(bench_setup);
    s.provide(inputs_of);
  }
};

struct SettingsScreenDesk : SettingsDeskOn<app::testing::ScreenDesk<SettingsValues>> {
  vdom::VNode screen() override { return vdom::component(settings_screen); }
};

}  // namespace ui::settings_screen::testing
