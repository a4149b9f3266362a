#include "shared-ui/src/components/tooltip/tooltip.hpp"

#include <memory>
#include <utility>

#include "shared-ui/src/number_text.hpp"
#include "src/serde/serde.hpp"

namespace shared_ui::components::tooltip {

using namespace ui;
using namespace ui::vdom;

namespace {
task::Task<void> finish_show(const TooltipState::Store* store, std::string text, Element anchor,
                             std::uint64_t mine) {
  auto r = co_await anchor.rect();
  if (!r || GENERATION.load(std::memory_order_relaxed) != mine) co_return;
  rx::BatchGuard g;
  store->field<&TooltipState::text>().set(std::move(text));
  store->field<&TooltipState::center_x>().set(static_cast<float>(r->width) * 0.5f +
                                              static_cast<float>(r->x));
  store->field<&TooltipState::top_y>().set(static_cast<float>(r->y));
  store->field<&TooltipState::bottom_y>().set(static_cast<float>(r->y) +
                                              static_cast<float>(r->height));
  store->field<&TooltipState::visible>().set(true);
}

task::Task<void> nothing() {
  co_return;
}
}  // namespace

// Not a coroutine itself: the request is counted inside the event that makes it, before any
// later hide can run.
task::Task<void> TooltipState::show(const Store* store, std::string text,
                                    std::optional<Element> anchor) {
  if (!store || !anchor || text.empty()) return nothing();
  const auto mine = GENERATION.fetch_add(1, std::memory_order_relaxed) + 1;
  return finish_show(store, std::move(text), *anchor, mine);
}

void TooltipState::hide(const Store* store) {
  GENERATION.fetch_add(1, std::memory_order_relaxed);
  if (!store) return;
  if (store->field<&TooltipState::visible>().peek()) ++TAKEN_DOWN;
  store->field<&TooltipState::visible>().set(false);
}

namespace {

constexpr const char* kFitWidth =
    "const el = document.querySelector('.tooltip'); el.style.width = ''; const r = "
    "document.createRange(); r.selectNodeContents(el); el.style.width = "
    "Math.ceil(r.getBoundingClientRect().width) + 'px';";

struct Local {
  std::optional<Element> element;
  bool watching = false;  // a watch runs in the page
  rx::Signal<std::string> left{std::string("0px")};
  rx::Signal<std::string> top{std::string("0px")};
};

task::Task<void> place(Root* root, std::shared_ptr<Local> local, float center_x, float top_y,
                       float bottom_y) {
  (void)co_await root->eval_value(kFitWidth);
  if (!local->element) co_return;
  auto r = co_await local->element->rect();
  if (!r) co_return;
  const float w = static_cast<float>(r->width), h = static_cast<float>(r->height);
  local->left.set("clamp(var(--padding), " + shortest(center_x - w * 0.5f) + "px, calc(100vw - " +
                  shortest(w) + "px - var(--padding)))");
  float height = 800;
  {
    auto ch = root->eval_channel("channel.send(window.innerHeight);");
    ChannelLease lease(root, ch.id);
    auto msg = co_await ch.messages.recv();
    if (msg)
      if (auto v = serde::from_json<double>(*msg)) height = static_cast<float>(*v);
  }
  // Below when it fits, else above when that fits; when neither does, on the roomier side
  // and held inside the window.
  const std::string above =
      "calc(" + shortest(top_y) + "px - var(--padding) - " + shortest(h) + "px)";
  const std::string below = "calc(" + shortest(bottom_y) + "px + var(--padding))";
  if (bottom_y + 8 + h <= height)
    local->top.set(below);
  else if (top_y - 8 - h >= 0)
    local->top.set(above);
  else if (top_y > height - bottom_y)
    local->top.set("max(var(--padding), " + above + ")");
  else
    local->top.set("min(" + below + ", calc(100vh - " + shortest(h) + "px - var(--padding)))");
}

// While a hint is up the page tells when something came over it without a press: a key (a
// shortcut, a menu's accelerator), the window losing the focus (a dialog of another window), or
// a change of the page that leaves another element at the anchor's middle (a popup or dialog
// opened by a key, a menu or the engine). It says "off" when the program ends the watch, a new
// watch ends the last, and each watch tells once.
std::string watch_script(float x, float y) {
  return "const x = " + shortest(x) + ", y = " + shortest(y) +
         "; if (window._cvHintWatch) window._cvHintWatch('off'); "
         "const base = document.elementFromPoint(x, y); let frame = 0; const mo = new "
         "MutationObserver(() => { if (!frame) frame = requestAnimationFrame(check); }); "
         "const key = () => end('key'), blur = () => end('blur'); "
         "function check() { frame = 0; const now = document.elementFromPoint(x, y); "
         "if (now !== base && !(base && now && (base.contains(now) || now.contains(base)))) "
         "end('covered'); } "
         "function end(why) { if (window._cvHintWatch !== end) return; "
         "window._cvHintWatch = null; mo.disconnect(); if (frame) cancelAnimationFrame(frame); "
         "window.removeEventListener('keydown', key, true); "
         "window.removeEventListener('blur', blur); channel.send(why); } "
         "window._cvHintWatch = end; window.addEventListener('keydown', key, true); "
         "window.addEventListener('blur', blur); mo.observe(document.body, {childList: true, "
         "subtree: true, attributes: true, attributeFilter: ['class', 'style', 'hidden']});";
}

constexpr const char* kEndWatch = "if (window._cvHintWatch) window._cvHintWatch('off');";

task::Task<void> watch(Root* root, TooltipState::Store store, float x, float y,
                       std::uint64_t shown) {
  auto ch = root->eval_channel(watch_script(x, y));
  ChannelLease lease(root, ch.id);
  auto msg = co_await ch.messages.recv();
  // The hint it watched is still the one up: the latest show or hide came before it.
  if (msg && *msg != "\"off\"" && GENERATION.load(std::memory_order_relaxed) == shown)
    TooltipState::hide(&store);
}

}  // namespace

VNode global_tooltip() {
  auto& store = use_context<TooltipState::Store>();
  auto local = use_hook<std::shared_ptr<Local>>([] { return std::make_shared<Local>(); });
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  use_effect([store, local, root, scope] {
    const bool visible = store.field<&TooltipState::visible>().get();
    (void)store.field<&TooltipState::text>().get();
    if (!visible) {
      if (std::exchange(local->watching, false)) root->eval(kEndWatch);
      return;
    }
    const float cx = store.field<&TooltipState::center_x>().get();
    const float ty = store.field<&TooltipState::top_y>().get();
    const float by = store.field<&TooltipState::bottom_y>().get();
    task::spawn(*scope, place(root, local, cx, ty, by));
    local->watching = true;
    task::spawn(*scope, watch(root, store, cx, (ty + by) * 0.5f,
                              GENERATION.load(std::memory_order_relaxed)));
  });
  return el("div")
      .cls("tooltip")
      .mounted([local](Element e) { local->element = e; })
      .style("left", local->left.get())
      .style("top", local->top.get())
      .style("opacity", store.field<&TooltipState::visible>().get() ? "1" : "0")
      .child(text(store.field<&TooltipState::text>().get()));
}

}  // namespace shared_ui::components::tooltip
