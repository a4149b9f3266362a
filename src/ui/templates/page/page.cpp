// The Templates tab: the list, the selected template's pane and its route rows.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/chars.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/texts/template_texts.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::templates {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// Renders the Templates tab and starts the commands its buttons stand for. template_rows condenses
// the mixer state into one row per template, and a memo in templates_page feeds those rows to the
// list, the selected pane and the route rows. The selection and the open editor live in the
// settings store as template ids, so each render looks them up among the rows again. Handlers
// capture ids and copies, and send a command or ask first; the rows change only when the state
// does.
std::vector<TemplateRow> template_rows(const proto::MixerState& state) {
  std::vector<TemplateRow> out;
  out.reserve(state.templates.size());
  for (const auto& t : state.templates) {
    TemplateRow row{t, {}, {}};
    for (const auto& s : state.strips)
      if (s.template_ == t.id) row.strips.push_back(s.id);
    const auto texts = app::texts::processing(t.file.strip);
    // The texts are joined with a middle dot and no dot leads or trails: "A" and "B" become "A ·
    // B". An empty list reads "None".
    if (texts.empty()) row.processing = "None";
    for (std::size_t i = 0; i < texts.size(); ++i)
      row.processing += (i ? " \u00b7 " : "") + texts[i];
    out.push_back(std::move(row));
  }
  return out;
}

// Names are compared exactly, so "template" doesn't block "Template". With "Template" and
// "Template 3" taken, the base fails, k = 2 is tried first and "Template 2" is returned.
std::string free_name(const std::vector<proto::Template>& taken) {
  const std::string base = "Template";
  const auto free = [&](const std::string& name) {
    return std::none_of(taken.begin(), taken.end(),
                        [&](const proto::Template& t) { return t.name == name; });
  };
  // Shortens the base, never the number, so that the whole name fits kMaxNameChars. " 2" leaves 62
  // characters for the base. The longest suffix has 11, which with the 8 of "Template" makes 19,
  // so the cut matters only if the base or the limit changes.
  const auto candidate = [&](const std::string& suffix) {
    const std::size_t n = proto::count_chars(suffix);
    std::string head = base;
    (void)proto::cut_chars(head, n > kMaxNameChars ? 0 : kMaxNameChars - n);
    return head + suffix;
  };
  if (free(base)) return base;
  for (std::uint32_t k = 2;; ++k) {
    auto name = candidate(" " + std::to_string(k));
    // The loop normally ends at the first gap, at most one number past the taken names. The
    // UINT32_MAX test stops k from wrapping to 0 and looping for ever.
    if (free(name) || k == UINT32_MAX) return name;
  }
}

namespace {

// The template's own strips that are channels, in strip-list order.
std::vector<proto::StripId> channels_of(const proto::MixerState& s, std::uint32_t id) {
  std::vector<proto::StripId> out;
  // Narrower than a row's strips, which hold every strip with the tag: only ordinary ones count as
  // channels when routes are worked out.
  for (const auto& strip : s.strips)
    if (strip.template_ == id && strip.is_ordinary()) out.push_back(strip.id);
  return out;
}

// Works out a preview of the routes from the current state and asks before sending. The command
// holds only the template id, not the previewed pairs, so the list shown is for the user to read
// and is not what gets sent.
void apply_routes(const connection::Engine& engine, const alert::AlertStore& alerts,
                  std::uint32_t id, const std::string& name) {
  const auto& s = engine.state.peek();
  if (!s) return;
  const auto channels = channels_of(*s, id);
  std::vector<std::pair<proto::StripId, proto::StripId>> pairs;
  // Two channels of one template can each report the same pair, so duplicates are expected here
  // and removed below.
  for (const auto c : channels)
    for (const auto& r : proto::auto_routes_for(*s, c)) pairs.push_back(r);
  // Ordering by source id and then target id puts equal pairs side by side, which std::unique
  // needs, and gives the text a steady order. For example (21,20), (20,21), (20,1), (20,21) ends
  // as (20,1), (20,21), (21,20).
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first.value, a.second.value) < std::pair(b.first.value, b.second.value);
  });
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::vector<std::pair<proto::ConnId, proto::StripId>> moves;
  for (const auto& m : proto::shared_moves(*s, channels, false)) moves.emplace_back(m.conn, m.from);
  // No text means there is nothing to add or move, so a notice replaces the dialog.
  const auto text = app::texts::routes_text(*s, pairs, moves, true);
  if (!text) {
    engine.notices.offer(notices::kInfo, fmt::format("{}: its routes are all there.", name));
    return;
  }
  // The answer arrives after this function has returned, so the callback holds copies of the
  // engine handle and the id, and nothing that points into the state or the local lists.
  alert::ask(alerts, fmt::format("Apply routes for every {} strip?", name), *text, "Apply",
             [engine, id] { (void)engine.send_with(proto::cmd::ApplyRoutes{id}, true); });
}

// Words the dialog by how many strips lose their tag: none, one, or a counted plural. The strips
// themselves stay in all three cases.
std::string delete_text(std::size_t strips) {
  if (strips == 0) return "No strip uses it; routes to it stop being added.";
  if (strips == 1) return "Its strip stays, untagged; routes to it stop being added.";
  return fmt::format("Its {} strips stay, untagged; routes to it stop being added.", strips);
}

VNode button(default_buttonProps p) {
  return component(default_button, std::move(p));
}

}  // namespace

VNode templates_page(const templates_pageProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& settings = use_context<settings::SettingsStore>();
  // Empty while there is no state, which is kept apart from a state with no templates; below, both
  // are drawn as an empty list.
  auto rows_memo = use_memo([engine]() -> std::optional<std::vector<TemplateRow>> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    return template_rows(*s);
  });
  const auto picked = settings.field<&settings::Settings::layout_template>().get();
  const auto editing = settings.template_editor().get();
  // A static empty list lets rows be a plain reference in both cases, with no copy and nothing
  // temporary to outlive.
  static const std::vector<TemplateRow> kNone;
  const auto& rows = rows_memo.get() ? *rows_memo.get() : kNone;
  const bool on = p.connected;

  // A pick that matches no row, such as a deleted template, falls back to row 0 without touching
  // the setting. With no rows sel is still 0, so rows[sel] may be used only after the empty check.
  std::size_t sel = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (picked == rows[i].template_.id) sel = i;

  auto scroll = el("div").cls("cv-device-scroll");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto n = r.strips.size();
    // Keyed by template id and not by position, so a box stays with its template when the order
    // changes.
    scroll.child(el("div")
                     .with_key(std::to_string(r.template_.id))
                     .cls(i == sel ? "cv-device-box selected" : "cv-device-box")
                     .attr("data-press", "true")
                     .on("click", [settings, id = r.template_.id](
                                      const Event&) { settings.pick_template(id); })
                     .child(el("span").cls("cv-device-name").child(text(r.template_.name)))
                     .child(el("span")
                                .cls("cv-device-sub")
                                .child(text(fmt::format("{} strip{}", n, n == 1 ? "" : "s")))));
  }
  const bool full = rows.size() >= kMaxTemplates;
  // Makes a handler that moves the selected row by one place. Positions are sent as 16-bit values,
  // so -1 from row 0 would turn into 65535; the disabled tests on the two buttons keep the target
  // within the list.
  const auto move = [engine, sel](int by) {
    return [engine, sel, by](const Event&) {
      (void)engine.send_with(
          proto::cmd::MoveTemplate{static_cast<std::uint16_t>(sel),
                                   static_cast<std::uint16_t>(static_cast<int>(sel) + by)},
          true);
    };
  };
  auto list =
      el("div")
          .cls("cv-device-list")
          .child(button(
              {.text = "+ New",
               .hint = full ? fmt::format("At most {} templates", kMaxTemplates)
                            : std::string("A new template, an empty strip: Edit sets it up"),
               .disabled = full || !on,
               .class_ = "cv-primary",
               .onclick =
                   [engine, settings](const Event&) {
                     const auto& s = engine.state.peek();
                     if (!s) return;
                     // The id the new template is expected to get, read before the command goes
                     // out because the state may have moved on afterwards. It is selected only if
                     // the send succeeded; with next_template at 4, the pick becomes 4.
                     const auto id = s->next_template;
                     if (engine.send_with(proto::cmd::NewTemplate{free_name(s->templates)}, true))
                       settings.pick_template(id);
                   }}))
          .child(el("div")
                     .cls("cv-seg cv-device-order")
                     .child(button({.text = "Move Up",
                                    .fill = true,
                                    .disabled = rows.empty() || sel == 0 || !on,
                                    .onclick = move(-1)}))
                     .child(button({.text = "Move Down",
                                    .fill = true,
                                    .disabled = sel + 1 >= rows.size() || !on,
                                    .onclick = move(1)})))
          .child(std::move(scroll));

  auto devices = el("div").cls("cv-devices").child(std::move(list));
  if (rows.empty()) {
    devices.child(el("div")
                      .cls("cv-device-pane")
                      .child(el("span").cls("cv-strip-empty").child(text("No templates"))));
  } else {
    const auto& row = rows[sel];
    const auto& t = row.template_;
    const auto id = t.id;
    // Keying the child components by id gives each template fresh ones, so half-typed names, the
    // icon category and the open popup don't carry over to the next selection.
    const std::string key = std::to_string(id);
    // Counts every tagged strip, channel or not, so the button can be enabled when there turns out
    // to be no route to add.
    const bool used = !row.strips.empty();
    auto head =
        el("div")
            .cls("cv-device-grid cv-device-head")
            .child(component(template_name, template_nameProps{id}).with_key(key))
            .child(button(
                {.text = "Edit",
                 .hint = "Set it up as a channel, plugins too, in a popup. It loads now "
                         "and is taken out when closed",
                 .fill = true,
                 .disabled = !on,
                 .class_ = "cv-primary",
                 .onclick = [settings, id](const Event&) { settings.template_editor().set(id); }}))
            .child(
                button({.text = "Apply routes",
                        .hint = used ? "Add the outputs its auto-routes say are missing between "
                                       "existing channels (asks "
                                       "first; adds only)"
                                     : "No channels use this template yet",
                        .fill = true,
                        .disabled = !used || !on,
                        .onclick = [engine, alerts, id, name = t.name](
                                       const Event&) { apply_routes(engine, alerts, id, name); }}))
            .child(button({.text = "Delete",
                           .hint = "Its strips stay, untagged",
                           .fill = true,
                           .disabled = !on,
                           .onclick = [engine, alerts, id, name = t.name,
                                       n = row.strips.size()](const Event&) {
                             // The name and count are copies from the render that drew the button,
                             // so the question matches what the page showed at the click.
                             alert::ask(alerts, fmt::format("Delete {}?", name), delete_text(n),
                                        "Delete", [engine, id] {
                                          (void)engine.send_with(proto::cmd::DeleteTemplate{id},
                                                                 true);
                                        });
                           }}));

    // The settings and look components are siblings with the same id, so the "s" and "l" prefixes
    // keep their keys apart.
    auto grid =
        el("div")
            .cls("cv-device-grid")
            .child(component(template_settings, template_settingsProps{id}).with_key("s" + key))
            .child(component(template_look, template_lookProps{id}).with_key("l" + key))
            .child(el("div")
                       .cls("cv-pick-field cv-span-3")
                       .child(el("span").cls("cv-tile-caption").child(text("Processing")))
                       .child(el("span").cls("cv-pick-value").child(text(row.processing))));

    // TemplateRoutes holds references to this render's rows and engine, so it is good for this
    // call only and must not be stored by a handler.
    auto routes = template_routes(
        TemplateRoutes{.engine = engine, .rows = rows, .row = row, .connected = on});

    devices.child(
        el("div")
            .cls("cv-device-pane")
            .child(std::move(head))
            .child(
                el("div").cls("cv-pane-scroll").child(std::move(grid)).child(std::move(routes))));
  }

  // The stored id may name a template that no longer exists, so the editor is shown only while a
  // row has that id. Deleting the template therefore takes the editor off the page even though the
  // setting isn't cleared here.
  const bool editor = editing && std::any_of(rows.begin(), rows.end(), [&](const TemplateRow& r) {
                        return r.template_.id == *editing;
                      });
  return fragment(
      {std::move(devices), editor ? component(template_editor, template_editorProps{*editing})
                                        .with_key(std::to_string(*editing))
                                  : placeholder()});
}

}  // namespace ui::templates
