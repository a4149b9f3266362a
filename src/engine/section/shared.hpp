#pragma once
// A strip's section coefficients as one flat block of 32-bit words that the audio side copies
// at block boundaries without a lock: one writer (the owner) and a sequence word that is odd
// while a publish is under way. Every word is a relaxed atomic, so a torn copy is detected by
// the sequence, never a data race.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "src/engine/section/designed.hpp"

namespace engine::section {

inline constexpr std::size_t kSharedWords = 521;

// Where each part of a SectionCoefs lies in the block (word indexes).
namespace words {
inline constexpr std::size_t kEqSections = 0;  // 26 x 8
inline constexpr std::size_t kEqOut0 = 208;
inline constexpr std::size_t kEqActive = 209;  // u32: bit i = section i active
inline constexpr std::size_t kComp = 210;      // 31 words
inline constexpr std::size_t kGate = 241;      // 30 words
inline constexpr std::size_t kBands = 271;     // 9 x 19 words
inline constexpr std::size_t kBandWords = 19;
inline constexpr std::size_t kDeess = 442;  // 12 words
inline constexpr std::size_t kSat = 454;    // 25 words
inline constexpr std::size_t kEqOut1 = 479;
inline constexpr std::size_t kGains = 480;      // gate, eq, comp, deess, sat
inline constexpr std::size_t kCrossfade = 485;  // u32
inline constexpr std::size_t kWatched = 486;    // u32
inline constexpr std::size_t kListen = 487;     // 4 x 8
inline constexpr std::size_t kListenOn = 519;   // u32
inline constexpr std::size_t kSequence = 520;   // u32
}  // namespace words

// The 520 words before the sequence.
using SectionWords = std::array<std::uint32_t, kSharedWords - 1>;

// The block's words for one design (writer side of the layout).
void encode(const SectionCoefs& c, SectionWords& out) noexcept;

// Counts every publish of any block in the process, raised (release) after the block's
// sequence: a reader that finds it unchanged since it last looked at every block has nothing
// new to read.
std::uint64_t published() noexcept;

class SectionShared {
 public:
  // Zeroed, sequence 0: nothing published yet.
  SectionShared() noexcept;
  SectionShared(const SectionShared&) = delete;
  SectionShared& operator=(const SectionShared&) = delete;

  // Owner side only: makes the sequence odd, writes the block, then the next even sequence.
  void publish(const SectionCoefs& c) noexcept;

  // Reader side: when the sequence is even and not `last`, copies the block and returns the
  // sequence it belongs to; none when nothing new is published or the copy was torn.
  std::optional<std::uint32_t> read(SectionWords& out, std::uint32_t last) const noexcept;

  std::uint32_t sequence() const noexcept {
    return words_[words::kSequence].load(std::memory_order_acquire);
  }
  // One word as it stands (relaxed), for inspection.
  std::uint32_t word(std::size_t i) const noexcept {
    return words_[i].load(std::memory_order_relaxed);
  }
  float word_f32(std::size_t i) const noexcept;

 private:
  std::array<std::atomic<std::uint32_t>, kSharedWords> words_;
};

}  // namespace engine::section
