/*
 * Builds the Settings screen: a title, a row of tab buttons and the page of the chosen tab. The
 * tab is read from the settings store at each full render and a click writes it back there, so the
 * screen keeps no copy of the choice. Until the mirror holds a state, a short form with the title
 * and the General page stands in.
 */
#include "src/ui/settings_screen/settings_screen.hpp"

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/controllers_page/controllers_page.hpp"
#include "src/ui/performance/performance_page.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/settings_screen/net_rates.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using settings::SettingsPart;

namespace {
struct Tab {
  SettingsPart part;
  const char* text;
};
// The order here is the order of the buttons, and each text is also its button's key, so two tabs
// must not share one.
constexpr Tab TABS[] = {{SettingsPart::General, "General"},
                        {SettingsPart::Devices, "Devices"},
                        {SettingsPart::Controllers, "Controllers"},
                        {SettingsPart::Groups, "Delay Groups"},
                        {SettingsPart::Performance, "Performance"}};
}  // namespace

VNode settings_screen() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  // The rates run while the screen is shown, whatever the tab; the Devices page reads them.
  const auto rates = use_net_rates(engine);
  // Narrows the state to a yes or no: the screen needs to know that a state is there, not what it
  // holds.
  auto mirrored = use_memo([engine] { return engine.keyed->rest() != nullptr; });
  // Control surfaces are the computer's own: without them the tab is not there. Read before
  // the early return, as every hook is.
  const bool surfaces = use_capabilities().control_surfaces;
  // Kept apart from `mirrored`: with a state present but the link not connected, the tabs stay and
  // the pages get connected = false.
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
  auto head = el("div")
                  .cls("cv-screen-head")
                  .child(el("span").cls("label cv-screen-title").child(text("Settings")));
  if (!mirrored.get())
    return el("div")
        .cls("cv-screen")
        .attr("data-cv-view", "Settings")
        .child(std::move(head))
        .child(el("div")
                   .cls("cv-split")
                   .child(component(general_page, general_pageProps{.connected = false})));

  const auto& field = settings.field<&settings::Settings::settings_part>();
  const auto listed = [surfaces](const Tab& t) {
    return surfaces || t.part != SettingsPart::Controllers;
  };
  auto part = field.get();
  // Changes the local copy alone. The stored Controllers choice stays, and holds again where there
  // are control surfaces.
  if (!surfaces && part == SettingsPart::Controllers) part = SettingsPart::General;
  auto nav = el("div").cls("horizontal cv-nav");
  for (const auto& t : TABS)
    if (listed(t))
      nav.child(component(shared_ui::components::button::default_button,
                          shared_ui::components::button::default_buttonProps{
                              .toggled = part == t.part,
                              .text = t.text,
                              .onclick = [field, p = t.part](const Event&) { field.set(p); }})
                    .with_key(t.text));
  auto split = el("div").cls("cv-split");
  // Each pass tests the five pages against its own tab, so one page at most is built. With Devices
  // chosen, `shown` is true in the second pass, and there just the Devices condition matches.
  for (const auto& t : TABS) {
    // The pages built so far; the other tabs' pages land with their own screens.
    const bool shown = part == t.part && listed(t);
    split.child(when(shown && t.part == SettingsPart::General, [&] {
      return component(general_page, general_pageProps{.connected = connected});
    }));
    split.child(when(shown && t.part == SettingsPart::Devices, [&] {
      return component(devices_page, devices_pageProps{.net_rates = rates, .connected = connected});
    }));
    split.child(when(shown && t.part == SettingsPart::Controllers,
                     [&] { return component(controllers_page::controllers_page); }));
    split.child(when(shown && t.part == SettingsPart::Groups, [&] {
      return component(groups_page, groups_pageProps{.connected = connected});
    }));
    split.child(when(shown && t.part == SettingsPart::Performance, [&] {
      return component(performance::performance_page,
                       performance::performance_pageProps{.connected = connected});
    }));
  }
  // `head` is moved from here and in the early return; a render takes one of the two paths.
  return el("div")
      .cls("cv-screen")
      .attr("data-cv-view", "Settings")
      .child(std::move(head).child(std::move(nav)))
      .child(std::move(split));
}

}  // namespace ui::settings_screen
