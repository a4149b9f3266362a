#pragma once
// Packet-loss concealment of one received stream: a tick with missing frames is replaced by a
// 32nd-order linear prediction from the last 20 ms, held for 1 ms and faded out by 5 ms; real
// audio comes back through a 0.5 ms crossfade. Everything is allocated in the constructor.
//
// A gap's analysis costs about 33 multiply-adds per history sample and channel, once per gap,
// on the thread that reads the stream. Wide streams on short ticks would overrun the tick, so
// the reader may hand in a `Budget` shared by all its streams: channels are analysed while it
// lasts, the rest start on the decaying hold (the short-history fallback) and are analysed on
// the gap's following ticks, from the history as it was when the gap began, then crossfade
// over 0.5 ms into the prediction they would have had from the start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace aoip::conceal {

class Conceal {
 public:
  static constexpr std::size_t order = 32;

  // Analysis work allowed per tick, in history samples (one channel's full history is N of
  // them); the owner refills `left` before every tick's reads. A channel is analysed while
  // anything is left, so every tick makes progress.
  struct Budget {
    std::uint64_t left = 0;
  };
  // History samples analysed per second of audio: about a third of one current core, so a
  // 48 kHz tick of 8 frames analyses 12 channels.
  static constexpr std::uint64_t analysed_per_second = 64'000'000;
  // The budget of one tick of `frames` at `rate`.
  static std::uint64_t budget_for(std::uint32_t frames, std::uint32_t rate);

  Conceal(std::size_t channels, std::uint32_t rate);

  // `tick` holds frames × channels interleaved samples and is changed in place; `missing` is
  // how many of its frames the jitter buffer lacked (only zero or not matters). Without a
  // budget every channel is analysed at the gap's first tick.
  void apply(std::span<float> tick, std::uint32_t missing, Budget* budget = nullptr);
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
  // Channels of the current gap still waiting for their analysis.
  std::size_t pending() const { return waiting_count_; }

 private:
  double envelope(std::size_t k) const;
  void begin_gap(Budget* budget);
  void catch_up(Budget* budget);
  bool spend(Budget* budget) const;
  // The predictor's state from the history as the gap found it, on the fallback; true when
  // the history is long enough for the full analysis.
  bool prepare(std::size_t c);
  // The last 32 samples before the gap, oldest first, as the predictor's state.
  void load_recent(std::size_t c);
  double newest(std::size_t c) const;
  // Channels whose lag sums are done, waiting for their recursion.
  struct Batch {
    static constexpr std::size_t lanes = 4;
    std::size_t count = 0;
    std::array<std::size_t, lanes> channel{};
    double r[order + 1][lanes];
  };
  // A channel's analysis up to its lag sums, which join the batch (the caller runs it when
  // it is full).
  void solve(std::size_t c, Batch& batch);
  void recurse(Batch& batch);
  double next(std::size_t c);
  void fallback(std::size_t c);
  void record(const float* frame);
  const double* gap_window() const;

  std::size_t channels_;
  std::size_t n_, fade_in_len_, hold_len_, silent_at_;
  std::size_t ring_len_;  // N plus the frames a gap may run before it is silent
  std::vector<double> window_;
  std::vector<double> fade_;          // the crossfade into real audio, one gain per frame
  std::vector<double> short_window_;  // the window of a history shorter than N, per gap
  std::vector<double> history_;
  std::vector<double> coefs_;
  // Per channel the predictor's last 32 samples twice over (a ring whose window, oldest
  // first, starts at recent_at_), so a prediction shifts nothing.
  std::vector<double> recent_;
  std::vector<std::size_t> recent_at_;
  std::vector<double> peak_;
  std::vector<double> scratch_;  // windowed history, zero past its end
  std::vector<std::uint8_t> waiting_;
  std::vector<std::uint32_t> blend_;  // frames left of a late channel's switch to its prediction
  std::vector<double> hold_;          // that channel's decaying hold meanwhile
  std::size_t ring_pos_ = 0;
  std::size_t filled_ = 0;
  std::size_t run_ = 0;
  std::size_t fade_pos_ = 0;
  std::size_t gap_end_ = 0;     // ring position where the gap began
  std::size_t gap_filled_ = 0;  // history samples held then
  std::size_t since_gap_ = 0;   // frames recorded since
  std::size_t waiting_count_ = 0;
  std::uint64_t analyses_ = 0;
};

// The lag-sum kernels this processor runs, the portable one first, for tests: each sets
// r[0..32] to the sums of x[i] × x[i + k] over i < m, reading up to 40 zeros past x[m - 1].
namespace detail {
using LagSums = void (*)(const double* x, std::size_t m, double* r);
std::vector<LagSums> lag_kernels();
}  // namespace detail

}  // namespace aoip::conceal
