/*
 * Decides the answer to an ask from the time of the link's last applied change and the state's
 * findings; the first matching rule wins.
 */
#include "src/engine/tess/far_end.hpp"

#include <cmath>

namespace engine::tess {

std::uint32_t missing_us(double ms) {
  const double us = std::round(ms * 1000.0);
  // Written as a negation so that NaN gives 0 too.
  if (!(us > 0)) return 0;
  // Capping comes before the cast, which is undefined for a double beyond the integer's range.
  return us >= 16777215.0 ? 16777215u : static_cast<std::uint32_t>(us);
}

FarAnswer FarEnd::decide(std::uint32_t link, Clock::time_point now, const FarCheck& c) const {
  // Exactly one second later is allowed.
  if (auto it = last_.find(link); it != last_.end() && now - it->second < std::chrono::seconds(1)) {
    return {FarCode::TooSoon, 0, false};
  }
  if (!c.link_known) return {FarCode::Refused, 0, false};
  if (c.unchanged) return {FarCode::InForce, 0, false};
  if (!c.refusal) return {FarCode::InForce, 0, true};
  if (!c.has_fix) return {FarCode::Refused, 0, false};
  return {FarCode::NeedsBudget, c.missing_ms ? missing_us(*c.missing_ms) : 0, false};
}

void answer(tessarine::clock_end::Status& status, std::uint32_t seq, const FarAnswer& a) {
  status.answer_ask(static_cast<std::uint8_t>(a.code), seq, a.value);
}

}  // namespace engine::tess
