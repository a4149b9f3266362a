#pragma once
// The PTP follower: picks the master of its domain, pairs Sync with Follow_Up and keeps a
// straight-line model of master time against local time. No path delay is measured, so the
// line tracks master time as it arrives here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "aoip/src/ptp.hpp"

namespace aoip::servo {

// What a sample did: -1 none taken, 0 accepted, 1 held as an outlier, 2 offset stepped.
struct Fed {
  std::int64_t kind = -1;
  double value = 0.0;
  bool operator==(const Fed&) const = default;
};

class Servo {
 public:
  static constexpr std::size_t ring_len = 256;
  static constexpr double outlier_ns = 250000.0;

  // Local and master time in ns.
  Fed feed(std::int64_t local, std::int64_t master);
  void push(std::int64_t t, double v);

  // Master time at local time t; trusted once count() >= 8.
  double master_at(std::int64_t t) const {
    return static_cast<double>(t) + static_cast<double>(base_) + line(t);
  }
  double line(std::int64_t t) const {
    return intercept_ +
           slope_ * static_cast<double>(static_cast<std::int64_t>(
                        static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(ref_)));
  }

  std::size_t count() const { return count_; }
  std::int64_t base() const { return base_; }
  std::int64_t ref() const { return ref_; }
  double intercept() const { return intercept_; }
  double slope() const { return slope_; }
  std::uint64_t steps() const { return steps_; }

 private:
  struct Sample {
    std::int64_t t = 0;
    double v = 0.0;
  };
  std::array<Sample, ring_len> ring_{};
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  std::int64_t base_ = 0;
  std::int64_t ref_ = 0;
  double intercept_ = 0.0;
  double slope_ = 0.0;
  std::array<Sample, 3> held_{};
  std::size_t run_ = 0;
  std::uint64_t steps_ = 0;
};

struct Master {
  std::array<std::uint8_t, 8> clock{};
  std::uint16_t port = 0;
  std::uint8_t version = 0;
};

class Follower {
 public:
  Follower(std::uint8_t domain, std::uint64_t interval_ns)
      : interval_(interval_ns), domain_(domain) {}

  // A parsed message and its local receive time (ns).
  Fed feed(const ptp::Msg& m, std::uint64_t local);

  const Servo& servo() const { return servo_; }
  const std::optional<Master>& master() const { return master_; }
  std::uint64_t last_sync() const { return last_sync_; }
  std::uint64_t interval() const { return interval_; }
  std::uint64_t ignored() const { return ignored_; }
  std::uint8_t domain() const { return domain_; }
  // The master has sent no Sync for more than three intervals at local time `now`.
  bool silent(std::uint64_t now) const;

 private:
  struct PendingSync {
    std::uint64_t local;
    std::uint16_t seq;
    std::int64_t correction;
  };
  struct PendingFollow {
    std::uint16_t seq;
    std::int64_t master;
  };
  std::optional<PendingSync> pending_sync_;
  std::optional<PendingFollow> pending_follow_;
  Servo servo_;
  std::uint64_t last_sync_ = 0;
  std::uint64_t interval_;
  std::uint64_t ignored_ = 0;
  std::optional<Master> master_;
  std::uint8_t domain_;
};

// What the endpoint's counters show of PTP at local time `now` (the end of a receive pass):
// `ptp` 0 without a usable line, 1 locked, 2 when the followed master has been silent for more
// than three of its intervals; the master's identity (0 when none); the line's rate in ppm.
struct State {
  std::uint8_t ptp = 0;
  std::uint64_t master = 0;
  float ppm = 0.0f;
  bool operator==(const State&) const = default;
};
State state(const Follower& f, std::uint64_t now);

}  // namespace aoip::servo
