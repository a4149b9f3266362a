#pragma once
// A network endpoint as the engine's clock device: the network's PTP time paces the plan.
// The block the network allows, the worker pool, the pacer with the engine cycle, and either
// the pace thread running the plan each wake or, when the engine block is several pacer blocks,
// the "engine mixer" thread running it per engine block; then the endpoint's threads.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "src/engine/audio/follower.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/net/spawn.hpp"
#include "src/engine/net/workgroup.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

// The opened clock: the stream record without device streams, and what the endpoint runs.
struct NetClock {
  audio::Duplex duplex;
  audio::NetRun net;
  proto::AoipConfig endpoint;
  std::uint32_t device_id = 0;  // top bit set
  std::uint32_t wire = 0;       // the pacer's frames per wake
  bool mixer = false;           // the "engine mixer" thread runs the plan
};

// Runs on the device-open thread. Sockets that fail to open leave the clock on the local clock
// until the rejoin thread opens them (a warning); the endpoint's threads and the mixer end by
// themselves once the stream's closing flag is set.
tl::expected<NetClock, std::string> open_clock(const std::string& device,
                                               std::optional<std::uint32_t> block,
                                               std::size_t threads,
                                               const std::optional<proto::AoipConfig>& endpoint,
                                               const audio::Time& time = audio::Time::process(),
                                               const ThreadStarter& start_thread = {},
                                               WorkSystem& work = system_work());

// The workgroup mode from `CORVALUNE_CLOCK_WG`, trimmed ("" when unset).
std::string clock_workgroup_mode();

}  // namespace engine::net
