/*
 * Decides for each change of the typed text whether its number is reported now, after a pause or
 * not at all. `edit`, `finish`, `cancel` and the pause task share `pending_`; whoever takes the
 * waiting number empties it before reporting, so it goes out at most once.
 */
#include "src/ui/settings_screen/typed_number.hpp"

#include <cmath>

#include "src/uikit/task/task.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::settings_screen {

namespace {
// Both pointers reach into `self`, whose shared ownership keeps them valid through the pause.
task::Task<void> report_after_pause(std::shared_ptr<TypedNumber> self, std::uint32_t edit,
                                    const std::uint32_t* edits, std::optional<float>* pending) {
  co_await task::sleep(TYPING_PAUSE);
  // A newer change took over: its own step decides.
  if (*edits != edit) co_return;
  if (auto v = std::exchange(*pending, std::nullopt); v && self->report) self->report(*v);
}
}  // namespace

std::string normalised_number(std::string_view text) {
  std::string out = text::with_ascii_minus(text::trim_white(text));
  for (auto& c : out)
    if (c == ',') c = '.';
  return out;
}

void TypedNumber::edit(std::string_view typed, rx::Scope& scope) {
  const std::uint32_t edit = ++edits_;  // wraps at 2^32
  pending_.reset();
  const auto t = normalised_number(typed);
  const auto read = text::parse_float<float>(t);
  if (!read) return;
  const float v = *read + 0.0f;  // a typed -0 is 0
  if (std::isnan(v) || v < rules_.min || v > rules_.max) return;
  const bool dot = t.find('.') != std::string::npos;
  const bool complete = dot && !(rules_.trailing_dot_waits && t.back() == '.');
  // With limits 30 to 300, "30" could become 300 and waits; "45" would become 450 and goes out at
  // once.
  const float ten = v * 10;
  if (!complete && ten >= rules_.min && ten <= rules_.max) {
    pending_ = v;
    task::spawn(scope, report_after_pause(shared_from_this(), edit, &edits_, &pending_));
    return;
  }
  if (report) report(v);
}

void TypedNumber::finish() {
  if (auto v = std::exchange(pending_, std::nullopt); v && report) report(*v);
}

void TypedNumber::cancel() {
  pending_.reset();
  if (report) report(start_);
}

}  // namespace ui::settings_screen
