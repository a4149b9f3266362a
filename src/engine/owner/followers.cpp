/*
 * Turns a follower stream's rates, block size and buffer fills into input and output latencies in
 * frames, and publishes larger latency budgets when the mixer state needs them. Nothing here keeps
 * state between calls: the latency functions read one FollowerView, while raise_budgets reads a
 * MixerState and reports its changes only through the callback. Figures computed in floating point
 * go through ceil_u32, so part of a frame counts as a whole one.
 */
#include "src/engine/owner/followers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine {

namespace {

// The negated test also turns NaN into 0, and the cap keeps the cast in range, as converting a
// larger double is undefined.
std::uint32_t ceil_u32(double v) {
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(std::ceil(v), 4294967295.0));
}

}  // namespace

// A follower at 96000 under a 48000 plan works out at 9.5, rounded up to 10, so the floor of 19
// applies.
std::uint32_t resampler_delay(std::uint32_t plan_rate, std::uint32_t rate) {
  return std::max<std::uint32_t>(
      ceil_u32(19.0 * plan_rate / static_cast<double>(proto::rate_or_one(rate))), 19);
}

// Widening the block before multiplying avoids a 32-bit wrap: 96000 * 48000 is already past
// 4294967295.
std::uint32_t block_at_plan(std::uint32_t block, std::uint32_t plan_rate, std::uint32_t rate) {
  return ceil_u32(static_cast<double>(block) * plan_rate /
                  static_cast<double>(proto::rate_or_one(rate)));
}

double endpoint_ms(const FollowerView& v) {
  proto::AoipConfig endpoint;
  endpoint.format = v.native ? proto::AoipFormat::Native : proto::AoipFormat::Aes67;
  endpoint.receive_ms = v.receive_ms;
  // A repaired session's 0 Hz counts as 1 Hz there: a long hold-back.
  endpoint.rate = v.endpoint_rate;
  return endpoint.effective_receive_ms();
}

std::pair<std::uint32_t, std::uint32_t> follower_latencies(const FollowerView& v,
                                                           std::uint32_t clock_block,
                                                           bool native_clock) {
  const std::uint32_t X = v.plan_rate;
  std::uint32_t in = 0, out = 0;
  if (v.kind == FollowerView::Kind::Link) {
    // A link's own rate and block play no part, and its output latency stays 0.
    if (v.inputs > 0) in = v.link_auto ? X * 500 / 1000 : v.leeway;
  } else {
    const std::uint32_t r = resampler_delay(X, v.rate);
    const std::uint32_t b = block_at_plan(v.block, X, v.rate);
    // Stands in for a side without a measured figure: half a millisecond plus one block of the
    // clock and one of the follower.
    const double fill = X * 0.5 / 1000.0 + clock_block + b;
    const std::uint32_t n =
        v.kind == FollowerView::Kind::Endpoint ? ceil_u32(X * endpoint_ms(v) / 1000.0) : 0;
    if (v.inputs > 0) in = n + r + ceil_u32(v.in_figure.value_or(fill));
    if (v.outputs > 0) out = ceil_u32(v.out_figure.value_or(fill)) + r;
  }
  // A native endpoint as the clock already counts one block on the way out.
  if (native_clock && clock_block > 8) out = out > clock_block ? out - clock_block : 0;
  return {in, out};
}

void raise_budgets(const proto::MixerState& state, const std::function<void(proto::Delta)>& emit,
                   std::string_view reason, const std::vector<Raise>& earlier) {
  std::vector<proto::DelayGroup> groups = state.groups;
  std::vector<std::string> notices;
  for (const auto& [n, t] : proto::raises_needed(state)) {
    // An earlier raise counts only for the same budget and at least as many ms.
    const bool covered = std::any_of(earlier.begin(), earlier.end(),
                                     [&](const Raise& e) { return e.first == n && e.second >= t; });
    if (covered) continue;
    // A raise naming a group beyond the list has nothing to raise.
    if (n > groups.size()) continue;
    const std::string label = n == 0                       ? std::string("Main")
                              : groups[n - 1].name.empty() ? fmt::format("Group {}", n)
                                                           : groups[n - 1].name;
    log().info("the devices need a larger latency budget group={} budget_ms={}", label, t);
    if (n == 0)
      emit(proto::delta::Budget{proto::BudgetMs{t}});
    else
      groups[n - 1].budget.ms = t;
    notices.push_back(fmt::format("Latency budget of {} raised to {} ms: {}", label, t, reason));
  }
  // All raised groups travel in one delta, which is skipped when only Main changed.
  if (groups != state.groups) emit(proto::delta::Groups{std::move(groups)});
  for (auto& text : notices) emit(proto::delta::Notice{std::move(text)});
}

}  // namespace engine
