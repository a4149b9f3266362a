#include "shared-ui/src/components/dropdown/dropdown.hpp"

#include <algorithm>
#include <memory>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/serde/serde.hpp"

namespace shared_ui::components::dropdown {

using namespace ui;
using namespace ui::vdom;

Placement place(double x, double y, double w, double h, double iw, double ih) {
  Placement p{};
  p.width = std::max(w, 160.0);
  p.left = std::max(8.0, std::min(x, iw - p.width - 8));
  const double below = ih - (y + h) - 4 - 8;
  const double above = y - 4 - 8;
  p.upward = below < std::min(above, 320.0) && above > below;
  p.offset = p.upward ? ih - y + 4 : y + h + 4;
  p.max_height = std::clamp(p.upward ? above : below, 80.0, 320.0);
  return p;
}

namespace {
struct Local {
  OpenState* state = nullptr;
  std::optional<Element> container;
  PickHandler handle;  // the first callback handle, the trigger's identity
  bool has_handle = false;
};

task::Task<void> open_menu(Root* root, std::shared_ptr<Local> local, std::vector<Option> options,
                           std::string value) {
  if (!local->container || !local->state) co_return;
  auto r = co_await local->container->rect();
  if (!r) co_return;
  double iw = 1280, ih = 800;
  {
    auto ch = root->eval_channel("channel.send([window.innerWidth, window.innerHeight]);");
    ChannelLease lease(root, ch.id);
    auto msg = co_await ch.messages.recv();
    if (msg)
      if (auto v = serde::from_json<std::vector<double>>(*msg); v && v->size() == 2) {
        iw = (*v)[0];
        ih = (*v)[1];
      }
  }
  const auto p = place(r->x, r->y, r->width, r->height, iw, ih);
  local->state->set(OpenDropdown{std::move(options), std::move(value), local->handle, p.left,
                                 p.offset, p.width, p.max_height, p.upward});
}
}  // namespace

VNode dropdown(const dropdownProps& p) {
  auto local = use_hook<std::shared_ptr<Local>>([] {
    auto l = std::make_shared<Local>();
    l->state = component_scope().find<OpenState>();
    return l;
  });
  if (!local->has_handle) {
    local->handle = p.onchange;
    local->has_handle = true;
  }
  Root* root = &current_root();
  rx::Scope* scope = &component_scope();
  use_drop([local] {
    if (!local->state) return;
    const auto& open = local->state->peek();
    if (open && open->onchange == local->handle) local->state->set(std::nullopt);
  });

  std::string shown;
  if (p.text) {
    shown = *p.text;
  } else {
    for (const auto& [v, l] : p.options)
      if (v == p.value) {
        shown = l;
        break;
      }
  }
  auto toggle = [local, root, scope, options = p.options, value = p.value](const Event&) {
    if (!local->state) return;
    if (local->state->peek()) {
      local->state->set(std::nullopt);
      return;
    }
    task::spawn(*scope, open_menu(root, local, options, value));
  };
  return el("div")
      .cls(std::string("dropdown-container dropdown no-min-width ") + (p.fill ? "fill" : ""))
      .mounted([local](Element e) { local->container = e; })
      .child(component(
          button::default_button,
          button::default_buttonProps{.text = shown, .chevron = true, .onclick = toggle}));
}

VNode global_dropdown() {
  auto& state = use_context<OpenState>();
  const auto& open = state.get();
  if (!open) return placeholder();
  const auto& o = *open;
  std::string style = "left: " + shortest(o.left) + "px; ";
  style += o.upward ? "top: auto; bottom: " + shortest(o.offset) + "px;"
                    : "top: " + shortest(o.offset) + "px; bottom: auto;";
  style += " min-width: " + shortest(o.width) + "px; max-height: " + shortest(o.max_height) + "px;";
  auto content = el("div").cls("dropdown-content dropdown-global").attr("style", style);
  for (const auto& opt : o.options) {
    content.child(
        el("div")
            .cls(opt.first == o.value ? "dropdown-link dropdown-current" : "dropdown-link")
            .on("click",
                [state, cb = o.onchange, opt](const Event&) {
                  state.set(std::nullopt);
                  cb(opt);
                })
            .child(el("div").cls("label nowrap-elipsis").child(text(opt.second))));
  }
  return fragment({el("div")
                       .cls("dropdown-overlay dropdown-global-overlay")
                       .on("click", [state](const Event&) { state.set(std::nullopt); }),
                   std::move(content)});
}

}  // namespace shared_ui::components::dropdown
