/*
 * Turns a request into a short label: a command is labelled from its own command name, the other
 * kinds by a fixed text, and UiDropped, which has no branch here, comes out as "other".
 */
#include "src/engine/mod/req.hpp"

#include "src/engine/mod/lap.hpp"

namespace engine {

std::string req_tag(const Req& req) {
  if (const auto* c = std::get_if<req::Command>(&req))
    return command_label(proto::command_name(c->command));
  if (std::holds_alternative<req::Subscribe>(req)) return "subscribe";
  if (std::holds_alternative<req::HostDevices>(req)) return "host devices";
  if (std::holds_alternative<req::DeviceOpened>(req)) return "device opened";
  if (std::holds_alternative<req::Disk>(req)) return "session disk";
  if (std::holds_alternative<req::RxPollDone>(req)) return "input polling";
  return "other";
}

}  // namespace engine
