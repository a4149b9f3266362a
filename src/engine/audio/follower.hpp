#pragma once
// Follower ("secondary") devices on the stream side: their input and output streams, which
// convert samples and hand them to the follower's directions; the opener, which picks the kind
// by the id's first five bytes; the open follower's record; and its drop off the caller's
// thread. This header stays clear of the plan's headers (they still carry a stand-in link).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/audio/audio_io.hpp"
#include "platform/audio/clock.hpp"
#include "platform/rt/atomic.hpp"
#include "src/engine/audio/format.hpp"
#include "src/engine/audio/shared.hpp"
#include "src/engine/secondary/dir.hpp"
#include "src/engine/secondary/live.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/link.hpp"

namespace engine::audio {

using audio_io::Result;

// ----- follower input and output streams -----

// Scratch frames of a follower stream: the buffer range's maximum, 4096 without a range, then
// 1 … 32768.
std::uint64_t scratch_frames(const std::optional<audio_io::FrameRange>& range) noexcept;

// One captured follower sample as f32. Unlike the clock input, floats pass through as they
// are: the input direction replaces what is not finite.
template <SampleFormat F>
inline float sec_in(typename In<F>::T s) noexcept {
  if constexpr (F == SampleFormat::F32) {
    return s;
  } else if constexpr (F == SampleFormat::F64) {
    return static_cast<float>(s);
  } else {
    return In<F>::conv(s);
  }
}

// The follower input callback's state.
struct SecInputCore {
  SecInputCore(secondary::InDir d, std::uint64_t frames, std::uint64_t ch,
               std::shared_ptr<Shared> s, std::shared_ptr<secondary::Link> l)
      : dir(std::move(d)),
        scratch(frames * (ch == 0 ? 1 : ch), 0.0F),
        channels(ch == 0 ? 1 : ch),
        shared(std::move(s)),
        link(std::move(l)) {}

  template <SampleFormat F>
  void run(std::span<const std::byte> bytes) noexcept;

  secondary::InDir dir;
  std::vector<float> scratch;
  std::uint64_t channels;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<secondary::Link> link;
  bool failed = false;
};

// The follower output callback's state.
struct SecOutputCore {
  SecOutputCore(secondary::OutDir d, std::uint64_t frames, std::uint64_t ch, std::uint32_t r,
                std::shared_ptr<Shared> s, std::shared_ptr<secondary::Link> l)
      : dir(std::move(d)),
        scratch(frames * (ch == 0 ? 1 : ch), 0.0F),
        channels(ch == 0 ? 1 : ch),
        rate(r),
        fade_len(static_cast<float>(std::max<std::uint64_t>(std::uint64_t{r} * 20 / 1000, 1))),
        shared(std::move(s)),
        link(std::move(l)) {}

  template <SampleFormat F>
  void run(std::span<std::byte> bytes, std::uint64_t playback_ns) noexcept;

  secondary::OutDir dir;
  std::vector<float> scratch;
  std::uint64_t channels;
  std::uint32_t rate;
  float gain = 1.0F;
  float fade_len;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<secondary::Link> link;
  std::optional<std::uint64_t> prev_playback;
  std::uint64_t prev_period = 0;
  bool failed = false;
};

template <SampleFormat F>
void SecInputCore::run(std::span<const std::byte> bytes) noexcept {
  rt::set_flush_to_zero();
  Shared& s = *shared;
  s.input_heartbeat.store(s.time.ms(), std::memory_order_relaxed);
  if (failed || Shared::get(s.closing)) return;
  using T = typename In<F>::T;
  const std::uint64_t t = s.time.ns();
  const std::uint64_t n = bytes.size() / sizeof(T);
  const std::uint64_t frames = n / channels;
  for (std::uint64_t at = 0; at < n; at += scratch.size()) {
    const std::uint64_t k = std::min<std::uint64_t>(n - at, scratch.size());
    for (std::uint64_t i = 0; i < k; ++i)
      scratch[i] = sec_in<F>(load_sample<T>(bytes.data() + (at + i) * sizeof(T)));
    dir.callback(*link, std::span<const float>(scratch.data(), k), frames, t);
  }
  if (link->input) {
    const std::uint64_t end = s.time.ns();
    rt::atomic_max(link->input->worst_input_ns, end > t ? end - t : 0);
  }
}

template <SampleFormat F>
void SecOutputCore::run(std::span<std::byte> bytes, std::uint64_t playback_ns) noexcept {
  rt::set_flush_to_zero();
  Shared& s = *shared;
  s.output_heartbeat.store(s.time.ms(), std::memory_order_relaxed);
  using O = Out<F>;
  using T = typename O::T;
  const std::uint64_t n = bytes.size() / sizeof(T);
  const std::uint64_t f = n / channels;
  if (prev_playback && playback_ns >= *prev_playback) {
    if (playback_ns - *prev_playback > prev_period + prev_period / 2)
      s.overloads.fetch_add(1, std::memory_order_relaxed);
  }
  prev_playback = playback_ns;
  prev_period = f * 1'000'000'000ULL / (rate == 0 ? 1 : rate);
  const bool closing = Shared::get(s.closing);
  auto silence = [&] {
    for (std::uint64_t i = 0; i < n; ++i) store_sample<T>(bytes.data() + i * sizeof(T), O::silence);
  };
  if (failed || (closing && gain == 0.0F)) {
    if (closing) Shared::set(s.faded, true);
    silence();
    return;
  }
  const std::uint64_t t = s.time.ns();
  const float step = 1.0F / fade_len;
  for (std::uint64_t at = 0; at < n; at += scratch.size()) {
    const std::uint64_t k = std::min<std::uint64_t>(n - at, scratch.size());
    dir.callback(*link, std::span<float>(scratch.data(), k), f, t);
    for (std::uint64_t fr = 0; fr < k / channels; ++fr) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        const std::uint64_t i = fr * channels + c;
        store_sample<T>(bytes.data() + (at + i) * sizeof(T), O::conv(scratch[i] * gain));
      }
      if (closing) gain = std::max(gain - step, 0.0F);
    }
  }
}

// The error callback of a follower stream ("secondary input", "secondary output").
audio_io::ErrorCallback sec_on_error(std::shared_ptr<Shared> shared, std::string name);

// The follower's capture stream, unstarted; "unsupported input format <name>" for a format
// outside the eight.
Result<std::unique_ptr<audio_io::Stream>> build_sec_input(audio_io::Device& device,
                                                          const audio_io::SupportedConfig& config,
                                                          audio_io::BufferSize buffer,
                                                          std::shared_ptr<secondary::Link> link,
                                                          std::shared_ptr<Shared> shared,
                                                          std::uint32_t clock_rate, bool locked);

// The follower's playback stream, unstarted.
Result<std::unique_ptr<audio_io::Stream>> build_sec_output(
    audio_io::Device& device, const audio_io::SupportedConfig& config, audio_io::BufferSize buffer,
    std::shared_ptr<secondary::Link> link, std::shared_ptr<Shared> shared, std::uint32_t clock_rate,
    bool locked, bool estimates_drift);

// ----- network runs -----

// The counters a network or link follower's threads leave for the managers (relaxed atomics;
// sized at creation, so the threads never allocate).
inline constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

// The breakdown of the last stall or hiccup of a pacer.
struct PaceRecord {
  std::atomic<std::uint32_t> count{0};
  std::atomic<std::uint64_t> last_ms{0};
  std::atomic<std::int64_t> pri{-1};
  std::atomic<std::uint64_t> overslept_us{0}, drain_us{0}, wake_us{0}, send_us{0},
      slowest_send_us{0}, read_us{0};
};

struct RxCounts {
  std::atomic<std::uint64_t> packets{0}, unreadable{0}, last_ms{0}, missed{0}, other{0};
  std::atomic<std::int64_t> margin_min_us{kNone};
};

struct NetCounts {
  NetCounts(std::uint64_t start, std::size_t receives = 0, std::size_t transmits = 0)
      : start_ms(start), rx(receives), tx(transmits) {
    reset_phases();
    // A stream that never delivers reads as silent from the open, not from the time origin.
    for (auto& r : rx) r.last_ms.store(start, std::memory_order_relaxed);
  }
  std::uint64_t start_ms;
  // Cumulative.
  std::atomic<std::uint64_t> packets{0}, concealed{0}, late{0}, duplicate{0}, restarts{0}, other{0};
  std::atomic<std::uint32_t> rejoins{0}, ptp_steps{0};
  std::atomic<std::uint64_t> ptp_outliers{0};
  std::atomic<std::uint32_t> restamps{0};
  std::atomic<std::uint64_t> tx_packets{0}, tx_late{0}, tx_errors{0}, mixer_late{0},
      mixer_skipped{0};
  // Extremes, taken by each report.
  std::atomic<std::int64_t> margin_min_us{kNone};
  std::atomic<std::uint64_t> gap_max_us{0}, pace_late_max_us{0}, pace_busy_max_us{0};
  std::atomic<std::int64_t> pri_min{kNone};
  std::array<std::atomic<std::int64_t>, 16> phase_min_us{};
  std::array<std::atomic<std::uint32_t>, 16> phase_near{};
  std::array<std::atomic<std::uint32_t>, 32> oversleep{};
  std::array<std::atomic<std::uint32_t>, 32> wire{};
  // PTP and native sending.
  std::atomic<std::uint8_t> ptp_state{0};
  std::atomic<std::uint64_t> ptp_leader{0};
  std::atomic<float> ptp_ppm{0.0F};
  std::atomic<std::uint8_t> native{0};
  std::atomic<std::uint32_t> native_flows{0};
  std::atomic<std::uint64_t> native_sent{0}, native_lost{0}, native_requests{0}, native_other{0},
      native_ended{0};
  // Bytes received, sent in streams and sent natively (each datagram counts 46 bytes of framing
  // on top).
  std::atomic<std::uint64_t> rx_bytes{0}, tx_bytes{0}, native_bytes{0};
  // Windows the control thread swaps to 0 at each heartbeat: the largest share of the latency a
  // native packet used (µs) and the latest a PTP sample arrived against the line (ns).
  std::atomic<std::int64_t> native_used_max_us{0}, ptp_late_max_ns{0};
  std::vector<RxCounts> rx;
  std::vector<std::atomic<std::uint64_t>> tx;
  PaceRecord stall, hiccup;

  // The phase minima start at none.
  void reset_phases() noexcept {
    for (auto& p : phase_min_us) p.store(kNone, std::memory_order_relaxed);
  }
};

struct NetRun {
  NetRun() = default;
  NetRun(NetRun&&) = default;
  NetRun& operator=(NetRun&&) = default;
  // Its threads end by themselves once the follower closes.
  ~NetRun() {
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  std::vector<std::thread> threads;
  std::shared_ptr<NetCounts> counts;
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> tx_names;
  std::shared_ptr<std::pair<std::mutex, std::string>> native_name;

  // Renames a running endpoint: its transmit names, then its native name, one lock at a time.
  static void rename(std::pair<std::mutex, std::vector<std::string>>& tx,
                     std::pair<std::mutex, std::string>& native, const proto::AoipConfig& config);
};

// p50, p99 and p99.9 of a 25 µs-bucket histogram in µs (upper bucket edges; 0 when empty);
// the buckets are taken.
std::array<std::uint32_t, 3> pace_take(std::array<std::atomic<std::uint32_t>, 32>& h) noexcept;

// ----- the open follower -----

struct SecStream {
  std::string device;
  std::string label;
  std::optional<std::string> note;
  std::optional<NetRun> net;
  std::optional<proto::AoipConfig> endpoint;
  std::optional<proto::LinkConfig> link_config;
  std::optional<std::uint32_t> requested_block;
  std::shared_ptr<secondary::Link> link;
  std::shared_ptr<Shared> shared;
  // Output before input: a record dropped whole stops its input stream first.
  std::unique_ptr<audio_io::Stream> output;
  std::unique_ptr<audio_io::Stream> input;
  std::shared_ptr<secondary::Live> live;  // links only
  std::uint32_t rate = 0;
  std::uint32_t clock_rate = 0;
  std::uint32_t block = 0;
  std::uint16_t ins = 0;
  std::uint16_t outs = 0;
};

struct SecRequest {
  std::string device;
  std::uint32_t clock_rate = 48000;
  bool locked = false;
  std::optional<std::uint32_t> requested_block;
  std::optional<proto::AoipConfig> endpoint;
  std::optional<proto::LinkConfig> link_config;
};

// Closes a follower without waiting on the caller: sets its closing flag (and the faded flag
// when nothing will ever play its fade), then a thread of its own waits for the fade, drops the
// input stream before the output stream (under the driver lock for "asio:"), releases the
// network run's shared parts, joins its threads and logs "secondary device closed".
std::thread drop_secondary_off_thread(
    SecStream follower, bool linger,
    const audio_io::WaitClock& clock = audio_io::MonotonicWaitClock::instance());

}  // namespace engine::audio
