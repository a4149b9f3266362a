#pragma once
// Drivers of "asio:" devices tolerate one open or teardown at a time: every open and every
// teardown of such a device holds one process-wide lock, and an open also waits until the
// clock device's teardowns of such devices have dropped their streams.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/audio/clock.hpp"

namespace engine::driver_lock {

// Whether a device id is served that way ("asio:" exactly, byte for byte).
inline bool is_driver(std::string_view id) { return id.substr(0, 5) == "asio:"; }

// Clock-device teardowns of such devices whose streams are not yet dropped.
std::atomic<std::uint64_t>& pending_teardowns();
std::mutex& driver_mutex();

inline constexpr std::uint64_t kPollNs = 10'000'000;

// Takes the lock for an open of `device` (named only in the log lines): at once when nothing
// is pending and the lock is free; otherwise logs "ASIO driver busy (open or teardown),
// waiting", polls the teardowns every 10 ms, waits for the lock and logs "got the ASIO driver
// lock" with the time waited.
std::unique_lock<std::mutex> lock_for_open(
    std::string_view device,
    const audio_io::WaitClock& clock = audio_io::MonotonicWaitClock::instance());

}  // namespace engine::driver_lock
