/*
 * Draws one parameter as a switch, a menu, a slider or a read-only form of these, and turns the
 * user's actions into SetParam commands. The value comes from the row's live signal and is limited
 * to 0..1 before a form is chosen by the head's steps, choices and read-only flag. A switch, menu
 * or slider sends through one closure that also holds the sent value, which is shown until the
 * hold runs out and the mirror's value takes over again. Typed text goes out as text and is not
 * held. The value field runs inside the row's own render, so its hooks count among the row's.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "src/ui/app/texts/pick.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/params/params.hpp"
#include "src/ui/widgets/tiles.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::params {

using namespace ui::vdom;
using namespace std::chrono_literals;

namespace {

// Both the test for a fresh value and the delay before clearing use this one span; if the delay
// were shorter, the task would wake to a value still fresh and leave it in place.
constexpr auto kHold = 250ms;

using Held = std::optional<std::pair<double, task::TimePoint>>;

// The end is exclusive: a value sent at 1000 ms is fresh at 1249 and stale at 1250. A time ahead
// of `now` counts as fresh.
bool fresh(const std::pair<double, task::TimePoint>& held, task::TimePoint now) {
  return held.second > now || now - held.second < kHold;
}

// Each send starts one of these. After sends at 0 and 100 ms, the first task wakes at 250, finds a
// value 150 ms old and leaves it; the second wakes at 350 and clears it. Clearing the signal is
// what makes the row render again with the mirror's value.
task::Task<void> clear_later(rx::Signal<Held> held) {
  co_await task::sleep(kHold);
  const auto h = held.peek();
  if (h && !fresh(*h, task::loop().now())) held.set(std::nullopt);
}

void send(const connection::Engine& engine, proto::StripId strip, std::uint8_t slot,
          std::uint32_t id, proto::ParamSet value) {
  (void)engine.send_with(proto::cmd::SetParam{strip, slot, id, std::move(value)}, true);
}

// The page's height in points, as whole device pixels converted back; a page that does not
// say (the fake one) takes the window's content height, and none is known: never low.
double content_height(const wire::EventData& d, const app::window::Window* w) {
  // Example: 601 points at a ratio of 1.5 are 901.5 pixels, rounded to 902 and converted back to
  // about 601.33. A ratio of zero or less counts as 1.
  if (d.inner_height > 0) {
    const double k = d.device_pixel_ratio > 0 ? d.device_pixel_ratio : 1;
    return std::round(d.inner_height * k) / k;
  }
  const auto content = w ? w->content_rect() : std::nullopt;
  return content ? static_cast<double>(content->height) : std::numeric_limits<double>::infinity();
}

}  // namespace

// All hooks at the top run before any form is chosen, so their order is the same in each render.
// `p.index` must lie inside the shared list, as it is used unchecked.
VNode param_row(const param_rowProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& head = p.heads.get()[p.index];
  const auto& live = p.live;
  auto held = use_signal<Held>(std::nullopt);
  auto lower = use_signal(false);
  bool& decibel = use_hook<bool>([] { return false; });
  const app::window::WindowHandle* window = try_use_context<app::window::WindowHandle>();
  // Taken during the render because the handlers run later; tasks they start are tied to this
  // row's scope.
  rx::Scope* scope = &component_scope();

  // The row draws its field, fader or menu in its own render, so a value change renders the
  // row alone; their hooks are the row's, so an absent value still draws (and drops) a form.
  static const Live kNone{std::pair{0.0, std::string()}};
  // Reading through `get` subscribes the row, so a write to its signal renders it.
  const auto& got = live.get();
  const Live& l = got ? got : kNone;
  const auto drawn = [&](VNode form) { return got ? std::move(form) : placeholder(); };
  const auto now = task::loop().now();
  const auto h = held.get();
  // A fresh held value wins over the mirror's, so the control does not jump back while the
  // engine's answer is on its way. A NaN from the plug-in shows as 0.
  const double shown = saturate(h && fresh(*h, now) ? h->first : l->first);
  const auto strip = p.strip;
  const auto slot = p.slot;
  const auto id = head.id;
  // Never a non-finite Normalized: every value sent passes through saturate.
  const auto set = [engine, held, scope, strip, slot, id](double v) {
    v = saturate(v);
    // Held before the command goes out, so the row shows the new position at once.
    held.set(std::pair{v, task::loop().now()});
    send(engine, strip, slot, id, proto::param_set::Normalized{v});
    task::spawn(*scope, clear_later(held));
  };
  // The unit is for show: "-3" with "dB" reads "-3 dB", while the field for typing gets the bare
  // "-3".
  const std::string value_text = head.units.empty() ? l->second : l->second + " " + head.units;
  const std::string title = row_title(head.title, p.key_len);

  // Both are needed: a parameter with steps but no choice labels is drawn as a slider that snaps
  // to its steps.
  if (head.steps != 0 && !head.choices.empty()) {
    const auto index = choice_index(shown, head.steps, head.choices.size());
    const auto pick_value = el("span").cls("cv-pick-value").child(vdom::text(head.choices[index]));
    if (head.read_only)
      return drawn(el("div")
                       .cls("cv-pick-field readonly cv-slide-value off")
                       .child(el("span").cls("cv-tile-caption").child(vdom::text(title)))
                       .child(pick_value));
    // One step means two positions, so a click sends the other end: 1 from index 0, otherwise 0.
    if (head.steps == 1)
      return drawn(el("div")
                       .cls("cv-pick-field cv-slide-value")
                       .attr("data-press", "true")
                       .on("click", [set, index](const Event&) { set(index == 0 ? 1.0 : 0.0); })
                       .child(el("span").cls("cv-tile-caption").child(vdom::text(title)))
                       .child(pick_value));
    auto entries = menu_entries(head, index);
    const auto steps = head.steps;
    return drawn(el("div")
                     .on("pointerdown",
                         [lower, window](const Event& e) {
                           // With a page height of 800, a press at 500 is below 400 and sets
                           // `lower`, which is passed on as `open_up`. An unknown height is
                           // infinite, so `lower` stays false.
                           lower.set(e.data.client_y >
                                     content_height(e.data, window ? window->get() : nullptr) / 2);
                         })
                     .child(app::texts::device_pick(app::texts::device_pickProps{
                         .caption = title,
                         .value = std::to_string(entries.index),
                         .options = std::move(entries.options),
                         .on_pick =
                             [set, steps](std::string picked) {
                               // The menu hands back an index as text; index 3 of 4 steps becomes
                               // 0.75. A text that is no number sends nothing.
                               const auto n = ui::text::parse_float<double>(picked);
                               if (n) set(*n / static_cast<double>(steps));
                             },
                         .open_up = lower.get()})));
  }

  // Stays set for the life of the row, so a later text without "dB" does not move the origin from
  // the default back to 0. It is a plain flag, so writing it here causes no further render.
  if (value_text.find("dB") != std::string::npos) decibel = true;
  const double home = saturate(head.default_);
  const double origin = decibel ? home : 0.0;
  // The reset position is the shown one and the handler does nothing, so a read-only slider has
  // nowhere to go.
  if (head.read_only)
    return drawn(input_page::slider_box(input_page::slider_boxProps{.caption = title,
                                                                    .text = value_text,
                                                                    .position = shown,
                                                                    .reset = shown,
                                                                    .origin = origin,
                                                                    .off = true,
                                                                    .onchange = [](double) {}}));
  const auto steps = head.steps;
  return drawn(fragment({param_value(param_valueProps{.caption = title,
                                                      .shown = value_text,
                                                      .edit = l->second,
                                                      .strip = strip,
                                                      .id = id,
                                                      .slot = slot}),
                         fader::slide_fader(fader::slide_faderProps{
                             .value = shown,
                             .home = home,
                             .origin = origin,
                             .extra_class = "cv-span-2",
                             .onchange = [set, steps](double x) { set(quantise(x, steps)); }})}));
}

// Called as a plain function by the row, so the two signals below belong to the caller's hooks.
// `typed` follows the input; `opening` keeps the text from the moment the field was opened.
VNode param_value(const param_valueProps& p) {
  const auto& engine = use_context<connection::Engine>();
  auto typed = use_signal(std::string());
  auto opening = use_signal(std::string());
  const auto edit = p.edit;
  const auto strip = p.strip;
  const auto slot = p.slot;
  const auto id = p.id;
  // Drawn in this render: a row that draws its value here renders once for a change.
  return input_page::typed_box(
      input_page::typed_boxProps{.caption = p.caption,
                                 .text = p.shown,
                                 .number = typed.get(),
                                 .onopen =
                                     [typed, opening, edit] {
                                       typed.set(edit);
                                       opening.set(edit);
                                     },
                                 .ontext = [typed](std::string s) { typed.set(std::move(s)); },
                                 .oncancel = [] {},
                                 .ondone =
                                     [engine, typed, opening, strip, slot, id] {
                                       const std::string t(ui::text::trim_white(typed.peek()));
                                       // Compared with the text at opening, not the mirror's
                                       // current one: if the value moves while the field is open
                                       // and the user changes nothing, no command goes out.
                                       if (t.empty() || t == ui::text::trim_white(opening.peek()))
                                         return;
                                       send(engine, strip, slot, id, proto::param_set::Text{t});
                                     }});
}

}  // namespace ui::params
