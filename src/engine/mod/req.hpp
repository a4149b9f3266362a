#pragma once
// The requests by which connections, helper threads and the owner's own tasks reach the
// owner. Requests of later parts of the engine join this list as they arrive.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "src/engine/device/device.hpp"
#include "src/engine/device/watcher.hpp"
#include "src/engine/mod/broadcast.hpp"
#include "src/engine/mod/in_flight.hpp"
#include "src/engine/mod/oneshot.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/wire/command.hpp"

namespace engine {

// What a new connection gets from the owner in one turn: the state as it was then (already
// written as its Snapshot line), a receiver of every delta made after it, and the message
// for new clients when there is one.
struct Subscription {
  Line snapshot;
  std::unique_ptr<Broadcast::Receiver> deltas;
  std::optional<std::string> notice;
};

namespace req {
struct Command {
  proto::Command command;
  // The sending connection's place in flight, given back when the owner's turn ends; empty
  // for commands of the engine's own tasks.
  InFlight::Permit permit = {};
};
// A connection ended with an error.
struct UiDropped {};
struct Subscribe {
  OneShot<Subscription>::Reply reply;
};
// The device watcher's list of the host's devices.
struct HostDevices {
  device::HostDevices devices;
};
// An open thread's result for the clock device.
struct DeviceOpened {
  device::Opened opened;
};
// The input polling thread's outcome: none when the setting was applied.
struct RxPollDone {
  std::optional<std::string> error;
};
// An answer of the session disk thread.
struct Disk {
  session::Reply reply;
};
}  // namespace req

struct Req : std::variant<req::Command, req::UiDropped, req::Subscribe, req::HostDevices,
                          req::DeviceOpened, req::Disk, req::RxPollDone> {
  using variant::variant;
};

// The label of a request for lap reports and logs.
std::string req_tag(const Req& req);

}  // namespace engine
