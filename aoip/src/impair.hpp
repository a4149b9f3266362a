#pragma once
// Seeded network impairment for tests of the media path and the link: decides for each packet
// whether it is lost, duplicated, held back behind the next one (reordered) or delayed, and
// keeps a log of every decision so a test can predict the receiver's counters. Decisions come
// from a 64-bit Mersenne twister read directly (no library distributions), so a seed gives the
// same sequence on every platform. `Proxy` applies it to a live UDP stream.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "aoip/src/sock.hpp"

namespace aoip::impair {

struct Settings {
  std::uint64_t seed = 1;
  double loss = 0.0;                  // probability a packet is lost
  double dup = 0.0;                   // … delivered twice
  double reorder = 0.0;               // … held back and delivered just after the next one
  double late = 0.0;                  // … delayed by `late_ns`
  std::uint64_t base_ns = 100'000;    // every delivery's delay
  std::uint64_t jitter_ns = 0;        // plus a uniform 0 … jitter_ns
  std::uint64_t late_ns = 5'000'000;  // the extra delay of a late packet
  std::set<std::size_t> drop;         // packets always lost (a scripted gap)
  std::set<std::size_t> spare;        // packets never impaired (only base delay and jitter)
};

struct Fate {
  bool lost = false;
  bool duplicated = false;
  bool reordered = false;
  bool late = false;
  std::uint64_t delay_ns = 0;
};

struct Log {
  std::set<std::size_t> lost, duplicated, reordered, late;
};

class Impair {
 public:
  explicit Impair(Settings s) : s_(std::move(s)), rng_(s_.seed) {}

  // The fate of packet `index`; at most one of lost, reordered and late.
  Fate decide(std::size_t index);
  const Log& log() const { return log_; }

  // Every delivery of packets 0 … n − 1 sent `period_ns` apart from 0: (time, index), in time
  // order. A duplicate follows its original by 10 µs; a reordered packet is held one period
  // and goes out 50 µs after the latest on-time arrival of the next one.
  struct Delivery {
    std::uint64_t at;
    std::size_t index;
  };
  std::vector<Delivery> schedule(std::size_t n, std::uint64_t period_ns);

 private:
  double unit() { return static_cast<double>(rng_() >> 11) * 0x1.0p-53; }

  Settings s_;
  std::mt19937_64 rng_;
  Log log_;
};

// A UDP relay: what arrives on `listen` (bound to `iface`) goes to `to`:`port` through an
// Impair, with the delays kept by a poll loop on its own thread. For tests inside a private
// network namespace only.
class Proxy {
 public:
  Proxy(Settings s, sock::Ip4 iface, std::uint16_t listen, sock::Ip4 to, std::uint16_t port);
  ~Proxy();
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  bool ok() const { return ok_; }
  // Stops the relay (sending what it still holds) and returns its log.
  Log finish();
  std::uint64_t forwarded() const { return forwarded_.load(); }

 private:
  void run(sock::Rx rx, sock::Tx tx);

  Impair impair_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> forwarded_{0};
  bool ok_ = false;
  std::thread thread_;
};

}  // namespace aoip::impair
