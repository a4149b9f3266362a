#pragma once
// Pure figures of the follower devices and the latency budgets they raise: the latencies a
// running follower shows, in frames at the plan rate, and the budgets a longer path needs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

// One running follower stream as the latencies see it.
struct FollowerView {
  enum class Kind { Device, Endpoint, Link };
  Kind kind = Kind::Device;
  std::uint32_t plan_rate = 48000;  // X
  std::uint32_t rate = 48000;       // R, its own
  std::uint32_t block = 0;          // B
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  // A side's buffered frames when the side and both its buffers exist.
  std::optional<double> in_figure, out_figure;
  // Network endpoints.
  std::optional<float> receive_ms;
  bool native = false;
  std::uint32_t endpoint_rate = 48000;
  // Links.
  bool link_auto = false;
  std::uint32_t leeway = 0;
};

// The resampler's delay at the plan rate: max(⌈19 X / R⌉, 19).
std::uint32_t resampler_delay(std::uint32_t plan_rate, std::uint32_t rate);
// One follower block at the plan rate: ⌈B X / R⌉.
std::uint32_t block_at_plan(std::uint32_t block, std::uint32_t plan_rate, std::uint32_t rate);
// What an endpoint holds back before playing, in ms.
double endpoint_ms(const FollowerView& v);

// (in_latency, out_latency); `clock_block` is the clock device's block while it is open, else
// 0; `native_clock` when the console's clock is a native-format endpoint.
std::pair<std::uint32_t, std::uint32_t> follower_latencies(const FollowerView& v,
                                                           std::uint32_t clock_block,
                                                           bool native_clock);

// A budget's raise: budget number (0 the main budget, k the k-th delay group) and ms.
using Raise = std::pair<std::size_t, float>;

// Raises the budgets the state needs now and `earlier` did not already cover, publishing
// the main budget, then the groups, then one notice per raise through `emit`.
void raise_budgets(const proto::MixerState& state, const std::function<void(proto::Delta)>& emit,
                   std::string_view reason, const std::vector<Raise>& earlier);

}  // namespace engine
