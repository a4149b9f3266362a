#pragma once
// A plug-in host member as the audio side sees it: its mapped exchange segment, the host
// process's wake word and the counters the owner reads. The pool fills the plain fields before
// a plan carries the record; afterwards only the atomics change.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "src/shm/segment.hpp"

namespace engine::sandbox {

struct SandboxRt {
  shm::Segment* segment = nullptr;           // the mapped member segment
  shm::ProcWord* proc_word = nullptr;        // the host process's wake word, when it has one
  std::optional<std::uint32_t> slot_offset;  // staggers chunk ends across members
  std::uint32_t block = 0;                   // frames per slot
  std::uint32_t gather = 1;                  // blocks per chunk
  bool defer_wake = false;  // woken by the block cycle after the nodes, not by the node

  // Blocks committed, counted without wrapping. `seq` in the segment is only ever written from
  // it (wrapped), never read back: a host writing `seq` cannot steer which return is taken.
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> last_commit_ns{0};
  std::atomic<std::uint32_t> late{0};
  std::atomic<std::uint32_t> min_gap_us{std::numeric_limits<std::uint32_t>::max()};
  std::atomic<std::uint32_t> max_wait_blocks{0};
  std::atomic<std::uint32_t> stalls{0};
  std::atomic<std::uint32_t> pending{0};  // frames written this block + 1; 0 when none
  std::atomic<bool> count_late{false};    // set once the host has answered
  std::atomic<bool> running{false};
  std::atomic<bool> started{false};
  std::atomic<bool> wake_due{false};

  // Owns the mappings behind `segment` and `proc_word` (unmapped, and the segment unlinked,
  // when the record goes; the pool makes sure that is never on an audio thread).
  std::shared_ptr<void> keep_segment;
  std::shared_ptr<void> keep_word;
};

// A strip's lane in a host process, set by the owner after each reconciliation. The plan reads
// `lane_a` as the chain's epoch and `lane_b` as its latency (the identity pair the host
// echoes), `lane_byte` as the feed (0 or 1) and `channels` as the lane's width; `identity` is
// the member's placement serial, which changes when the process or lane is replaced.
struct Handle {
  std::shared_ptr<SandboxRt> sandbox;
  std::uint32_t lane_a = 0;
  std::uint32_t lane_b = 0;
  std::uint8_t lane_byte = 0;
  std::uint64_t channels = 1;
  std::uint64_t identity = 0;
};

}  // namespace engine::sandbox
