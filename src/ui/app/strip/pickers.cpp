/*
 * Supplies the pieces the strip pickers are built from: status texts, connection cells, the group
 * of control strips and the section that toggles a strip's membership in them. A cell pairs a
 * ready Connect command with either the connection that already exists or the refusal the command
 * would meet. The section draws from its props and the engine's strip list, and a click goes out
 * through edit_strip instead of changing what is drawn.
 */
#include "src/ui/app/strip/pickers.hpp"

#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/check/check.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/engine.hpp"

namespace ui::app::strip {

using namespace ui::vdom;

// Solves late = 2 × plugin block − block for the plugin block. With late 384 and block 128 that is
// 256, above 128, so the longer text is used; with 128 and 128 it is 128 and the delay reads as
// one block. A block of 0 also takes the short text.
std::string running_text(std::uint32_t late, std::uint32_t block) {
  // 64 bits: the sum of two counts near 2^32 must not wrap.
  const std::uint64_t plugin_block = (std::uint64_t{late} + block) / 2;
  if (block != 0 && plugin_block > block)
    return "Running \u00b7 " + std::to_string(late) + " samples later (plugin block " +
           std::to_string(plugin_block) + ")";
  return "Running \u00b7 one block (" + std::to_string(late) + " samples) later";
}

// Empty slots and inserts other than VST3 are skipped. A plugin whose path matches no scanned
// bundle exactly does not count as Intel.
bool runs_intel(const proto::Inserts& inserts, const std::vector<proto::ScannedBundle>& bundles) {
  for (const auto& slot : inserts) {
    const auto* vst = slot ? std::get_if<proto::insert::Vst3>(&*slot) : nullptr;
    if (!vst) continue;
    for (const auto& b : bundles)
      if (b.intel && b.path == vst->path) return true;
  }
  return false;
}

namespace {

bool same_source(const proto::MixerState& state, const proto::Source& route,
                 const proto::Source& cell) {
  if (const auto* want = std::get_if<proto::source::Strip>(&cell)) {
    const auto* have = std::get_if<proto::source::Strip>(&route);
    if (!have) return false;
    if (have->id == want->id) return true;  // whatever tap either takes
    const proto::Strip* from = proto::find_strip(state.strips, have->id);
    // A send stands for the strip it was made from: a route from strip 9 with send_of 3 matches a
    // cell for strip 3. The reverse does not hold.
    return from && from->send_of == want->id;
  }
  return route == cell;
}

}  // namespace

Cell strip_cell(const proto::MixerState& state, std::string label, std::string caption,
                std::string detail, const proto::Source& from, const proto::Dest& to,
                std::optional<std::uint8_t> color) {
  Cell cell{std::move(label),
            std::move(caption),
            std::move(detail),
            proto::cmd::Connect{from, to},
            std::nullopt,
            std::nullopt,
            color};
  // The first matching connection wins and leaves the refusal empty, so the check below runs just
  // for cells that are not connected yet.
  for (const auto& c : state.connections)
    if (c.to == to && same_source(state, c.from, from)) {
      cell.connection = c.id;
      return cell;
    }
  cell.refusal = proto::delta_for(state, cell.command).refusal_text();
  return cell;
}

std::optional<ui::edit::ChoiceGroup> control_group(const proto::MixerState& state) {
  std::vector<ui::edit::StripChoice> choices;
  for (const auto& s : state.strips)
    if (s.is_control())
      choices.emplace_back(s.id, s.name, s.color, ui::edit::place_of(state.layers, s.id));
  // No group at all, so that the caller gets no heading over an empty list.
  if (choices.empty()) return std::nullopt;
  return ui::edit::ChoiceGroup{"Control Strips", std::move(choices)};
}

VNode groups_section(const groups_sectionProps& p) {
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  const auto& engine = use_context<connection::Engine>();
  auto controls = use_memo([engine] {
    std::vector<std::pair<proto::StripId, std::string>> out;
    // When shape() gives null the list stays empty and the hint below shows.
    if (const auto* s = engine.keyed->shape())
      for (const auto& strip : s->strips)
        if (strip.is_control()) out.emplace_back(strip.id, strip.name);
    return out;
  });
  auto grid = el("div").cls("cv-strip-grid");
  const auto& list = controls.get();
  if (list.empty())
    grid.child(
        el("span")
            .cls("cv-suggest-empty")
            .child(vdom::text("None yet: Layout \u203a Control Strips adds one, or + Control "
                              "Strip on an empty slot")));
  for (const auto& [id, name] : list) {
    const bool member = std::find(p.groups.begin(), p.groups.end(), id) != p.groups.end();
    // The handler captures copies, since it runs after this render has returned. The key is the
    // strip id, which ties a button to its strip when the list changes order.
    grid.child(component(default_button,
                         default_buttonProps{.toggled = member,
                                             .text = name,
                                             .fill = true,
                                             .class_ = "cv-span-2",
                                             .onclick =
                                                 [engine, strip = p.strip, id = id](const Event&) {
                                                   console::edit_strip(
                                                       engine, strip, [id](proto::Strip& s) {
                                                         // Membership is looked up again in the strip being
                                                         // edited, not taken from the drawn state, so a click
                                                         // flips what the strip holds at that moment.
                                                         const auto it = std::find(
                                                             s.groups.begin(), s.groups.end(), id);
                                                         if (it != s.groups.end())
                                                           s.groups.erase(it);
                                                         else
                                                           s.groups.push_back(id);
                                                       });
                                                 }})
                   .with_key(std::to_string(id.value)));
  }
  return el("div")
      .cls("cv-pane-sec")
      .child(el("span").cls("cv-device-caption").child(vdom::text("Control Strips")))
      .child(std::move(grid));
}

}  // namespace ui::app::strip
