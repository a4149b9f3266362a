#include "src/engine/owner/req.hpp"

#include "src/engine/owner/lap.hpp"

namespace engine {

std::string req_tag(const Req& req) {
  if (const auto* c = std::get_if<req::Command>(&req))
    return command_label(proto::command_name(c->command));
  if (std::holds_alternative<req::Subscribe>(req)) return "subscribe";
  if (std::holds_alternative<req::HostDevices>(req)) return "host devices";
  if (std::holds_alternative<req::DeviceOpened>(req)) return "device opened";
  if (std::holds_alternative<req::Disk>(req)) return "session disk";
  if (std::holds_alternative<req::RxPollDone>(req)) return "input polling";
  if (std::holds_alternative<req::SwitchDue>(req)) return "SwitchDue";
  if (std::holds_alternative<req::PartialDue>(req)) return "PartialDue";
  if (std::holds_alternative<req::PartialSaveDue>(req)) return "PartialSaveDue";
  if (std::holds_alternative<req::StripSaveDue>(req)) return "StripSaveDue";
  if (std::holds_alternative<req::StripCopyDue>(req)) return "StripCopyDue";
  if (std::holds_alternative<req::TemplateClosed>(req)) return "TemplateClosed";
  if (std::holds_alternative<req::Recorder>(req)) return "recorder";
  if (const auto* p = std::get_if<req::Player>(&req))
    return std::holds_alternative<play::PlayerReady>(p->report) ? "PlayerReady" : "PlayerFailed";
  if (std::holds_alternative<req::ScanResult>(req)) return "ScanResult";
  if (std::holds_alternative<req::ConsolesFound>(req)) return "consoles found";
  if (std::holds_alternative<req::PreampPost>(req)) return "preamp report";
  if (std::holds_alternative<req::SecOpened>(req)) return "follower opened";
  if (std::holds_alternative<req::HostSaid>(req)) return "host report";
  if (std::holds_alternative<req::SandboxLost>(req)) return "SandboxLost";
  if (std::holds_alternative<req::HostExited>(req)) return "host exited";
  if (std::holds_alternative<req::NetworkFound>(req)) return "network found";
  return "other";
}

}  // namespace engine
