// The rename field of the one picked strip; Tab and Shift+Tab step the pick along the list.
#include <algorithm>

#include "shared-ui/src/components/text_input/text_input.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/ui/widgets/live_text.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;

// The live name comes from a memo on the one strip, typed text goes out through edit_strip, and
// Tab hands the neighbour to pick_row. With the strip not listed, both data attributes are 0 and
// Tab moves nothing.
VNode strip_name_box(const strip_name_boxProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& ids = use_context<ListIds>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto id = p.id;
  auto name = use_memo([keyed = engine.keyed, id] {
    const auto* strip = keyed->strip(id);
    return strip ? strip->name : std::string();
  });
  const auto live = console::use_live_text(name);
  const auto& all = ids.all.get();
  const auto at = std::find(all.begin(), all.end(), id);
  const bool listed = at != all.end();
  auto* root = &current_root();
  return el("div")
      .cls("cv-pick-field cv-span-2")
      .attr("data-cv-next", listed && at + 1 != all.end() ? "1" : "0")
      .attr("data-cv-prev", listed && at != all.begin() ? "1" : "0")
      .on("keydown",
          [settings, modes, all = ids.all, id, root](const Event& e) {
            if (e.data.key != "Tab") return;
            // The list is read again at the key press, without subscribing, since rows can have
            // changed since the render that made this handler.
            const auto& list = all.peek();
            const auto it = std::find(list.begin(), list.end(), id);
            if (it == list.end()) return;
            // The ends do not wrap: in a list of 1, 2, 3, Tab on 3 and Shift+Tab on 1 stop here,
            // which also keeps the step below inside the vector.
            if (e.data.shift ? it == list.begin() : it + 1 == list.end()) return;
            const auto target = e.data.shift ? *(it - 1) : *(it + 1);
            // In range mode the next pick would complete a range from the anchor, so the mode ends
            // before the pick.
            if (modes.ranging.peek()) modes.ranging.set(false);
            // The script notes the field present now as the old one and waits for a different one,
            // so it goes out before the pick that replaces the field.
            root->eval(FOCUS_NEXT_SCRIPT);
            pick_row(settings, modes, list, target, false);
          },
          {.prevent = true, .when = wire::When::TabKey})
      .child(el("span").cls("cv-tile-caption").child(text("Name")))
      .child(component(shared_ui::components::text_input::text_input,
                       shared_ui::components::text_input::text_inputProps{
                           .value = live.text.get(),
                           .onchange =
                               [engine, live, id](std::string typed) {
                                 // Without a mirrored state, or with the strip gone from it,
                                 // edit_strip is not called and the text counts as not accepted.
                                 const auto& s = engine.state.peek();
                                 const bool accepted =
                                     s && proto::find_strip(s->strips, id) &&
                                     app::console::edit_strip(engine, id, [&](proto::Strip& strip) {
                                       strip.name = typed;
                                     });
                                 live.typed(std::move(typed), accepted);
                               },
                           .placeholder = "Name"}));
}

}  // namespace ui::layout_screen
