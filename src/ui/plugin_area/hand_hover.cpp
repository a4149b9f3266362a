#include <chrono>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "src/ui/app/window/window.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace ui::plugin_area {

using namespace ui::vdom;
using namespace std::chrono_literals;

// Twins every ":hover" rule as ".cv-hover" once per page, and marks the element under a given
// point and its ancestors with that class, firing the events a real pointer would.
const char* const HOVER_JS = R"JS((() => {
  if (window._cvHoverAt) return;
  const twin = (list) => {
    let rules;
    try { rules = list.cssRules; } catch (e) { return; }
    if (!rules) return;
    for (let i = rules.length - 1; i >= 0; --i) {
      const r = rules[i];
      if (r.selectorText === undefined) {
        if (r.cssRules) twin(r);
      } else if (r.selectorText.includes(':hover')) {
        try { list.insertRule(r.cssText.split(':hover').join('.cv-hover'), i + 1); } catch (e) {}
      }
    }
  };
  for (const sheet of document.styleSheets) twin(sheet);
  let at = null, lit = [];
  const Pointer = window.PointerEvent || MouseEvent;
  const fire = (el, type, bubbles, Kind) => {
    const init = {bubbles, cancelable: true, view: window,
                  clientX: at ? at[0] : 0, clientY: at ? at[1] : 0};
    if (Kind === Pointer) Object.assign(init, {pointerType: 'mouse', pointerId: 1, isPrimary: true});
    el.dispatchEvent(new Kind(type, init));
  };
  const both = (el, p, m, bubbles) => { fire(el, p, bubbles, Pointer); fire(el, m, bubbles, MouseEvent); };
  const watch = new MutationObserver(() => update());
  const update = () => {
    // Our own changes below are made unobserved.
    watch.disconnect();
    const now = [];
    for (let e = at ? document.elementFromPoint(at[0], at[1]) : null; e; e = e.parentElement) now.push(e);
    const was = lit[0] || null, inner = now[0] || null;
    if (was && was !== inner && was.isConnected) both(was, 'pointerout', 'mouseout', true);
    for (const e of lit) {
      if (now.includes(e)) continue;
      e.classList.remove('cv-hover');
      if (e.isConnected) both(e, 'pointerleave', 'mouseleave', false);
    }
    if (inner && inner !== was) both(inner, 'pointerover', 'mouseover', true);
    for (let i = now.length - 1; i >= 0; --i)
      if (!lit.includes(now[i])) both(now[i], 'pointerenter', 'mouseenter', false);
    for (const e of now) if (!e.classList.contains('cv-hover')) e.classList.add('cv-hover');
    lit = now;
    if (lit.length)
      watch.observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
  };
  window._cvHoverAt = (...p) => {
    at = p.length >= 2 ? [p[0], p[1]] : null;
    update();
  };
})();)JS";

namespace {

// The page point under the pointer while this window is not the key window and nothing covers
// it there.
std::optional<std::pair<std::int32_t, std::int32_t>> hand_point(const app::window::Window& w) {
  if (w.key()) return std::nullopt;
  const auto p = w.pointer();
  const auto own = w.window_number();
  if (!p || !own || w.window_at(p->first, p->second) != own) return std::nullopt;
  const auto at = screen_to_page(w, p->first, p->second);
  if (!at) return std::nullopt;
  return std::pair{static_cast<std::int32_t>(std::lround(at->first)),
                   static_cast<std::int32_t>(std::lround(at->second))};
}

task::Task<void> hover_loop(Root* root, app::window::WindowHandle window) {
  bool drawn = false;
  std::pair<std::int32_t, std::int32_t> last{0, 0};
  for (;;) {
    const auto at = hand_point(*window);
    if (at && (!drawn || *at != last))
      root->eval(fmt::format("window._cvHoverAt&&_cvHoverAt({},{})", at->first, at->second));
    else if (!at && drawn)
      root->eval("window._cvHoverAt&&_cvHoverAt()");
    drawn = at.has_value();
    if (at) last = *at;
    co_await task::sleep(30ms);
  }
}

}  // namespace

void use_hand_hover(rx::Signal<std::uint32_t> generation) {
  Root* root = &current_root();
  use_effect([root, generation] {
    (void)generation.get();
    root->eval(HOVER_JS);
  });
  const app::window::WindowHandle* window = try_use_context<app::window::WindowHandle>();
  const app::window::WindowHandle handle = window ? *window : nullptr;
  // A shell whose page keeps its own hover needs no poll.
  use_hook<task::TaskHandle>([&] {
    return handle && handle->needs_hand_hover()
               ? task::spawn(component_scope(), hover_loop(root, handle))
               : task::TaskHandle();
  });
}

}  // namespace ui::plugin_area
