#pragma once
// The counted handle of one link end: the receive ring, the optional send ring and the few
// values the engine publishes to the end's threads, all lock-free.
//
// The follower side knows these members under its own names:
//   reader position            -> rx().read() / rx().set_read(), and rx_position
//   written position           -> rx().top()
//   cycle record (counter, position, time, frames) -> publish() / read_published()
//   output ring, consumed pos. -> tx(), tx()->read()
//   highest written stamp      -> tx()->top()
//   output written position    -> out_written
//   lost / late / missing      -> holes, empty, starved
//   counting start positions   -> first[0], first[1] (-1: none yet)
//   depth, fade length         -> leeway, margin
//   fade gain, last read       -> gain, last_read (the clock side's own, kept across blocks)

#include <atomic>
#include <cstdint>
#include <memory>

#include "tessarine/src/ring.hpp"

namespace tessarine::clock_end {

// What the engine publishes once per cycle: its frame position, the time of that position on
// the host's `now_ns` clock (0 while the engine has not run), and its block length.
struct Published {
  std::uint64_t position = 0;
  std::uint64_t time_ns = 0;
  std::uint32_t block = 0;
  bool operator==(const Published&) const = default;
};

inline constexpr std::int64_t kNoMark = -1;

class Counted {
 public:
  // The receive ring; no send ring; the first-position marks unset.
  Counted(std::uint32_t channels, std::uint64_t frames);
  // Adds a send ring of that size (none for 0 channels), dropping one held before. Call before
  // the handle is shared.
  void with_out(std::uint32_t channels, std::uint64_t frames);

  ring::Ring& rx() { return *rx_; }
  const ring::Ring& rx() const { return *rx_; }
  ring::Ring* tx() { return tx_.get(); }
  const ring::Ring* tx() const { return tx_.get(); }

  // Engine side, once per cycle: the sequence word is odd while the three values change.
  void publish(const Published& p);
  // Reader side: retries up to four times while the word is odd or moves. A consistent read
  // replaces `last`; after four torn reads `last` stays as it was and the answer is false.
  bool read_published(Published& last) const;

  // The receive position the engine reached; rx raises its highest-heard mark to it.
  std::atomic<std::uint64_t> rx_position{0};
  // The engine's counts as it reads: missing frames, empty reads, starved reads.
  std::atomic<std::uint64_t> holes{0};
  std::atomic<std::uint64_t> empty{0};
  std::atomic<std::uint64_t> starved{0};
  // Position of the first frame of a stream, -1 until rx stores one (compare-and-set).
  std::atomic<std::int64_t> first[2] = {kNoMark, kNoMark};
  std::atomic<std::uint64_t> leeway{0};
  std::atomic<std::uint32_t> margin{0};
  std::atomic<std::uint32_t> extra{0};
  // The position after the clock side's last output block (release store).
  std::atomic<std::uint64_t> out_written{0};
  // Kept by the clock side alone between its blocks.
  float gain = 0.0f;
  std::uint64_t last_read = 0;

  // 5 ms of frames when the leeway is at least 20 ms of frames, else 0.
  static std::uint32_t margin_for(std::uint64_t leeway, std::uint32_t rate);
  void set_leeway(std::uint64_t frames, std::uint32_t rate);

 private:
  std::unique_ptr<ring::Ring> rx_;
  std::unique_ptr<ring::Ring> tx_;
  std::atomic<std::uint32_t> seq_{0};
  std::atomic<std::uint64_t> pos_{0};
  std::atomic<std::uint64_t> time_{0};
  std::atomic<std::uint32_t> block_{0};
};

}  // namespace tessarine::clock_end
