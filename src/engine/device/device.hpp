#pragma once
// The clock device manager: opens the clock device on a thread of its own, waits for the
// result with a time-out (parking opens that hang), watches the running streams for stalls,
// errors, panics and callback-size changes, hands plans and mutes to them and turns all of it
// into the device state the owner publishes. Owner thread only; it never blocks.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "platform/rt/cpu.hpp"
#include "platform/rt/own_threads.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/stall_watch.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/device/net_report.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/reports/thermal.hpp"

namespace engine::device {

using audio::Duplex;
using proto::DeviceState;

// What one open thread sends back.
struct Opened {
  std::string id;
  tl::expected<Duplex, std::string> result;
  std::uint64_t serial = 0;
};

// Posts a result to the owner, moving it out; false (the message left whole) when the owner
// has gone.
using Post = std::function<bool(Opened&)>;

// What the manager reads of the console state each tick.
struct View {
  std::optional<std::string> id;              // the acting master, else the selected device's id
  std::vector<std::string> devices;           // ids present on the host
  std::optional<std::uint32_t> block;         // the block size asked for the id (none: its own)
  std::size_t threads = 0;                    // worker threads for the next open
  bool threads_fixed = false;                 // the console fixes the engine thread count
  DeviceState current;                        // the state's device state
  std::optional<proto::AoipConfig> endpoint;  // the network endpoint the id names, if any
  // The id is not among `devices` yet, but the console holds it as an endpoint or link: the
  // owner's next join of the watcher's list lists it.
  bool joining = false;
  proto::Thermal thermal = proto::Thermal::Unknown;  // the state's, for the stream report
};

// Performance events for the owner's counting.
struct Event {
  enum class Kind : std::uint8_t {
    TimingFlush,
    DeviceClosed,
    GraphPanics,
    WorkersStalled,
    Overloads,
    InputUnderruns,
    ClockReport,
  };
  Kind kind;
  std::string id;
  std::uint64_t count = 0;  // overloads, underruns, panics; the longest busy µs of a flush
  std::uint32_t over_period = 0;
  std::uint32_t late_wakes = 0;
  std::uint32_t over_machine = 0;  // a clock report: of over_period, those a stall held up
  // A clock report: busy p50 and p99 µs, the block, the rate, the fork flag, the workers.
  std::uint32_t p50_us = 0, p99_us = 0, block = 0, rate = 0;
  bool fork = false;
  std::uint8_t workers = 0;
  std::vector<std::uint8_t> cores;  // a clock report: percent busy per core since the last
  bool operator==(const Event&) const = default;
};

inline constexpr std::uint64_t kReportNs = 10'000'000'000;

// The 99.9th percentile of the serial time in % of the period, in steps of 5; 0 without blocks.
std::uint32_t serial_p999_pct(const std::array<std::uint64_t, audio::kSerialBuckets>& buckets);

inline constexpr std::uint64_t kOpenTimeoutNs = 15'000'000'000;
inline constexpr std::uint64_t kRetryAfterErrorNs = 2'000'000'000;
inline constexpr std::uint64_t kRetryAfterLossNs = 500'000'000;
inline constexpr std::uint64_t kRetryAfterReopenNs = 100'000'000;
// A network stream edit reopens only once it has stood this long: typing must not reopen.
inline constexpr std::uint64_t kStreamSettleNs = 1'000'000'000;
inline constexpr std::uint64_t kCalmLossesNs = 10'000'000'000;
inline constexpr std::uint64_t kStallMs = 1500;
inline constexpr std::uint32_t kParkLimit = 3;

// The open of the clock device, run on its own thread; posts exactly one result. It first waits
// for the teardowns of the same device to drop their streams. `time` is the
// audio epoch its shared state uses, `pool_clock` the clock of its workers' deadlines.
void open_thread(std::string id, std::optional<std::uint32_t> block, std::size_t threads,
                 std::uint64_t serial, Post post, audio::Time time,
                 std::optional<proto::AoipConfig> endpoint = std::nullopt);

class Device {
 public:
  using Starter = std::function<void(std::string id, std::optional<std::uint32_t> block,
                                     std::size_t threads, std::uint64_t serial, Post post)>;
  // Closes streams off the owner's thread (default: drop_off_thread, on a thread it keeps).
  using Dropper = std::function<void(Duplex)>;

  // `clock` gives the manager's instants; `time` the audio epoch (heartbeats). `start` runs an
  // open (default: open_thread on a thread it keeps).
  explicit Device(const rt::Clock& clock, audio::Time time = audio::Time::process(),
                  Starter start = {}, Dropper drop = {});
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  DeviceState tick(const View& view, const Post& post);
  // The open-result rules; returns the new device state, none when the result changes
  // nothing (an abandoned open's, or streams not taken).
  std::optional<DeviceState> opened(Opened msg, const View& view);
  // The host's device list arrived: forget an open of a missing device; streams of a missing
  // device are closed and reported "unplugged".
  std::optional<DeviceState> devices_changed(const View& view);
  // The clock device changed: close, forget the open in flight and the retry and loss records.
  void device_changed();

  void close();
  std::optional<std::thread> shut_down();
  // Waits within `bound` for the opens and default closes still running on its threads; logs
  // any left, which end on their own.
  void end_own_threads(std::chrono::milliseconds bound);
  bool block_changed(const View& view) const;
  bool reopening(const View& view) const;

  void push_plan(std::unique_ptr<plan::Plan> plan);
  void set_mute_all(bool on);
  void set_bench_mute(bool on);
  // While on, a probe thread at the device thread's priority watches for stalls of the machine,
  // and each timing report says how many of its blocks over their period one held up.
  void set_stall_watch(bool on);
  void set_load_mute(bool on);
  // When a load (a session opened, an optimise) muted the outputs, on the manager's clock;
  // none while no load mutes them.
  std::optional<std::uint64_t> load_mute_since() const { return load_mute_since_; }
  void cut();

  std::optional<std::string> take_notice();
  std::optional<std::string> take_block_note();
  std::vector<Event> take_events() { return std::exchange(events_, {}); }
  // A clock device that is a network endpoint reports like a follower endpoint: its network
  // events (timing, totals, stalls) and the network fields of its meter entry.
  std::vector<SecEvent> take_net_events() { return std::exchange(net_events_, {}); }
  std::optional<proto::DeviceMeter> net_meter() const;

  // ----- for the owner's failing-clock check and for tests -----
  std::uint64_t timeouts(const std::string& id) const;
  std::uint32_t losses() const { return losses_; }
  bool devices_known = false;
  bool one_core() const { return one_core_; }
  // Forgets the last worker stall, so a stall the benchmark provoked never pairs with a later
  // one to put the engine on one core.
  void clear_stalls() { last_stall_.reset(); }
  const Duplex* duplex() const { return duplex_ ? &*duplex_ : nullptr; }
  bool opening() const { return opening_.has_value(); }

 private:
  struct PendingOpen {
    std::string id;
    std::uint64_t since = 0;
    std::uint64_t serial = 0;
  };
  std::uint64_t now() const { return clock_->now_ns(); }
  void write_mute();
  void flush_timing(Duplex& d);
  void report(const View& view);
  // The blocks over their period since the last call that the machine held up: the stall watch
  // saw it, or the block's thread was off its CPU (none without a watch).
  audio::OverrunSplit machine_overruns(Duplex& d);
  // Starts the stall watch when one is wanted and can run.
  void start_watch(Duplex& d);
  audio::NetRun* net_run() const;
  // The open streams are a network endpoint whose streams the console no longer names.
  bool streams_changed(const View& view) const;

  const rt::Clock* clock_;
  audio::Time time_;
  std::shared_ptr<rt::OwnThreads> threads_ = std::make_shared<rt::OwnThreads>();
  Starter start_;
  std::optional<proto::AoipConfig> endpoint_;  // the open in hand's endpoint, for the starter
  // A changed stream configuration waiting to settle (the inner none: the endpoint is gone).
  std::optional<std::optional<proto::AoipConfig>> endpoint_change_;
  std::uint64_t endpoint_change_since_ = 0;
  Dropper drop_;
  std::vector<Event> events_;
  std::vector<SecEvent> net_events_;
  NetLogState net_log_;
  std::optional<Duplex> duplex_;
  std::optional<PendingOpen> opening_;
  std::optional<std::string> notice_;
  std::optional<std::string> block_note_;
  std::optional<std::uint64_t> retry_after_;
  std::optional<std::uint64_t> last_stall_;
  std::optional<std::uint64_t> load_mute_since_;
  std::optional<std::uint64_t> unplugged_since_;
  std::optional<std::uint64_t> opened_at_;
  std::optional<std::uint64_t> last_report_;
  std::map<std::string, std::uint64_t> timeouts_;
  // Serials of the opens parked per id: only their late results lower `timeouts_`.
  std::map<std::string, std::set<std::uint64_t>> parked_;
  std::uint64_t serial_ = 0;
  std::uint32_t losses_ = 0;
  bool one_core_ = false;
  rt::CoreLoad core_load_;
  bool forked_ = false;
  std::uint8_t calm_reports_ = 0;
  bool muted_ = false;
  bool mute_all_ = false;
  bool bench_mute_ = false;
  bool stall_watch_ = false;
  std::unique_ptr<audio::StallWatch> watch_;
  std::uint64_t overruns_read_ = 0;  // the open duplex's overrun ring, read up to here
};

}  // namespace engine::device
