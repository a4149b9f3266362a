#pragma once
// What the window knows of the control-surface units: the status each one last reported, by
// host, and the rule that decides which configured units run.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/network_addr.hpp"
#include "src/settings/settings.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::app::stores {

// Host text → (up, status text). Entries are replaced, never removed.
using StatusMap = std::map<std::string, std::pair<bool, std::string>>;
// What the window's units last reported (the root provides it; the surfaces' hook writes it).
struct UnitStatus {
  rx::Signal<StatusMap> by_host{StatusMap{}};
};

// A host a unit can be reached at: a dotted IPv4 address of at most 15 bytes.
inline bool usable_host(const std::string& host) {
  return host.size() <= 15 && proto::Ipv4::parse(host).has_value();
}

// The units that run, in list order: enabled, with a usable host, and no earlier enabled unit
// on the same host.
inline std::vector<settings::Controller> with_sessions(
    const std::vector<settings::Controller>& all) {
  std::vector<settings::Controller> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& c = all[i];
    if (!c.enabled || !usable_host(c.host)) continue;
    bool taken = false;
    for (std::size_t k = 0; k < i && !taken; ++k) taken = all[k].enabled && all[k].host == c.host;
    if (!taken) out.push_back(c);
  }
  return out;
}

}  // namespace ui::app::stores
