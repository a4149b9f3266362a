#pragma once
// The jitter buffer of one received stream: frames indexed by their 32-bit timestamp, so the
// reader takes exactly the frames of a media-clock position whatever order packets came in.
// Frames are kept as they came (24-bit) and decoded as they are read: each is decoded once
// either way, and the ring is three quarters the size. Single-threaded (the pace thread); no
// allocation after construction.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace aoip::jitter {

class Jitter {
 public:
  static constexpr std::uint32_t slots = 8192;
  static constexpr std::uint32_t mask = slots - 1;

  // A zero channel count is taken as one: the buffer divides by it.
  explicit Jitter(std::size_t channels);

  // One packet: its first frame's timestamp and its 24-bit big-endian payload. Late, duplicate
  // and out-of-range packets are dropped and counted; the third of three agreeing out-of-range
  // packets re-anchors the buffer on itself. A re-anchor counts as a restart only when a read
  // placed the position since the last anchor: a stream nobody reads yet (a follower still
  // locking) runs past its anchor every ring, and that restarts nothing anyone heard.
  void write(std::uint32_t ts, std::span<const std::uint8_t> payload);
  // The storing step of `write`: `frames` whole frames of `payload`.
  void write_frames(std::uint32_t ts, std::span<const std::uint8_t> payload, std::size_t frames);

  // Whole frames from timestamp `p` into `out`; returns the frames filled with silence. Every
  // read sets the read position to just after what it asked for.
  std::uint32_t read(std::uint32_t p, std::span<float> out);

  std::size_t channels() const { return channels_; }
  bool has_pos() const { return has_pos_; }
  std::uint32_t next_read() const { return next_read_; }
  std::uint64_t packets() const { return packets_; }
  std::uint64_t late() const { return late_; }
  std::uint64_t duplicates() const { return duplicates_; }
  std::uint64_t reanchors() const { return reanchors_; }
  std::uint64_t since_write() const { return since_write_; }
  // The stamp of a slot, for tests.
  std::uint32_t stamp(std::uint32_t slot) const { return stamps_[slot & mask]; }

 private:
  void reanchor(std::uint32_t ts, std::span<const std::uint8_t> payload, std::size_t frames);

  std::vector<std::uint8_t> bytes_;  // 3 * channels_ a slot
  std::vector<std::uint32_t> stamps_;
  std::size_t channels_;
  bool has_pos_ = false;
  bool read_since_anchor_ = false;
  std::uint32_t next_read_ = 0;
  std::uint32_t jump_ts_ = 0;
  std::uint32_t jump_count_ = 0;
  std::uint64_t since_write_ = 0;
  std::uint64_t packets_ = 0;
  std::uint64_t late_ = 0;
  std::uint64_t duplicates_ = 0;
  std::uint64_t reanchors_ = 0;
};

// a − b as a signed distance on the 32-bit timestamp circle.
inline std::int32_t ts_diff(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(a - b);
}

}  // namespace aoip::jitter
