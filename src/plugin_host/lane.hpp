#pragma once
// The lane: the one real-time thread of a host process. It adopts members, runs each
// member's insert chain over every chunk the engine completes in its segment, keeps a replaced
// chain running until the engine hears the new one, and sleeps on the process wake word.
// After start-up it never allocates, locks or waits on another thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>

#include "src/plugin_host/vst3/vst3.hpp"
#include "src/shm/segment.hpp"

namespace plugin_host {

using PluginPtr = std::shared_ptr<vst3::Plugin>;

inline constexpr std::size_t kDelayLine = 16384;
inline constexpr std::uint32_t kMaxTestDelay = 15360;
inline constexpr std::uint32_t kMaxAligned = 15360;

// One published insert chain; the lane runs it, the main thread makes and frees it.
struct Chain {
  std::vector<PluginPtr> plugins;
  std::vector<float> delay_left = std::vector<float>(kDelayLine, 0.0f);
  std::vector<float> delay_right = std::vector<float>(kDelayLine, 0.0f);
  std::uint64_t delay_pos = 0;
  std::uint32_t test_delay = 0;
  std::uint32_t epoch = 0;
  std::uint32_t latency = 0;
  bool has_test_delay = false;
  bool feed = false;
};

// Chain records on their way between the main thread and the lane. What is still queued when
// the last holder lets go goes with the queue; holders are freed on the main thread, never on
// the lane.
struct ChainsIn : boost::lockfree::queue<Chain*, boost::lockfree::capacity<4>> {
  ~ChainsIn() {
    consume_all([](Chain* c) { delete c; });
  }
};
struct ChainsOut : boost::lockfree::spsc_queue<Chain*, boost::lockfree::capacity<16>> {
  ~ChainsOut() {
    consume_all([](Chain* c) { delete c; });
  }
};
using Cell = std::atomic<std::uint32_t>;

// One member as the lane holds it; owned by exactly one of `adds`, the lane, `retired`.
struct LaneMember {
  std::uint64_t created = 0;
  std::shared_ptr<shm::Segment> segment;
  std::shared_ptr<Cell> burn;
  std::shared_ptr<ChainsIn> chains_in;
  std::shared_ptr<ChainsOut> chains_out;
  std::shared_ptr<Cell> heard;
  std::unique_ptr<Chain> chain;
  std::uint64_t id = 0;
  std::unique_ptr<Chain> old;
  std::uint32_t hold = 0;
  std::uint32_t gather = 1;
  std::uint32_t hold_chunks = 1;
  std::uint32_t last_chunk = 0;
  std::uint64_t modulus = shm::seq_modulus(1);

  // Frees whatever chains are still queued towards or from the lane (main thread).
  ~LaneMember();
};

// The record the entry makes, shared by the stdin reader, the main thread and the lane.
struct Lane {
  boost::lockfree::spsc_queue<LaneMember*, boost::lockfree::capacity<64>> adds;
  boost::lockfree::queue<std::uint64_t, boost::lockfree::capacity<64>> removals;
  boost::lockfree::spsc_queue<LaneMember*, boost::lockfree::capacity<64>> retired;
  std::shared_ptr<shm::ProcWord> word;
  std::atomic<std::uint32_t> interval_ms{0};
  std::atomic<bool> want_interval{false};

  explicit Lane(std::shared_ptr<shm::ProcWord> w) : word(std::move(w)) {}
  ~Lane();
};

// The process tempo in beats per minute: written by the stdin reader, read by the lane.
std::atomic<float>& tempo();

struct LaneConfig {
  bool has_class = false;
  std::uint32_t klass = 0;  // 17 utility, 25 user-initiated
  bool own_interval = false;
  std::uint32_t deadline_pct = 100;
  std::uint32_t block = 0;
  std::uint32_t gather = 1;
  std::uint32_t rate = 0;
};

// Frames of one chunk: block × gather, at least 1, at most 1024.
std::uint32_t chunk_frames(std::uint32_t block, std::uint32_t gather);
// Chunks in 1.15 s plus one: how long a replaced chain keeps running once the new one is heard.
std::uint32_t hold_chunks(std::uint32_t rate, std::uint32_t frames);

// Runs plug-ins over `buf` in place, filling taps up to each plug-in's slot. `now` is the
// latest monotonic clock reading; with stats it is read again after each plug-in and left at
// the last reading, so a chunk reads the clock once per plug-in.
void run_plugins(const std::vector<PluginPtr>& plugins, std::size_t from, shm::Stereo& buf,
                 std::uint32_t frames, shm::Stereo* taps, std::size_t& taps_written,
                 shm::Segment* stats, std::uint64_t& now);
// The rest of a chain from `skip`: plug-ins, remaining taps, the test delay into `out`.
void tail(Chain& chain, shm::Stereo& buf, std::size_t skip, std::uint32_t frames, shm::Stereo& out,
          shm::Stereo* taps, std::size_t taps_written, shm::Segment* stats, std::uint64_t& now);

// The lane's own state and its pass loop. Tests drive `pass` directly.
class LaneLoop {
 public:
  LaneLoop(std::shared_ptr<Lane> lane, const LaneConfig& cfg);
  ~LaneLoop();
  LaneLoop(const LaneLoop&) = delete;
  LaneLoop& operator=(const LaneLoop&) = delete;

  // Scheduling and flush-to-zero for the calling thread; sets the thread mode.
  void set_up_thread();
  // Steps 1 to 7 of a pass; true when some member had a new chunk.
  bool pass();
  // Sleeps on the wake word (1 ms while removals wait for their members, else 100 ms).
  void sleep();
  [[noreturn]] void run();

  std::size_t members() const { return list_.size(); }
  std::uint32_t thread_mode() const { return thread_mode_; }

 private:
  bool step(LaneMember& m, bool& first);
  void retire(LaneMember& m, std::unique_ptr<Chain> c);

  std::shared_ptr<Lane> lane_;
  LaneConfig cfg_;
  std::uint32_t thread_mode_ = 1;
  std::int32_t join_status_ = -1;
  std::uint32_t expected_ = 0;
  bool slept_ = false;
  std::vector<LaneMember*> list_;
  std::vector<std::uint64_t> waiting_;
  std::unique_ptr<shm::Stereo> cur_;
  std::unique_ptr<shm::Stereo> old_;
};

// Thread body for the entry: builds a LaneLoop on the new thread and runs it for ever.
[[noreturn]] void lane_thread(std::shared_ptr<Lane> lane, LaneConfig cfg);

}  // namespace plugin_host
