/*
 * Measures how far a user's taps land from nine crosses and turns the mean error into a change of
 * the stored touch offset. The surface reads its own size once mounted, and each pointerdown on it
 * goes to take_tap, which appends one aim error to the samples. The length of that list is the
 * whole of the progress: it picks the cross, the prompt and, at 27, the result view. Apply adds
 * the mean to the stored offset and closes, while Again empties the list and so returns to the
 * first cross.
 */
#include "src/ui/touch/calibration.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

#include "shared-ui/src/components/button/button.hpp"
#include "src/settings/store.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::touch {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

using Size = std::optional<std::pair<double, double>>;
using Samples = std::vector<std::pair<double, double>>;

// Fractions of the surface's width and height, row by row from the top left: on a 1000 by 800
// surface the first cross is at (100, 96). The test fixture repeats these numbers, so change both
// together.
constexpr std::array<std::pair<double, double>, 9> kTargets{{{0.1, 0.12},
                                                             {0.5, 0.12},
                                                             {0.9, 0.12},
                                                             {0.1, 0.5},
                                                             {0.5, 0.5},
                                                             {0.9, 0.5},
                                                             {0.1, 0.88},
                                                             {0.5, 0.88},
                                                             {0.9, 0.88}}};
constexpr std::size_t kTaps = 3;
constexpr std::size_t kSamples = kTargets.size() * kTaps;
constexpr double kSlip = 80;  // a tap further from the aim is a stray

VNode button(std::string label, std::function<void()> click) {
  return component(
      default_button,
      default_buttonProps{.text = std::move(label),
                          .onclick = [click = std::move(click)](const Event&) { click(); }});
}

// A failed measurement leaves the size absent: taps stay ignored, Cancel still works.
task::Task<void> measure(Element e, rx::Signal<Size> size) {
  // Both parameters are held by value, so they stay valid in the coroutine while it is suspended
  // here.
  auto r = co_await e.rect();
  if (r) size.set(std::pair{r->width, r->height});
}

// Only the surface's size is known here, not its position, so client coordinates match the aim
// only while the surface starts at the viewport's origin.
void take_tap(const Event& ev, const rx::Signal<Size>& size, const rx::Signal<Samples>& samples) {
  const Size s = size.peek();
  if (!s) return;
  const std::size_t n = samples.peek().size();
  // Three taps share a cross: samples 0 to 2 belong to target 0, and with 5 taken the next tap
  // belongs to target 1.
  const std::size_t target = n / kTaps;
  if (ev.data.pointer_type == "mouse") return;
  // The handler stays attached under the result, where 27 / 3 gives 9, one past the last target;
  // without this return the lookup below would run off the array.
  if (target >= kTargets.size()) return;
  const double ax = kTargets[target].first * s->first;
  const double ay = kTargets[target].second * s->second;
  const double tx = ev.data.client_x, ty = ev.data.client_y;
  // Aim minus tap, so a tap to the right of or below the cross gives a negative error. This is
  // also the correction to add to the offset.
  const double dx = ax - tx, dy = ay - ty;
  const bool slip = std::hypot(dx, dy) > kSlip;
  rx::log(rx::Level::Info,
          fmt::format("touch calibration: target {} at ({}, {}), tap ({:.1f}, {:.1f}), error "
                      "({:.1f}, {:.1f}){}",
                      target, ax, ay, tx, ty, dx, dy, slip ? ", a slip: dropped" : ""));
  if (slip) return;
  auto next = samples.peek();
  next.emplace_back(dx, dy);
  samples.set(std::move(next));
}

}  // namespace

// Two passes, since the spread needs the finished means. No samples gives all zeros instead of a
// division by zero. Errors (1, 0) and (3, 0) give a mean of (2, 0) and a spread of 1.
CalibrationResult calibration_result(const Samples& samples) {
  CalibrationResult r;
  if (samples.empty()) return r;
  const double n = static_cast<double>(samples.size());
  for (auto [dx, dy] : samples) {
    r.mean_dx += dx;
    r.mean_dy += dy;
  }
  r.mean_dx /= n;
  r.mean_dy /= n;
  double sum = 0;
  for (auto [dx, dy] : samples)
    sum += (dx - r.mean_dx) * (dx - r.mean_dx) + (dy - r.mean_dy) * (dy - r.mean_dy);
  r.spread = std::sqrt(sum / n);
  return r;
}

// The sign becomes a word and the number is printed without it. A mean of exactly zero reads as
// "left of" or "above".
std::string result_text(const CalibrationResult& r, std::pair<float, float> offset) {
  return fmt::format(
      "Your taps land {:.1f} pt {} and {:.1f} pt {} where you aim (spread {:.1f} pt), with the "
      "current "
      "offset {:.1f}, {:.1f} applied.",
      std::abs(r.mean_dx), r.mean_dx < 0 ? "right of" : "left of", std::abs(r.mean_dy),
      r.mean_dy < 0 ? "below" : "above", r.spread, offset.first, offset.second);
}

VNode touch_calibration(const touch_calibrationProps& p) {
  auto size = use_signal<Size>(std::nullopt);
  auto samples = use_signal<Samples>({});
  const auto& store = use_context<settings::SettingsStore>();
  rx::Scope* scope = &component_scope();
  const auto offset = store.field<&settings::Settings::touch_offset>().get();
  const auto& taken = samples.get();

  auto surface =
      el("div")
          .cls("cv-touch-cal")
          .mounted([size, scope](Element e) { task::spawn(*scope, measure(e, size)); })
          .on("pointerdown", [size, samples](const Event& e) { take_tap(e, size, samples); });
  if (taken.size() < kSamples) {
    // With 4 taps taken, the target index is 1 and the prompt says target 2 of 9, tap 2 of 3.
    const std::size_t target = taken.size() / kTaps;
    const auto [fx, fy] = kTargets[target];
    surface.child(el("span")
                      .cls("label cv-touch-cal-help")
                      .child(text(fmt::format(
                          "Tap the centre of the cross the way you'd normally tap a "
                          "control: target {} of {}, tap {} of {}.",
                          target + 1, kTargets.size(), taken.size() % kTaps + 1, kTaps))));
    surface.child(el("div").cls("horizontal cv-touch-cal-close").child(button("Cancel", [p] {
      p.on_close();
    })));
    surface.child(el("div")
                      .cls("cv-touch-cal-target")
                      .attr("style", fmt::format("left: {}%; top: {}%", fx * 100, fy * 100)));
    return surface;
  }
  const CalibrationResult r = calibration_result(taken);
  auto apply = [p, store, r] {
    const auto old = store.field<&settings::Settings::touch_offset>().peek();
    // The taps were made with the old offset in force, so the mean is what remains to correct and
    // is added, not stored in its place: (1, 1) with a mean of (2, -3) becomes (3, -2).
    const float x = old.first + static_cast<float>(r.mean_dx);
    const float y = old.second + static_cast<float>(r.mean_dy);
    rx::log(rx::Level::Info,
            fmt::format("touch calibration: offset ({}, {}) \u2192 ({}, {}) (spread {:.1f})",
                        old.first, old.second, x, y, r.spread));
    store.set_touch_offset(x, y);
    p.on_close();
  };
  surface.child(el("div")
                    .cls("cv-touch-cal-result")
                    .child(el("span").cls("label").child(text(result_text(r, offset))))
                    .child(el("div")
                               .cls("horizontal")
                               .child(button("Apply", apply))
                               .child(button("Again", [samples] { samples.set({}); }))
                               .child(button("Close", [p] { p.on_close(); }))));
  return surface;
}

}  // namespace ui::touch
