/*
 * Labels a request: a command through its command name, a subscription, an opened device and a
 * loaded session by fixed words, and the rest, other disk replies included, as "other".
 */
#include "src/engine/owner/req.hpp"

#include "src/engine/owner/lap.hpp"

namespace engine {

std::string req_tag(const Req& req) {
  if (const auto* c = std::get_if<req::Command>(&req))
    return command_label(proto::command_name(c->command));
  if (std::holds_alternative<req::Subscribe>(req)) return "subscribe";
  if (std::holds_alternative<req::DeviceOpened>(req)) return "device opened";
  if (const auto* d = std::get_if<req::Disk>(&req))
    if (std::holds_alternative<session::reply::SessionLoaded>(d->reply)) return "session loaded";
  return "other";
}

}  // namespace engine
