// The template editor: the template loaded as a live strip while a watch comes every second,
// shown with the strip edit pages; the selection it takes is given back when it goes.
#include <chrono>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/ui/edit/edit.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::templates {

using namespace ui::vdom;
using namespace std::chrono_literals;

// Joins what the mixer state holds about a template with the app's selection settings, for the
// settings fields and for the popup alike. shown_strip builds the strip to display from the stored
// template and its live strip, and edit_template sends a changed copy of that same strip.
// template_editor keeps the watch running, finds the live strip in the state and writes its id to
// the shared selection; the edit pages appear only while the selection still names that strip.
// When the component goes, the selection read at its first render is written back.
const proto::Template* find_template(const proto::MixerState& s, std::uint32_t id) {
  for (const auto& t : s.templates)
    if (t.id == id) return &t;
  return nullptr;
}

const char* takes_text(proto::SendKind k) {
  switch (k) {
    case proto::SendKind::Pre:
      return "Pre";
    case proto::SendKind::Post:
      return "Post";
    default:
      return "Group";
  }
}

namespace {

// The live strip is recognised by its edits field, not by its own id: strip 50 with edits 1
// belongs to template 1. The pointer refers into s and lives no longer than s.
const proto::Strip* live_strip(const proto::MixerState& s, std::uint32_t id) {
  for (const auto& strip : s.strips)
    if (strip.edits == id) return &strip;
  return nullptr;
}

// Sends before it sleeps, so the first watch goes out at once. The loop has no exit of its own and
// ends with the task that runs it. Both parameters are by value because the coroutine outlives the
// call that started it.
task::Task<void> watch(connection::Engine engine, std::uint32_t id) {
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchTemplate{id}, true);
    co_await task::sleep(1s);
  }
}

struct Head {
  std::string name;
  // Empty while no live strip edits the template; a missing template gives no Head at all.
  std::optional<proto::StripId> strip;
  bool operator==(const Head&) const = default;
};

struct Saved {
  std::optional<proto::StripId> strip;
  std::optional<std::pair<std::uint16_t, std::uint64_t>> slot;
  settings::Section section;
};

}  // namespace

std::optional<proto::Strip> shown_strip(const proto::MixerState& state, std::uint32_t id) {
  const auto* t = find_template(state, id);
  if (!t) return std::nullopt;
  const auto* live = live_strip(state, id);
  proto::Strip out = live ? *live : t->file.strip;
  // Groups come from the stored template even when a live strip supplies the rest: live groups
  // {99} over a template with none show as none.
  out.groups = t->file.strip.groups;
  return out;
}

void edit_template(const connection::Engine& engine, std::uint32_t id,
                   const std::function<void(proto::Strip&)>& change) {
  // Without a state or the template, nothing is sent and change is not called.
  const auto& s = engine.state.peek();
  if (!s) return;
  auto strip = shown_strip(*s, id);
  if (!strip) return;
  // The command carries the full set of fields, so change works on a complete copy and the
  // untouched fields go out as shown, live values included.
  change(*strip);
  (void)engine.send_with(
      proto::cmd::SetTemplateStrip{id, strip->width, strip->fader_db, strip->takes, strip->send_tap,
                                   strip->automix, strip->color, strip->icon, strip->groups},
      true);
}

bool close_template_editor(const settings::SettingsStore& settings, const LookPopup& look) {
  // One call closes one popup: the look popup first, the editor only on the next call.
  if (look.open.peek()) {
    look.open.set(std::nullopt);
    return true;
  }
  return settings.close_template_editor();
}

VNode template_editor(const template_editorProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto id = p.id;
  const auto backdrop = widgets::use_backdrop();
  (void)use_task([&] { return watch(engine, id); });
  // Runs at the first render only, before the effect below overwrites these three fields.
  const auto& saved = use_hook<Saved>([&] {
    const auto& all = settings.fields().peek();
    return Saved{all.selected_strip, all.selected_slot, all.section};
  });
  auto head = use_memo([engine, id]() -> std::optional<Head> {
    const auto* s = engine.keyed->shape();
    const auto* t = s ? find_template(*s, id) : nullptr;
    if (!t) return std::nullopt;
    const auto* live = live_strip(*s, id);
    return Head{t->name, live ? std::optional(live->id) : std::nullopt};
  });
  // Holds the id alone, so the effect depends on the strip and not on the template's name.
  auto live_id = use_memo([head]() -> std::optional<proto::StripId> {
    const auto& h = head.get();
    return h ? h->strip : std::nullopt;
  });
  use_effect([live_id, settings] {
    const auto strip = live_id.get();
    // Until the live strip arrives the user's selection stays as it was.
    if (!strip) return;
    settings.field<&settings::Settings::selected_strip>().set(*strip);
    settings.field<&settings::Settings::selected_slot>().set(std::nullopt);
    settings.field<&settings::Settings::section>().set(settings::section::Input{});
    settings.save_soon();
  });
  use_drop([settings, saved = saved] {
    // Cleared here too, since the component can also go because its template was deleted.
    settings.template_editor().set(std::nullopt);
    settings.field<&settings::Settings::selected_strip>().set(saved.strip);
    settings.field<&settings::Settings::selected_slot>().set(saved.slot);
    settings.field<&settings::Settings::section>().set(saved.section);
    settings.save_soon();
  });

  const auto& h = head.get();
  const auto selected = settings.field<&settings::Settings::selected_strip>().get();
  VNode body = placeholder();
  // h->strip is tested first: two empty optionals compare equal, and the body dereferences it.
  if (h && h->strip && selected == h->strip) {
    body = component(edit::template_pages, edit::template_pagesProps{*h->strip})
               .with_key(std::to_string(h->strip->value));
  } else {
    const std::string name = h ? h->name : std::string();
    body = fragment({el("div")
                         .cls("cv-strip-path")
                         .child(el("span").cls("cv-strip-title").child(text(name)))
                         .child(el("div").cls("fill"))
                         .child(component(shared_ui::components::button::default_button,
                                          shared_ui::components::button::default_buttonProps{
                                              .text = "Close",
                                              .onclick =
                                                  [settings](const vdom::Event&) {
                                                    // Only clears the open template; the selection is
                                                    // restored by the drop handler.
                                                    settings.template_editor().set(std::nullopt);
                                                  }})),
                     el("span").cls("cv-strip-empty").child(text("Loading " + name + "\u2026"))});
  }
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(
          backdrop.card(el("div").cls("cv-send-popup cv-template-popup").child(std::move(body))));
}

}  // namespace ui::templates
