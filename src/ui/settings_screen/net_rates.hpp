#pragma once
// Live packet rates of the network endpoints while the Settings screen is shown.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/device_meter.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::settings_screen {

struct FlowRate {
  float packets_per_s = 0;
  std::uint32_t concealed = 0;
  std::int64_t margin_min_us = 0;
  bool operator==(const FlowRate&) const = default;
};

struct NetRates {
  std::vector<FlowRate> flows;
  std::vector<float> streams;
  float packets_per_s = 0;
  float tx_packets_per_s = 0;
  std::uint16_t receivers = 0;
  proto::NativeState native = proto::NativeState::Off;
  bool operator==(const NetRates&) const = default;
};

using NetRatesMap = std::map<std::string, NetRates>;
// A device's last reading: when, and its meter then.
using Readings = std::map<std::string, std::pair<task::TimePoint, proto::DeviceMeter>>;

// One poll: the rates of every "aoip:" meter that has a previous reading, since that reading;
// every such meter becomes the new previous reading.
NetRatesMap poll_net_rates(Readings& previous, const std::vector<proto::DeviceMeter>& meters,
                           task::TimePoint now);

// A hook: polls the engine's meters at once and then every second while the caller is
// mounted; the signal is written only when a figure changed.
rx::Signal<NetRatesMap> use_net_rates(const connection::Engine& engine);

}  // namespace ui::settings_screen
