#pragma once
// A link's control thread: cue presses from the registry go to the application holding the
// link as commands, one at a time, resent until acknowledged or past their deadline; its cue
// reports come back as the link's heard cue. Failures reach the user as notices.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/engine/secondary/tess_live.hpp"
#include "tessarine/src/clock_end.hpp"
#include "tessarine/src/control.hpp"
#include "tessarine/src/net.hpp"

namespace engine::tess {

struct ControlState {
  explicit ControlState(std::chrono::steady_clock::time_point s) : start(s) {}
  std::chrono::steady_clock::time_point start;
  tessarine::control::Queue queue;
  std::optional<std::pair<std::uint32_t, tessarine::net::Addr>> peer;
  tessarine::control::CueFilter cue;
  std::vector<std::uint8_t> rx = std::vector<std::uint8_t>(9000);
  std::vector<std::uint8_t> tx;
  std::vector<tessarine::control::Event> events;
};

// Steps 1 to 6 of a pass: the peer, the presses, the pump. `now` is the time of the pass.
void control_step(ControlState& st, tessarine::clock_end::Dev& dev, Live& live,
                  const tessarine::net::Socket& sock, std::chrono::steady_clock::time_point now);
// Takes one received datagram from `from` (acknowledgement and cue).
void control_receive(ControlState& st, Live& live, std::span<const std::uint8_t> bytes,
                     const tessarine::net::Addr& from, std::chrono::steady_clock::time_point now);

// When the pass after one at `now` is due: the head's resend or deadline, or 20 ms on.
std::chrono::steady_clock::time_point control_due(const ControlState& st,
                                                  std::chrono::steady_clock::time_point now);

// Passes until `stop` is set: step, then wait for one datagram until the next pass is due. The
// wait ends on the monotonic clock at the due instant, so resends keep their 20 ms pace.
void control_loop(std::shared_ptr<tessarine::clock_end::Dev> dev, std::shared_ptr<Live> live,
                  tessarine::net::Socket sock, const std::atomic<bool>& stop);

}  // namespace engine::tess
