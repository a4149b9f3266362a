#pragma once
// The follower manager: which followers run, which are being opened, why the others do not
// run and what the user was told about each. Only the owner's thread touches it. Opens run on
// threads of their own and come back as `SecOpened` through the owner's inbox; closes run on
// drop threads. It reads the console state and leaves notices, log lines and performance
// events behind.

#include <array>
#include <chrono>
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

#include "platform/rt/own_threads.hpp"
#include "src/engine/audio/follower.hpp"
#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::device {

// The follower-opened message (one variant of the owner's inbox).
struct SecOpened {
  std::string name;
  tl::expected<audio::SecStream, std::string> result;
  std::uint64_t open_number = 0;
  proto::Clock clock = proto::Clock::DriftCorrected;
};

// Posts a result to the owner, moving it out; false (the message left whole) when the owner
// has gone.
using SecPost = std::function<bool(SecOpened&)>;

// Performance events of the follower manager for the owner's counting.
struct SecEvent {
  enum class Kind : std::uint8_t {
    Overloads,
    RingTotals,
    DeviceClosed,
    DeviceLost,
    DeviceBack,
    NetworkCounters,
    NetworkTiming,
    NetworkTotals,
    NetworkStall,
  };
  Kind kind;
  std::string id;
  std::uint64_t count = 0;     // overloads; mixer late + skipped; stalls
  std::uint32_t slips = 0;     // ring totals
  std::uint32_t underruns = 0;
  // Network timing: the smallest margin (none: absent), largest gap, pace lateness, busy time.
  std::optional<std::int64_t> margin_us;
  std::uint64_t gap_us = 0, late_us = 0, busy_us = 0;
  // Network counters: the run's thirteen cumulative counters, the PTP leader, state and rate
  // offset, and the bytes received and sent (streams and native) so far.
  std::array<std::uint64_t, 13> counters{};
  std::uint64_t ptp_leader = 0;
  std::uint8_t ptp_state = 0;
  float ptp_ppm = 0;
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  // Raised by a follower being removed (its routes gone first, then its last reading as it
  // closes): what it raises is no dropout.
  bool leaving = false;
  bool operator==(const SecEvent&) const = default;
};

// Why a running follower's stream is unhealthy at `now_ms` (the audio clock's ms): its error
// flag, then each side whose heartbeat is over `Secondaries::kStallMs` old (output, input, a
// network pacer's stamp); none when healthy. Only reads the stream.
const char* unhealthy(const audio::SecStream& f, std::uint64_t now_ms);

// Counts a device as lost once: the first time pushes a device-lost event.
void count_lost(std::set<std::string>& lost, std::vector<SecEvent>& events, const std::string& id);

// What the user was told about one network-endpoint follower.
struct NetTold {
  struct Rx {
    std::uint64_t packets = 0, unreadable_count = 0, missed = 0;
    bool silent = false, unreadable = false, stalled = false;
  };
  std::vector<Rx> rx;
  std::optional<std::uint64_t> concealment_at_ns;
  std::uint64_t concealed_pending = 0;
  std::uint64_t concealed_total = 0;
  std::uint64_t restarts = 0;
  std::uint64_t leader = 0;
  std::uint64_t flows_ended = 0;
  std::uint32_t steps = 0;
  bool holdover = false;
  std::uint8_t native = 0;
};

class Secondaries {
 public:
  using Opener = std::function<tl::expected<audio::SecStream, std::string>(const audio::SecRequest&)>;
  using Dropper = std::function<void(audio::SecStream, bool linger)>;

  static constexpr std::uint64_t kParkNs = 15'000'000'000;
  static constexpr std::uint64_t kStallMs = 1500;
  static constexpr std::uint64_t kRetryLossNs = 500'000'000;
  static constexpr std::uint64_t kRetryErrorNs = 2'000'000'000;
  static constexpr std::uint64_t kLogNs = 10'000'000'000;
  static constexpr std::uint64_t kTellNs = 60'000'000'000;
  static constexpr std::uint32_t kParkLimit = 3;

  // `time`: the audio epoch heartbeats are compared on. Without an opener, `open_secondary`;
  // without a dropper, `drop_secondary_off_thread`, detached.
  explicit Secondaries(audio::Time time = audio::Time::process(), Opener opener = {},
                       Dropper dropper = {});

  // One owner pass; true when a running follower was closed.
  bool tick(const proto::MixerState& state, const SecPost& post);
  // A healthy running follower that the state no longer matches.
  bool stale(const proto::MixerState& state, const audio::SecStream& f, proto::Clock clock) const;
  // The owner's handling of an open thread's result; true when the follower was taken (the
  // owner then runs its followers-changed handling).
  bool accept(SecOpened msg, const proto::MixerState& state);
  // Closes every follower at engine exit; the drop threads, for the owner to join.
  std::vector<std::thread> shut_down();
  // After `shut_down`'s threads are joined: the opens in flight and the closes of the default
  // dropper, waited for within `bound`; any left running are logged.
  void end_own_threads(std::chrono::milliseconds bound);

  std::vector<proto::DeviceMeter> meters(const proto::MixerState& state) const;
  // Every running link's status, sorted by id.
  std::vector<proto::LinkStatus> link_status() const;
  void press_cue(std::uint32_t link_id, std::uint8_t kind);
  std::vector<std::string> take_link_notices();
  std::vector<std::string> take_notices() { return std::exchange(notices_, {}); }
  std::vector<SecEvent> take_events() { return std::exchange(events_, {}); }

  // The owner copies its benchmark flag here before every tick.
  bool settle = false;

  // ----- read-outs for the owner's followers-changed handling -----
  struct Running {
    audio::SecStream follower;
    proto::Clock clock;
  };
  const std::vector<Running>& running() const { return running_; }
  bool pending(const std::string& id) const { return pending_.contains(id); }
  std::optional<std::string> reason(const std::string& id) const;
  std::uint32_t parks(const std::string& id) const;
  // Opens started since creation (their threads each post one result).
  std::uint64_t opens_started() const { return open_counter_; }
  // The followers' states for the clients, one per wanted follower in order: a running one
  // that is not stale is Open with its rate, channels and block; otherwise, while the clock
  // device is not Closed, Opening (pending or no reason) or Lost with the reason; Closed while
  // the clock device is Closed. Latencies are left 0 until the plan reports them.
  std::vector<proto::SecondaryState> states(const proto::MixerState& state) const;
  // Each running follower's link, by id, for the plan.
  std::map<std::string, std::shared_ptr<secondary::Link>> links() const;

  // The owner records a better reason for a follower it found unhealthy.
  void set_reason(const std::string& id, std::string text) { reasons_.emplace(id, std::move(text)); }

  // The devices counted lost, the clock device's with the followers': one loss, one count,
  // whichever of the two finds it. A follower is counted back when it opens again here.
  bool lost(const std::string& id) const { return lost_.contains(id); }
  // The owner counts the clock device lost: true when it was not counted lost already (as a
  // follower, or as the clock it gave way to), so the loss counts now and not again here.
  bool count_clock_lost(const std::string& id) { return lost_.insert(id).second; }
  // The owner's clock device is open: true when it was counted lost, its return to count.
  bool count_clock_back(const std::string& id) { return lost_.erase(id) != 0; }

  // The text of one ring in the follower log ("-" when absent); takes its extremes.
  static std::string ring_text(secondary::Ring* r);

 private:
  struct Pending {
    std::uint64_t number = 0;
    std::uint64_t started_ns = 0;
  };
  struct SlipsTold {
    std::uint32_t count = 0;
    std::optional<std::uint64_t> at_ns;
  };
  struct Baseline {
    std::uint64_t in_push = 0, in_pop = 0, out_push = 0, out_pop = 0;
  };

  void close(Running r);
  void network_notices(const Running& r, const std::string& name, std::uint64_t now_ms);
  void notices_for(const Running& r, const std::string& name);
  void follower_log(const proto::MixerState& state);
  void start_open(const proto::MixerState& state, const proto::DeviceInfo& info, proto::Clock clock,
                  const SecPost& post);

  audio::Time time_;
  std::shared_ptr<rt::OwnThreads> threads_ = std::make_shared<rt::OwnThreads>();
  Opener opener_;
  Dropper dropper_;
  std::vector<Running> running_;
  std::map<std::string, Pending> pending_;
  // Open numbers parked per id: only a parked open's late result lowers the count.
  std::map<std::string, std::set<std::uint64_t>> parked_;
  std::map<std::string, std::uint64_t> retry_after_;
  std::map<std::string, std::string> reasons_;
  std::map<std::string, Baseline> baselines_;
  std::map<std::string, SlipsTold> slips_told_;
  std::set<std::string> drifted_;
  std::map<std::string, std::string> notes_told_;
  std::map<std::string, NetTold> net_told_;
  std::map<std::string, std::array<std::uint64_t, 13>> net_log_;
  std::vector<SecEvent> events_;
  std::set<std::string> lost_;  // counted lost until back
  std::vector<std::string> notices_;
  std::optional<std::uint64_t> last_log_ns_;
  std::uint64_t open_counter_ = 0;
};

// The display name of a follower: its wanted entry's name, else the id.
std::string display_name(const proto::MixerState& state, const std::string& id);

}  // namespace engine::device
