// The member bank: one column per member with its fader, the level it plays at, its meter
// and icon. Each column is a component, so one member's move renders that column alone; the
// meters move through the page meter program.
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/widgets/name_tile.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::control_strips {

using namespace ui::vdom;

namespace {

// One member as the bank hands it to its column: the strip, and the level worked out for it
// elsewhere. Nothing here recomputes level_db.
struct member_columnProps {
  Member member;
};
BOOST_DESCRIBE_STRUCT(member_columnProps, (), (member))

VNode value_box(const char* caption, float db) {
  return el("div")
      .cls("cv-am-value")
      .child(el("span").cls("cv-tile-caption").child(text(caption)))
      .child(el("span").cls("cv-am-number").child(text(fader::fader_text(db) + " dB")));
}

// Draws the member's own fader and the level it plays at side by side. The handlers capture
// engine, settings and id by copy, because they run long after this render and must not refer to p
// or its locals.
VNode member_column(const member_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& m = p.member;
  const auto id = m.strip.id;
  // True when the level played differs from the member's own fader. A fader at -2 dB playing at -6
  // dB differs by 4 and is marked; a difference under 0.05 dB, such as float rounding in a sum, is
  // not.
  const bool marked = std::fabs(m.level_db - m.strip.fader_db) >= 0.05f;

  auto meter = el("div").cls("cv-fader-meter");
  // The scale gets the played level only when it differs from the fader; otherwise nullopt leaves
  // it without one.
  meter.child(component(
      fader::fader_scale,
      fader::fader_scaleProps{.plays = marked ? std::optional(m.level_db) : std::nullopt}));
  // The fader shows and edits the strip's own fader_db, never level_db. Writing the played level
  // back would add the VCA offsets into the member's fader. The edit sets that one field on the
  // strip it is handed, so a strip captured at render time cannot overwrite other changes.
  meter.child(component(
      fader::strip_fader,
      fader::strip_faderProps{.value = m.strip.fader_db, .onchange = [engine, id](float x) {
                                (void)app::console::edit_strip(
                                    engine, id, [x](proto::Strip& s) { s.fader_db = x; });
                              }}));
  // The meter is keyed by the strip id as decimal text, with two bars for a stereo strip and one
  // for any other width.
  meter.child(
      component(meter::meter_bars,
                meter::meter_barsProps{.key = std::to_string(id.value),
                                       .count = m.strip.width == proto::Width::Stereo ? 2u : 1u}));
  // A strip without an icon, or with a number that find does not know, gets no image. The image is
  // not draggable, so a press on it does not start the browser's own image drag.
  if (const auto found = m.strip.icon ? strip_icons::find(*m.strip.icon) : std::nullopt)
    meter.child(el("img")
                    .cls("cv-fader-icon")
                    .attr("draggable", "false")
                    .attr("src", found->second->asset.url()));

  // The colour classes are appended with no separator here, so any space between the class names
  // has to come from color_classes.
  return el("div")
      .cls("cv-am-strip" + console::color_classes(m.strip.color))
      .child(component(console::name_tile,
                       console::name_tileProps{.name = m.strip.name,
                                               .color = m.strip.color,
                                               .onclick =
                                                   [settings, id](const Event&) {
                                                     // The name opens the strip section, while the Edit
                                                     // button below opens the same strip at its EQ stage.
                                                     settings.edit(id, settings::section::Strip{});
                                                   }}))
      .child(el("div").cls("cv-fader-block").child(std::move(meter)))
      .child(value_box("Fader", m.strip.fader_db))
      .child(value_box("Plays", m.level_db))
      .child(component(shared_ui::components::button::default_button,
                       shared_ui::components::button::default_buttonProps{
                           .text = "Edit",
                           .hint = fmt::format("{}: its EQ in Edit", m.strip.name),
                           .fill = true,
                           .onclick = [settings, id](const Event&) {
                             settings.edit(id,
                                           settings::section::Stage{strip_dsp::params::Stage::Eq});
                           }}));
}

}  // namespace

// Columns follow the order of p.members. Each is keyed by strip id and not by position, so a
// column stays with its member when others join or leave. An empty list gives an empty bank.
VNode member_bank(const member_bankProps& p) {
  auto strips = el("div").cls("cv-am-strips");
  for (const auto& m : p.members)
    strips.child(
        el("div")
            .cls("cv-am-group")
            .with_key(std::to_string(m.strip.id.value))
            .child(
                el("div").cls("cv-am-row").child(component(member_column, member_columnProps{m}))));
  return el("div").cls("cv-out-bank").child(std::move(strips));
}

}  // namespace ui::control_strips
