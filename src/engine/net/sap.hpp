#pragma once
// The "aoip sap" thread: announces the endpoint's sent AES67 streams every 30 s once a PTP
// grandmaster is followed, re-announces at once with a new version when it changes or a stream
// is renamed (the old name withdrawn first), and withdraws everything, twice, at stop.
// `Sap` is one pass of the loop, stepped by tests with their own time and socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "aoip/src/sdp.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

struct Announced {
  std::string name;
  std::optional<std::pair<std::string, std::uint64_t>> pending;  // name, first seen (ns)
  aoip::sdp::Ids ids;
};

// The datagram that announces (or withdraws) stream `index` under `a`.
std::vector<std::uint8_t> announce(const proto::AoipConfig& cfg, std::size_t index,
                                   const Announced& a, std::uint64_t master, bool deletion);

// The SAP socket: opened towards 239.255.255.255:9875 on the endpoint's interface.
class SapPort {
 public:
  virtual ~SapPort() = default;
  // Empty on success, else the error text.
  virtual std::optional<std::string> open() = 0;
  virtual bool is_open() const = 0;
  virtual void send(std::span<const std::uint8_t> datagram) = 0;  // errors are ignored
  virtual void close() = 0;
};
std::unique_ptr<SapPort> sap_port(const proto::AoipConfig& cfg);

// Log lines, "message key=value ..."; `warn` false is info.
using SapLog = std::function<void(bool warn, const std::string& line)>;

class Sap {
 public:
  static constexpr std::uint64_t kPassNs = 500'000'000;
  static constexpr std::uint64_t kRetryNs = 5'000'000'000;
  static constexpr std::uint64_t kEveryNs = 30'000'000'000;
  static constexpr std::uint64_t kSettleNs = 2'000'000'000;

  // Opens the port; `unix_seconds` seeds the session ids.
  Sap(const proto::AoipConfig& cfg, std::int64_t unix_seconds, SapPort& port, SapLog log,
      std::uint64_t now_ns);

  // One pass after its sleep; false once the stop has been handled and the thread should end.
  bool pass(std::uint64_t now_ns, bool stop, std::uint64_t master,
            const std::vector<std::string>& names);

  const std::vector<Announced>& announced() const { return announced_; }

 private:
  void bump_all();
  void send(std::size_t i, bool deletion);

  proto::AoipConfig cfg_;
  SapPort& port_;
  SapLog log_;
  std::vector<Announced> announced_;
  std::uint64_t retry_at_ = 0;
  std::uint64_t next_at_ = 0;
  std::uint64_t master_ = 0;  // last seen; 0 before the first
};

// The thread body: passes every 500 ms on the monotonic clock until `stop` is set.
void run_sap(const proto::AoipConfig& cfg, const std::atomic<std::uint8_t>& stop,
             const std::atomic<std::uint64_t>& master,
             std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> names, SapLog log);

// Text for a log field: control characters and backslashes escaped, so a name sent by a peer
// (or typed by a user) cannot start a forged log line.
std::string log_field(std::string_view text);

}  // namespace engine::net
