#include "shared-ui/src/components/stepper/stepper.hpp"

#include <charconv>
#include <memory>
#include <vector>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/port/number.hpp"

namespace shared_ui::components::stepper {

using namespace ui;
using namespace ui::vdom;

std::string shown_text(double value, std::uint16_t decimals, bool disabled) {
  if (disabled) return {};
  std::vector<char> buf(static_cast<std::size_t>(decimals) + 400);
  auto r = cv::port::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed,
                              static_cast<int>(decimals));
  std::string s(buf.data(), r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::optional<double> parse_number(const std::string& t) {
  if (t.empty()) return std::nullopt;
  const char* s = t.data();
  const char* e = s + t.size();
  const char* b = *s == '+' ? s + 1 : s;  // from_chars takes no plus sign
  // A decimal number only: no "inf" or "nan", and a sign only in front or opening the exponent.
  for (const char* c = b; c != e; ++c) {
    if ((*c >= '0' && *c <= '9') || *c == '.' || *c == 'e' || *c == 'E') continue;
    const bool leading = c == s && *c == '-';
    const bool exponent = c != b && (c[-1] == 'e' || c[-1] == 'E') && (*c == '-' || *c == '+');
    if (!leading && !exponent) return std::nullopt;
  }
  double v = 0;
  auto r = cv::port::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

namespace {
struct Local {
  std::string id;
  std::optional<std::string> pending;  // typed, not yet committed; never rendered
  std::string shown;                   // of the last render
};

std::string push_script(const std::string& id, const std::string& shown) {
  return "const el = document.getElementById(" + js_string(id) +
         "); if (el && el !== document.activeElement && el.value !== " + js_string(shown) +
         ") el.value = " + js_string(shown) + ";";
}
}  // namespace

VNode default_stepper(const default_stepperPropsWithOwner& p) {
  auto local = use_hook<std::shared_ptr<Local>>([] {
    auto l = std::make_shared<Local>();
    l->id = "stepper-input-" + std::to_string(NEXT_ID.fetch_add(1));
    return l;
  });
  Root* root = &current_root();
  const std::string shown = shown_text(p.value, p.decimals, p.disabled);
  local->shown = shown;
  // Follows the shown text into the field, except while the user is in it.
  auto shown_sig = use_signal<std::string>(shown);
  if (shown_sig.peek() != shown) shown_sig.set(shown);
  use_effect([shown_sig, local, root] { root->eval(push_script(local->id, shown_sig.get())); });

  const double value = p.value, step = p.step;
  const bool disabled = p.disabled;
  auto onchange = p.onchange;
  auto commit = [local, onchange] {
    auto t = std::move(local->pending);
    local->pending.reset();
    if (t)
      if (auto v = parse_number(*t)) onchange(*v);
  };

  std::string wrapper = "horizontal stepper-wrapper ";
  wrapper += disabled ? "disabled" : "";
  wrapper += ' ';
  wrapper += p.fill ? "stepper-fill" : "";

  auto input = el("input")
                   .attr("id", local->id)
                   .cls("stepper")
                   .attr("type", "number")
                   .attr("autocomplete", "off")
                   .attr("step", shortest(step))
                   .prop("defaultValue", wire::prop::Text{shown});
  if (disabled) input.attr("disabled", "");
  input.on("input", [local](const Event& e) { local->pending = e.data.value.value_or(""); });
  input.on("change", [local, onchange](const Event& e) {
    local->pending.reset();
    if (auto v = parse_number(e.data.value.value_or(""))) onchange(*v);
  });
  input.on("keydown", [commit](const Event& e) {
    if (e.data.key == "Enter" && !e.data.composing) commit();
  });
  input.on("focusout", [commit, local, root](const Event&) {
    commit();
    root->eval("const el = document.getElementById(" + js_string(local->id) +
               "); if (el) el.value = " + js_string(local->shown) + ";");
  });

  using button::ButtonType;
  using button::default_button;
  using button::default_buttonProps;
  return el("div")
      .cls(wrapper)
      .child(el("div")
                 .cls("stepper-button-left")
                 .child(component(
                     default_button,
                     default_buttonProps{.kind = ButtonType::Flat,
                                         .icon = icons::MINUS,
                                         .onclick =
                                             [onchange, value, step, disabled](const Event&) {
                                               if (!disabled) onchange(value - step);
                                             }})))
      .child(std::move(input))
      .child(el("div")
                 .cls("stepper-button-right")
                 .child(component(default_button,
                                  default_buttonProps{
                                      .kind = ButtonType::Flat,
                                      .icon = icons::PLUS,
                                      .onclick = [onchange, value, step, disabled](const Event&) {
                                        if (!disabled) onchange(value + step);
                                      }})));
}

}  // namespace shared_ui::components::stepper
