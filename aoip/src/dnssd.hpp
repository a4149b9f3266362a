#pragma once
// DNS-SD on the system's avahi daemon (libavahi-client): registrations that never rename on a
// clash, TXT replacement in place, resolves with a time limit; and the RFC 6763 TXT record,
// read and written by ourselves.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "aoip/src/consts.hpp"

namespace aoip::dnssd {

// Each string as one length byte and its bytes. Refused: a string over 255 bytes ("a TXT
// string over 255 bytes"), a record of 64 KiB or more ("the TXT record over 64 KB").
tl::expected<std::vector<std::uint8_t>, std::string> txt_record(
    std::span<const std::string> strings);

// The value of the first "key=value" string; a length running past the end is cut there, and
// a string that is not UTF-8 ends the search.
std::optional<std::string> txt_get(std::span<const std::uint8_t> txt, std::string_view key);

// A registration's reply cell: no reply yet, registered, or the daemon's error code.
inline constexpr std::int32_t kPending = consts::dnssd_pending;
inline constexpr std::int32_t kNameConflict = consts::dnssd_name_conflict;
// "Pending", "Registered", "Failed(-65548)".
std::string state_text(std::int32_t cell);

enum class ErrKind : std::uint8_t { InvalidInput, AddrInUse, Other, TimedOut };
struct Error {
  ErrKind kind = ErrKind::Other;
  std::string text;  // empty: the category's description stands for it
  // "address in use", "timed out", or the text.
  std::string shown() const;
};
template <class T>
using Result = tl::expected<T, Error>;

// One daemon connection with its own poll loop; a thread iterates it (never blocking) once a pass.
class Client {
 public:
  static Result<std::unique_ptr<Client>> make();
  ~Client();
  // Runs what the daemon has sent, up to `kEventsPerIterate` events, waiting at most
  // `timeout_ms` for the first (0: not at all). A loop that cannot poll fails the registrations
  // as a lost daemon does.
  void iterate(int timeout_ms = 0);
  // A daemon taking a new host name sends some three messages a record: enough for every
  // record of an endpoint with all its channels and flows at once.
  static constexpr int kEventsPerIterate = 256;
  // The daemon has its host name and takes registrations. While it takes a new one (set, or
  // after a clash) the registrations read Pending: each is withdrawn, and made again naming the
  // new host once the daemon runs.
  bool running() const;
  // The daemon went away (stopped or restarted): every registration on this client failed,
  // and it never connects again; a new client takes the daemon that comes back.
  bool failed() const;
  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  Client() = default;
  std::unique_ptr<Impl> impl_;
};

// One registered service: its own entry group, on a client it never outlives. Dropping it
// withdraws the record.
class Registration {
  friend struct Client::Impl;

 public:
  static Result<std::unique_ptr<Registration>> make(Client& client, std::uint32_t if_index,
                                                    std::string_view name, std::string_view type,
                                                    std::uint16_t port,
                                                    std::span<const std::string> txt);
  ~Registration();
  Result<void> update_txt(std::span<const std::string> txt);
  // kPending, 0 once established, kNameConflict on a clash (never renamed), else the error.
  std::int32_t cell() const { return *cell_; }

 private:
  Registration() = default;
  struct Group;
  std::unique_ptr<std::int32_t> cell_;
  Client::Impl* client_ = nullptr;
  Group* group_ = nullptr;
  std::uint32_t if_index_ = 0;
  std::string name_, type_;
};

struct Resolved {
  std::string host;
  std::vector<std::uint8_t> txt;
  std::uint16_t port = 0;
  std::optional<std::uint32_t> addr;  // IPv4, host order, when the daemon gave one
};
// On a client of the caller's own; at most `timeout_ms`.
Result<Resolved> resolve(Client& client, std::uint32_t if_index, std::string_view name,
                         std::string_view type, int timeout_ms = 2000);

}  // namespace aoip::dnssd
