#pragma once
// The "aoip discover" thread: the computer's IPv4 interfaces (and which are Wi-Fi), the AES67
// streams other devices announce with SAP, and the input polling state, sent to the owner as
// one network information whenever any of it changes. `Discovery` is one pass, stepped by
// tests with their own interfaces, listeners and milliseconds.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "aoip/src/consts.hpp"
#include "aoip/src/sdp.hpp"
#include "src/proto/records/devices/network_info.hpp"

namespace engine::net {

// IPv4 addresses of the system's interfaces, loopback and link-local left out, by name (bytes)
// then address; one entry per address; empty when the list cannot be read.
std::vector<proto::NetIface> adapters();
// The same order for any list (stable).
void sort_adapters(std::vector<proto::NetIface>& list);
// The index of the interface carrying `addr`.
tl::expected<std::uint32_t, std::error_code> if_index(const proto::Ipv4& addr);
// Linux marks wireless interfaces in sysfs.
bool is_wifi(const std::string& name);

// The SAP datagrams one interface hears.
class SapListener {
 public:
  virtual ~SapListener() = default;
  // The next datagram's length, or nothing when none is waiting (or on an error).
  virtual std::optional<std::size_t> try_recv(std::span<std::uint8_t> buf) = 0;
};

struct DiscoveryEnv {
  std::function<std::vector<proto::NetIface>()> adapters;
  std::function<bool(const std::string& name)> wifi;
  // A listener on 239.255.255.255:9875 joined on `addr`, or the error text.
  std::function<tl::expected<std::unique_ptr<SapListener>, std::string>(const proto::Ipv4& addr)>
      listen;
  std::function<void(const std::string& line)> warn;
};

// This computer's host name (empty when it cannot be read), as the engine reports it.
std::string host_name();

class Discovery {
 public:
  static constexpr std::uint64_t kRefreshMs = 5000;
  static constexpr std::size_t kDrainMax = 256;

  explicit Discovery(DiscoveryEnv env) : env_(std::move(env)) {}

  // Steps 2-6 of a pass at `now_ms` (ms since the thread started): the information to send when
  // anything changed.
  std::optional<proto::NetworkInfo> pass(std::uint64_t now_ms);

  const aoip::sdp::Table& table() const { return table_; }
  proto::NetworkInfo info() const;

 private:
  bool refresh();
  bool drain(SapListener& l, std::uint64_t now_ms);

  DiscoveryEnv env_;
  std::vector<proto::NetIface> ifaces_;
  std::vector<std::unique_ptr<SapListener>> listeners_;
  std::vector<std::uint32_t> own_;
  std::optional<std::uint64_t> refreshed_at_;
  proto::RxPoll rxpoll_ = proto::RxPoll::Unknown;
  aoip::sdp::Table table_;
  std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(aoip::consts::sap_buffer);
};

// The thread: a pass a second until `closed` says the owner's inbox is gone or `send` fails.
// Nothing when the thread cannot start (logged by the caller from the error).
tl::expected<std::thread, std::string> spawn_discovery(
    std::function<bool()> closed, std::function<bool(proto::NetworkInfo)> send,
    std::function<void(const std::string&)> warn);

}  // namespace engine::net
