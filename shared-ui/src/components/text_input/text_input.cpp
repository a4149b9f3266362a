#include "shared-ui/src/components/text_input/text_input.hpp"

#include <memory>

#include "shared-ui/src/number_text.hpp"

namespace shared_ui::components::text_input {

using namespace ui;
using namespace ui::vdom;

namespace {
const char* flag(bool b) {
  return b ? "true" : "false";
}

struct Local {
  std::string id;
  bool entered = false;
  std::optional<std::string> last_value;
  std::optional<bool> last_masked;
  rx::Signal<std::optional<bool>> disc_supported;
  task::TaskHandle query;
  std::string value;  // the latest from the parent
};

task::Task<void> capability(Root* root, std::shared_ptr<Local> local, bool masked) {
  if (!masked) {
    local->disc_supported.set(false);
    co_return;
  }
  auto r = co_await root->eval_value("return CSS.supports('-webkit-text-security', 'disc');");
  local->disc_supported.set(r && *r == "true");
}
}  // namespace

std::string follow_script(const std::string& id, bool show_end, bool entered,
                          const std::string& value, bool follow) {
  return "const el = document.getElementById(" + js_string(id) +
         "); if (!el) return;"
         " const showEnd = " +
         flag(show_end) + ", entered = " + flag(entered) + ", value = " + js_string(value) +
         ", follow = " + flag(follow) +
         ";"
         " const put = (v) => { if (el.value !== v) el.value = v;"
         " if (showEnd && el !== document.activeElement) el.scrollLeft = el.scrollWidth; };"
         " const quiet = () => !el.dataset.typed || Date.now() - Number(el.dataset.typed) > 1500;"
         " if (entered || el !== document.activeElement) { delete el.dataset.pending; put(value); }"
         " else if (follow) {"
         "   el.dataset.pending = value;"
         "   const poll = () => {"
         "     if (el.dataset.pending === undefined) { delete el.dataset.waiting; return; }"
         "     if (el !== document.activeElement || quiet()) {"
         "       const v = el.dataset.pending; delete el.dataset.pending; delete "
         "el.dataset.waiting;"
         "       put(v); return; }"
         "     setTimeout(poll, 400); };"
         "   if (!el.dataset.waiting) { el.dataset.waiting = '1'; setTimeout(poll, 400); }"
         " }";
}

VNode text_input(const text_inputProps& p) {
  auto local = use_hook<std::shared_ptr<Local>>([] {
    auto l = std::make_shared<Local>();
    l->id = "text-input-" + std::to_string(NEXT_ID.fetch_add(1));
    return l;
  });
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  local->value = p.value;
  if (local->last_masked != p.masked) {
    local->last_masked = p.masked;
    local->query.cancel();
    local->query = task::spawn(*scope, capability(root, local, p.masked));
  }
  const auto disc = local->disc_supported.get();
  // Value following runs after the render that brought a new value (and after the first).
  auto value_sig = use_signal<std::string>(p.value);
  if (local->last_value != p.value) {
    local->last_value = p.value;
    if (value_sig.peek() != p.value) value_sig.set(p.value);
  }
  const bool show_end = p.show_end, follow = p.follow;
  use_effect([value_sig, local, root, show_end, follow] {
    const std::string v = value_sig.get();
    const bool entered = local->entered;
    local->entered = false;
    root->eval(follow_script(local->id, show_end, entered, v, follow));
  });

  const bool disc_yes = disc == std::optional<bool>(true);
  auto in = el("input")
                .attr("id", local->id)
                .attr("type", p.masked && !disc_yes ? "password" : "text")
                .cls(p.masked && disc_yes ? p.class_ + " masked" : p.class_)
                .attr("autocomplete", "off");
  if (p.decimal) in.attr("inputmode", "decimal");
  if (p.masked) {
    in.attr("autocorrect", "off");
    in.attr("autocapitalize", "off");
    in.attr("spellcheck", "false");
  }
  in.attr("style", p.style).attr("placeholder", p.placeholder);
  in.prop("defaultValue", wire::prop::Text{p.value});
  const bool autofocus = p.autofocus;
  in.mounted([root, local, autofocus](Element) {
    root->eval("const el = document.getElementById(" + js_string(local->id) +
               "); if (!el) return; el.addEventListener('input', () => { el.dataset.typed = "
               "String(Date.now()); });");
    if (autofocus)
      root->eval("const el = document.getElementById(" + js_string(local->id) +
                 "); if (!el) return; const act = () => { el.focus(); el.select(); };"
                 " if (document.visibilityState === 'visible') act();"
                 " else document.addEventListener('visibilitychange', act, {once: true});");
  });
  in.on("input", [local, cb = p.onchange](const Event& e) {
    local->entered = false;
    cb(e.data.value.value_or(""));
  });
  in.on("keydown", [local, enter = p.onenter, escape = p.onescape](const Event& e) {
    if (e.data.composing) return;
    if (e.data.key == "Enter") {
      local->entered = true;
      enter();
    } else if (e.data.key == "Escape") {
      escape();
    }
  });
  in.on("focusout", [root, local, show_end](const Event&) {
    root->eval(
        "const el = document.getElementById(" + js_string(local->id) +
        "); if (!el) return; delete el.dataset.pending; el.value = " + js_string(local->value) +
        ";" + (show_end ? " el.scrollLeft = el.scrollWidth;" : ""));
  });
  return in;
}

}  // namespace shared_ui::components::text_input
