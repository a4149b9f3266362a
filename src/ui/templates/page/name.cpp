// The selected template's name field: every acceptable keystroke is sent as typed; the
// checks read the text trimmed.
#include <algorithm>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/templates/page/page.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::templates {

using namespace ui::vdom;

// Checks a typed template name and renders the field that sends it. name_refusal looks at the
// trimmed text in order: empty, too long, then taken by a template with another id, so a template
// may keep its own name. The field uses it twice: a memo turns it into the warning line, and the
// change handler uses it to decide between sending and only keeping the text. For template 1, "
// Vox " is refused while a template 2 is called "Vox", but " Snare" passes and is sent with its
// space.
std::optional<std::string> name_refusal(const proto::MixerState& state, std::uint32_t id,
                                        std::string_view typed) {
  const auto trimmed = proto::trim_white(typed);
  if (trimmed.empty()) return "A template needs a name";
  if (proto::count_chars(trimmed) > kMaxNameChars) return "At most 64 characters";
  if (std::any_of(state.templates.begin(), state.templates.end(),
                  [&](const proto::Template& t) { return t.id != id && t.name == trimmed; }))
    return "Another template has this name";
  return std::nullopt;
}

VNode template_name(const template_nameProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto id = p.id;
  // The stored name that the live text follows; it is an empty string while there is no state or
  // the template is gone.
  auto source = use_memo([engine, id] {
    const auto* s = engine.keyed->shape();
    const auto* t = s ? find_template(*s, id) : nullptr;
    return t ? t->name : std::string();
  });
  const auto live = console::use_live_text(source);
  // Reads both the state and the typed text, so the warning also changes when another template
  // takes or gives up the name, with no further keystroke.
  auto refusal = use_memo([engine, live, id]() -> std::optional<std::string> {
    const auto* s = engine.keyed->shape();
    const auto& typed = live.text.get();
    if (!s) return std::nullopt;
    return name_refusal(*s, id, typed);
  });
  auto field =
      el("div")
          .cls("cv-pick-field cv-span-2")
          .child(el("span").cls("cv-tile-caption").child(text("Name")))
          .child(component(shared_ui::components::text_input::text_input,
                           shared_ui::components::text_input::text_inputProps{
                               .value = live.text.get(),
                               .onchange =
                                   [engine, live, id](std::string typed) {
                                     // The handler peeks at the state as it is at the keystroke,
                                     // not as it was at the last render. The null test must come
                                     // first in the condition below, because name_refusal takes
                                     // the state by reference.
                                     const auto& s = engine.state.peek();
                                     const auto* t = s ? find_template(*s, id) : nullptr;
                                     if (!s || name_refusal(*s, id, typed) || !t) {
                                       // Kept as typed, so the refusal line says why.
                                       live.text.set(std::move(typed));
                                       return;
                                     }
                                     // SetTemplate carries the name and the auto-route list
                                     // together, so the current list is sent along; leaving it out
                                     // would change the routes with a rename. The text is copied
                                     // into the command here because the next statement moves it
                                     // away.
                                     const bool sent = engine.send_with(
                                         proto::cmd::SetTemplate{id, typed, t->auto_to}, true);
                                     // The live text is told whether the send succeeded, along
                                     // with the text itself.
                                     live.typed(std::move(typed), sent);
                                   },
                               .placeholder = "Name",
                               .follow = true}));
  const auto& why = refusal.get();
  return fragment({std::move(field),
                   why ? el("span").cls("label warn cv-span-3").child(text(*why)) : placeholder()});
}

}  // namespace ui::templates
