// The automix bank: one column per member with its weight fader, meter, weight, live gain,
// gain bar and name tile. Each column is a component, so one member's change renders one.
#include <string>

#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/fader/law.hpp"
#include "src/ui/meter/meter.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/ui/widgets/name_tile.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::automix {

using namespace ui::vdom;

namespace {

// The scale marks and the fader of a column both take this one range, so a mark stays level with
// the cap position it stands for.
const fader::Range kWeightRange{-15.0f, 15.0f};

// What one column needs to draw itself: a copy of the member, whether it is the strip being
// edited, and its group's On switch, which is the same for each column of a bank.
struct member_columnProps {
  AutomixMember member;
  bool selected = false;
  bool on = false;
};
// Boost.Describe knows just the members named here, so a new field has to be added to this list as
// well.
BOOST_DESCRIBE_STRUCT(member_columnProps, (), (member, selected, on))

VNode icon(const proto::Strip& s) {
  if (!s.icon) return placeholder();
  // A strip without an icon and an icon number the lookup doesn't find both end in the
  // placeholder, so found is set by the time it is dereferenced.
  const auto found = strip_icons::find(*s.icon);
  if (!found) return placeholder();
  return el("img")
      .cls("cv-fader-icon")
      .attr("draggable", "false")
      .attr("src", found->second->asset.url());
}

VNode value_box(const char* caption, VNode value) {
  return el("div")
      .cls("cv-am-value")
      .child(el("span").cls("cv-tile-caption").child(text(caption)))
      .child(std::move(value));
}

VNode member_column(const member_columnProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& m = p.member;
  const auto id = m.strip.id;
  const std::string ids = std::to_string(id.value);
  std::string cls = "cv-am-strip";
  if (p.selected) cls += " selected";
  if (m.strip.color)
    cls += " has-color group-color-" + std::to_string(static_cast<unsigned>(*m.strip.color));

  auto meter = el("div").cls("cv-fader-meter");
  meter.child(component(fader::fader_scale, fader::fader_scaleProps{.range = kWeightRange}));
  // The callback runs after this render, so it holds its own copies of engine and id instead of
  // referring to the props. It edits the strip handed to it by edit_strip, not the copy in m.
  meter.child(
      component(fader::strip_fader,
                fader::strip_faderProps{
                    .value = m.weight, .range = kWeightRange, .onchange = [engine, id](float x) {
                      (void)app::console::edit_strip(engine, id, [x](proto::Strip& s) {
                        // The strip may have left its group since the column was drawn; then there
                        // is no weight to write and it stays out. A drag to 3.3 dB is stored as
                        // 3.5, one to 3.2 as 3.0.
                        if (s.automix) s.automix->weight_db = half_db(x);
                      });
                    }}));
  meter.child(
      component(meter::meter_bars, meter::meter_barsProps{.key = ids, .count = m.channels}));
  meter.child(icon(m.strip));

  return el("div")
      .cls(cls)
      .child(el("div").cls("cv-fader-block").child(std::move(meter)))
      .child(value_box(
          "Weight",
          el("span").cls("cv-am-number").child(text(fader::fader_text(m.weight) + " dB"))))
      .child(value_box("Gain", component(automix_gain, automix_gainProps{id, p.on})))
      .child(
          component(meter::automix_bar, meter::automix_barProps{.strip = id.value, .active = p.on}))
      .child(component(console::name_tile,
                       console::name_tileProps{.name = m.strip.name,
                                               .color = m.strip.color,
                                               .number = m.number,
                                               .onclick = [settings, id](const Event&) {
                                                 settings.edit(id, settings::section::Automix{});
                                               }}));
}

}  // namespace

// Takes the strip's id rather than a gain, so the meter frame is read here and the column's props
// stay the same from frame to frame.
VNode automix_gain(const automix_gainProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto strip = p.strip;
  // Reduces a whole frame to one strip's rounded gain: attenuations of 9.1 and 9.2 dB both give
  // −9.0, so small movements leave the memo's value equal.
  auto gain = use_memo([engine, strip]() -> std::optional<float> {
    return shown_gain(engine.meters.get().automix, strip);
  });
  const auto& g = gain.get();
  return el("span")
      .cls("cv-am-number")
      .child(text(p.on && g ? fader::fader_text(*g) + " dB" : "\u2014"));
}

// An unset selection equals no strip id, so no column is marked. The key is the strip's id and not
// its position, which ties a column to its strip when members join, leave or change order.
VNode automix_bank(const automix_bankProps& p) {
  auto bank = el("div").cls("cv-am-strips");
  for (const auto& m : p.members)
    bank.child(component(member_column, member_columnProps{m, p.selected == m.strip.id, p.on})
                   .with_key(std::to_string(m.strip.id.value)));
  return bank;
}

}  // namespace ui::automix
