// The Delay Groups page's parts: the list of groups with Add, and a group's outputs by
// device with the range pick and the outputs on devices that are gone.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/ui/settings_screen/devices_page.hpp"
#include "src/ui/widgets/pieces.hpp"

namespace ui::settings_screen {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Counts named groups only; Main comes on top of these. The Add button is where the limit is
// applied here.
constexpr std::size_t kMaxGroups = 16;

// The name stays blank and the outputs empty, so a new group is listed by its number and moves no
// output until one is put in.
proto::DelayGroup fresh_group(float budget) {
  proto::DelayGroup g;
  g.budget.ms = budget;
  g.limiter = proto::Limiter{};
  return g;
}

}  // namespace

// Draws the Add button and one row per group, with Main first. The selected row is kept in
// group_field, which the page reads to choose what its pane shows.
VNode groups_list(const GroupsView& v) {
  const auto* m = &v.m;
  const auto& engine = v.engine;
  const auto shown = v.shown;
  const auto group_field = v.group_field;
  const auto pick = v.pick;
  const std::size_t named = m->names.size();
  const auto row_name = [&](std::size_t i) {
    return i == 0 ? std::string("Main") : group_name(m->names[i - 1].first, i);
  };
  auto scroll = el("div").cls("cv-device-scroll");
  // Runs up to and including the group count because row 0 is Main; row i takes its name and view
  // from index i - 1.
  for (std::size_t i = 0; i <= named; ++i) {
    const std::string sub =
        i == 0 ? fmt::format("{} ms \u00b7 every other output", shared_ui::shortest(m->main_budget))
               : fmt::format("{} ms \u00b7 {}", shared_ui::shortest(m->views[i - 1].budget),
                             shared_ui::count_text(m->names[i - 1].second, "output"));
    scroll.child(el("div")
                     .with_key(std::to_string(i))
                     .attr("data-press", "true")
                     .cls(i == shown ? "cv-device-box selected" : "cv-device-box")
                     .on("click",
                         [group_field, pick, i](const Event&) {
                           // A range begun in one group must not be finished in another. Section
                           // keys come from the device and channel, so the same section has the
                           // same key in each group and the first tap would otherwise carry over.
                           group_field.set(i);
                           pick.set(std::nullopt);
                         })
                     .child(el("span").cls("cv-device-name").child(vdom::text(row_name(i))))
                     .child(summary_pieces("cv-device-sub", sub)));
  }
  const bool full = named >= kMaxGroups;
  auto list = el("div")
                  .cls("cv-device-list")
                  .child(component(
                      default_button,
                      default_buttonProps{
                          .text = "+ Add group",
                          .hint = full ? fmt::format("At most {} delay groups", kMaxGroups) : "",
                          .disabled = full || !v.connected,
                          .class_ = "cv-primary",
                          .onclick = [engine, group_field, main = m->main_budget](const Event&) {
                            // The size before the push is the new group's index, and its row is
                            // one more: with 2 groups the new one is groups[2] in row 3. The row
                            // is selected only if the list was sent, and the page shows Main until
                            // the mirror has the group.
                            std::size_t before = 0;
                            if (edit_groups(engine, [&](auto& groups, const auto&) {
                                  before = groups.size();
                                  groups.push_back(fresh_group(main));
                                }))
                              group_field.set(before + 1);
                          }}));
  return list.child(std::move(scroll));
}

// Needs a real group selected: for row 0 the index shown - 1 would wrap, so the page calls this
// only when shown is above 0. The Range button here drives the pick that each section's grid
// reads.
void add_group_outputs(VNode& body, const GroupsView& view) {
  const auto* m = &view.m;
  const auto& engine = view.engine;
  const auto shown = view.shown;
  const auto pick = view.pick;
  const auto& v = m->views[shown - 1];
  const auto& pk = pick.get();
  auto outs_head = el("div")
                       .cls("cv-alias-head")
                       .child(el("span").cls("cv-device-caption").child(vdom::text("Outputs")));
  // Range mode is on when the outer value is set; the inner one tells whether the first output has
  // been tapped.
  if (pk)
    outs_head.child(el("span")
                        .cls("label cv-range-step")
                        .child(vdom::text(*pk ? "Tap the last output" : "Tap the first output")));
  outs_head.child(el("div").cls("fill"));
  outs_head.child(component(
      default_button,
      default_buttonProps{
          .toggled = pk.has_value(),
          .text = "Range",
          .hint = "Tap the first output, then the last: the run goes in (or "
                  "comes out, if the first was in)",
          .onclick = [pick](const Event&) {
            // Switches range mode off or on. The inner optional is spelled out because an empty
            // one inside a set outer value means "waiting for the first tap", while a bare nullopt
            // would mean off.
            pick.set(pick.peek()
                         ? RangePick{}
                         : RangePick{std::optional<std::pair<std::string, std::uint16_t>>{}});
          }}));
  body.child(std::move(outs_head));
  for (const auto& [label, cells] : v.blocks) {
    // A section whose range lies beyond the device's outputs has no cells, and the keys below are
    // taken from its first cell.
    if (cells.empty()) continue;
    body.child(el("div")
                   .cls("cv-tile-caption")
                   .child(vdom::text(label))
                   .with_key("caption " + cells[0].key));
    // The grid gets the group's index, not the row number, as toggle_output counts from 0.
    body.child(component(group_outputs, group_outputsProps{cells, pick, shown - 1})
                   .with_key(cells[0].key));
  }
  if (v.missing > 0)
    body.child(
        el("div")
            .cls("cv-alias-head")
            .child(el("span").cls("label").child(vdom::text(
                fmt::format("{} more on a device that isn't open or is gone", v.missing))))
            .child(el("div").cls("fill"))
            .child(component(
                default_button,
                default_buttonProps{
                    .text = "Forget them",
                    .hint = "Take them out of the group (back to Main if the device "
                            "comes back)",
                    .onclick = [engine, shown](const Event&) {
                      (void)edit_groups(engine, [&](auto& groups, const proto::MixerState& s) {
                        // The group may have been removed after this button was drawn.
                        if (shown > groups.size()) return;
                        // Checks the devices open at the click, not those behind the count on
                        // screen, so a device that came back in between keeps its outputs.
                        const auto open = open_devices(s);
                        // Keeps an output only if its device is open and has that channel.
                        // Channels count from 0, so a device with 12 outputs keeps 0 to 11 and
                        // loses 12 and up.
                        std::erase_if(groups[shown - 1].outputs, [&](const auto& o) {
                          return std::none_of(open.begin(), open.end(), [&](const OpenDevice& d) {
                            return d.id == o.first && d.outputs > o.second;
                          });
                        });
                      });
                    }})));
}

}  // namespace ui::settings_screen
