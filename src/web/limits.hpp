// The web remote's limits: token buckets, the class of a browser's command by its name, and the
// insert layout fingerprint that tells a fader-only SetStrip from one that changes plug-ins.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace web {

using Clock = std::chrono::steady_clock;

struct Bucket {
  Bucket(double capacity_, double rate_, Clock::time_point now)
      : tokens(capacity_), rate(rate_), capacity(capacity_), last(now) {}
  double tokens;
  double rate;
  double capacity;
  Clock::time_point last;

  void refill(Clock::time_point now);
  // Takes `cost` or refuses; a refusal costs nothing.
  bool take_or_refuse(double cost, Clock::time_point now);
  // Takes one, going into debt; answers how long the caller should hold the request.
  std::chrono::duration<double> take_or_wait(Clock::time_point now);
};

// A bucket shared between relays.
class SharedBucket {
 public:
  SharedBucket(double capacity, double rate) : bucket_(capacity, rate, Clock::now()) {}
  bool take_or_refuse(double cost, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return bucket_.take_or_refuse(cost, now);
  }
  std::chrono::duration<double> take_or_wait(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    return bucket_.take_or_wait(now);
  }

 private:
  std::mutex mutex_;
  Bucket bucket_;
};

enum class Class { Continuous, Parameter, Other };

// The text between the frame's first and second double quote (the rest after a lone one).
std::string_view command_name(std::string_view frame);

// 1 token up to 4095 bytes, one more per further 4096.
double continuous_cost(std::string_view frame);

// Insert layout fingerprints by strip id, at most 2048, keyed hashing.
class Layouts {
 public:
  static constexpr std::size_t kMax = 2048;
  Layouts();  // keys from the system's random source
  Layouts(std::uint64_t k0, std::uint64_t k1) : k0_(k0), k1_(k1) {}
  // The fingerprint of a SetStrip frame, or none when the frame has no readable strip id.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> fingerprint(std::string_view frame) const;
  Class classify(std::string_view frame);
  std::size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::uint64_t> map_;
  std::uint64_t k0_, k1_;
};

}  // namespace web
