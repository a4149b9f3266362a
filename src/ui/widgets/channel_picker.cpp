/*
 * Turns the mixer's state into captioned groups of strips and draws them as one grid of boxes on a
 * dimmed page. `channel_groups` walks the console's channel order and labels each strip with its
 * number and its layer; `channel_picker` draws those groups and hands the clicked strip's id to
 * `onpick`. The picker keeps no choice of its own: what is marked comes from its props at each
 * render.
 */
#include "src/ui/widgets/channel_picker.hpp"

#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/widgets/backdrop.hpp"

namespace ui::edit {

using namespace ui::vdom;

namespace {

// A group's heading: the template's name (or "No template") and how many channel strips use
// it; empty on a console without templates.
std::string template_caption(const proto::MixerState& s, std::optional<std::uint32_t> id) {
  if (s.templates.empty()) return {};
  std::string label = "No template";
  // An id that no template carries keeps the "No template" label.
  if (id)
    for (const auto& t : s.templates)
      if (t.id == *id) {
        label = t.name;
        break;
      }
  // Counted over the whole console, not over the boxes shown: with one of 8 strips left out by
  // `except`, the heading still says 8 above 7 boxes.
  std::size_t count = 0;
  for (const auto& strip : s.strips)
    if (strip.is_ordinary() && strip.template_ == id) ++count;
  return label + " \u00b7 " + std::to_string(count);
}

}  // namespace

std::string place_of(const std::vector<proto::Layer>& layers, proto::StripId id) {
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const auto& slots = layers[i].slots;
    // Only a layer's first 16 slots count as a place; the minimum keeps the end inside a shorter
    // layer.
    const auto end = slots.begin() + static_cast<long>(std::min<std::size_t>(slots.size(), 16));
    // The id is wrapped in an optional to match the slots' type, so an empty slot never matches.
    // The first layer holding the strip wins.
    if (std::find(slots.begin(), end, std::optional<proto::StripId>(id)) == end) continue;
    const auto& name = layers[i].name;
    return proto::text::blank(name) ? "Layer " + std::to_string(i + 1) : name;
  }
  return "Not on a layer";
}

std::vector<ChoiceGroup> channel_groups(const proto::MixerState& state,
                                        std::optional<proto::StripId> except) {
  std::vector<ChoiceGroup> out;
  // The outer optional says whether a group is open yet, the inner one whether its strips have a
  // template. With a single optional, a first strip without a template would open no group and
  // `out.back()` would run on an empty vector.
  std::optional<std::optional<std::uint32_t>> last_template;
  std::size_t n = 0;
  for (const auto id : proto::channel_order(state)) {
    // Counted before the skip below, so leaving a strip out does not renumber the rest: without
    // the second of three, the labels read Channel 1 and Channel 3.
    ++n;  // the number counts every place of the order
    const proto::Strip* s = mirror::strip(state, id);
    if (!s || !s->is_ordinary() || id == except) continue;
    // Compares with the previous shown strip only, so a template whose strips are not adjacent in
    // the order gets a heading for each run.
    if (!last_template || *last_template != s->template_) {
      out.emplace_back(template_caption(state, s->template_), std::vector<StripChoice>{});
      last_template = s->template_;
    }
    out.back().second.emplace_back(
        id, s->name, s->color,
        "Channel " + std::to_string(n) + " \u00b7 " + place_of(state.layers, id));
  }
  return out;
}

VNode channel_box(const channel_boxProps& p) {
  std::string cls = "cv-device-box";
  if (p.color) cls += " has-color group-color-" + std::to_string(static_cast<unsigned>(*p.color));
  // Selected wins over refused, so the current choice keeps its mark even when it is also in the
  // refused list.
  if (p.selected)
    cls += " selected";
  else if (p.refused)
    cls += " refused";
  auto box = el("div").cls(cls);
  if (!p.hint.empty()) box.attr("title", p.hint);
  // Refusal changes only the class: a refused box still calls `onclick`, so the picker's `onpick`
  // can receive a refused id.
  return std::move(box)
      .attr("data-press", "true")
      .on("click", [cb = p.onclick](const Event&) { cb(); })
      .child(el("span").cls("cv-device-name").child(text(p.name)))
      .child(el("span").cls("cv-device-sub").child(text(p.caption)));
}

VNode channel_picker(const channel_pickerProps& p) {
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  const auto backdrop = widgets::use_backdrop();
  auto grid = el("div").cls("cv-device-grid");
  const auto pick = p.onpick;
  // The first box stands for no strip: it is marked while `current` is empty, and a click on it
  // passes nullopt.
  grid.child(component(channel_box, channel_boxProps{.name = p.empty.first,
                                                     .caption = p.empty.second,
                                                     .onclick = [pick] { pick(std::nullopt); },
                                                     .selected = !p.current}));
  for (const auto& [caption, choices] : p.groups) {
    if (!caption.empty())
      grid.child(el("span").cls("cv-device-caption cv-patch-caption").child(text(caption)));
    for (const auto& [id, name, color, sub] : choices) {
      const bool refused = std::find(p.refused.begin(), p.refused.end(), id) != p.refused.end();
      // Keyed by strip id because the boxes of all groups are siblings in one grid; an id may
      // therefore appear in one group only.
      grid.child(component(channel_box, channel_boxProps{.name = name,
                                                         .caption = sub,
                                                         .onclick = [pick, id = id] { pick(id); },
                                                         .color = color,
                                                         .selected = p.current == id,
                                                         .refused = refused})
                     .with_key(std::to_string(id.value)));
    }
  }
  // This backdrop does not close on a click beside it, so `card` returns its node unchanged, while
  // `on` still adds the clock that arms the picker.
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(backdrop.card(
          el("div")
              .cls("cv-strip-browser")
              .child(el("div")
                         .cls("cv-strip-path")
                         .child(el("span").cls("cv-strip-title").child(text(p.title)))
                         .child(el("div").cls("fill"))
                         .child(component(
                             default_button,
                             default_buttonProps{
                                 .text = "Cancel",
                                 .onclick = [close = p.onclose](const Event&) { close(); }})))
              .child(el("div")
                         .cls("cv-device-pane cv-flat-pane")
                         .child(el("div")
                                    .cls("cv-pane-scroll cv-bar-in-margin cv-pane-rows")
                                    .child(std::move(grid))))));
}

}  // namespace ui::edit
