#pragma once
// The socket exchange between the pace thread and the "aoip rejoin" thread. The pace thread
// asks (`wanted`) when its network went quiet; the rejoin thread opens a fresh set off the
// real-time thread and leaves it in `fresh`; the pace thread takes it with a try-lock and parks
// the set it replaces in `retired`, which the rejoin thread closes. The lock is only ever held
// to move two records, never while opening or closing sockets.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "src/engine/net/socks.hpp"

namespace engine::net {

struct Rejoin {
  std::mutex slots;
  std::optional<Socks> fresh;
  std::optional<Socks> retired;
  std::atomic<bool> wanted{false};
};

// One pass of the rejoin thread after its sleep: opens a set when one was asked for (a
// failure is dropped: the pace thread asks again later), hands it over, and closes the retired
// set outside the lock.
void rejoin_pass(const proto::AoipConfig& cfg, Rejoin& r);

// The thread body: a pass every 500 ms until the stop request; `sleep_ns` sleeps (tests pass
// a shorter one).
void rejoin_loop(const proto::AoipConfig& cfg, Rejoin& r, const std::atomic<std::uint8_t>& stop,
                 const std::function<void(std::uint64_t)>& sleep_ns);

// The pace thread's side: takes a fresh set without waiting; the set it replaces goes to
// `retired` (a retired set the rejoin thread has not collected yet is closed here). True when
// a set was adopted.
bool adopt(Rejoin& r, std::optional<Socks>& current);

}  // namespace engine::net
