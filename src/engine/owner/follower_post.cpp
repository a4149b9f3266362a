// Apart from the follower wiring: the inbox's requests name the plan's records, whose
// follower link is still a stand-in that clashes with the manager's.
#include "src/engine/owner/follower_devices.hpp"
#include "src/engine/owner/req.hpp"

namespace engine {

bool post_opened(const InboxSender<Req>& inbox, std::shared_ptr<device::SecOpened> msg) {
  return inbox.post(req::SecOpened{std::move(msg)});
}

}  // namespace engine
