#include "shared-ui/src/components/popup_button/popup_button.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared-ui/src/components/tooltip/tooltip.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/serde/serde.hpp"

namespace shared_ui::components::popup_button {

using namespace ui;
using namespace ui::vdom;

std::string placement_script(std::string_view scroller) {
  // Its own panel, by its scroller's id: another popup open on the page (a pick inside a popup,
  // or one opened from elsewhere while this one is up) comes first in the document.
  return "const m = await channel.recv();\nconst panel = document.getElementById('" +
         std::string(scroller) + R"JS(')?.closest('.popup-button-content');
const t = panel ? panel.parentElement.getBoundingClientRect().height : 0;
let top = 0, bottom = window.innerHeight;
for (let a = panel ? panel.parentElement : null; a; a = a.parentElement) {
  if (getComputedStyle(a).overflowY === 'visible') continue;
  const b = a.getBoundingClientRect();
  if (b.height < t + m) continue;
  top = Math.max(top, b.top);
  bottom = Math.min(bottom, b.bottom);
}
channel.send([top, bottom]);
)JS";
}

namespace {

// A panel that scrolls shows its toggled choice (the value in force), centred, where its list
// would open at the top with that choice out of sight: its own list only, by the scroller's id,
// so another list open beside it (a pick inside a popup) keeps where it was scrolled to.
std::string show_toggled_script(const std::string& scroller) {
  return "const s = document.getElementById('" + scroller + R"JS(');
const t = s && s.querySelector('.toggled');
if (t) {
  const a = s.getBoundingClientRect(), b = t.getBoundingClientRect();
  if (b.top < a.top || b.bottom > a.bottom) s.scrollTop += (b.top + b.bottom) / 2 - (a.top + a.bottom) / 2;
}
)JS";
}

std::atomic<std::uint64_t> NEXT_SCROLLER{1};

}  // namespace

Placement place(double y, double h, double top, double bottom, bool open_up) {
  const double above = y - top;
  const double below = bottom - (y + h);
  const bool up = above > below && below < std::min(above, 320.0);
  Placement p{};
  p.opens_up = up || open_up;
  p.max_height = std::max((p.opens_up ? above : below) - 24, 100.0);
  return p;
}

namespace {
struct Local {
  rx::Signal<bool> right_aligned{false};
  rx::Signal<bool> opens_up{false};
  rx::Signal<std::optional<double>> max_height;
  rx::Signal<std::optional<double>> caret_x;
  std::optional<Element> container;
  std::optional<Element> scroller;
  rx::Signal<bool> scrollable{false};
  // The toggled choice was brought into view since the panel opened.
  bool shown_toggled = false;
  // The scroller's id, for the script that scrolls it.
  std::string scroller_id;
  bool open_up_prop = false;
};

task::Task<void> placement(Root* root, std::shared_ptr<Local> local, rx::Signal<bool> open,
                           double overlay_w, double overlay_h) {
  if (!local->container) co_return;
  auto r = co_await local->container->rect();
  if (!r) co_return;
  local->right_aligned.set(overlay_w * 0.5 < r->x);
  double top = 0, bottom = overlay_h;
  {
    auto ch = root->eval_channel(placement_script(local->scroller_id));
    ChannelLease lease(root, ch.id);
    root->send_to_channel(ch.id, "124");
    auto msg = co_await ch.messages.recv();
    if (msg)
      if (auto v = serde::from_json<std::vector<double>>(*msg); v && v->size() == 2) {
        top = (*v)[0];
        bottom = (*v)[1];
      }
  }
  if (!open.peek()) co_return;
  const auto p = place(r->y, r->height, top, bottom, local->open_up_prop);
  rx::BatchGuard g;
  local->opens_up.set(p.opens_up);
  local->max_height.set(p.max_height);
  local->caret_x.set(r->width * 0.5);
}

task::Task<void> overflow(Root* root, std::shared_ptr<Local> local) {
  if (!local->scroller) co_return;
  auto s = co_await local->scroller->scroll_size();
  if (!s) co_return;
  auto c = co_await local->scroller->rect();
  if (!c) co_return;
  const bool scrolls = s->height > c->height + 1;
  local->scrollable.set(scrolls);
  if (scrolls && !local->shown_toggled) {
    local->shown_toggled = true;
    root->eval(show_toggled_script(local->scroller_id));
  }
}
}  // namespace

VNode popup_button(const popup_buttonProps& p) {
  auto local = use_hook<std::shared_ptr<Local>>([&] {
    auto l = std::make_shared<Local>();
    l->opens_up.set(p.open_up);
    l->scroller_id = "cv-popup-scroll-" + std::to_string(NEXT_SCROLLER.fetch_add(1));
    return l;
  });
  local->open_up_prop = p.open_up;
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  auto open = p.open;
  const auto* tips = component_scope().find<tooltip::TooltipState::Store>();
  use_effect([open, local, tips] {
    // However it opens (its button, a key, another screen), the popup covers the hint.
    if (open.get()) {
      tooltip::TooltipState::hide(tips);
      return;
    }
    local->shown_toggled = false;
    rx::BatchGuard g;
    local->caret_x.set(std::nullopt);
    local->max_height.set(std::nullopt);
    local->opens_up.set(local->open_up_prop);
  });

  auto container =
      el("div").cls("popup-button-container").mounted([local](Element e) { local->container = e; });
  // The trigger is drawn in this render: a new text renders the popup button once.
  container.child(button::default_button(
      button::default_buttonProps{.kind = p.kind,
                                  .icon = p.icon,
                                  .toggled = p.toggled,
                                  .text = p.text,
                                  .hint = p.hint,
                                  .onclick = [open](const Event&) { open.set(!open.peek()); }}));
  if (open.get()) {
    std::string cls = "popup-button-content ";
    cls += local->right_aligned.get() ? "right-aligned" : "";
    cls += ' ';
    cls += local->opens_up.get() ? "open-up" : "";
    std::string style;
    if (auto mh = local->max_height.get()) style += "max-height: " + shortest(*mh) + "px;";
    if (auto cx = local->caret_x.get())
      style += "--caret-x: " + shortest(*cx) + "px; visibility: visible;";
    else
      style += "visibility: hidden;";
    container.child(el("div")
                        .cls("popup-button-overlay")
                        .resized([root, scope, local, open](const Event& e) {
                          if (e.data.width <= 0 && e.data.height <= 0) return;
                          task::spawn(*scope,
                                      placement(root, local, open, e.data.width, e.data.height));
                        })
                        .on("click", [open](const Event&) { open.set(false); }));
    container.child(el("div")
                        .cls(cls)
                        .attr("style", style)
                        .child(el("div")
                                   .cls(std::string("popup-button-scroll ") +
                                        (local->scrollable.get() ? "scrollable" : ""))
                                   .attr("id", local->scroller_id)
                                   .mounted([root, local, scope](Element e) {
                                     local->scroller = e;
                                     task::spawn(*scope, overflow(root, local));
                                   })
                                   .resized([root, local, scope](const Event&) {
                                     task::spawn(*scope, overflow(root, local));
                                   })
                                   .add_children(p.children)));
  }
  return container;
}

}  // namespace shared_ui::components::popup_button
