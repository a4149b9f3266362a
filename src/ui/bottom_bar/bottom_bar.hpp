#pragma once
// The bar along the foot of the main window, read-only: whether every output is muted, how
// much of each latency budget the paths use with its limiter's reduction, and how much
// processing room and warmth the computer has.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::bottom_bar {

struct LatencyRow {
  std::string name;
  float need_ms = 0;
  float budget_ms = 0;
  bool over = false;
  float total_ms = 0;
  bool operator==(const LatencyRow&) const = default;
};

// Halves away from zero, to a tenth.
float round1(double v);
// The clock device's own input and output time, in ms.
double io_ms(const proto::MixerState& state);
// One row per budget of the report, row 0 the main budget.
std::vector<LatencyRow> latency_rows(const proto::MixerState& state, const proto::Latency& report);
// The fill's style: "width: " and the share of the budget used, "%".
std::string fill_style(const LatencyRow& row);

// A health span: its text and level word.
using Span = std::pair<std::string, std::string>;
std::optional<Span> headroom_span(const proto::Headroom& h);
std::optional<Span> thermal_span(proto::Thermal t);

vdom::VNode bottom_bar();
vdom::VNode mute_all_label();
vdom::VNode latency_bar();
vdom::VNode health_readout();

struct limiter_reductionProps {
  std::uint64_t index = 0;
};
BOOST_DESCRIBE_STRUCT(limiter_reductionProps, (), (index))

// The reduction of the limiter of row `index`, polled every 100 ms.
vdom::VNode limiter_reduction(const limiter_reductionProps& p);
inline constexpr auto kLimiterPoll = std::chrono::milliseconds(100);

}  // namespace ui::bottom_bar
