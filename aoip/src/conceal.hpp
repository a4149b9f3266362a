#pragma once
// Packet-loss concealment of one received stream: a tick with missing frames is replaced by a
// 32nd-order linear prediction from the last 20 ms, held for 1 ms and faded out by 5 ms; real
// audio comes back through a 0.5 ms crossfade. Everything is allocated in the constructor.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace aoip::conceal {

class Conceal {
 public:
  static constexpr std::size_t order = 32;

  Conceal(std::size_t channels, std::uint32_t rate);

  // `tick` holds frames × channels interleaved samples and is changed in place; `missing` is
  // how many of its frames the jitter buffer lacked (only zero or not matters).
  void apply(std::span<float> tick, std::uint32_t missing);
  // The next predicted sample of a channel.
  double predict(std::size_t c);

  std::size_t history_len() const { return n_; }
  std::size_t fade_in_len() const { return fade_in_len_; }
  std::size_t hold_len() const { return hold_len_; }
  std::size_t silent_at() const { return silent_at_; }
  std::size_t run() const { return run_; }
  std::size_t fade_pos() const { return fade_pos_; }
  std::size_t filled() const { return filled_; }
  std::span<const double> coefs(std::size_t c) const { return {coefs_.data() + c * order, order}; }
  // How many gaps began (each one an analysis of every channel).
  std::uint64_t analyses() const { return analyses_; }

 private:
  double envelope(std::size_t k) const;
  void analyse(std::size_t c);
  void fallback(std::size_t c);
  void record(const float* frame);

  std::size_t channels_;
  std::size_t n_, fade_in_len_, hold_len_, silent_at_;
  std::vector<double> window_;
  std::vector<double> history_;
  std::vector<double> coefs_;
  std::vector<double> recent_;
  std::vector<double> peak_;
  std::vector<double> scratch_;
  std::size_t ring_pos_ = 0;
  std::size_t filled_ = 0;
  std::size_t run_ = 0;
  std::size_t fade_pos_ = 0;
  std::uint64_t analyses_ = 0;
};

}  // namespace aoip::conceal
