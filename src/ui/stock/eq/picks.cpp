// The EQ page's row of picks: the cuts, the bands, the air model and the shaping filter,
// each with what it is set to.
#include "src/ui/stock/eq/eq.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

using namespace ui::vdom;
namespace params = strip_dsp::params;

// The index in colour counts from 0 and the style variables from 1, so colour 0 uses --cv-band-1.
// Without a colour the style is empty.
VNode eq_pick_button(const eq_pick_buttonProps& p) {
  std::string cls = "button horizontal cv-band";
  if (!p.on) cls += " off";
  if (p.toggled) cls += " toggled";
  if (p.colour) cls += " coloured";
  // Copied out of the props so that the click handler owns its callback and does not refer to p,
  // which may be gone when the click comes.
  const auto onclick = p.onclick;
  return el("button")
      .cls(std::move(cls))
      .attr("style", p.colour ? "--band:var(--cv-band-" + std::to_string(*p.colour + 1) + ");" : "")
      .on("click", [onclick](const Event&) { onclick(); })
      .child(el("div")
                 .cls("label no-min-width fill text-center")
                 .child(vdom::text(p.label))
                 .child(el("span").cls("cv-band-sub").child(vdom::text(p.sub))));
}

VNode eq_picks(const eq_picksProps& p) {
  const auto& live = p.live;
  const EqPick pk = p.pick;
  // Makes the click callback for one target. Both captures are by value, since the callback
  // outlives this call; the choice itself is left to on_pick.
  const auto set_pick = [on_pick = p.on_pick](EqPick to) {
    return Callback<void()>([on_pick, to] { on_pick(to); });
  };
  auto picks = el("div").cls("cv-stock-grid cv-eq-picks");
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{std::nullopt, "Low cut", cut_label(live.low_cut),
                                            set_pick({EqPick::LowCut}), live.low_cut.on,
                                            pk.kind == EqPick::LowCut})
                  .with_key("lc"));
  // The index i serves as colour, pick and key, while the label shows i + 1. Only the bands pass a
  // colour; the other buttons pass nullopt.
  for (std::size_t i = 0; i < params::kBands; ++i)
    picks.child(component(eq_pick_button,
                          eq_pick_buttonProps{i, std::to_string(i + 1), band_text(live.bands[i]),
                                              set_pick(EqPick::of_band(i)), live.bands[i].on,
                                              pk.is_band() && pk.band == i})
                    .with_key(std::to_string(i)));
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{std::nullopt, "High cut", cut_label(live.high_cut),
                                            set_pick({EqPick::HighCut}), live.high_cut.on,
                                            pk.kind == EqPick::HighCut})
                  .with_key("hc"));
  // Shows the distance only while the air model is on, so a stored distance is not taken for an
  // active one.
  picks.child(component(eq_pick_button,
                        eq_pick_buttonProps{
                            std::nullopt, "Air",
                            live.atmos.on ? text::whole(live.atmos.distance_m) + " m" : "off",
                            set_pick({EqPick::Air}), live.atmos.on, pk.kind == EqPick::Air})
                  .with_key("air"));
  // The keys are distinct texts, and the band keys are bare digits, so a new key here must not be
  // a small number.
  return picks.child(
      component(
          eq_pick_button,
          eq_pick_buttonProps{std::nullopt, "Shape", live.shaping.on ? "on" : "off",
                              set_pick({EqPick::Shape}), live.shaping.on, pk.kind == EqPick::Shape})
          .with_key("shape"));
}

}  // namespace ui::stock
