// A strip's Automix page: the head's group pick and On switch, and the group's members.
#include <charconv>
#include <string_view>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::automix {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// All that the head shows, gathered into one comparable value. An empty group means the strip is
// in none; a group past the end of the list is kept as it is but counts as off.
struct HeadView {
  std::optional<std::uint8_t> group;
  bool on = false;
  app::texts::Choices options;
  bool template_copy = false;
  bool operator==(const HeadView&) const = default;
};

// An optional "+" then 1 … n digits worth at most 255; anything else is no group.
std::optional<std::uint8_t> group_value(std::string_view v) {
  // std::from_chars takes no leading plus, so it is removed first. The empty check then covers
  // both "" and a lone "+".
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  // Turns away "none", minus signs and a second plus before any number is read.
  for (const char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  // Parsed wider than the result, so that "256" is refused instead of wrapping to group 0. A
  // number too long even for unsigned comes back as an error in ec.
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc{} || end != v.data() + v.size() || n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

}  // namespace

// GCC 12's false -Wmaybe-uninitialized: the picked value std::function hands these lambdas
// is a whole string; it takes the moved copy's own buffer for unset.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
VNode automix_head(const automix_headProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  // Empty while the state or the strip is not there; the head then draws a placeholder.
  auto view = use_memo([engine, id]() -> std::optional<HeadView> {
    const auto* s = engine.keyed->with_strip(id);
    if (!s) return std::nullopt;
    const auto* st = mirror::strip(*s, id);
    if (!st) return std::nullopt;
    HeadView v;
    if (st->automix) v.group = st->automix->group;
    // The order of the tests matters: the group must be set and lie inside the list before it is
    // used as an index.
    v.on = v.group && *v.group < s->automix.size() && s->automix[*v.group].on;
    v.template_copy = st->edits.has_value();
    // Option values are what group_value reads back: "none" has no digits and so means no group,
    // the others are indices from 0. The labels count from 1, so an unnamed group with value "2"
    // reads "Automix 3".
    v.options.emplace_back("none", "None");
    for (std::size_t g = 0; g < s->automix.size(); ++g)
      v.options.emplace_back(std::to_string(g), display_name(*s, g));
    return v;
  });
  const auto& v = view.get();
  if (!v) return placeholder();
  auto pane = el("div").cls("cv-device-pane cv-head-picks").child(el("div").cls("cv-span-2"));
  pane.child(
      component(app::texts::device_pick,
                app::texts::device_pickProps{
                    .caption = "Group",
                    .hint = kHelp,
                    .value = v->group ? std::to_string(*v->group) : "none",
                    .options = v->options,
                    .on_pick = [engine, id](std::string value) {
                      const auto g = group_value(value);
                      (void)app::console::edit_strip(engine, id, [g](proto::Strip& s) {
                        // Moving to another group keeps the weight: a strip at −3 dB in group 0 is
                        // still at −3 dB in group 1. A strip that had no group starts at 0 dB, and
                        // picking "None" drops the weight along with the group.
                        if (!g)
                          s.automix.reset();
                        else
                          s.automix = proto::Automix{*g, s.automix ? s.automix->weight_db : 0.0f};
                      });
                    }}));
  // A template copy gets the group pick but no On switch; an empty element takes the button's
  // place.
  if (v->template_copy) {
    pane.child(el("div"));
    return pane;
  }
  pane.child(component(
      default_button,
      default_buttonProps{.toggled = v->on,
                          .text = "On",
                          .hint = kHelp,
                          .fill = true,
                          .disabled = !v->group,
                          .onclick = [engine, group = v->group, shown = v->on](const Event&) {
                            // The list is read at the click, not captured at the render, because
                            // the command replaces it whole and an older copy would undo changes
                            // made to other groups in between.
                            const auto& s = engine.state.peek();
                            if (!group || !s) return;
                            auto groups = s->automix;
                            // Sets the opposite of the state the button showed rather than
                            // flipping the current one, so two clicks before a new render ask for
                            // the same state. The list may have become shorter since the render,
                            // hence the bounds check.
                            if (*group < groups.size()) groups[*group].on = !shown;
                            (void)engine.send_with(proto::cmd::SetAutomixGroups{std::move(groups)},
                                                   true);
                          }}));
  return pane;
}
#pragma GCC diagnostic pop

VNode automix_editor(const automix_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  auto template_copy = use_memo([engine, id]() -> bool {
    const auto* st = engine.keyed->strip(id);
    return st && st->edits.has_value();
  });
  // Pairs the group's On switch with its members. A strip that is gone, has no automix or names a
  // group past the end of the list gives an empty value, which is shown as not being in a group.
  auto group =
      use_memo([engine, id]() -> std::optional<std::pair<bool, std::vector<AutomixMember>>> {
        const auto* s = engine.keyed->shape();
        const auto* st = s ? mirror::strip(*s, id) : nullptr;
        if (!st || !st->automix || st->automix->group >= s->automix.size()) return std::nullopt;
        auto members = members_of(*s, st->automix->group);
        // A member's level is shown too, which the shape leaves out.
        for (const auto& m : members) (void)engine.keyed->strip(m.strip.id);
        return std::pair{s->automix[st->automix->group].on, std::move(members)};
      });
  auto pane = el("div").cls("cv-device-pane cv-flat-pane");
  const auto& g = group.get();
  // Tested before the group, so a template copy shows this text even when it names a group that
  // has members.
  if (template_copy.get())
    pane.child(el("span")
                   .cls("cv-strip-empty")
                   .child(text("Strips of this template join the group picked above")));
  else if (g)
    pane.child(el("div")
                   .cls("cv-pane-scroll")
                   .child(component(
                       automix_bank,
                       automix_bankProps{.members = g->second, .selected = id, .on = g->first})));
  else
    pane.child(el("span").cls("cv-strip-empty").child(text("Not in an automix group")));
  return pane;
}

}  // namespace ui::automix
