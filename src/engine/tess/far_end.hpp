#pragma once
// The owner's answers to a far end's leeway asks: the 1 s rule per link and the answer codes,
// apart from the checks of the state that decide them. The owner asks the state; this keeps
// the codes, the missing-budget value and the order of the rules in one place.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tessarine/src/clock_end.hpp"

namespace engine::tess {

enum class FarCode : std::uint8_t {
  InForce = 1,
  Refused = 2,
  NeedsBudget = 3,
  TooSoon = 4,
  NotApplied = 7,
};

struct FarAnswer {
  FarCode code = FarCode::InForce;
  std::uint32_t value = 0;  // NeedsBudget: the missing budget in µs, at most 2^24 - 1
  bool apply = false;       // run the change (then `applied` or `failed`)
  bool operator==(const FarAnswer&) const = default;
};

// What the state said of the asked links.
struct FarCheck {
  bool link_known = true;           // the link id is in the state and the ask makes links
  bool unchanged = false;           // the asked links equal the state's
  std::optional<std::string> refusal;  // the state's refusal of the change
  bool has_fix = false;             // a budget fix cures the refusal
  std::optional<double> missing_ms; // the fix's figure, when it names one
};

class FarEnd {
 public:
  using Clock = std::chrono::steady_clock;
  FarAnswer decide(std::uint32_t link, Clock::time_point now, const FarCheck& check) const;
  // The change ran: the 1 s rule starts for this link.
  void applied(std::uint32_t link, Clock::time_point now) { last_[link] = now; }

 private:
  std::map<std::uint32_t, Clock::time_point> last_;
};

// The missing budget as the answer's 24-bit value: ms × 1000, rounded, at most 16777215.
std::uint32_t missing_us(double ms);

// Writes the answer for ask `seq` and then raises the answer count (release), so the link end
// reads a complete answer.
void answer(tessarine::clock_end::Status& status, std::uint32_t seq, const FarAnswer& a);

}  // namespace engine::tess
