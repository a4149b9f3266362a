// The Control Strips tab: the list, Add and Delete, and the current control strip's pane.
#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/settings/store.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::control_strips {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Two memos feed the page: the console index from the shape, then the rows from the shape, the
// index and the levels. The current row is worked out at each render from the stored selection,
// and the whole right pane is built from that row.
VNode control_strips_page(const control_strips_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& settings = use_context<settings::SettingsStore>();
  // Kept apart from the rows because the console order needs just the shape: a fader move
  // recomputes the rows but reuses this index. Without a shape the index is empty.
  auto index = use_memo([engine] {
    const auto* s = engine.keyed->shape();
    return s ? console_index(*s) : ConsoleIndex{};
  });
  // The rows show the levels of the control strips and their members, which the shape leaves
  // out: each of those strips is followed by its key, so a fader move elsewhere wakes none.
  auto rows_memo = use_memo([engine, index] {
    // Before the first shape arrives there are no rows, and the page shows its empty text.
    const auto* s = engine.keyed->shape();
    const auto& i = index.get();
    auto rows = s ? controls_of(*s, i) : std::vector<Control>{};
    // These reads are made for the subscription alone, so their results are dropped. Without them
    // a fader move on a control strip or a member would leave the member levels stale.
    for (const auto& c : rows) {
      (void)engine.keyed->strip(c.strip.id);
      for (const auto& m : c.members) (void)engine.keyed->strip(m.strip.id);
    }
    return rows;
  });
  auto members_open = use_signal(false);
  // The selection is optional and may name a strip that isn't a control strip, or one that is
  // gone.
  const auto selected = settings.field<&settings::Settings::selected_strip>().get();
  const auto& rows = rows_memo.get();

  // Without a match the first row stays current and the stored selection is left alone. With rows
  // 10 and 11, a selection of 11 gives 1, while 3 or none gives 0.
  std::size_t cur = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (selected == rows[i].strip.id) cur = i;

  auto scroll = el("div").cls("cv-device-scroll");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    // Keyed by strip id, so a row keeps its element when control strips before it come or go.
    scroll.child(
        el("div")
            .with_key(std::to_string(r.strip.id.value))
            .cls(i == cur ? "cv-device-box selected" : "cv-device-box")
            .attr("data-press", "true")
            .on("click", [settings, id = r.strip.id](const Event&) { settings.select_strip(id); })
            .child(el("span").cls("cv-device-name").child(text(r.strip.name)))
            .child(el("span")
                       .cls("cv-device-sub")
                       .child(text(shared_ui::count_text(r.members.size(), "channel") + " \u00b7 " +
                                   kind_word(r.group)))));
  }
  auto list =
      el("div")
          .cls("cv-device-list")
          .child(component(
              default_button,
              default_buttonProps{
                  .text = "+ Add Control Strip",
                  .hint =
                      "A strip without audio. VCA: its fader offsets its members' faders, which "
                      "don't move. Mute Group: its Mute mutes them; one muted by hand stays muted "
                      "when it lets go",
                  .disabled = !p.connected,
                  .class_ = "cv-primary",
                  .onclick =
                      [engine, settings](const Event&) {
                        // Peeked at click time, so the handler uses the latest mirror and the page
                        // doesn't subscribe to the whole state. Without a mirror there is no next
                        // id, and nothing is sent.
                        const auto& s = engine.state.peek();
                        if (!s) return;
                        // The command carries no id, so the new strip's is taken from the mirror
                        // before sending: with next_id at 12, strip 12 is selected. That happens
                        // only if the send succeeds; until the strip arrives no row matches and
                        // the first one shows.
                        const proto::StripId id{s->next_id};
                        if (engine.send_with(proto::cmd::AddControlStrip{std::nullopt}, true))
                          settings.select_strip(id);
                      }}))
          .child(std::move(scroll));
  auto devices = el("div").cls("cv-devices").child(std::move(list));
  // This return also guards the indexing below: cur is 0 even when there are no rows.
  if (rows.empty())
    return devices.child(
        el("div")
            .cls("cv-device-pane")
            .child(el("span")
                       .cls("cv-strip-empty")
                       .child(text("No control strips yet: + Add Control Strip"))));

  const auto& row = rows[cur];
  const auto id = row.strip.id;
  // Name field, shares section and members popup share this key, so picking another control strip
  // mounts them anew. Half-typed text or an open source choice can't carry over to the next strip.
  const std::string key = std::to_string(id.value);
  const auto count = row.members.size();
  auto head =
      el("div")
          .cls("cv-device-grid cv-cols-6 cv-device-head")
          .child(el("div")
                     .cls("cv-device-title cv-span-2")
                     .child(el("span").cls("cv-device-name").child(text(row.strip.name)))
                     .child(el("span")
                                .cls("cv-device-sub")
                                .child(text("Control strip \u00b7 " +
                                            shared_ui::count_text(count, "channel")))))
          .child(component(name_field, name_fieldProps{id}).with_key(key))
          .child(component(default_button,
                           default_buttonProps{.text = "Edit Strip",
                                               .hint = "Its colour, icon and Recall Safe in Edit",
                                               .fill = true,
                                               .onclick =
                                                   [settings, id](const Event&) {
                                                     settings.edit(id, settings::section::Strip{});
                                                   }}))
          .child(
              component(default_button,
                        default_buttonProps{
                            .text = "Members\u2026",
                            .hint = "Pick its channels: a tap adds or takes one off",
                            .fill = true,
                            .onclick = [members_open](const Event&) { members_open.set(true); }}))
          .child(component(
              default_button,
              default_buttonProps{
                  .text = "Delete",
                  .hint = "Ends this control strip; its members stay as they are",
                  .fill = true,
                  .disabled = !p.connected,
                  .onclick = [engine, alerts, id, name = row.strip.name](const Event&) {
                    // The id and name are captured as drawn when Delete was pressed, so the
                    // question names the strip the user saw.
                    alert::ask(
                        alerts, fmt::format("Delete {}?", name),
                        "Its members stay as they are, no longer offset or muted by it.", "Delete",
                        [engine, id, name] {
                          // Checked against the mirror at the time of the answer. If Band was
                          // renamed Bus or removed while the question was open, the list comes
                          // back empty and nothing is sent.
                          for (const auto gone : still_named(engine.state.peek(), {{id, name}}))
                            (void)engine.send_with(proto::cmd::RemoveStrip{gone}, true);
                        });
                  }}));
  auto pane = el("div")
                  .cls("cv-device-pane")
                  .child(std::move(head))
                  .child(el("div")
                             .cls("cv-pane-sec")
                             .child(el("span").cls("cv-device-caption").child(text("Controls")))
                             .child(el("div")
                                        .cls("cv-device-grid")
                                        .child(component(control_switches,
                                                         control_switchesProps{row.group, id}))))
                  .child(component(shares_section, shares_sectionProps{id}).with_key(key));
  // The count is of members placed in the console order, as controls_of fills them; one that is
  // listed nowhere there doesn't count.
  if (count)
    pane.child(component(member_bank, member_bankProps{row.members}));
  else
    pane.child(
        el("span").cls("cv-strip-empty").child(text("No members: Members\u2026 picks them")));
  devices.child(std::move(pane));
  // The second child is there in both cases, as popup or placeholder, so opening the popup doesn't
  // shift the pane's position in the fragment. The open flag belongs to the page and the popup
  // clears it through its callback.
  return fragment({std::move(devices),
                   members_open.get()
                       ? component(members_popup,
                                   members_popupProps{id, row.strip.name,
                                                      [members_open] { members_open.set(false); }})
                             .with_key(key)
                       : placeholder()});
}

}  // namespace ui::control_strips
