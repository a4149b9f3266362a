// The Templates page's routes: for each other template, whether new strips of this one send
// to it and whether those sends go through a shared send strip.
#include <algorithm>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/templates/page/page.hpp"

namespace ui::templates {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

VNode route_button(default_buttonProps p) {
  return component(default_button, std::move(p));
}

}  // namespace

// Builds a row of two buttons for each template in r.rows but the one whose id is r.row's. The
// click handlers capture the engine and the ids by value, because they run long after r and the
// loop variables are gone.
VNode template_routes(const TemplateRoutes& r) {
  const auto& engine = r.engine;
  const auto& rows = r.rows;
  const auto& t = r.row.template_;
  const auto id = t.id;
  const bool on = r.connected;
  auto routes = el("div")
                    .cls("cv-pane-sec")
                    .child(el("span").cls("cv-device-caption").child(text("Auto-route to")));
  // The list counts this template too, so fewer than two rows means there is no target. The grid
  // is still appended below, just empty.
  if (rows.size() < 2)
    routes.child(el("span").cls("label placeholder").child(text("No other templates")));
  auto route_grid = el("div").cls("cv-device-grid cv-routes");
  for (const auto& other : rows) {
    const auto& o = other.template_;
    if (o.id == id) continue;
    const bool routed = std::find(t.auto_to.begin(), t.auto_to.end(), o.id) != t.auto_to.end();
    // The two lists are looked up separately, so a target can be in shared_to while missing from
    // auto_to. Its Shared Strip button then shows as on but is disabled until Route is on again.
    const bool shared =
        std::find(t.shared_to.begin(), t.shared_to.end(), o.id) != t.shared_to.end();
    route_grid.child(
        el("div")
            .cls("cv-route")
            .with_key(std::to_string(o.id))
            .child(el("div")
                       .cls("cv-route-head")
                       .child(el("span").cls("cv-device-name").child(text(o.name)))
                       .child(el("span")
                                  .cls("cv-device-sub")
                                  .child(text(fmt::format("New inputs {}",
                                                          takes_text(o.file.strip.takes))))))
            .child(route_button(
                {.toggled = routed,
                 .text = "Route",
                 .hint = "Strips added from now on send to every strip of that template, as its "
                         "New Inputs says. "
                         "Existing channels change only with Apply routes. Off removes no output",
                 .fill = true,
                 .disabled = !on,
                 .onclick =
                     [engine, id, to = o.id](const Event&) {
                       // Read at the click, not at the render, so a change that came in between
                       // isn't overwritten with an old list.
                       const auto& s = engine.state.peek();
                       if (!s) return;
                       const auto* it = find_template(*s, id);
                       // The template may have been removed since the row was drawn; the click
                       // then does nothing.
                       if (!it) return;
                       // SetTemplate carries the whole list, so the toggle edits a copy. With
                       // auto_to {2}, a click on 3's row sends {2, 3} and a click on 2's row sends
                       // an empty list.
                       auto list = it->auto_to;
                       if (std::find(list.begin(), list.end(), to) != list.end())
                         std::erase(list, to);
                       else
                         list.push_back(to);
                       (void)engine.send_with(
                           proto::cmd::SetTemplate{id, it->name, std::move(list)}, true);
                     }}))
            .child(route_button(
                {.toggled = shared,
                 .text = "Shared Strip",
                 .hint = routed ? "Each channel's sends on this route go through one send strip "
                                  "of its own, grouped "
                                  "and ready. New routes follow; existing ones with Apply routes"
                                : "Turn this route on first",
                 .fill = true,
                 .disabled = !routed || !on,
                 .onclick = [engine, id, to = o.id, shared](const Event&) {
                   (void)engine.send_with(proto::cmd::SetTemplateShared{id, to, !shared}, true);
                 }})));
  }
  routes.child(std::move(route_grid));
  return routes;
}

}  // namespace ui::templates
