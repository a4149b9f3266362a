// The Layout screen's Automix page: the group list, the selected group's name, switch,
// removal and its members.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/text_input/text_input.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::automix {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// One group as the page draws it, at the same position as in the mirror's list. Equality takes in
// the name, the switch and the members, so two row lists are equal only when the page would show
// the same groups.
struct Row {
  std::string name;
  bool on = false;
  std::vector<AutomixMember> members;
  bool operator==(const Row&) const = default;
};

// Copies the mirror's group list, changes it, sends it whole; false when nothing was queued.
template <class F>
bool send_groups(const connection::Engine& engine, F&& change) {
  // The list comes from the mirror at the moment of the change, not from the rendered rows, so an
  // edit builds on the newest list known here.
  const auto& s = engine.state.peek();
  // Without a state there is no list to start from, and sending a made-up one would replace the
  // engine's groups.
  if (!s) return false;
  auto groups = s->automix;
  change(groups);
  // The command replaces the whole list, so a change must leave the other groups in it as they
  // were. The result tells a caller whether its follow-up, such as moving the selection, may go
  // ahead.
  return engine.send_with(proto::cmd::SetAutomixGroups{std::move(groups)}, true);
}

// Clamps a stored index to the list: 9 with three groups gives 2. The zero test keeps count - 1
// from wrapping, and the minimum is taken in 64 bits before the cast, so a large stored value is
// not cut short first.
std::size_t effective(std::uint64_t chosen, std::size_t count) {
  return count == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(chosen, count - 1));
}

}  // namespace

VNode automix_page(const automix_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& chosen = settings.field<&settings::Settings::layout_automix>();
  auto rows = use_memo([engine]() -> std::optional<std::vector<Row>> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    std::vector<Row> out;
    // Rows are pushed in list order with none skipped, so a row's position is its group's index;
    // the selection and the handlers below rely on that.
    for (std::size_t n = 0; n < s->automix.size(); ++n)
      out.push_back(Row{display_name(*s, n), s->automix[n].on, members_of(*s, n)});
    // A member's level is shown too, which the shape leaves out.
    for (const auto& r : out)
      for (const auto& m : r.members) (void)engine.keyed->strip(m.strip.id);
    return out;
  });
  auto stored = use_memo([engine, chosen]() -> std::optional<std::string> {
    const auto* s = engine.keyed->rest();
    const auto at = chosen.get();
    if (!s || s->automix.empty()) return std::nullopt;
    return s->automix[effective(at, s->automix.size())].name;
  });

  const auto& r = rows.get();
  const std::size_t count = r ? r->size() : 0;
  const std::size_t sel = effective(chosen.get(), count);
  // The clamp returns at most count - 1, so this holds only when count is 0: no state yet, or an
  // empty list. Past this line indexing with sel is in range.
  if (sel >= count) return placeholder();
  const auto& row = (*r)[sel];

  auto scroll = el("div").cls("cv-device-scroll");
  for (std::size_t n = 0; n < count; ++n)
    scroll.child(
        el("div")
            .with_key(std::to_string(n))
            .cls(n == sel ? "cv-device-box selected" : "cv-device-box")
            .attr("data-press", "true")
            .on("click", [chosen, n](const Event&) { chosen.set(n); })
            .child(el("span").cls("cv-device-name").child(text((*r)[n].name)))
            .child(el("span")
                       .cls("cv-device-sub")
                       .child(text(std::string((*r)[n].on ? "On" : "Off") + " \u00b7 " +
                                   shared_ui::count_text((*r)[n].members.size(), "channel")))));
  // Judged on the rendered count. A click that comes before the next render can still reach the
  // handler with a longer list, and there the send itself refuses.
  const bool full = count >= kMaxGroups;
  auto list =
      el("div")
          .cls("cv-device-list")
          .child(component(default_button,
                           default_buttonProps{
                               .text = "+ Add group",
                               .hint = full ? fmt::format("At most {} automix groups", kMaxGroups)
                                            : std::string(kHelp),
                               .disabled = full || !p.connected,
                               .class_ = "cv-primary",
                               .onclick = [engine, chosen, count](const Event&) {
                                 // The group is appended, so its index is the count from before:
                                 // with three groups the selection becomes 3. Until the mirror has
                                 // grown, the clamp shows the last existing group. A refused send
                                 // leaves the selection alone.
                                 if (send_groups(engine, [](auto& groups) {
                                       groups.push_back(proto::AutomixGroup{"", true});
                                     }))
                                   chosen.set(count);
                               }}));
  list.child(std::move(scroll));

  auto head = el("div").cls("cv-device-grid cv-device-head");
  head.child(
      el("div")
          .cls("cv-device-title cv-span-2")
          .child(el("span").cls("cv-device-name").child(text(row.name)))
          .child(el("span")
                     .cls("cv-device-sub")
                     .child(text(row.on ? "Automix group" : "Off: every channel at full level"))));
  head.child(el("div")
                 .cls("cv-pick-field")
                 .child(el("span").cls("cv-tile-caption").child(text("Name")))
                 .child(component(shared_ui::components::text_input::text_input,
                                  shared_ui::components::text_input::text_inputProps{
                                      .value = stored.get().value_or(""),
                                      .onchange =
                                          [engine, sel](std::string typed) {
                                            (void)send_groups(engine, [&](auto& groups) {
                                              // The index is from the last render and the list is
                                              // the current one, which may be shorter by now. In
                                              // that case the list goes out unchanged.
                                              if (sel < groups.size())
                                                groups[sel].name = std::move(typed);
                                            });
                                          },
                                      .placeholder = fmt::format("Automix {}", sel + 1)})));
  head.child(component(default_button,
                       default_buttonProps{.toggled = row.on,
                                           .text = "On",
                                           .hint = kHelp,
                                           .fill = true,
                                           .onclick = [engine, sel, shown = row.on](const Event&) {
                                             (void)send_groups(engine, [&](auto& groups) {
                                               // Sets the opposite of what the button showed
                                               // instead of flipping the current value, so two
                                               // quick clicks on an unlit switch both send "on".
                                               if (sel < groups.size()) groups[sel].on = !shown;
                                             });
                                           }}));
  head.child(component(
      default_button,
      default_buttonProps{
          .text = "Remove",
          .hint = sel == 0 ? "The first group always stays" : "Its channels leave it",
          .fill = true,
          .disabled = sel == 0 || !p.connected,
          .onclick = [engine, alerts, chosen, sel](const Event&) {
            // Read again at the click, because the list may have shrunk since the render that
            // captured sel.
            const auto& s = engine.state.peek();
            if (!s || sel >= s->automix.size()) return;
            // What the question is about: another client may change the list before the
            // answer, and the same index would then name another group.
            const auto asked = s->automix;
            // Built before the question is asked, so the answer sends the index the question was
            // about, whatever is selected by then.
            const proto::Command remove =
                proto::cmd::RemoveAutomixGroup{static_cast<std::uint8_t>(sel)};
            alert::ask(alerts, "Remove this automix group?",
                       "Its channels leave it and play at full level.", "Remove",
                       [engine, chosen, sel, asked, remove] {
                         const auto& now = engine.state.peek();
                         // The size test comes first: with equal sizes, sel is in range for both
                         // lists. Only the asked group is compared, so another client renaming the
                         // first group does not stop the removal of the second.
                         if (!now || now->automix.size() != asked.size() ||
                             now->automix[sel] != asked[sel]) {
                           engine.notices.offer(notices::kWarning,
                                                "The automix groups changed: nothing was removed");
                           return;
                         }
                         (void)engine.send_with(remove, true);
                         // Index 0 still exists after the removal, since this button is disabled
                         // for the first group.
                         chosen.set(0);
                       });
          }}));

  auto pane = el("div").cls("cv-device-pane").child(std::move(head));
  auto body = el("div").cls("cv-pane-scroll");
  // A group without members leaves the scroll area empty, with the head still above it.
  if (!row.members.empty())
    body.child(component(automix_bank, automix_bankProps{.members = row.members, .on = row.on}));
  pane.child(std::move(body));
  return el("div").cls("cv-devices").child(std::move(list)).child(std::move(pane));
}

}  // namespace ui::automix
