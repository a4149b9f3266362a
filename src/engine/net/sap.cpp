/*
 * Announces each transmit stream over SAP and withdraws it on stop or rename. run_sap owns the
 * port and calls Sap::pass at a fixed pace, handing it the time, the stop flag, the master clock
 * and a copy of the names. pass keeps the timers and announced ids, and builds each packet through
 * announce. Nothing is sent until a nonzero master is known and the port is open.
 */
#include "src/engine/net/sap.hpp"

#include <fmt/format.h>
#include <chrono>

#include "aoip/src/consts.hpp"
#include "aoip/src/sock.hpp"
#include "platform/rt/rt.hpp"

namespace engine::net {

// The index must be within cfg.transmits, and both the stream's group and the interface must be
// set. The name and ids come from the announced state, not from cfg, so a rename shows here.
std::vector<std::uint8_t> announce(const proto::AoipConfig& cfg, std::size_t index,
                                   const Announced& a, std::uint64_t master, bool deletion) {
  const auto& tx = cfg.transmits.at(index);
  aoip::sdp::Stream s;
  s.name = a.name;
  s.info = aoip::sdp::info_text(tx.channels);
  s.group = tx.group.value();
  s.port = tx.port;
  s.channels = tx.channels;
  s.rate = cfg.rate;
  s.ptime = aoip::sdp::ptime_ms(cfg.rate);
  // Most significant byte first: k = 0 shifts by 56, k = 7 by 0.
  for (int k = 0; k < 8; ++k) s.clock[k] = static_cast<std::uint8_t>(master >> (56 - 8 * k));
  s.domain = cfg.ptp_domain;
  s.origin = cfg.iface.value();
  s.session = a.ids.session;
  s.version = a.ids.version;
  return aoip::sdp::sap(s.origin, a.ids.hash, deletion, aoip::sdp::write(s));
}

namespace {

class TxPort final : public SapPort {
 public:
  explicit TxPort(const proto::AoipConfig& cfg) : iface_(cfg.iface.value()) {}
  std::optional<std::string> open() override {
    auto tx = aoip::sock::Tx::open(iface_, aoip::consts::sap_group, aoip::consts::sap_port, 0);
    if (!tx) return tx.error().message();
    tx_.emplace(std::move(*tx));
    return std::nullopt;
  }
  bool is_open() const override { return tx_.has_value(); }
  void send(std::span<const std::uint8_t> d) override {
    // The result is dropped; a lost announcement is made good by the next round.
    if (tx_) (void)tx_->send(d);
  }
  void close() override { tx_.reset(); }

 private:
  aoip::sock::Ip4 iface_;
  std::optional<aoip::sock::Tx> tx_;
};

}  // namespace

std::unique_ptr<SapPort> sap_port(const proto::AoipConfig& cfg) {
  return std::make_unique<TxPort>(cfg);
}

// The port is held by reference and must outlive this object. A failed open is not fatal, since
// pass tries again from retry_at_.
Sap::Sap(const proto::AoipConfig& cfg, std::int64_t unix_seconds, SapPort& port, SapLog log,
         std::uint64_t now_ns)
    : cfg_(cfg), port_(port), log_(std::move(log)) {
  if (auto err = port_.open()) {
    log_(true, "network audio: no SAP socket yet (retried every 5 s): " + *err);
    retry_at_ = now_ns + kRetryNs;
  }
  for (std::size_t i = 0; i < cfg_.transmits.size(); ++i)
    announced_.push_back(
        {cfg_.transmits[i].name, std::nullopt, aoip::sdp::initial(unix_seconds, cfg_.id, i)});
  // Already due, so the first pass with a master and an open port announces at once.
  next_at_ = now_ns;
}

void Sap::bump_all() {
  for (auto& a : announced_) aoip::sdp::bump(a.ids);
}

void Sap::send(std::size_t i, bool deletion) {
  port_.send(announce(cfg_, i, announced_[i], master_, deletion));
}

// Returns false only on stop. Renames and a master change are handled before the send step, so
// both go out in the same pass.
bool Sap::pass(std::uint64_t now, bool stop, std::uint64_t master,
               const std::vector<std::string>& names) {
  if (stop) {
    // Without a master nothing was announced, so there is nothing to withdraw. Two rounds cover a
    // lost datagram.
    if (port_.is_open() && master_ != 0)
      for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < announced_.size(); ++i) send(i, true);
    port_.close();
    return false;
  }
  if (!port_.is_open() && now >= retry_at_) {
    retry_at_ = now + kRetryNs;
    // open returns an error text, so an empty result means success.
    if (!port_.open()) log_(false, "network audio: the SAP socket is open");
  }
  for (std::size_t i = 0; i < announced_.size() && i < names.size(); ++i) {
    auto& a = announced_[i];
    const auto& name = names[i];
    if (name == a.name) {
      a.pending.reset();
    } else if (a.pending && a.pending->first == name) {
      // A new name must hold for kSettleNs; a different one restarts the wait, and the old one
      // returning cancels it.
      if (now - a.pending->second < kSettleNs) continue;
      // The deletion must go out before the name and ids change, so that it matches what was
      // announced.
      if (port_.is_open() && master_ != 0) send(i, true);
      log_(false, fmt::format("network audio: the sent stream renamed from={} to={}",
                              log_field(a.name), log_field(name)));
      a.name = name;
      a.pending.reset();
      aoip::sdp::bump(a.ids);
      next_at_ = now;
    } else {
      a.pending.emplace(name, now);
    }
  }
  // master_ keeps its last value, so if the same master returns the ids stay as they were.
  if (master == 0) return true;
  if (master != master_) {
    // The clock is part of every description, so all streams need new ids.
    bump_all();
    master_ = master;
    next_at_ = now;
  }
  if (port_.is_open() && now >= next_at_) {
    next_at_ = now + kEveryNs;
    for (std::size_t i = 0; i < announced_.size(); ++i) send(i, false);
  }
  return true;
}

void run_sap(const proto::AoipConfig& cfg, const std::atomic<std::uint8_t>& stop,
             const std::atomic<std::uint64_t>& master,
             std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> names, SapLog log) {
  rt::name_thread("aoip sap");
  auto& clock = rt::MonotonicClock::instance();
  const auto unix_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  auto port = sap_port(cfg);
  Sap sap(cfg, unix_seconds, *port, std::move(log), clock.now_ns());
  std::vector<std::string> copy;
  for (;;) {
    clock.sleep_until(clock.now_ns() + Sap::kPassNs);
    {
      // Copied under the lock so that sending does not hold up whoever sets the names.
      std::lock_guard lock(names->first);
      copy = names->second;
    }
    if (!sap.pass(clock.now_ns(), stop.load(std::memory_order_acquire) != 0,
                  master.load(std::memory_order_relaxed), copy))
      return;
  }
}

std::string log_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so bytes from 0x80 up, as in UTF-8, pass unchanged instead of comparing below 0x20.
  // Escaping the backslash too keeps a typed "\n" distinct from a real newline.
  for (unsigned char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c == 0x7F)
      out += fmt::format("\\x{:02x}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace engine::net
