#pragma once
// Transmitter look-ups: one short-lived "aoip lookup" thread per asked (device, channel)
// resolves the transmitter's channel record and, when it names a multicast flow, the flow's
// record; the answer (through the flow, or where to ask for a unicast flow) goes back to the
// control thread through `LookResults`. Multicast flows already looked up are shared in
// `BundleTable`. `look_up` is the thread's body over a `Resolver`, so tests script the network.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aoip/src/dnssd.hpp"
#include "src/engine/net/rx_plan.hpp"

namespace engine::net {

// (device, flow id) → the flow when it can be received; empty: unusable, ask its channels as
// unicast (the control thread erases empty entries every 30 s).
struct BundleTable {
  std::mutex m;
  std::map<std::pair<std::string, std::uint16_t>, std::optional<BundleAt>> entries;
};

// Answers from any number of look-up threads; the control thread takes them without waiting.
class LookResults {
 public:
  void send(Looked answer) {
    std::lock_guard g(m_);
    items_.push_back(std::move(answer));
  }
  std::vector<Looked> take() {
    std::lock_guard g(m_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex m_;
  std::vector<Looked> items_;
};

// What a look-up asks of the network, each answer an error text on failure.
struct Resolver {
  // A DNS-SD record by instance name and service type (about 2 s at most).
  std::function<tl::expected<aoip::dnssd::Resolved, std::string>(const std::string& name,
                                                                 std::string_view type)>
      resolve;
  // The first IPv4 address (host order) of a host name for a port.
  std::function<tl::expected<std::uint32_t, std::string>(const std::string& host,
                                                         std::uint16_t port)>
      host;
  std::function<std::uint64_t()> now_ns;
};

// One look-up of `key`; logs unusable flows and a look-up slower than 500 ms.
Looked look_up(const RouteKey& key, BundleTable& table, const Resolver& r, const CtrlLog& log);

// Starts a detached "aoip lookup" thread answering on `results` (resolving on the system's
// daemon through the interface carrying `iface`); false when no thread could start.
bool rx_ask(const proto::Ipv4& iface, RouteKey key, std::shared_ptr<BundleTable> table,
            std::shared_ptr<LookResults> results, CtrlLog log);

}  // namespace engine::net
