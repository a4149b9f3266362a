/*
 * Drives list drags by sending script text to the page through the root. ensure() installs the
 * functions, and capture, lift and measure call them by list id. During a drag the page's own
 * listeners move the rows by writing "--cv-lift", without calling back into the program. This side
 * keeps only the id counter and, per root, the generation last installed.
 */
#include "src/ui/widgets/page_side.hpp"

#include <atomic>

#include <fmt/format.h>

#include "src/uikit/vdom/hooks.hpp"

namespace ui::order::page {

namespace {

std::atomic<std::uint64_t> NEXT_LIST{1};

// Held in the root's scope: the page generation that has the functions.
struct Installed {
  // 0 means nothing installed yet; ensure() never takes it as a match.
  std::uint32_t generation = 0;
};

// In lift, the limits come from the row boxes before the drag moves them. With 40 px rows, low 0,
// first and last 2 and high 3, min is -80 and max is 40, so a travel of 100 px rests at 40. If a
// row index is missing, it returns before adding listeners.
const std::string kInstall = R"js(window._cvOrder = (() => {
  const list = id => document.getElementById(id);
  return {
    capture(id, p) { try { list(id).setPointerCapture(p) } catch (e) {} },
    lift(id, low, first, high, last, p, y0) {
      window.__cvOrderEnd?.();
      const o = list(id);
      if (!o) return;
      const k = o.children;
      if (!k[low] || !k[first] || !k[high] || !k[last]) return;
      const r = i => k[i].getBoundingClientRect();
      const min = r(low).top - r(first).top, max = r(high).bottom - r(last).bottom;
      o.style.setProperty('--cv-lift', '0px');
      const move = e => {
        if (e.pointerId === p) o.style.setProperty('--cv-lift', Math.min(max, Math.max(min, e.clientY - y0)) + 'px');
      };
      const end = e => {
        if (e && e.pointerId !== p) return;
        o.removeEventListener('pointermove', move);
        o.removeEventListener('pointerup', end);
        o.removeEventListener('pointercancel', end);
        if (window.__cvOrderEnd === end) window.__cvOrderEnd = null;
      };
      o.addEventListener('pointermove', move);
      o.addEventListener('pointerup', end);
      o.addEventListener('pointercancel', end);
      window.__cvOrderEnd = end;
    },
    end(id, lift) {
      window.__cvOrderEnd?.();
      list(id)?.style.setProperty('--cv-lift', lift + 'px');
    },
    measure(id) {
      const o = list(id);
      return o ? [...o.children].map(c => { const r = c.getBoundingClientRect(); return [r.top, r.height]; }) : [];
    },
  };
})();)js";

void ensure(vdom::Root& root) {
  auto* done = root.scope().find<Installed>();
  // The second find is needed because the generation must be written to the scope's own copy, not
  // to the temporary passed in.
  if (!done) {
    root.scope().provide(Installed{});
    done = root.scope().find<Installed>();
  }
  // A reload drops what was put on window, so a new generation needs the script again. The peek
  // keeps a reactive caller from subscribing to the generation.
  const auto generation = root.page_generation().peek();
  if (done->generation == generation && generation != 0) return;
  done->generation = generation;
  root.eval(kInstall);
}

std::string quoted(const std::string& id) {
  // Ids are the program's own ("cv-order-N"): nothing to escape.
  return "'" + id + "'";
}

}  // namespace

std::string next_list_id() {
  return fmt::format("cv-order-{}", NEXT_LIST.fetch_add(1));
}

std::string number(double v) {
  return fmt::format("{}", v);
}

const std::string& install_script() {
  return kInstall;
}

void capture(vdom::Root& root, const std::string& list, std::int32_t pointer) {
  ensure(root);
  root.eval(fmt::format("window._cvOrder.capture({}, {})", quoted(list), pointer));
}

void lift(vdom::Root& root, const std::string& list, std::size_t low, std::size_t first,
          std::size_t high, std::size_t last, std::int32_t pointer, double start_y) {
  ensure(root);
  root.eval(fmt::format("window._cvOrder.lift({}, {}, {}, {}, {}, {}, {})", quoted(list), low,
                        first, high, last, pointer, number(start_y)));
}

void end(vdom::Root& root, const std::string& list, double lift) {
  // Does not install anything: the "?." calls make this a no-op on a page that has no drag or
  // lacks the functions.
  root.eval(fmt::format("window.__cvOrderEnd?.(); window._cvOrder?.end({}, {})", quoted(list),
                        number(lift)));
}

void end_listeners(vdom::Root& root) {
  root.eval("window.__cvOrderEnd?.()");
}

vdom::VNode list_element(const std::string& list, bool dragging, bool settling) {
  return vdom::el("div")
      .cls(settling   ? "cv-order dragging settling"
           : dragging ? "cv-order dragging"
                      : "cv-order")
      .attr("id", list)
      .attr("data-cv-capture", "mouse");
}

void use_page_reload(std::function<void()> reset) {
  auto* root = &vdom::current_root();
  vdom::use_effect(
      [root, reset = std::move(reset), seen = std::make_shared<std::optional<std::uint32_t>>()] {
        // The first run only records the generation; after 3, a 4 runs the reset. It runs
        // untracked so that signals it reads do not trigger this effect again.
        const auto now = root->page_generation().get();
        if (*seen && **seen != now) rx::untracked(reset);
        *seen = now;
      });
}

task::Task<serde::Result<std::string>> measure(vdom::Root& root, const std::string& list) {
  ensure(root);
  return root.eval_value(fmt::format("return window._cvOrder.measure({})", quoted(list)));
}

}  // namespace ui::order::page
