#pragma once
// The control thread's DNS-SD records: registering the device under its current name once the
// request ports are open and a PTP leader is followed, waiting for the daemon's confirmation,
// renaming (a new name settles for 2 s, a controller's name at once) and a name taken on the
// network. Stepped once per pass with the time; the daemon sits behind `Records`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "aoip/src/dnssd.hpp"
#include "src/proto/records/devices/network_addr.hpp"
#include "src/proto/records/devices/network_meter.hpp"

namespace engine::net {

struct RecordSpec {
  std::string name;
  std::string type;
  std::uint16_t port = 0;
  std::vector<std::string> txt;
};

// One live registration: its reply cell after processing what the daemon sent.
class LiveRecord {
 public:
  virtual ~LiveRecord() = default;
  virtual std::int32_t poll() = 0;
  // Replaces the record's TXT entries in place (the record stays registered).
  virtual aoip::dnssd::Result<void> update_txt(std::span<const std::string> txt) = 0;
};

class Records {
 public:
  virtual ~Records() = default;
  virtual aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec& spec) = 0;
  // Runs what the daemon sent since the last pass, without waiting.
  virtual void process() {}
};

// The records on the system's daemon, on the interface with index `if_index`.
std::unique_ptr<Records> avahi_records(aoip::dnssd::Client& client, std::uint32_t if_index);

// One connection to the daemon, as the records connected on demand use it.
class DaemonClient {
 public:
  virtual ~DaemonClient() = default;
  // Runs what the daemon sent, without waiting.
  virtual void iterate() = 0;
  // The daemon takes registrations.
  virtual bool running() const = 0;
  // The daemon went away: the connection never comes back, and every record made on it reads
  // the failure's code from then on (the system client's records; a test's client decides).
  virtual bool failed() const = 0;
  // One registration on this connection; it must not outlive it.
  virtual aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(std::uint32_t if_index,
                                                               const RecordSpec& spec) = 0;
};
using DaemonConnect = std::function<aoip::dnssd::Result<std::unique_ptr<DaemonClient>>()>;

// The records on the interface carrying `iface`, connected when first needed: a daemon that
// starts after the endpoint, or comes back after it stopped or restarted, is taken at the next
// registration attempt. `connect` makes a connection (the system daemon's when not given).
std::unique_ptr<Records> daemon_records(proto::Ipv4 iface);
std::unique_ptr<Records> daemon_records(proto::Ipv4 iface, DaemonConnect connect);

class Registrar {
 public:
  static constexpr std::uint64_t kSettleNs = 2'000'000'000;
  static constexpr std::uint64_t kRetryNs = 5'000'000'000;
  static constexpr std::uint64_t kConfirmNs = 10'000'000'000;

  // `specs` gives every record for a device name: the three device records first.
  Registrar(Records& records, std::function<std::vector<RecordSpec>(const std::string&)> specs,
            std::function<void(bool warn, const std::string&)> log, std::uint32_t channels,
            std::uint32_t fpp, std::uint32_t send_us);

  // The rename check, a registration when due, and the daemon's answers, at `now`.
  void pass(std::uint64_t now, bool ports_open, bool leader, const std::string& name);
  // A name a controller set (announced form): applied without the settle time.
  void set_controller_name(std::string name) { controller_name_ = std::move(name); }
  // Drops every record (shut-down, or records out of step listed again).
  void drop() { withdraw(); }
  // One record more, at the end, or one record less, or one record's new TXT: a change of the
  // flows lists only what changed. The index counts the registrations in `specs` order.
  std::size_t count() const { return live_.size(); }
  aoip::dnssd::Result<void> add(const RecordSpec& spec);
  void remove(std::size_t index);
  aoip::dnssd::Result<void> update_txt(std::size_t index, std::span<const std::string> txt);

  proto::NativeState status() const { return status_; }
  void set_status(proto::NativeState s) { status_ = s; }
  bool has_records() const { return !live_.empty(); }
  // Every record confirmed (or the wait for them over); never while the records are gone, so
  // presence pauses until new ones are confirmed.
  bool listed() const { return listed_at_.has_value(); }
  std::uint64_t listed_at() const { return listed_at_.value_or(0); }
  const std::string& registered_name() const { return registered_; }
  // Set when the records went for a rename; presence tells it once listed again, under the
  // new name.
  bool take_rename_to_tell() { return std::exchange(rename_to_tell_, false); }

 private:
  void rename(std::uint64_t now, const std::string& name);
  void register_all(std::uint64_t now, const std::string& name);
  void listing(std::uint64_t now);
  // The records go, and with them the listing.
  void withdraw();

  Records& records_;
  std::function<std::vector<RecordSpec>(const std::string&)> specs_;
  std::function<void(bool, const std::string&)> log_;
  std::uint32_t channels_, fpp_, send_us_;
  std::vector<std::unique_ptr<LiveRecord>> live_;
  std::vector<std::int32_t> cells_;
  std::string registered_;
  std::optional<std::pair<std::string, std::uint64_t>> pending_;
  std::optional<std::string> controller_name_;
  std::optional<std::string> taken_;
  std::uint64_t retry_at_ = 0;
  std::uint64_t registered_at_ = 0;
  std::optional<std::uint64_t> listed_at_;
  bool rename_to_tell_ = false;
  proto::NativeState status_ = proto::NativeState::Off;
};

}  // namespace engine::net
