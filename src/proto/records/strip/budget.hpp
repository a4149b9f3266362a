#pragma once
// Latency budgets: delay groups with their budget and limiter, a strip's late allowance and
// the engine's processing headroom.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/reports/limit.hpp"
#include "src/proto/records/strip/limiter.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// A latency budget in milliseconds, written as the bare number.
struct BudgetMs {
  float ms = 0.0f;
  bool operator==(const BudgetMs&) const = default;
};
CV_TRANSPARENT(BudgetMs, ms)

// A set of hardware outputs that share a latency budget and a limiter.
struct DelayGroup {
  std::string name;
  BudgetMs budget;
  std::vector<std::pair<std::string, std::uint16_t>> outputs;  // (device, channel)
  Limiter limiter;
  bool operator==(const DelayGroup&) const = default;
};
CV_RECORD(DelayGroup, name, budget, outputs, limiter)
CV_DEFAULT_FIELDS(DelayGroup, outputs, limiter)

namespace late {
struct Off {
  bool operator==(const Off&) const = default;
};
CV_UNIT(Off)
struct Auto {
  bool operator==(const Auto&) const = default;
};
CV_UNIT(Auto)
struct Ms {
  float ms = 0.0f;
  bool operator==(const Ms&) const = default;
};
CV_NEWTYPE(Ms, ms)
}  // namespace late

// How much later than the aligned paths a strip may play: not at all, by whatever is on it,
// or by a fixed time.
struct Late : std::variant<late::Off, late::Auto, late::Ms> {
  using variant::variant;
  bool operator==(const Late&) const = default;
};
CV_VARIANT(Late)

struct Headroom {
  std::int16_t spare_pct = 0;
  Limit by = Limit::Engine;
  bool dropouts_recent = false;
  bool measuring = false;
  bool no_device = false;
  bool operator==(const Headroom&) const = default;
};
CV_RECORD(Headroom, spare_pct, by, dropouts_recent, measuring, no_device)

using DelayGroups = std::vector<DelayGroup>;

}  // namespace proto

CV_SERDE_EXTERN(proto::BudgetMs)
CV_SERDE_EXTERN(proto::DelayGroup)
CV_SERDE_EXTERN(std::vector<proto::DelayGroup>)
CV_SERDE_EXTERN(proto::Late)
CV_SERDE_EXTERN(proto::Headroom)
