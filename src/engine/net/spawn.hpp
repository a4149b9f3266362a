#pragma once
// Starts a network endpoint's threads: "aoip pace" (the pace loop, which makes itself
// real-time) and "aoip rejoin" (fresh sockets off the real-time thread), in that order. Both
// end by themselves once the stop request is set; the pace thread sets `stopped` last. With
// `sap` and sent streams, "aoip sap" announces them (its grandmaster from the pace thread's
// counters). With `ctrl` and native channels, "aoip ctrl" makes the endpoint a device of the
// native protocol (ctrl.hpp).

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/sap.hpp"

namespace engine::net {

// The stream flags the endpoint's threads share with the engine; `keep` holds their owner
// (the engine's shared stream state) alive as long as a thread runs.
struct EndpointFlags {
  std::atomic<std::uint8_t>* stop_request = nullptr;
  const std::atomic<std::uint8_t>* faded = nullptr;  // clock mode: the output has faded
  std::atomic<std::uint8_t>* stopped = nullptr;
  std::atomic<std::uint8_t>* failed = nullptr;
  std::shared_ptr<const void> keep;
  std::shared_ptr<PaceSink> sink;  // the engine's side of each wake, optional
  ClockGroup group;  // the clock's workgroup for the pace thread to join, when it has one
};

struct Spawned {
  std::vector<std::thread> threads;  // start order
  std::shared_ptr<PaceCounts> counts;
};

// `start_thread` makes a named thread (tests make it fail); the default is std::thread.
using ThreadStarter = std::function<tl::expected<std::thread, std::string>(
    const std::string& name, std::function<void()> body)>;
// The default: a std::thread carrying `name`; a refused start gives the system's text.
tl::expected<std::thread, std::string> start_named(const std::string& name,
                                                   std::function<void()> body);

// The SAP thread's inputs: the sent-stream names the engine replaces on a rename, and its log.
struct SapInputs {
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> names;
  SapLog log;
};

// The control thread's inputs: the counters the engine reads, the owner's name cell (the
// announced name), the owner's command sender and the log.
struct CtrlInputs {
  std::shared_ptr<audio::NetCounts> counts;
  std::shared_ptr<std::pair<std::mutex, std::string>> name;
  OwnerSend owner;
  CtrlLog log;
};

// What the control thread works with: `native_fpp` when it is 4, 8, 16 or 32, else 4; a send
// depth of 2 packets; the presence mode from `CORVALUNE_PRESENCE`.
CtrlSetup ctrl_setup(const proto::AoipConfig& cfg, const char* presence_env);

tl::expected<Spawned, std::string> spawn(const proto::AoipConfig& cfg, std::optional<Socks> socks,
                                         std::unique_ptr<Pacer> pacer, EndpointFlags flags,
                                         const ThreadStarter& start_thread = {},
                                         std::optional<SapInputs> sap = std::nullopt,
                                         std::optional<CtrlInputs> ctrl = std::nullopt);

}  // namespace engine::net
