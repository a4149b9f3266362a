// The thread of one console: takes the registry's messages into the session, checks by
// "WING?" that the console is where it was said to be, opens the native link, ticks the
// session and reports the console's preamps to the engine when the report would change.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/rt.hpp"
#include "platform/rt/queues.hpp"
#include "src/engine/preamp/discover.hpp"
#include "src/engine/preamp/session.hpp"

namespace engine::preamp {

// A console thread's report to the owner.
struct Post {
  std::vector<proto::Preamp> preamps;
  std::vector<proto::HwPort> gave_up;
  std::optional<std::string> notice;
  std::optional<Instant> heard;
  std::uint64_t generation = 0;
  // Ports whose entries are held at what the engine had while their recall runs.
  std::vector<proto::HwPort> recalling;
};

// Hands one report to the owner's inbox; false when the owner no longer takes messages.
using Report = std::function<bool(const std::string& serial, Post post)>;

// The body of the thread "preamp wing <serial>". Ends when the registry drops its sender, the
// owner refuses a report, or the probe socket cannot be bound.
void run_console(const std::string& serial, rt::MpscChannel<ToConsole>::Receiver inbox, Report engine, const rt::Clock& clock,
                 std::uint16_t port = kConsolePort);

}  // namespace engine::preamp
