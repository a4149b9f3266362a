#include "src/ui/layout_screen/layout_screen.hpp"

#include <utility>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/console/desk/bars.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/levels/levels.hpp"
#include "src/ui/soft/page.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;
using settings::LayoutTab;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// The tabs whose pages exist, in the order of `LayoutTab`.
constexpr std::pair<LayoutTab, const char*> kTabs[] = {{LayoutTab::Automix, "Automix"},
                                                       {LayoutTab::ControlStrips, "Control Strips"},
                                                       {LayoutTab::SoftControls, "Soft Controls"},
                                                       {LayoutTab::Templates, "Templates"},
                                                       {LayoutTab::Levels, "Levels"}};

LayoutTab shown(LayoutTab t) {
  return t == LayoutTab::Strips ? LayoutTab::Levels : t;
}

}  // namespace

VNode layout_head() {
  const auto& settings = use_context<settings::SettingsStore>();
  const auto tab = shown(settings.field<&settings::Settings::layout_tab>().get());
  auto nav = el("div").cls("horizontal cv-nav");
  for (const auto& [t, label] : kTabs)
    nav.child(component(default_button, default_buttonProps{.toggled = t == tab,
                                                            .text = label,
                                                            .onclick = [settings, t](const Event&) {
                                                              settings.set_layout_tab(t);
                                                            }})
                  .with_key(label));
  return el("div")
      .cls("cv-screen-head")
      .child(el("span").cls("label cv-screen-title").child(text("Layout")))
      .child(std::move(nav));
}

VNode layout_screen() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto tab = shown(settings.field<&settings::Settings::layout_tab>().get());
  const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.get());
  VNode page = component(levels::levels_page).with_key("levels");
  if (tab == LayoutTab::Automix)
    page = component(automix::automix_page, automix::automix_pageProps{connected}).with_key("automix");
  else if (tab == LayoutTab::ControlStrips)
    page = component(control_strips::control_strips_page, control_strips::control_strips_pageProps{connected}).with_key("controls");
  else if (tab == LayoutTab::Templates)
    page = component(templates::templates_page, templates::templates_pageProps{connected}).with_key("templates");
  else if (tab == LayoutTab::SoftControls)
    // The mapping page beside the console's side bar, whose soft buttons it maps.
    page = el("div")
               .cls("cv-soft-layout")
               .child(component(console::side_bar))
               .child(component(soft::soft_controls_page, soft::soft_controls_pageProps{connected}))
               .with_key("soft");
  return el("div").cls("cv-screen").child(component(layout_head)).child(el("div").cls("cv-split").child(std::move(page)));
}

}  // namespace ui::layout_screen
