#pragma once
// The requests by which connections, helper threads and the owner's own tasks reach the
// owner. Requests of later parts of the engine join this list as they arrive.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "src/engine/device/watcher.hpp"
#include "src/engine/chan/broadcast.hpp"
#include "src/engine/chan/in_flight.hpp"
#include "src/engine/owner/lines.hpp"
#include "src/engine/chan/oneshot.hpp"
#include "src/engine/play/reader.hpp"
#include "src/engine/preamp/console_thread.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/engine/scan/scan.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/wire/command.hpp"
#include "src/shm/link.hpp"

namespace engine {

namespace device {
struct Opened;
struct SecOpened;
}  // namespace device

namespace req {
struct Command {
  proto::Command command;
  // The sending connection's place in flight, given back when the owner's turn ends; empty
  // for commands of the engine's own tasks.
  InFlight::Permit permit = {};
  // The sending connection; 0 for the engine's own tasks.
  std::uint64_t from = 0;
};
// A connection ended with an error.
struct UiDropped {};
struct Subscribe {
  OneShot<Subscription>::Reply reply;
  // The connection whose addressed lines its receiver also reads.
  std::uint64_t conn = 0;
};
// The device watcher's list of the host's devices.
struct HostDevices {
  device::HostDevices devices;
};
// An open thread's result for the clock device; boxed, so that this list does not need the
// audio stream's headers.
struct DeviceOpened {
  std::shared_ptr<device::Opened> opened;
};
// The input polling thread's outcome: none when the setting was applied.
struct RxPollDone {
  std::optional<std::string> error;
};
// An answer of the session disk thread.
struct Disk {
  session::Reply reply;
};
// A report of the recorder thread.
struct Recorder {
  record::RecReport report;
};
// A report of the take player's thread: ready or failed, by serial.
struct Player {
  play::Report report;
};
// A report of the plug-in scan.
struct ScanResult {
  scan::Report report;
};
// The consoles the preamp discovery heard lately.
struct ConsolesFound {
  std::vector<proto::ConsoleInfo> consoles;
};
// A follower open thread's result; boxed so that a refused post leaves it whole.
struct SecOpened {
  std::shared_ptr<device::SecOpened> opened;
};
// A console thread's report, by the console's serial.
struct PreampPost {
  std::string serial;
  preamp::Post post;
};
// The settle wait before a seamless session switch is over.
struct SwitchDue {
  std::uint64_t generation = 0;
  std::uint64_t counter = 0;  // the switch it belongs to
  session::StatePtr state;
  std::string file_name;
};
// A partial load's file, read and waited for, to be applied now.
struct PartialDue {
  std::uint64_t generation = 0;
  session::StatePtr state;
  std::string file_name;
  proto::SceneScope scope;
};
// A partial save's wait for the plug-in hosts' settings is over.
struct PartialSaveDue {
  std::uint64_t generation = 0;
  std::string file_name;  // the target
  proto::SceneScope scope;
};
// A strip file's save: the wait for its plug-ins' settings is over.
struct StripSaveDue {
  proto::StripId strip;
  std::uint64_t generation = 0;
  std::string path;
};
// A strip copy's wait for the source's plug-in settings is over.
struct StripCopyDue {
  proto::StripParts parts;
  bool gang = false;
  proto::StripId from, onto;
  std::uint64_t generation = 0;
};
// A template editor's watch lapsed 500 ms ago: its host had the time to report its settings.
struct TemplateClosed {
  std::uint32_t id = 0;
  std::uint64_t generation = 0;
};
// A plug-in host member's message, labelled with the strip it runs for.
struct HostSaid {
  std::uint32_t strip = 0;
  std::uint64_t member = 0;
  shm::FromHost msg;
};
// A plug-in host's link failed: once per member that was attached.
struct SandboxLost {
  std::uint32_t strip = 0;
  std::uint64_t member = 0;
  std::string why;
};
// A plug-in host process ended: the pool's supervision runs at once.
struct HostExited {};
// The network-audio discovery thread's latest view of the network.
struct NetworkFound {
  proto::NetworkInfo info;
};
}  // namespace req

struct Req : std::variant<req::Command, req::UiDropped, req::Subscribe, req::HostDevices,
                          req::DeviceOpened, req::Disk, req::RxPollDone, req::Recorder,
                          req::Player, req::ScanResult, req::ConsolesFound,
                          req::PreampPost, req::SecOpened, req::SwitchDue,
                          req::PartialDue, req::PartialSaveDue, req::StripSaveDue,
                          req::StripCopyDue, req::TemplateClosed, req::HostSaid,
                          req::SandboxLost, req::HostExited, req::NetworkFound> {
  using variant::variant;
};

// The label of a request for lap reports and logs.
std::string req_tag(const Req& req);

}  // namespace engine
