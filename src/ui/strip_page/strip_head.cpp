/*
 * Draws the head's controls by the kind of strip and sends what they ask for: template changes go
 * through edit_strip, recall safe and removal as commands of their own. Changing the template by
 * the pick list and deleting raise an alert first, and the command leaves from the alert's answer.
 * Copy Template plays the change through on a copy of the mixer state in template_preview, so the
 * popup can count new connections before anything is sent. That popup shows while the template
 * signal of the shared CopyPopups is true, and dropping the head sets it false.
 */
#include "src/ui/strip_page/strip_head.hpp"

#include <algorithm>

#include "shared-ui/src/components/button/button.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/texts/pick.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/strip_page/strip_editor.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::edit {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// An id that no template bears reads the same as no id at all.
std::string template_name(const proto::MixerState& s, std::optional<std::uint32_t> id) {
  if (id)
    for (const auto& t : s.templates)
      if (t.id == *id) return t.name;
  return "No template";
}

// What the head shows, copied out of the state. The click handlers that raise alerts take a copy
// of it too, so the alerts speak of the strip as it was drawn.
struct HeadView {
  proto::Strip strip;
  std::string title;
  bool has_send_strips = false;
  bool recall_safe = false;
  app::texts::Choices templates;
  bool on_layer = false;
  bool operator==(const HeadView&) const = default;
};

std::optional<HeadView> head_view(const proto::MixerState& s, proto::StripId id) {
  const proto::Strip* strip = proto::find_strip(s.strips, id);
  if (!strip) return std::nullopt;
  HeadView v{*strip, app::console::strip_title(s, *strip)};
  v.has_send_strips = std::any_of(s.strips.begin(), s.strips.end(),
                                  [&](const proto::Strip& x) { return x.send_of == id; });
  v.recall_safe = std::find(s.recall_safe.begin(), s.recall_safe.end(), id) != s.recall_safe.end();
  // "none" must not parse as a number: change_template reads a failed parse as leaving the
  // template. strip_head gives the pick the same word as its value for a strip without one.
  v.templates.emplace_back("none", "None");
  for (const auto& t : s.templates) v.templates.emplace_back(std::to_string(t.id), t.name);
  v.on_layer = on_a_layer(s, id);
  return v;
}

// The result is dropped: the buttons change once the mirror shows the change, not by this call.
void send_checked(const connection::Engine& engine, proto::Command c) {
  (void)engine.send_with(std::move(c), true);
}

// The pick list's change: asks before the strip joins or leaves a template.
void change_template(const connection::Engine& engine, const alert::AlertStore& alerts,
                     const HeadView& v, const std::string& value) {
  const auto picked = text::parse_uint<std::uint32_t>(value);
  // Picking what the strip already has asks nothing, be it template 1 again or None on a strip
  // without one.
  if (picked == v.strip.template_ || (!picked && !v.strip.template_)) return;
  std::string label;
  for (const auto& [option, shown] : v.templates)
    if (option == value) {
      label = shown;
      break;
    }
  alert::Alert a{.yes = "Change", .cancel = true};
  if (picked) {
    a.title = "Put " + v.title + " in " + label + "?";
    a.content =
        "Its settings stay as they are. It gets this template's auto-routes, and its channel "
        "number may change.";
  } else {
    a.title = "Take " + v.title + " out of its template?";
    a.content = "Its settings and outputs stay as they are. Its channel number may change.";
  }
  // The answer comes later, so the callback holds the id and the choice by value. An answer other
  // than Yes sends nothing, and the pick goes on showing the mirror's template.
  alerts.show(std::move(a), [engine, id = v.strip.id, picked](alert::AlertResult r) {
    if (r != alert::AlertResult::Yes) return;
    app::console::edit_strip(engine, id, [&](proto::Strip& s) { s.template_ = picked; });
  });
}

// Offers a send strip two ways to go, Yes keeping its outputs and No deleting them; other strips
// get Yes alone. Cancel is there for both.
void ask_delete(const connection::Engine& engine, const alert::AlertStore& alerts,
                const HeadView& v) {
  const auto id = v.strip.id;
  alert::Alert a{.title = "Delete " + v.title + "?", .cancel = true};
  if (v.strip.send_of) {
    a.content =
        "The strip itself is gone, with its plugins. Keep its outputs as plain outputs of the "
        "channel, or delete them too.";
    a.yes = "Keep the outputs";
    a.no = "Delete the outputs too";
  } else {
    a.yes = "Delete";
    a.content =
        v.strip.group ? "Its members stay as they are, no longer offset or muted by it."
        : v.has_send_strips
            ? "The strip itself is gone, with its settings, plugins, patches and send strips."
            : "The strip itself is gone, with its settings, plugins and patches.";
  }
  // Yes means different commands by kind, so the kind is fixed here for the callback. On a send
  // strip Yes sends RemoveSendStrip and No sends RemoveStrip; on others Yes sends RemoveStrip.
  // Cancel matches neither test and sends nothing.
  const bool send = v.strip.send_of.has_value();
  alerts.show(std::move(a), [engine, id, send](alert::AlertResult r) {
    if (send && r == alert::AlertResult::Yes)
      return send_checked(engine, proto::cmd::RemoveSendStrip{id});
    if (send ? r == alert::AlertResult::No : r == alert::AlertResult::Yes)
      send_checked(engine, proto::cmd::RemoveStrip{id});
  });
}

}  // namespace

std::optional<TemplatePreview> template_preview(const proto::MixerState& state,
                                                const app::console::SelectedSlot& selected,
                                                std::uint16_t layer, proto::StripId id,
                                                std::size_t count) {
  const proto::Strip* edited = proto::find_strip(state.strips, id);
  if (!edited) return std::nullopt;
  TemplatePreview p{edited->template_, template_name(state, edited->template_)};
  std::vector<const proto::Strip*> changing;
  for (const auto sid :
       app::console::patch_run(state, selected, clamped_layer(state, layer), id, count)) {
    const proto::Strip* s = proto::find_strip(state.strips, sid);
    if (!s) continue;
    // Strips already in the template get a row as well, but only the others count as changing.
    p.rows.push_back(
        {sid, app::console::strip_title(state, *s), template_name(state, s->template_)});
    if (s->template_ != edited->template_) changing.push_back(s);
  }
  p.changing = changing.size();
  // Returns before the copy of the whole state is made; added stays 0.
  if (changing.empty()) return p;
  proto::MixerState copy = state;
  // The pointers in changing lead into state, not into copy, so applying deltas to copy cannot
  // leave them dangling.
  for (const proto::Strip* s : changing) {
    proto::Strip joined = *s;
    joined.template_ = p.template_;
    proto::apply(copy, proto::Delta{proto::delta::Strip{std::move(joined)}});
    // The routes are worked out from copy after the strip has joined, and with the routes of the
    // earlier strips in place, so each step builds on the one before it.
    if (p.template_) proto::apply(copy, proto::auto_routes(copy, s->id).batch);
  }
  const auto before = state.connections.size(), after = copy.connections.size();
  // The sizes are unsigned, so a shrunken list gives 0 instead of wrapping around. From 10 to 13
  // connections, added is 3.
  p.added = after > before ? after - before : 0;
  return p;
}

// Without a template the added count plays no part. One connection reads "add 1 connection", two
// read "add 2 connections".
std::string template_sentence(const TemplatePreview& p) {
  if (!p.template_)
    return "They leave their templates. Settings and outputs stay as they are; channel numbers may "
           "change.";
  if (p.added == 0)
    return "Settings stay as they are, and no routes get added. Channel numbers may change.";
  return "Settings stay as they are. The template's auto-routes add " + std::to_string(p.added) +
         " connection" + (p.added == 1 ? "" : "s") + ". Channel numbers may change.";
}

VNode copy_template_popup(const copy_template_popupProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& popups = use_context<CopyPopups>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& selected = settings.field<&settings::Settings::selected_slot>();
  const auto& layer = settings.field<&settings::Settings::layer>();
  const auto id = p.id;
  // This signal belongs to the popup component, which exists only while open, so each opening
  // starts again at 4. The Copy Name count lives in the page and keeps its value between openings.
  auto count = use_signal<std::uint64_t>(4);
  // Worked out when the popup is open, and again only when its inputs change: a fader move
  // leaves the preview as it was.
  auto preview = use_memo(
      [keyed = engine.keyed, selected, layer, count, id]() -> std::optional<TemplatePreview> {
        const auto* s = keyed->shape();
        if (!s) return std::nullopt;
        return template_preview(*s, selected.get(), layer.get(), id,
                                static_cast<std::size_t>(count.get()));
      });
  const auto& pv = preview.get();
  if (!pv) return placeholder();
  auto rows = el("div").cls("cv-name-results");
  for (const auto& r : pv->rows)
    rows.child(el("div")
                   .cls("cv-pick-field readonly")
                   .with_key(std::to_string(r.id.value))
                   .child(el("span")
                              .cls("cv-tile-caption")
                              .child(vdom::text(r.title + " \u00b7 " + r.template_name)))
                   .child(el("span").cls("cv-pick-value").child(vdom::text(pv->template_name))));
  std::vector<proto::StripId> ids;
  for (const auto& r : pv->rows) ids.push_back(r.id);
  // Copy is off while no row would change, as with a count of 1, where the run is the edited strip
  // alone.
  return component(
      copy_popup,
      copy_popupProps{
          .title = "Copy Template",
          .count = count,
          .disabled = pv->changing == 0,
          .oncopy =
              [engine, popups, ids, to = pv->template_] {
                // A channel gone meanwhile finds no mirror and is passed over; one
                // already in the template sends nothing.
                for (const auto sid : ids)
                  app::console::edit_strip(engine, sid, [&](proto::Strip& s) { s.template_ = to; });
                close_copy_template(popups);
              },
          .onclose = [popups] { close_copy_template(popups); },
          .children = children_of(
              {el("span").cls("cv-device-sub").child(vdom::text(template_sentence(*pv))),
               std::move(rows)})});
}

VNode strip_head(const strip_headProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& popups = use_context<CopyPopups>();
  const auto id = p.id;
  auto view = use_memo([engine, id]() -> std::optional<HeadView> {
    const auto* s = engine.keyed->with_strip(id);
    if (!s) return std::nullopt;
    return head_view(*s, id);
  });
  // Without this the shared signal would stay true and the popup would come up again with the next
  // head.
  use_drop([popups] { popups.template_.set(false); });
  const auto& v = view.get();
  if (!v) return placeholder();

  // Keyed by the strip, so another strip's popup is a new component with its own count and
  // preview.
  VNode popup = popups.template_.get()
                    ? component(copy_template_popup, copy_template_popupProps{id})
                          .with_key(std::to_string(id.value))
                    : placeholder();
  // The lambda refers to v and is called only during this render. The click handler holds its own
  // copies, with the opposite of the shown state as the value to send.
  const auto recall = [&](const char* hint) {
    return component(
        default_button,
        default_buttonProps{.toggled = v->recall_safe,
                            .text = "Recall Safe",
                            .hint = hint,
                            .fill = true,
                            .onclick = [engine, id, safe = !v->recall_safe](const Event&) {
                              send_checked(engine, proto::cmd::SetRecallSafe{id, safe});
                            }});
  };
  std::vector<VNode> middle;
  if (v->strip.group) {
    middle.push_back(el("div").cls("cv-span-2"));
    middle.push_back(recall("Recall safe: Load partial and GO never change this control strip"));
  } else if (v->strip.send_of) {
    // A send strip offers only Delete Strip; three empty elements fill the places before it.
    for (int i = 0; i < 3; ++i) middle.push_back(el("div"));
  } else {
    middle.push_back(
        component(app::texts::device_pick,
                  app::texts::device_pickProps{
                      .caption = "Template",
                      .hint = "The template this strip belongs to: groups it in Layout \u203a "
                              "Strips and gets it the template's auto-routes",
                      .value = v->strip.template_ ? std::to_string(*v->strip.template_) : "none",
                      .options = v->templates,
                      .on_pick = [engine, alerts, hv = *v](std::string value) {
                        change_template(engine, alerts, hv, value);
                      }}));
    middle.push_back(
        el("div")
            .cls("cv-device-pane cv-head-picks")
            .child(component(
                default_button,
                default_buttonProps{
                    .text = "Copy Template",
                    .hint = v->on_layer ? "Puts the next channels in this strip's template: you "
                                          "pick how many and see the result first"
                                        : "Put it on a layer first",
                    .fill = true,
                    .disabled = !v->on_layer,
                    .onclick = [popups](const Event&) { popups.template_.set(true); }}))
            .child(recall("Recall safe: Load partial and GO never change this channel")));
  }
  // The popup goes in front for each kind of strip, as a placeholder while closed, so the controls
  // after it keep their positions when it opens.
  middle.insert(middle.begin(), std::move(popup));
  middle.push_back(component(
      default_button, default_buttonProps{.text = "Delete Strip",
                                          .hint = "Ends this strip for good, with everything on it",
                                          .fill = true,
                                          .onclick = [engine, alerts, hv = *v](const Event&) {
                                            ask_delete(engine, alerts, hv);
                                          }}));
  return fragment(std::move(middle));
}

}  // namespace ui::edit
