/*
 * Resolves the selection to one ordinary strip and draws its page under a row of seven picks. The
 * settings store holds both the selection and the chosen page, so a click only writes home_page
 * and the redraw follows from reading it back. A double click hands the shown strip and the pick's
 * section to the store's edit(). With no strip to show, neither picks nor panel are built.
 */
#include "src/ui/section/home/home.hpp"

#include <boost/describe/enum_to_string.hpp>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/input_page/input_page.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/ui/section/frame/frame.hpp"

namespace ui::section {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;
namespace sec = settings::section;

// The send link is followed once: with send strip 2 owned by 1, selecting 2 gives 1. The owner is
// checked again because it may be missing, and the ordinary check comes last so that it judges the
// owner, not the send.
std::optional<proto::StripId> home_strip(
    const std::optional<std::pair<std::uint16_t, std::uint8_t>>& empty_slot,
    const std::optional<proto::StripId>& selected, const std::optional<proto::MixerState>& state) {
  if (empty_slot || !selected || !state) return std::nullopt;
  const auto* s = mirror::strip(*state, *selected);
  if (!s) return std::nullopt;
  if (s->send_of) s = mirror::strip(*state, *s->send_of);
  if (!s || !s->is_ordinary()) return std::nullopt;
  return s->id;
}

// The array's order is the order on screen. Labels double as sibling keys in stock_home, so they
// must stay distinct.
const std::array<HomePick, 7>& home_picks() {
  using strip_dsp::params::Stage;
  static const std::array<HomePick, 7> picks{{
      {"Input", sec::Input{}},
      {"Gate", sec::Stage{Stage::Gate}},
      {"EQ", sec::Stage{Stage::Eq}},
      {"Comp", sec::Stage{Stage::Comp}},
      {"De-ess", sec::Stage{Stage::DeEsser}},
      {"Sat", sec::Stage{Stage::Sat}},
      {"Outputs", sec::Output{}},
  }};
  return picks;
}

VNode stock_home() {
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& engine = use_context<connection::Engine>();
  const auto* copy = try_use_context<app::stores::CopyMode>();
  const auto* swap = try_use_context<app::stores::SwapMode>();
  // peek() reads the mirror without subscribing, so the shape() call is what reruns the memo on a
  // mirror change; dropping it could leave a stale strip on screen.
  const auto shown = use_memo([settings, engine] {
    // Which strip is shown hangs on kinds and send strips alone.
    (void)engine.keyed->shape();
    return home_strip(settings.field<&settings::Settings::empty_slot>().get(),
                      settings.field<&settings::Settings::selected_strip>().get(),
                      engine.state.peek());
  });
  // Both modes are optional contexts; where neither is provided the view is not inert.
  const bool inert = (copy && copy->source.get()) || (swap && swap->source.get());
  const std::string root_cls = inert ? "cv-stock-home cv-inert" : "cv-stock-home";
  const auto& strip = shown.get();
  if (!strip)
    return el("div").cls(root_cls).child(
        el("div").cls("cv-strip-empty").child(text("Pick a strip")));
  const auto id = *strip;
  const auto page = settings.field<&settings::Settings::home_page>().get();
  const auto* stage = std::get_if<sec::Stage>(&page);

  auto picks = el("div").cls("cv-stock-home-picks");
  picks.child(component(stock_tools,
                        stock_toolsProps{id, stage ? std::optional(stage->stage) : std::nullopt}));
  for (const auto& pick : home_picks()) {
    const auto section = pick.section;
    picks.child(
        el("div")
            .cls("cv-layer-button")
            .on("dblclick", [settings, id, section](const Event&) { settings.edit(id, section); })
            .child(component(
                default_button,
                default_buttonProps{.toggled = page == section,
                                    .text = pick.label,
                                    .hint = "Double tap: its Edit page",
                                    .fill = true,
                                    .onclick =
                                        [settings, section](const Event&) {
                                          settings.field<&settings::Settings::home_page>().set(
                                              section);
                                          settings.save_soon();
                                        }}))
            .with_key(pick.label));
  }

  // The id goes into each body key, so picking another strip builds the page anew instead of
  // carrying its local state over.
  const std::string ids = std::to_string(id.value);
  std::string panel_cls = "cv-editor content-panel";
  VNode body;
  if (stage) {
    // Going from the gate to the EQ on strip 1 changes the key from 1-Gate to 1-Eq, so
    // stage_editor is remounted rather than patched.
    body = component(stage_editor, stage_editorProps{id, stage->stage})
               .with_key(ids + "-" + boost::describe::enum_to_string(stage->stage, ""));
  } else if (std::holds_alternative<sec::Output>(page)) {
    panel_cls += " cv-stock-outputs";
    body = component(output_page::output_page, output_page::output_pageProps{id, false})
               .with_key("o" + ids);
  } else {
    // A section no pick stands for, such as Automix, also gets the input page, but without the
    // extra class and with no pick toggled.
    if (std::holds_alternative<sec::Input>(page)) panel_cls += " cv-stock-input";
    body = component(input_page::input_page, input_page::input_pageProps{id}).with_key("i" + ids);
  }
  return el("div")
      .cls(root_cls)
      .child(std::move(picks))
      .child(el("div").cls(panel_cls).child(std::move(body)));
}

}  // namespace ui::section
