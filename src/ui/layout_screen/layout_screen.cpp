/*
 * Draws the layout screen between the layer bar and the side bar, picking its page from the layout
 * tab kept in the settings. The head's buttons write that tab and the screen reads it back as a
 * signal, so a click changes the page without the two calling each other. The strips tab supplies
 * its whole body itself, while the other tabs share a frame of head and split area. Separately
 * from drawing, the strips modes can be closed one at a time.
 */
#include "src/ui/layout_screen/layout_screen.hpp"

#include <utility>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/face.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/levels/levels.hpp"
#include "src/ui/soft/soft.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using settings::LayoutTab;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Every tab, in the order of `LayoutTab`; two-word labels break onto two lines.
constexpr std::pair<LayoutTab, const char*> kTabs[] = {
    {LayoutTab::Strips, "Strips"},
    {LayoutTab::Automix, "Automix"},
    {LayoutTab::ControlStrips, "Control\nStrips"},
    {LayoutTab::SoftControls, "Soft\nControls"},
    {LayoutTab::Templates, "Templates"},
    {LayoutTab::Levels, "Levels"}};

}  // namespace

// Ends at most one mode per call, in the order of the checks, and returns whether it ended one.
// With locking and ranging both on, the first call ends locking, the second ranging, and the third
// returns false.
bool close_strips_modes(const app::stores::LayoutModes& modes,
                        const app::stores::Reordering& reordering) {
  for (const auto* flag : {&modes.locking, &modes.adding, &modes.showing}) {
    if (flag->peek()) {
      flag->set(false);
      return true;
    }
  }
  // This mode holds an optional value rather than a flag, so it ends by being emptied and cannot
  // join the loops.
  if (modes.moving.peek()) {
    modes.moving.set(std::nullopt);
    return true;
  }
  for (const auto* flag : {&modes.ranging, &reordering.on}) {
    if (flag->peek()) {
      flag->set(false);
      return true;
    }
  }
  return false;
}

VNode layout_head() {
  const auto& settings = use_context<settings::SettingsStore>();
  const auto tab = settings.field<&settings::Settings::layout_tab>().get();
  auto nav = el("div").cls("horizontal cv-nav");
  for (const auto& entry : kTabs) {
    // Copied out of the entry so that the click handler holds its own tab value.
    const LayoutTab t = entry.first;
    const char* label = entry.second;
    nav.child(component(default_button,
                        default_buttonProps{
                            .toggled = t == tab,
                            .text = label,
                            .onclick = [settings, t](const Event&) { settings.set_layout_tab(t); }})
                  .with_key(label));
  }
  return el("div")
      .cls("cv-screen-head")
      .child(el("span").cls("label cv-screen-title").child(text("Layout")))
      .child(std::move(nav));
}

VNode layout_screen() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto tab = settings.field<&settings::Settings::layout_tab>().get();
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
  // Stays empty for the strips tab alone, which is how the body below tells the two layouts apart.
  std::optional<VNode> page;
  switch (tab) {
    case LayoutTab::Strips:
      break;
    case LayoutTab::Automix:
      page = component(automix::automix_page, automix::automix_pageProps{connected})
                 .with_key("automix");
      break;
    case LayoutTab::SoftControls:
      page = component(soft::soft_controls_page, soft::soft_controls_pageProps{connected})
                 .with_key("soft");
      break;
    case LayoutTab::Levels:
      page = component(levels::levels_page).with_key("levels");
      break;
    case LayoutTab::ControlStrips:
      page = component(control_strips::control_strips_page,
                       control_strips::control_strips_pageProps{connected})
                 .with_key("controls");
      break;
    case LayoutTab::Templates:
      page = component(templates::templates_page, templates::templates_pageProps{connected})
                 .with_key("templates");
      break;
  }
  // The key differs for each tab, so switching tabs builds a new body instead of patching the old
  // page into the new one. "strips" cannot clash with the numeric keys.
  VNode body = page ? el("div")
                          .cls("cv-screen")
                          .child(component(layout_head))
                          .child(el("div").cls("cv-split").child(std::move(*page)))
                          .with_key(std::to_string(static_cast<int>(tab)))
                    : component(strips_tab).with_key("strips");
  return el("div")
      .cls("cv-console")
      .child(component(console::layer_bar))
      .child(std::move(body))
      .child(component(console::side_bar));
}

}  // namespace ui::layout_screen
