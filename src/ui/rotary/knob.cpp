/*
 * Holds the arithmetic between pixels, positions from 0 to 1 and stepped values, plus the hook
 * that keeps a knob's signals across renders. A move passes through `travel` into `advance`, which
 * stores the new position; the caller converts it with `value_at` and hands it to `settle`.
 * Position and step math divide by the range and the step, so the scale has to pass `usable`
 * first.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::rotary {

double Scale::position(double v) const {
  return log ? std::log(v / min) / std::log(max / min) : (v - min) / (max - min);
}

double Scale::value_at(double p) const {
  return log ? min * std::pow(max / min, p) : min + (max - min) * p;
}

double Scale::quantise(double v) const {
  // Steps are counted from 0, not from `min`: with min 1 and step 2, 3 becomes 4.
  const double q = step * std::round(v / step);
  return std::min(std::max(q, min), max);
}

bool Scale::usable() const {
  return std::isfinite(min) && std::isfinite(max) && min < max && std::isfinite(step) && step > 0 &&
         (!log || min > 0);
}

std::pair<double, double> travel(const Sweep& sweep, const Scale& scale, double dx, double dy) {
  if (const auto* h = std::get_if<sweep::Horizontal>(&sweep)) return {dx, std::max(h->px, 1.0)};
  if (const auto* v = std::get_if<sweep::Vertical>(&sweep)) return {dy, std::max(v->px, 1.0)};
  const double length = std::hypot(dx, dy);
  const double t = dx - dy > 0 ? length : dx - dy < 0 ? -length : 0.0;
  const double px = scale.log ? std::max(320.0, 70.0 * std::log2(scale.max / scale.min)) : 320.0;
  return {t, px};
}

std::optional<Drag> Knob::advance(double x, double y) const {
  auto d = drag.peek();
  if (!d) return std::nullopt;
  const double dx = x - d->x, dy = y - d->y;
  const auto [t, px] = travel(sweep, scale, dx, dy);
  const double f = d->fine ? 0.1 : 1.0;
  // Clamping on every move discards overshoot, so turning back from an end takes effect at once.
  d->pos = std::min(std::max(d->pos + f * t / px, 0.0), 1.0);
  d->moved += std::hypot(dx, dy);
  d->x = x;
  d->y = y;
  drag.set(d);
  return d;
}

std::pair<bool, double> Knob::settle(double v) const {
  if (inert()) return {false, value};
  const double q = scale.quantise(v);
  // Compared with the pending value, not with `value`, so a parent that ignores changes is not
  // told the same step twice in a row.
  if (pending.peek() == q) return {false, q};
  pending.set(q);
  return {true, q};
}

Knob use_knob(const Scale& scale, Sweep sweep, const vdom::Callback<void(double)>& onchange,
              double value) {
  struct Held {
    rx::Signal<std::optional<Drag>> drag{std::nullopt};
    rx::Signal<std::optional<double>> pending{std::nullopt};
    rx::Signal<std::optional<task::TimePoint>> pressed_at{std::nullopt};
    // Kept beside the signals so that later renders do not repeat the warning.
    bool warned = false;
  };
  auto& held = vdom::use_hook<std::shared_ptr<Held>>([] { return std::make_shared<Held>(); });
  if (!scale.usable() && !held->warned) {
    held->warned = true;
    rx::log(rx::Level::Warn,
            "knob: scale " + shared_ui::shortest(scale.min) + " to " +
                shared_ui::shortest(scale.max) + " by " + shared_ui::shortest(scale.step) +
                (scale.log ? " (logarithmic)" : "") + " is not usable: the knob is inert");
  }
  return Knob{scale,    sweep, held->drag,  held->pending, held->pressed_at,
              onchange, value, std::nullopt};
}

}  // namespace ui::rotary
