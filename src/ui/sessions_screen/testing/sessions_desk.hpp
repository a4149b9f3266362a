#pragma once
// The Sessions screen alone on the fake page while the view is Sessions, with the stores the
// root hands it (the soft controls' and the Recorder screen's too, which a scene step reads),
// on the manual UI clock against a link no process answers.

#include "src/settings/store.hpp"
#include "src/ui/app/testing/screen_desk.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/sessions_screen/sessions_screen.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::sessions_screen::testing {

struct SessionsValues : app::testing::WindowStores {
  using WindowStores::WindowStores;
  soft::Controls soft_controls;
  recorder::ScreenState rec_screen;
  strip_files::MenuState strip_menu;
  void provide(rx::Scope& s) const {
    WindowStores::provide(s);
    s.provide(soft_controls);
    s.provide(rec_screen);
    s.provide(strip_menu);
  }
};

// The Sessions screen on the Sessions view, nothing on another.
inline vdom::VNode sessions_view() {
  const auto& store = vdom::use_context<settings::SettingsStore>();
  if (store.field<&settings::Settings::view>().get() != settings::View::Sessions)
    return vdom::placeholder();
  return vdom::component(sessions_screen);
}

struct SessionsDesk : app::testing::ScreenDesk<SessionsValues> {
  vdom::VNode screen() override { return vdom::component(sessions_view); }
};

}  // namespace ui::sessions_screen::testing
