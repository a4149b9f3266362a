#pragma once
// The split between the pace thread and the "engine mixer" thread when the engine block is K
// pacer blocks: the pace thread fills a block record with K ticks of input, hands it over,
// and plays processed records back 2K − 1 ticks later. Eight records circulate through three
// bounded lock-free queues and are never allocated after set-up; a missing record fades the
// previous pacer block out backwards, and records that return fade in over 4 ms.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>

namespace engine::net {

// One engine block on its way through the mixer.
struct Blk {
  std::vector<float> input;   // engine block × input channels
  std::vector<float> output;  // engine block × output channels
  std::uint64_t index = 0;    // engine block number
  std::uint64_t at = 0;       // host time given with the block's last tick
  bool whole = false;         // every tick of the block carried network input
};

struct SplitShared {
  static constexpr std::size_t kBlks = 8;

  // Makes the eight records, all in `free`.
  SplitShared(std::size_t frames, std::size_t in_channels, std::size_t out_channels);
  SplitShared(const SplitShared&) = delete;
  SplitShared& operator=(const SplitShared&) = delete;

  boost::lockfree::spsc_queue<Blk*> filled{kBlks};     // pace thread → mixer
  boost::lockfree::spsc_queue<Blk*> processed{kBlks};  // mixer → pace thread
  boost::lockfree::queue<Blk*, boost::lockfree::fixed_sized<true>> free{kBlks};
  std::atomic<std::uint64_t> missed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint32_t> wake{0};
  std::atomic<bool> gone{false};

 private:
  // Owns every record; the queues only pass them around, so one that no queue takes back
  // (all full) is still freed here, never on a real-time thread.
  std::vector<std::unique_ptr<Blk>> store_;
};

class Split {
 public:
  // K pacer blocks of `block` frames per engine block at `rate`.
  Split(std::shared_ptr<SplitShared> shared, std::uint64_t k, std::uint64_t block,
        std::uint64_t in_channels, std::uint64_t out_channels, std::uint32_t rate);

  // One pacer block: its input (block × in) goes towards the mixer, `output` (block × out)
  // receives what is due now. `silent` is the pacer's flag that the split's output is silent.
  void hand_off(std::span<const float> input, bool real, std::span<float> output,
                std::uint64_t host, bool& silent);

  std::uint64_t ticks() const { return ticks_; }
  std::uint64_t ticks_per_block() const { return k_; }
  std::uint64_t gone_count() const { return gone_count_; }
  std::uint64_t fade_len() const { return fade_len_; }
  const SplitShared& shared() const { return *shared_; }

 private:
  void give_back(Blk* b);
  void missing(std::span<float> output, bool& silent);

  std::shared_ptr<SplitShared> shared_;
  std::uint64_t k_, block_, in_ch_, out_ch_;
  std::vector<float> out_;
  std::uint64_t ticks_ = 0;
  Blk* filling_ = nullptr;
  Blk* playing_ = nullptr;
  std::uint64_t fade_len_;
  std::uint64_t fade_left_ = 0;
  std::uint64_t gone_count_ = 0;
};

}  // namespace engine::net
