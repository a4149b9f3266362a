/*
 * Keeps a device's DNS-SD records registered under its current name, driven by repeated calls to
 * pass(). Each pass handles a changed name, registers the whole set if none is live, then polls
 * the live records and reacts to confirmations, conflicts and daemon errors. live_ and cells_ run
 * in parallel, one last-seen state per record, and must change together. The records come through
 * the Records interface, implemented here once over a borrowed client and once over a connection
 * that is made on demand and replaced when it fails.
 */
#include "src/engine/net/registrar.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>
#include <type_traits>

#include "src/engine/net/discover.hpp"
#include "src/engine/net/sap.hpp"

namespace engine::net {

Registrar::Registrar(Records& records,
                     std::function<std::vector<RecordSpec>(const std::string&)> specs,
                     std::function<void(bool, const std::string&)> log, std::uint32_t channels,
                     std::uint32_t fpp, std::uint32_t send_us)
    : records_(records),
      specs_(std::move(specs)),
      log_(std::move(log)),
      channels_(channels),
      fpp_(fpp),
      send_us_(send_us) {}

// A new name has to stay the same for kSettleNs before the records move to it; seeing yet another
// name starts the wait again. Until then the records stay live under the old name.
void Registrar::pass(std::uint64_t now, bool ports_open, bool leader, const std::string& name) {
  bool skip = false;
  if (!live_.empty() && name != registered_) {
    if (!pending_ || pending_->first != name) {
      // A controller's name needs no settling: the next pass takes it.
      const bool controller = controller_name_ && *controller_name_ == name;
      // Backdating the start makes the wait look finished on the next pass. The check on `now`
      // keeps the unsigned subtraction from wrapping below zero.
      pending_.emplace(name, controller && now >= kSettleNs ? now - kSettleNs : now);
      skip = true;
    } else if (now - pending_->second >= kSettleNs) {
      // This empties live_, so the new name can be registered further down in this same pass.
      rename(now, name);
    }
  }
  // A name found in use is not tried again while taken_ still holds it, whereas other failures
  // only wait for retry_at_.
  if (!skip && live_.empty() && ports_open && leader && taken_ != name && now >= retry_at_)
    register_all(now, name);
  if (!live_.empty()) listing(now);
}

// registered_ keeps the old name until register_all() succeeds with the new one.
void Registrar::rename(std::uint64_t, const std::string& name) {
  log_(false, fmt::format("network audio: the device renamed from={} to={}", log_field(registered_),
                          log_field(name)));
  withdraw();
  pending_.reset();
  rename_to_tell_ = true;
}

// All or nothing: the records gather in a local list and reach live_ only once every one was
// accepted, so a failure halfway leaves no partial set.
void Registrar::register_all(std::uint64_t now, const std::string& name) {
  const auto specs = specs_(name);
  std::vector<std::unique_ptr<LiveRecord>> made;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    auto r = records_.add(specs[i]);
    if (r) {
      made.push_back(std::move(*r));
      continue;
    }
    made.clear();  // withdraws what was registered so far
    auto err = r.error();
    // A clash on one of the first three specs counts as the device's name being taken and ends the
    // attempts for it. From the fourth on, a clash is turned into an ordinary error and retried.
    if (err.kind == aoip::dnssd::ErrKind::AddrInUse && i < 3) {
      log_(true,
           fmt::format("network audio: the name {} is already on the network", log_field(name)));
      taken_ = name;
      status_ = proto::NativeState::NameTaken;
      return;
    }
    if (err.kind == aoip::dnssd::ErrKind::AddrInUse)
      err = {aoip::dnssd::ErrKind::Other, "a record's name in use: " + err.shown()};
    log_(true, fmt::format("network audio: can't list {} (retried in 5 s): {}", log_field(name),
                           err.shown()));
    retry_at_ = now + kRetryNs;
    return;
  }
  live_ = std::move(made);
  // Every record starts as pending, so listing() can tell a first confirmation from a confirmed
  // record that falls back.
  cells_.assign(live_.size(), aoip::dnssd::kPending);
  log_(false, fmt::format("network audio: registering for native receivers name={} records={} "
                          "fpp={} send_us={}",
                          log_field(name), live_.size(), fpp_, send_us_));
  registered_ = name;
  registered_at_ = now;
  listed_at_.reset();
}

// Destroying the records is what withdraws them. status_ is left alone, so a caller that needs
// another state sets it itself.
void Registrar::withdraw() {
  live_.clear();
  cells_.clear();
  listed_at_.reset();
}

// A record added before the set is listed holds the listing back until it is confirmed too. Added
// afterwards, it starts pending without resetting listed_at_, so the status stays.
aoip::dnssd::Result<void> Registrar::add(const RecordSpec& spec) {
  auto r = records_.add(spec);
  if (!r) return tl::unexpected(r.error());
  live_.push_back(std::move(*r));
  cells_.push_back(aoip::dnssd::kPending);
  return {};
}

// Later records move down by one, so an index a caller kept for one of them must be lowered as
// well.
void Registrar::remove(std::size_t index) {
  if (index >= live_.size()) return;
  live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(index));
  cells_.erase(cells_.begin() + static_cast<std::ptrdiff_t>(index));
}

aoip::dnssd::Result<void> Registrar::update_txt(std::size_t index,
                                                std::span<const std::string> txt) {
  // An index past the end counts as success, with nothing to update.
  if (index >= live_.size()) return {};
  return live_[index]->update_txt(txt);
}

void Registrar::listing(std::uint64_t now) {
  // Reads the daemon's events first, so the polls below see the states they bring.
  records_.process();
  bool again = false;
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const auto cell = live_[i]->poll();
    // Has to run before the cell is overwritten, as it compares the previous state (0 is
    // confirmed) with the new one.
    again = again || (cells_[i] == 0 && cell == aoip::dnssd::kPending);
    cells_[i] = cell;
  }
  // A confirmed record back at Pending was withdrawn by the daemon, which lists it again
  // naming its new host: as after a rename, the status stays and presence pauses until every
  // record is confirmed again.
  if (again) {
    log_(false, fmt::format("network audio: the DNS-SD daemon lists the records again for its "
                            "new host name name={}",
                            log_field(registered_)));
    // Both the reported time and the kConfirmNs limit count afresh from here.
    registered_at_ = now;
    listed_at_.reset();
  }
  const auto confirmed = static_cast<std::size_t>(std::count(cells_.begin(), cells_.end(), 0));
  if (!listed_at_ && confirmed == cells_.size()) {
    listed_at_ = now;
    log_(false, fmt::format("network audio: listed for native receivers name={} channels={} ms={}",
                            log_field(registered_), channels_, (now - registered_at_) / 1'000'000));
    status_ = proto::NativeState::Listed;
  } else if (!listed_at_ && now - registered_at_ >= kConfirmNs) {
    // Setting this also keeps the warning from repeating on every later pass.
    listed_at_ = now;
    std::vector<std::string> states;
    for (auto c : cells_) states.push_back(aoip::dnssd::state_text(c));
    log_(true,
         fmt::format("network audio: the daemon hasn't confirmed the records name={} "
                     "registered={} of={} states=[{}]",
                     log_field(registered_), confirmed, cells_.size(), fmt::join(states, ", ")));
  }
  const auto failed = std::find_if(cells_.begin(), cells_.end(),
                                   [](auto c) { return c != 0 && c != aoip::dnssd::kPending; });
  if (failed == cells_.end()) return;
  // A name conflict on any record takes precedence, even if a different error comes earlier in the
  // list.
  if (std::find(cells_.begin(), cells_.end(), aoip::dnssd::kNameConflict) != cells_.end()) {
    log_(true, fmt::format("network audio: the name {} was taken on the network",
                           log_field(registered_)));
    withdraw();
    taken_ = registered_;
    status_ = proto::NativeState::NameTaken;
    return;
  }
  // Any other error is the daemon's (lost or restarted), not the name's: the records go and the
  // retry lists the same name again once a daemon answers.
  log_(true, fmt::format("network audio: can't list {} (retried in 5 s): {}",
                         log_field(registered_),
                         "the DNS-SD daemon reported " + aoip::dnssd::state_text(*failed)));
  // Comes after the log line because `failed` points into cells_, which this clears.
  withdraw();
  retry_at_ = now + kRetryNs;
  status_ = proto::NativeState::Off;
}

namespace {

// A registration, or a record made on a connection, as the registrar reads it; `keep` (the
// connection the record is on) outlives it.
template <class R>
class Held final : public LiveRecord {
 public:
  explicit Held(std::unique_ptr<R> r, std::shared_ptr<const void> keep = nullptr)
      : keep_(std::move(keep)), r_(std::move(r)) {}
  std::int32_t poll() override {
    // The branch not taken is discarded at compile time, so R needs only one of poll() and cell().
    if constexpr (std::is_base_of_v<LiveRecord, R>)
      return r_->poll();
    else
      return r_->cell();
  }
  aoip::dnssd::Result<void> update_txt(std::span<const std::string> txt) override {
    return r_->update_txt(txt);
  }

 private:
  // Declared before r_ because members are destroyed in reverse order: the record goes first,
  // while its connection still exists.
  std::shared_ptr<const void> keep_;
  std::unique_ptr<R> r_;
};
using AvahiRecord = Held<aoip::dnssd::Registration>;

// The client is borrowed and must outlive this object; the records made here hold no reference
// that would keep it.
class AvahiRecords final : public Records {
 public:
  AvahiRecords(aoip::dnssd::Client& client, std::uint32_t if_index)
      : client_(client), if_index_(if_index) {}
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec& s) override {
    auto r = aoip::dnssd::Registration::make(client_, if_index_, s.name, s.type, s.port, s.txt);
    if (!r) return tl::unexpected(r.error());
    return std::make_unique<AvahiRecord>(std::move(*r));
  }
  void process() override { client_.iterate(0); }

 private:
  aoip::dnssd::Client& client_;
  std::uint32_t if_index_;
};

class SystemClient final : public DaemonClient {
 public:
  explicit SystemClient(std::unique_ptr<aoip::dnssd::Client> c) : c_(std::move(c)) {}
  void iterate() override { c_->iterate(0); }
  bool running() const override { return c_->running(); }
  bool failed() const override { return c_->failed(); }
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(std::uint32_t if_index,
                                                       const RecordSpec& s) override {
    auto r = aoip::dnssd::Registration::make(*c_, if_index, s.name, s.type, s.port, s.txt);
    if (!r) return tl::unexpected(r.error());
    return std::make_unique<AvahiRecord>(std::move(*r));
  }

 private:
  std::unique_ptr<aoip::dnssd::Client> c_;
};

// Connects on the first add() rather than at construction. The client is shared with the records
// made on it, so dropping it here doesn't close it under a record that is still live.
class DaemonRecords final : public Records {
 public:
  DaemonRecords(proto::Ipv4 iface, DaemonConnect connect)
      : iface_(iface), connect_(std::move(connect)) {}
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec& s) override {
    // A client whose daemon went away never reconnects; the records still on it keep it.
    if (client_ && client_->failed()) client_.reset();
    if (client_) {
      client_->iterate();
      // One kept from an earlier attempt, with no record on it, may lag behind the daemon for
      // good (its events are read once an attempt): a new client reads the daemon's state as it
      // is now. One a live record holds is read every pass and stays, or that record would never
      // hear the daemon again.
      if (!client_->running() && client_.use_count() == 1) client_.reset();
    }
    if (!client_) {
      auto c = connect_();
      if (!c) return tl::unexpected(c.error());
      client_ = std::move(*c);
      client_->iterate();
    }
    // The client is kept for the next attempt. As this error isn't AddrInUse, register_all()
    // retries later instead of marking the name as taken.
    if (!client_->running())
      return tl::unexpected(
          aoip::dnssd::Error{aoip::dnssd::ErrKind::Other, "the DNS-SD daemon is not running yet"});
    // Looked up once, at the first add() that gets this far, then reused; a failed lookup is
    // stored as 0.
    if (!if_index_) {
      const auto idx = if_index(iface_);
      if_index_ = idx ? *idx : 0;
    }
    auto r = client_->add(*if_index_, s);
    if (!r) return tl::unexpected(r.error());
    // Handing over client_ raises its use count, which the check for an unused client in add()
    // relies on.
    return std::make_unique<Held<LiveRecord>>(std::move(*r), client_);
  }
  void process() override {
    // Before the first add() there is no client, and nothing to read.
    if (client_) client_->iterate();
  }

 private:
  proto::Ipv4 iface_;
  DaemonConnect connect_;
  std::shared_ptr<DaemonClient> client_;
  std::optional<std::uint32_t> if_index_;
};

}  // namespace

std::unique_ptr<Records> avahi_records(aoip::dnssd::Client& client, std::uint32_t if_index) {
  return std::make_unique<AvahiRecords>(client, if_index);
}

std::unique_ptr<Records> daemon_records(proto::Ipv4 iface, DaemonConnect connect) {
  return std::make_unique<DaemonRecords>(iface, std::move(connect));
}

// Supplies the real connection; the overload above takes any other way to connect.
std::unique_ptr<Records> daemon_records(proto::Ipv4 iface) {
  return daemon_records(iface, []() -> aoip::dnssd::Result<std::unique_ptr<DaemonClient>> {
    auto c = aoip::dnssd::Client::make();
    if (!c) return tl::unexpected(c.error());
    return std::make_unique<SystemClient>(std::move(*c));
  });
}

}  // namespace engine::net
