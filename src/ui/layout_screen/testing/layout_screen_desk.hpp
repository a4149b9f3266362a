#pragma once
// The Layout screen alone on the fake page with the stores the root hands it, and the Edit
// screen in its place while the view is another (a Layout page's tile opens a strip's page
// there), with the Edit desk's helpers, against a mirror the test feeds with the engine's own
// deltas for what the screens send.

#include "src/settings/store.hpp"
#include "src/ui/edit/screen.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/section/edit_desk_testing.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen::testing {

// The stores of the root's that the Layout screen's tabs read beside the Edit screen's.
struct LayoutValues : section::testing::EditValues {
  using EditValues::EditValues;
  templates::LookPopup look;
  soft::Controls soft_controls;
  void provide(rx::Scope& s) const {
    EditValues::provide(s);
    s.provide(look);
    s.provide(soft_controls);
  }
};

// The Layout screen on the Layout view, the Edit screen on any other.
inline vdom::VNode layout_or_edit() {
  const auto& store = vdom::use_context<settings::SettingsStore>();
  if (store.field<&settings::Settings::view>().get() == settings::View::Layout)
    return vdom::component(layout_screen);
  return vdom::component(edit::edit_view);
}

struct LayoutScreenDesk : section::testing::EditDeskOn<app::testing::ScreenDesk<LayoutValues>> {
  vdom::VNode screen() override { return vdom::component(layout_or_edit); }
  void hooks(const LayoutValues& v) override {
    match_gain::use_match_answers(v.engine, v.alerts, v.notices);
  }
};

}  // namespace ui::layout_screen::testing
