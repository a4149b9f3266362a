/*
 * Opens, watches and closes one audio device for an owner that polls it. `tick` decides from the
 * owner's view whether to open, reopen or give up; the open itself runs in `open_thread`, and its
 * result comes back through `post` to `opened`, matched by serial. While streams run, `tick` reads
 * the atomics in their shared state to notice stalls, and `report` turns the counters there into
 * events and log lines. `close` drains those counters before it hands the streams to `drop_`, as
 * they go away with the streams.
 */
#include "src/engine/device/device.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/asio/driver_lock.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/device/config.hpp"
#include "src/engine/device/mic.hpp"
#include "src/engine/net/open_clock.hpp"
#include "src/serde/api.hpp"

namespace engine::device {
namespace {

using audio::audio_log;
using proto::device_state::Closed;
using proto::device_state::Lost;
using proto::device_state::Open;
using proto::device_state::Opening;

spdlog::logger& log() {
  return audio_log();
}

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A device that states no range passes for any block; the size it really runs at is read back
// after the open.
bool fits(const std::optional<audio_io::FrameRange>& range, std::uint32_t block) {
  return !range || (range->min <= block && block <= range->max);
}

// The open itself; the driver-open lock, when taken, is held by the caller.
tl::expected<Duplex, std::string> open_streams(const std::string& id,
                                               std::optional<std::uint32_t> block,
                                               std::size_t threads, audio::Time time) {
  using audio_io::Direction;
  auto found = audio::find_device(id);
  if (!found) return tl::unexpected(found.error());
  audio_io::Device& dev = **found;

  auto out_ranges = dev.configs(Direction::Output);
  if (!out_ranges) return tl::unexpected(out_ranges.error());
  auto def = dev.default_config(Direction::Output);
  // The default rate is a target and not yet the choice: with a default of 48000 and a single
  // range 44100..44100 the device opens at 44100.
  const std::uint32_t target = def ? def->rate : 48000;
  const auto out_pick = ostrell::config::pick_config(*out_ranges, target);
  if (!out_pick) return tl::unexpected(std::string("device has no outputs"));
  const audio_io::SupportedConfig out_cfg{out_pick->range.channels, out_pick->rate,
                                          out_pick->range.buffer, out_pick->range.format};

  std::optional<audio_io::SupportedConfig> in_cfg;
  if (auto in_ranges = dev.configs(Direction::Input); in_ranges && !in_ranges->empty()) {
    // Both directions must share one rate, as a Duplex holds a single one. The input is picked
    // with the output's rate as its target, and left out when its best range can't run at exactly
    // that rate.
    const auto in_pick = ostrell::config::pick_config(*in_ranges, out_cfg.rate);
    if (in_pick && in_pick->rate == out_cfg.rate)
      in_cfg = audio_io::SupportedConfig{in_pick->range.channels, in_pick->rate,
                                         in_pick->range.buffer, in_pick->range.format};
  }

  Duplex d;
  d.name = id;
  // Keeps what was asked, not what was obtained. `block_changed` compares it with the view, so a
  // block the device refuses doesn't look like a change and reopen the device at every tick.
  d.block_asked = block;
  d.workers = threads;
  d.shared = audio::new_shared(64, time);
  // Sized by channels; the minimum of 1 keeps the capacity from being zero when there is no input.
  auto queue = std::make_shared<audio::SampleQueue>(
      std::max<std::size_t>(in_cfg ? in_cfg->channels : 0, 1) * audio::kInputQueueFrames);

  // Stays empty when no block was asked or the output can't run it; both streams then open at the
  // platform's default size.
  std::optional<std::uint32_t> fixed;
  if (block) {
    if (fits(out_cfg.buffer, *block)) {
      fixed = block;
    } else {
      log().warn("block size outside the device's range device={} block={} range={}", id, *block,
                 audio_io::range_text(out_cfg.buffer));
      d.block_note =
          fmt::format("The device can't run a block of {} frames: it runs at its own size", *block);
    }
  }

  if (in_cfg) {
    // The input has a range of its own: a block that suits the output but not the input leaves the
    // input at the platform's default.
    const auto buf = fixed && fits(in_cfg->buffer, *fixed)
                         ? audio_io::BufferSize::frames(*fixed)
                         : audio_io::BufferSize::platform_default();
    auto in = audio::build_input<plan::Plan>(dev, *in_cfg, buf, queue, d.shared);
    tl::expected<void, std::string> started;
    if (in) started = (*in)->play();
    // A failed input costs the inputs alone and the open goes on, whereas a failed output further
    // down fails the whole open.
    if (!in || !started) {
      log().warn("inputs unavailable, outputs only: {} device={}",
                 in ? started.error() : in.error(), id);
    } else {
      d.input = std::move(*in);
      d.inputs = in_cfg->channels;
    }
  }

  // The pool needs a block size before the stream can tell its own, so 512 stands in when none is
  // fixed. The probe is taken now because the pool is moved into the output below.
  auto pool = audio::new_pool(id, threads, fixed.value_or(512), out_cfg.rate, *time.clock);
  if (pool) d.probe = pool->probe();
  const auto out_buf =
      fixed ? audio_io::BufferSize::frames(*fixed) : audio_io::BufferSize::platform_default();
  auto out = audio::build_output<plan::Plan>(dev, out_cfg, out_buf, d.inputs, queue, d.shared,
                                             std::move(pool));
  if (!out) return tl::unexpected(out.error());
  if (auto started = (*out)->play(); !started) return tl::unexpected(started.error());
  d.output = std::move(*out);
  d.outputs = out_cfg.channels;
  d.rate = out_cfg.rate;
  // Zero when the stream doesn't tell its size; `tick` fills it in from `callback_size` once that
  // is set.
  d.block = d.output->buffer_size().value_or(0);
  if (fixed && d.block != 0 && d.block != *fixed)
    d.block_note =
        fmt::format("Asked the device for a block of {} frames: it runs at {}", *fixed, d.block);
  log().info("audio stream open device={} rate={} inputs={} outputs={} block={} out_format={}", id,
             d.rate, d.inputs, d.outputs, d.block, audio_io::format_name(out_cfg.format));
  return d;
}

}  // namespace

// Carries one open to its end and hands the outcome to the owner through `post`, with the serial
// it was started under. The first five characters of the id choose the path: "link:" ends in an
// error, "aoip:" opens a network clock, and other ids open the device's own streams.
void open_thread(std::string id, std::optional<std::uint32_t> block, std::size_t threads,
                 std::uint64_t serial, Post post, audio::Time time,
                 std::optional<proto::AoipConfig> endpoint) {
  tl::expected<Duplex, std::string> result;
  // A view into `id`, which must therefore not be moved from while `kind` is in use. An id shorter
  // than five characters gives a shorter view and takes the last path.
  const std::string_view kind = std::string_view(id).substr(0, 5);
  // The device's last streams must have let go of it first.
  if (kind != "link:") audio::wait_for_teardowns(id);
  if (kind == "link:") {
    result = tl::unexpected(std::string("a Tessarine follows the engine"));
  } else if (kind == "aoip:") {
    // The network's time paces the plan; the endpoint's threads go with the record.
    if (auto c = net::open_clock(id, block, threads, endpoint, time); !c) {
      result = tl::unexpected(c.error());
    } else {
      Duplex d = std::move(c->duplex);
      d.runs = std::make_shared<audio::NetRun>(std::move(c->net));
      result = std::move(d);
    }
  } else {
    // Declared outside the condition so that a lock, when taken, lasts until `open_streams` has
    // returned.
    std::unique_lock<std::mutex> lock;
    if (driver_lock::is_driver(id)) lock = driver_lock::lock_for_open(id);
    result = open_streams(id, block, threads, time);
  }
  Opened msg{id, std::move(result), serial};
  // When the owner has gone the streams are closed here, so that ending this thread ends it.
  if (!post(msg) && msg.result) audio::drop_off_thread(std::move(*msg.result), false).join();
}

// Fills in the default starter and dropper where the caller gave none, so other ways of opening
// and closing can be passed in.
Device::Device(const rt::Clock& clock, audio::Time time, Starter start, Dropper drop)
    : clock_(&clock), time_(time), start_(std::move(start)), drop_(std::move(drop)) {
  if (!drop_)
    drop_ = [threads = threads_](Duplex d) {
      // The box keeps the closure copyable, while the Duplex in it is moved out when the task
      // runs.
      auto box = std::make_shared<Duplex>(std::move(d));
      threads->start([box] { audio::drop_off_thread(std::move(*box), false).join(); });
    };
  if (!start_) {
    start_ = [this, t = time_](std::string id, std::optional<std::uint32_t> block,
                               std::size_t threads, std::uint64_t serial, Post post) {
      // The closure copies `endpoint_` while the starter is being called, so the new thread works
      // on its own copy and doesn't read the Device.
      threads_->start([id = std::move(id), block, threads, serial, post = std::move(post), t,
                       endpoint = endpoint_]() mutable {
        open_thread(std::move(id), block, threads, serial, std::move(post), t, std::move(endpoint));
      });
    };
  }
}

Device::~Device() {
  close();
}

std::uint64_t Device::timeouts(const std::string& id) const {
  const auto it = timeouts_.find(id);
  return it == timeouts_.end() ? 0 : it->second;
}

// Compares the endpoint the device runs with to the view's, by `same_stream`. A difference that
// `same_stream` lets pass is not a change here; `tick` treats it as a rename. A device opened
// without an endpoint gives false.
bool Device::streams_changed(const View& view) const {
  return duplex_ && endpoint_ &&
         (!view.endpoint || !proto::AoipConfig::same_stream(*endpoint_, *view.endpoint));
}

// False with nothing open, as there is nothing to reopen. Otherwise the view is compared with what
// the open was asked for, so a size the device chose by itself doesn't count.
bool Device::block_changed(const View& view) const {
  if (!duplex_) return false;
  return streams_changed(view) || duplex_->block_asked != view.block ||
         duplex_->workers != view.threads;
}

// Tells, without changing anything, whether the streams in hand differ from what the view wants.
// With nothing open that is true as soon as a device is wanted.
bool Device::reopening(const View& view) const {
  if (block_changed(view)) return true;
  if (!duplex_) return view.id.has_value();
  return !view.id || *view.id != duplex_->name;
}

// One poll. The order matters: no device wanted, then changed settings, then an open to start or
// wait for, and last the health of running streams. Returning `view.current` means that this poll
// changes nothing.
DeviceState Device::tick(const View& view, const Post& post) {
  CV_EXPECT_ROLE(rt::Role::Owner, "device::Device::tick");
  if (!view.id) {
    close();
    return Closed{};
  }
  const std::string& id = *view.id;
  const std::uint64_t t = now();
  if (contains(view.devices, id)) unplugged_since_.reset();
  // Once a device has stayed open for kCalmLossesNs its earlier losses no longer count.
  if (duplex_ && opened_at_ && t - *opened_at_ >= kCalmLossesNs) losses_ = 0;

  // A stream change must hold still for kStreamSettleNs before it reopens the device. Each new
  // value starts the time over: after A to B, a change to C halfway through waits the full time
  // from C. Going back to A cancels the wait.
  const bool settling = streams_changed(view);
  bool settled = true;
  if (!settling) {
    endpoint_change_.reset();
  } else if (endpoint_change_ && *endpoint_change_ == view.endpoint) {
    settled = t - endpoint_change_since_ >= kStreamSettleNs;
  } else {
    endpoint_change_ = view.endpoint;
    endpoint_change_since_ = t;
    settled = false;
  }

  // With no stream change pending `settled` is true, so a new block size or thread count acts at
  // once; during a stream change it waits along with it.
  if (settled && block_changed(view)) {
    endpoint_change_.reset();
    if (settling)
      log().info("network streams changed, reopening device={}", id);
    else
      log().info("block size or engine threads changed, reopening device={} block={} threads={}",
                 id, view.block ? std::to_string(*view.block) : std::string("own"), view.threads);
    close();
    // Set after the close. Until it passes, later ticks return `view.current`; then one of them
    // opens the device with the new settings.
    retry_after_ = t + kRetryAfterReopenNs;
    return Opening{};
  }

  if (!duplex_) {
    if (opening_) {
      if (t - opening_->since < kOpenTimeoutNs) return view.current;
      log().warn("device open timed out, parked device={}", opening_->id);
      // The open is given up, not ended: its thread may still be at work. Its serial is parked so
      // that `opened` can lower the count if the result does arrive. With kParkLimit of them
      // outstanding, no further open of this device is started.
      ++timeouts_[opening_->id];
      parked_[opening_->id].insert(opening_->serial);
      opening_.reset();
      ++losses_;
      return Lost{"device open timed out"};
    }
    if (!contains(view.devices, id)) {
      // Before the first list, or on its way into the list: being opened, not unplugged.
      if (!devices_known || view.joining) return Opening{};
      if (!unplugged_since_) unplugged_since_ = t;
      return Lost{"unplugged"};
    }
    if (timeouts(id) >= kParkLimit) return Lost{"driver not responding; replug the device"};
    if (retry_after_ && t < *retry_after_) return view.current;
    // The new serial and the pending record are in place before `start_` runs, so the result finds
    // its open in flight however soon it comes.
    ++serial_;
    opening_ = PendingOpen{id, t, serial_};
    log().info("opening audio device device={}", id);
    // Must come before `start_`, because the default starter reads `endpoint_` when it is called.
    endpoint_ = view.endpoint;
    start_(id, view.block, view.threads, serial_, post);
    return Opening{};
  }

  Duplex& d = *duplex_;
  auto& sh = *d.shared;
  // A network clock (the only device with `runs`) renamed on the console: its announcements
  // follow at once. A stream change still settling is the reopen's, not a rename's.
  if (!settling && view.endpoint && endpoint_ && !(*view.endpoint == *endpoint_)) {
    if (d.runs) {
      auto& run = *static_cast<audio::NetRun*>(d.runs.get());
      if (run.tx_names && run.native_name)
        audio::NetRun::rename(*run.tx_names, *run.native_name, *view.endpoint);
    }
    // Remembered even when there was nothing to rename, so the next tick doesn't see the same
    // difference again.
    endpoint_ = view.endpoint;
  }
  // The streams may run at another size than the one read at the open, or that one may have been
  // 0. The new size goes out as a fresh Open state, and the loss checks wait for the next tick.
  const std::uint32_t size = sh.callback_size.load(std::memory_order_relaxed);
  if (size != 0 && size != d.block) {
    log().info("callback size changed device={} from={} to={}", d.name, d.block, size);
    d.block = size;
    return Open{d.rate, d.inputs, d.outputs, d.block};
  }

  std::optional<std::string> reason;
  const std::uint64_t ms = time_.ms();
  const auto age = [&](const std::atomic<std::uint64_t>& hb) {
    const std::uint64_t v = hb.load(std::memory_order_relaxed);
    // A heartbeat stamped after `ms` was read can be the larger of the two. It counts as age 0; a
    // plain subtraction would wrap to a huge age and report a stall.
    return ms > v ? ms - v : 0;
  };
  // The first match becomes the reason. Stalled workers are tested before the general error flag,
  // so that the count of stalls further down isn't missed when both are set.
  if (audio::Shared::get(sh.workers_stalled)) {
    reason = "engine workers stalled";
  } else if (audio::Shared::get(sh.error)) {
    reason = sh.panics.load(std::memory_order_relaxed) != 0
                 ? "the strip graph panicked on the engine's workers"
                 : "stream error";
  } else if (age(sh.output_heartbeat) > kStallMs) {
    audio::Shared::set(sh.error, true);
    reason = "callback stalled";
  } else if (d.input && age(sh.input_heartbeat) > kStallMs) {
    audio::Shared::set(sh.error, true);
    reason = "input stalled";
  }
  if (!reason) {
    // A network clock's counters reach the performance records each poll, as a follower's do.
    if (audio::NetRun* run = net_run()) net_events_.push_back(counters_event(d.name, *run->counts));
    // Called at each healthy poll, since the watch can't start before the block size is known;
    // once it runs, the call does nothing.
    start_watch(d);
    report(view);
    return view.current;
  }

  log().warn("audio device lost device={} reason={}", d.name, *reason);
  ++losses_;
  // The text serves as the key here, so it must stay equal to the one assigned above.
  if (*reason == "engine workers stalled") {
    events_.push_back({Event::Kind::WorkersStalled, d.name});
    if (auto text = d.pool_report()) log().warn("pool stall: {} device={}", *text, d.name);
    // Two stalls less than kCalmLossesNs apart bring on the single core; a stall after a longer
    // calm just becomes the new mark to measure from.
    if (last_stall_ && t - *last_stall_ < kCalmLossesNs) {
      one_core_ = true;
      notice_ =
          "The engine's worker threads stalled twice: running on one core until the engine "
          "restarts";
    }
    last_stall_ = t;
  }
  // Comes after the event and the pool report, because `d` refers to the Duplex that `close` moves
  // away.
  close();
  retry_after_ = t + kRetryAfterLossNs;
  return Lost{*reason};
}

// Takes in the result of an open and returns the new state, or nothing when the result has no
// bearing on the present one. Streams that aren't installed go to `drop_`.
std::optional<DeviceState> Device::opened(Opened msg, const View& view) {
  CV_EXPECT_ROLE(rt::Role::Owner, "device::Device::opened");
  // Only the open in flight may install streams or report a failure; any other result is late.
  const bool in_flight = opening_ && opening_->serial == msg.serial;
  if (in_flight) {
    opening_.reset();
  } else {
    // A late result: only an open that was parked lowers the parked count.
    auto it = parked_.find(msg.id);
    if (it != parked_.end() && it->second.erase(msg.serial) != 0) {
      auto& n = timeouts_[msg.id];
      if (n > 0) --n;
    }
  }
  const bool current = view.id && *view.id == msg.id;
  if (msg.result) {
    Duplex& d = *msg.result;
    // The view may have moved on while the open ran, so the device and block are compared again.
    // If they differ, the streams are dropped and a later tick opens afresh. A changed thread
    // count isn't tested here: `tick` finds it through `block_changed`.
    if (in_flight && current && d.block_asked == view.block && !duplex_) {
      // `muted_` outlives the streams, so a mute set while nothing was open holds from the moment
      // these are installed.
      audio::Shared::set(d.shared->mute, muted_);
      if (!view.threads_fixed) audio::Shared::set(d.shared->fork, false);
      block_note_ = std::exchange(d.block_note, std::nullopt);
      // Recording may be refused silently: asked once per install with inputs.
      if (d.inputs > 0 && !notice_) notice_ = mic_denied();
      duplex_.emplace(std::move(d));
      // Overruns are numbered within the streams' shared state, which is new, so reading starts
      // again from 0.
      overruns_read_ = 0;
      opened_at_ = now();
      return Open{duplex_->rate, duplex_->inputs, duplex_->outputs, duplex_->block};
    }
    drop_(std::move(d));
    return std::nullopt;
  }
  if (in_flight && current && !duplex_) {
    log().warn("audio device failed to open: {} device={}", msg.result.error(), msg.id);
    retry_after_ = now() + kRetryAfterErrorNs;
    ++losses_;
    return Lost{msg.result.error()};
  }
  log().info("an abandoned open finished: {} device={}", msg.result.error(), msg.id);
  return std::nullopt;
}

std::optional<DeviceState> Device::devices_changed(const View& view) {
  CV_EXPECT_ROLE(rt::Role::Owner, "device::Device::devices_changed");
  devices_known = true;
  // A device gone from the list forgets its parked opens: replugged, it is tried afresh.
  std::erase_if(timeouts_, [&](const auto& t) { return !contains(view.devices, t.first); });
  std::erase_if(parked_, [&](const auto& p) { return !contains(view.devices, p.first); });
  // Its result may still come; `opened` then finds no open in flight and drops the streams.
  if (opening_ && !contains(view.devices, opening_->id)) opening_.reset();
  if (duplex_ && !contains(view.devices, duplex_->name)) {
    close();
    return Lost{"unplugged"};
  }
  return std::nullopt;
}

// Forgets the present device without waiting: a pending open becomes a late one, and the retry
// delay goes, so the next tick may open at once. Parked opens stay counted. `tick` doesn't compare
// the wanted id with the open device's name, so a switch of device needs this call.
void Device::device_changed() {
  close();
  opening_.reset();
  retry_after_.reset();
  unplugged_since_.reset();
  losses_ = 0;
}

// Empties the timing counters between reports and passes on three figures as one event. Each is
// exchanged rather than read and then cleared, so a count added in between isn't lost.
void Device::flush_timing(Duplex& d) {
  auto& sh = *d.shared;
  constexpr auto rx = std::memory_order_relaxed;
  sh.callbacks.exchange(0, rx);
  sh.frames.exchange(0, rx);
  // Resets to kNoSize and not to 0, which no later size could undercut.
  sh.smallest_size.exchange(audio::kNoSize, rx);
  sh.largest_size.exchange(0, rx);
  const std::uint64_t busy = sh.longest_busy.exchange(0, rx);
  const auto q = d.take_busy_quantiles();
  (void)machine_overruns(d);  // a flush's overruns are counted as the engine's
  sh.longest_gap.exchange(0, rx);
  const std::uint32_t late = sh.late_wakes.exchange(0, rx);
  events_.push_back({Event::Kind::TimingFlush, d.name,
                     std::min<std::uint64_t>(busy / 1000, 0xffff'ffffu), q.over_period, late});
}

// Does nothing more than clear two fields when no device is open, so it may be called freely. It
// leaves the retry delay, the loss count and the mute alone; callers set the delay they want after
// it.
void Device::close() {
  opened_at_.reset();
  watch_.reset();  // it times the streams going away
  if (!duplex_) return;
  Duplex d = std::move(*duplex_);
  duplex_.reset();
  auto& sh = *d.shared;
  constexpr auto rx = std::memory_order_relaxed;
  if (const auto n = sh.input_underruns.exchange(0, rx))
    events_.push_back({Event::Kind::InputUnderruns, d.name, n});
  if (const auto n = sh.overloads.exchange(0, rx))
    events_.push_back({Event::Kind::Overloads, d.name, n});
  if (const auto n = sh.panics.exchange(0, rx)) {
    log().warn("strip graph units panicked on the engine's workers device={} panics={}", d.name, n);
    events_.push_back({Event::Kind::GraphPanics, d.name, n});
  }
  flush_timing(d);
  // Pushed after the last counts and timing, so that a reader of the events meets them before the
  // closing.
  events_.push_back({Event::Kind::DeviceClosed, d.name});
  net_log_.clear();
  last_report_.reset();
  calm_reports_ = 0;
  forked_ = false;
  drop_(std::move(d));
}

void Device::end_own_threads(std::chrono::milliseconds bound) {
  if (const std::size_t left = threads_->end_within(bound); left != 0)
    log().warn("{} clock device open or close thread(s) still running at exit", left);
}

// The way out at exit: unlike `close` it records no events and bypasses `drop_`. The caller
// receives the thread that lets go of the streams and must join or detach it, as destroying a
// joinable std::thread ends the process.
std::optional<std::thread> Device::shut_down() {
  watch_.reset();
  opening_.reset();
  retry_after_.reset();
  opened_at_.reset();
  if (!duplex_) return std::nullopt;
  Duplex d = std::move(*duplex_);
  duplex_.reset();
  return audio::drop_off_thread(std::move(d), true);
}

void Device::push_plan(std::unique_ptr<plan::Plan> plan) {
  CV_EXPECT_ROLE(rt::Role::Owner, "device::Device::push_plan");
  if (!duplex_) return;  // dropped here, on the owner's thread
  duplex_->shared->plans.push_plan(std::move(plan));
}

// Outputs are muted while at least one of three causes holds. Each setter changes its own cause
// and comes here, so lifting one doesn't unmute what another still holds.
void Device::write_mute() {
  muted_ = mute_all_ || load_mute_since_.has_value() || bench_mute_;
  if (duplex_) audio::Shared::set(duplex_->shared->mute, muted_);
}

void Device::set_mute_all(bool on) {
  if (on == mute_all_) return;
  log().info("mute all outputs on={}", on);
  mute_all_ = on;
  write_mute();
}

void Device::set_bench_mute(bool on) {
  if (on == bench_mute_) return;
  log().info("benchmark mute on={}", on);
  bench_mute_ = on;
  write_mute();
}

// Switching on merely records the wish, and `start_watch` acts on it at a later tick; switching
// off takes effect here.
void Device::set_stall_watch(bool on) {
  if (on == stall_watch_) return;
  log().info("benchmark stall watch on={}", on);
  stall_watch_ = on;
  if (!on) {
    watch_.reset();
    if (duplex_) audio::Shared::set(duplex_->shared->watch_cpu, false);
  }
}

void Device::start_watch(Duplex& d) {
  const audio::Time& time = d.shared->time;
  // The probe reads the real clock: a test's manual audio time has no machine under it.
  if (!stall_watch_ || watch_ || time.clock != &rt::MonotonicClock::instance() || d.block == 0 ||
      d.rate == 0)
    return;
  try {
    watch_ = std::make_unique<audio::StallWatch>(time.epoch, d.block, d.rate);
  } catch (const std::system_error& e) {
    // Without a probe every overrun counts as the engine's, as before.
    log().warn("benchmark stall watch not started error={}", e.what());
    // Cleared so that the ticks that follow don't try, and log, the same failure again.
    stall_watch_ = false;
    return;
  }
  log().info("benchmark stall watch started device={} block={}", d.name, d.block);
  overruns_read_ = d.shared->overruns.written();  // the blocks before it are not its to judge
  audio::Shared::set(d.shared->watch_cpu, true);
}

// Sorts the overruns recorded since the last call and moves `overruns_read_` past them, so the
// next call starts where this one ended. Without a watch the probe is null.
audio::OverrunSplit Device::machine_overruns(Duplex& d) {
  const audio::StallRecorder* probe = watch_ ? &watch_->recorder() : nullptr;
  const auto split = audio::split_overruns(d.shared->overruns, overruns_read_, probe);
  overruns_read_ = split.next;
  return split;
}

void Device::set_load_mute(bool on) {
  // A repeated switch-on keeps the first time.
  if (on && !load_mute_since_) load_mute_since_ = now();
  if (!on) load_mute_since_.reset();
  write_mute();
}

// Ends the current measuring span early: what has gathered goes out as events, and `last_report_`
// moves to now, so the callback rates of the next report are divided by the time since the cut.
void Device::cut() {
  if (!duplex_) return;
  Duplex& d = *duplex_;
  auto& sh = *d.shared;
  constexpr auto rx = std::memory_order_relaxed;
  if (const auto n = sh.input_underruns.exchange(0, rx)) {
    log().info("input underruns device={} underruns={}", d.name, n);
    events_.push_back({Event::Kind::InputUnderruns, d.name, n});
  }
  if (const auto n = sh.overloads.exchange(0, rx)) {
    log().info("driver overloads device={} xruns={}", d.name, n);
    events_.push_back({Event::Kind::Overloads, d.name, n});
  }
  if (audio::NetRun* run = net_run()) {
    net_events_.push_back(counters_event(d.name, *run->counts));
    net_events_.push_back(totals_event(d.name, *run->counts));
    take_stalls(d.name, *run->counts, net_events_, time_.ms());
  }
  // Taken and dropped, so the next report's per-core load measures from the cut.
  (void)core_load_.take();
  flush_timing(d);
  last_report_ = now();
}

// Gives the upper edge, in steps of 5, of the bucket that holds the 99.9th percentile, or 0
// without samples. With 1500 samples the target is 1499: if the first bucket holds 1490 and the
// second 10, the sum gets there at i = 1 and the result is 10.
std::uint32_t serial_p999_pct(const std::array<std::uint64_t, audio::kSerialBuckets>& buckets) {
  std::uint64_t total = 0;
  for (auto b : buckets) total += b;
  if (total == 0) return 0;
  const auto target = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * 0.999)));
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    sum += buckets[i];
    if (sum >= target) return static_cast<std::uint32_t>(5 * (i + 1));
  }
  return 0;
}

// Needs open streams, as it dereferences `duplex_` unchecked. Underruns, overloads and panics go
// out at each poll, while the timing figures gather until kReportNs has passed.
void Device::report(const View& view) {
  Duplex& d = *duplex_;
  auto& sh = *d.shared;
  constexpr auto rx = std::memory_order_relaxed;
  if (const auto n = sh.input_underruns.exchange(0, rx)) {
    log().info("input underruns device={} underruns={}", d.name, n);
    events_.push_back({Event::Kind::InputUnderruns, d.name, n});
  }
  if (const auto n = sh.overloads.exchange(0, rx)) {
    log().info("driver overloads device={} xruns={}", d.name, n);
    events_.push_back({Event::Kind::Overloads, d.name, n});
  }
  if (const auto n = sh.panics.exchange(0, rx)) {
    log().warn("strip graph units panicked on the engine's workers device={} panics={}", d.name, n);
    events_.push_back({Event::Kind::GraphPanics, d.name, n});
  }
  const std::uint64_t t = now();
  if (last_report_ && t - *last_report_ < kReportNs) return;
  // The first report after an open has no mark to measure from. Its span of 0 skips the event and
  // the log line, and with them a division by zero, but the counters are still emptied and the
  // fork flag is still handled.
  const double span = last_report_ ? static_cast<double>(t - *last_report_) / 1e9 : 0.0;

  const std::uint64_t callbacks = sh.callbacks.exchange(0, rx);
  const std::uint64_t frames = sh.frames.exchange(0, rx);
  const std::uint32_t min = sh.smallest_size.exchange(audio::kNoSize, rx);
  const std::uint32_t max = sh.largest_size.exchange(0, rx);
  const std::uint64_t busy = sh.longest_busy.exchange(0, rx);
  // The atomic holds the bits of a float; all bits zero is 0.0, so the exchange also resets the
  // peak.
  const float peak = std::bit_cast<float>(sh.input_peak.exchange(0, rx));
  const auto q = d.take_busy_quantiles();
  const audio::OverrunSplit split = machine_overruns(d);
  // The split and the quantiles are read one after the other and may disagree by a few blocks. The
  // limits keep each part within its whole: 5 machine overruns against 3 over the period are
  // reported as 3.
  const std::uint32_t machine = std::min(split.machine, q.over_period);
  const std::uint32_t off_cpu = std::min(split.off_cpu, machine);
  const std::uint32_t slow_cores = std::min(split.slow_cores, machine);
  const std::uint64_t gap = sh.longest_gap.exchange(0, rx);
  const std::uint32_t late = sh.late_wakes.exchange(0, rx);
  const std::uint64_t serial_max = sh.longest_serial.exchange(0, rx);
  std::array<std::uint64_t, audio::kSerialBuckets> buckets{};
  for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] = sh.serial[i].exchange(0, rx);
  const std::uint32_t p999 = serial_p999_pct(buckets);

  const bool fixed = view.threads_fixed;
  // Read before the code below can change the flag, so the event tells how the workers ran while
  // these figures were gathered.
  const bool fork_was = audio::Shared::get(sh.fork);
  std::size_t reported_workers = 0;
  if (fork_was) {
    if (!forked_ && !fixed)
      log().info("engine workers forking device={} serial_max_us={} serial_p999_pct={}", d.name,
                 serial_max / 1000, p999);
    reported_workers = d.workers;
    if (d.workers == 0 || fixed) {
      calm_reports_ = 0;
    } else {
      // Two calm reports in a row park the workers, and a busier one starts the count over: 20,
      // 30, 25, 15 parks them at the fourth. A report without samples has 0 here and counts as
      // calm.
      calm_reports_ = p999 <= 25 ? static_cast<std::uint8_t>(std::min(calm_reports_ + 1, 255)) : 0;
      if (calm_reports_ == 2) {
        calm_reports_ = 0;
        audio::Shared::set(sh.fork, false);
        log().info("engine workers parked device={} serial_max_us={} serial_p999_pct={}", d.name,
                   serial_max / 1000, p999);
      }
    }
  } else if (d.workers != 0) {
    calm_reports_ = 0;
    // With a fixed thread count the workers aren't parked, so a lowered flag is raised again.
    if (fixed) audio::Shared::set(sh.fork, true);
  }
  // Read back after the changes above; the next report compares against it to log the turn to
  // forking once.
  forked_ = audio::Shared::get(sh.fork);

  // Busy percent per core since the last take, taken on every report so that the next one
  // measures from here (the first report's figures are dropped with it).
  std::vector<std::uint8_t> loads = core_load_.take();
  if (span > 0) {
    std::string cores;
    for (const auto pct : loads) {
      if (!cores.empty()) cores += ',';
      cores += std::to_string(pct);
    }
    const auto sat = [](std::uint64_t v) {
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xffff'ffffu));
    };
    Event e{Event::Kind::ClockReport, d.name, sat(busy / 1000), q.over_period, late};
    e.over_machine = machine;
    e.p50_us = sat(q.median_us);
    e.p99_us = sat(q.p99_us);
    e.block = d.block;
    e.rate = d.rate;
    e.fork = fork_was;
    e.workers = static_cast<std::uint8_t>(std::min<std::size_t>(d.workers, 255));
    e.cores = std::move(loads);
    events_.push_back(e);
    // The peak is held at 1e-9 or more before the logarithm, so silence prints as -180.0 dB and
    // not as minus infinity.
    log().info(
        "clock callbacks device={} callbacks_per_s={:.1f} frames_per_s={:.1f} min={} max={} "
        "busy_p50_us={} busy_p99_us={} busy_max_us={} over_half={} over_period={} "
        "over_machine={} over_off_cpu={} over_slow_cores={} probe_slow={}/{} gap_max_us={} "
        "late_wakes={} workers={} serial_max_us={} serial_p999_pct={} in_peak_db={:.1f} "
        "cores=[{}] thermal={}",
        d.name, static_cast<double>(callbacks) / span, static_cast<double>(frames) / span, min, max,
        q.median_us, q.p99_us, busy / 1000, q.over_half, q.over_period, machine, off_cpu,
        slow_cores, watch_ ? watch_->recorder().slow_samples() : 0,
        watch_ ? watch_->recorder().samples() : 0, gap / 1000, late, reported_workers,
        serial_max / 1000, p999, 20.0 * std::log10(std::max(static_cast<double>(peak), 1e-9)),
        cores, serde::to_debug(view.thermal));
    // Each block over its period with where its time went: on or off its thread's CPU, in
    // the plan or in the callback's own steps.
    for (std::size_t i = 0; i < split.kept; ++i) {
      const audio::Window& b = split.first[i].block;
      // A window that doesn't end after its start counts as 0 instead of wrapping.
      const std::uint64_t wall = b.to > b.from ? b.to - b.from : 0;
      log().info(
          "clock overrun device={} at_ms={} clock_us={} wall_us={} over_us={} cpu_us={} "
          "plan_us={} adopt_us={} slow_x={:.2f} whose={}",
          d.name, b.from / 1'000'000, (b.from + d.shared->time.epoch) / 1000, wall / 1000,
          b.over / 1000, b.cpu == audio::kNoCpu ? std::string("-") : std::to_string(b.cpu / 1000),
          b.plan / 1000, b.adopt / 1000, static_cast<double>(split.first[i].slow) / 1000.0,
          audio::whose_name(split.first[i].whose));
    }
    if (reported_workers != 0)
      if (auto text = d.pool_report()) log().info("pool: {} device={}", *text, d.name);
    if (audio::NetRun* run = net_run())
      log_net(d.name, *run->counts, net_log_, net_events_, time_.ms());
  }
  last_report_ = t;
}

// A result that isn't null has its counts, so callers dereference `counts` without a test of their
// own.
audio::NetRun* Device::net_run() const {
  // Only an endpoint's open puts a network run beside its streams.
  if (!duplex_ || !duplex_->runs || !duplex_->name.starts_with("aoip:")) return nullptr;
  // The cast is unchecked: it rests on `open_thread` storing a NetRun in `runs` for "aoip:" ids.
  auto* run = static_cast<audio::NetRun*>(duplex_->runs.get());
  return run->counts ? run : nullptr;
}

std::optional<proto::DeviceMeter> Device::net_meter() const {
  const audio::NetRun* run = net_run();
  if (!run) return std::nullopt;
  return device::net_meter(duplex_->name, *run->counts);
}

std::optional<std::string> Device::take_notice() {
  // Leaves the field empty, so a notice is handed out once, and `opened` may then ask about the
  // microphone again.
  return std::exchange(notice_, std::nullopt);
}
std::optional<std::string> Device::take_block_note() {
  return std::exchange(block_note_, std::nullopt);
}

}  // namespace engine::device
