#pragma once
// Building the clock device's streams, the error callback every stream gets, the worker pool of
// a stream, the fade-out wait of a closer, the owner's record of an open clock device, its
// off-thread drop and the count of teardowns an open of the same device waits for.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/audio/audio_io.hpp"
#include "platform/audio/clock.hpp"
#include "platform/rt/promote.hpp"
#include "src/engine/asio/driver_lock.hpp"
#include "src/engine/audio/core.hpp"
#include "src/engine/audio/fade_out.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/audio/process.hpp"

namespace engine::audio {

template <>
struct PlanTraits<plan::Plan> {
  using P = plan::Plan;
  static std::vector<plan::Buf>& ins(P& p) noexcept { return p.hw_bufs.first; }
  static std::vector<plan::Buf>& outs(P& p) noexcept { return p.hw_bufs.second; }
  static void adopt(P& next, P& old) noexcept { plan::adopt(next, old); }
  static void take_inputs(P& p, std::vector<plan::Buf>& ins, std::uint64_t frames) noexcept {
    plan::take_inputs(p, ins, frames);
  }
  static bool process(P& p, pool::Pool* pool, std::uint64_t deadline, std::vector<plan::Buf>& ins,
                      std::vector<plan::Buf>& outs, std::uint64_t frames, float dt) noexcept {
    return plan::process_with(p, pool, deadline, ins, outs, frames, dt);
  }
  static bool alone(const P& p, std::uint64_t frames) noexcept { return plan::runs_alone(p, frames); }
  static const std::vector<std::uint64_t>& level_ns(const P& p) noexcept { return p.level_ns; }
  static std::uint64_t prepass_ns(const P& p) noexcept { return p.prep_ns; }
  static std::uint64_t level_reached(const P& p) noexcept { return p.late_level; }
  // The follower exchange over the plan's links.
  static void cycle_start(P& p, std::uint64_t frames, std::uint64_t tc) noexcept {
    secondary::cycle_start(p.links, frames, tc);
  }
  static void pop_links(P& p, std::vector<plan::Buf>& ins, std::uint64_t frames) noexcept {
    secondary::pop_links<plan::Buf>(p.links, std::span<plan::Buf>(ins), frames);
  }
  static void block_output(P& p, const std::vector<plan::Buf>& outs, std::uint64_t frames,
                           std::uint64_t tc, float g0, float step, float len) noexcept {
    secondary::block_output<plan::Buf>(p.links, std::span<const plan::Buf>(outs), frames, tc, g0,
                                       step, len);
  }
};

template <class P>
void default_free(P* p) {
  delete p;
}

using audio_io::Result;

// The device an id names, on any registered host ("bad device id …", "device not found").
Result<std::shared_ptr<audio_io::Device>> find_device(std::string_view id);

// The error callback of one stream: overloads are counted; every other error is logged as
// "<name> stream error" with its text and, unless the route changed or real-time was
// refused, marks the stream dead.
template <class P>
audio_io::ErrorCallback on_error(std::shared_ptr<BasicShared<P>> shared, std::string name) {
  return [shared = std::move(shared), name = std::move(name)](audio_io::StreamError e) {
    using K = audio_io::ErrorKind;
    if (e.kind == K::Overload) {
      shared->overloads.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    audio_log().warn("{} stream error err={}", name, e.text());
    if (e.kind != K::RouteChanged && e.kind != K::RealtimeRefused)
      BasicShared<P>::set(shared->error, true);
  };
}

// The clock device's capture stream, unstarted. Refuses formats other than the eight with
// "unsupported input format <name>".
template <class P>
Result<std::unique_ptr<audio_io::Stream>> build_input(audio_io::Device& device,
                                                      const audio_io::SupportedConfig& config,
                                                      audio_io::BufferSize buffer,
                                                      std::shared_ptr<SampleQueue> queue,
                                                      std::shared_ptr<BasicShared<P>> shared) {
  auto core = std::make_shared<InputCore<P>>(shared, std::move(queue));
  audio_io::InputCallback data;
  if (!dispatch(config.format, [&]<SampleFormat F>() {
        data = [core](std::span<const std::byte> b, const audio_io::InputInfo&) {
          core->template run<F>(b);
        };
      }))
    return tl::unexpected("unsupported input format " +
                          std::string(audio_io::format_name(config.format)));
  return device.build_input({config.channels, config.rate, buffer}, config.format,
                            std::move(data), on_error<P>(std::move(shared), "input"));
}

// The clock device's playback stream, unstarted; it runs the plans. Consumes the pool: on a
// failure it is stopped here.
template <class P>
Result<std::unique_ptr<audio_io::Stream>> build_output(
    audio_io::Device& device, const audio_io::SupportedConfig& config,
    audio_io::BufferSize buffer, std::uint16_t in_channels, std::shared_ptr<SampleQueue> queue,
    std::shared_ptr<BasicShared<P>> shared, std::unique_ptr<pool::Pool> pool,
    void (*free)(P*) = &default_free<P>) {
  if (!accepted(config.format))
    return tl::unexpected("unsupported output format " +
                          std::string(audio_io::format_name(config.format)));
  auto core = std::make_shared<OutputCore<P>>(shared, std::move(queue), in_channels,
                                              config.channels, config.rate, std::move(pool), free);
  audio_io::OutputCallback data;
  dispatch(config.format, [&]<SampleFormat F>() {
    data = [core](std::span<std::byte> b, const audio_io::OutputInfo& info) {
      core->template run<F>(b, info.playback_ns);
    };
  });
  return device.build_output({config.channels, config.rate, buffer}, config.format,
                             std::move(data), on_error<P>(std::move(shared), "output"));
}

// ----- the worker pool -----

// Workers for the stream of device `name`, each promoted for blocks of `frames` at `rate`
// (when allowed); none for 0 workers.
std::unique_ptr<pool::Pool> new_pool(std::string_view name, std::size_t workers,
                                     std::uint32_t frames, std::uint32_t rate,
                                     const rt::Clock& clock = rt::MonotonicClock::instance());

// Workers that run like the device thread: each joins `group` (its CPU set, then its policy and
// priority, when allowed) and logs what it took; `joined`, when given, hears it too. None for 0
// workers.
std::unique_ptr<pool::Pool> new_pool_in(
    const rt::Workgroup& group, std::string_view name, std::size_t workers,
    const rt::Clock& clock = rt::MonotonicClock::instance(),
    std::function<void(std::size_t worker, rt::Joined)> joined = {});

// ----- the open clock device -----

template <class P>
struct BasicDuplex {
  std::string name;
  std::optional<std::string> block_note;
  std::optional<std::uint32_t> block_asked;
  std::shared_ptr<BasicShared<P>> shared;
  std::size_t workers = 0;
  std::shared_ptr<pool::Probe> probe;
  std::unique_ptr<audio_io::Stream> output;
  std::unique_ptr<audio_io::Stream> input;
  std::uint32_t rate = 0;
  std::uint32_t block = 0;
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  // What else the device runs (a network clock's threads): ended after its streams, once the
  // closing flag has stopped it.
  std::shared_ptr<void> runs;

  BusyQuantiles take_busy_quantiles() { return audio::take_busy_quantiles(*shared); }
  std::optional<std::string> pool_report() {
    std::function<std::string()> probe_report;
    if (probe) probe_report = [p = probe] { return p->report(); };
    return audio::pool_report(*shared, probe_report);
  }
};
using Duplex = BasicDuplex<plan::Plan>;

// ----- teardowns by device -----

// Clock-device teardowns whose streams are not yet dropped, counted by device id: counted on
// the closing thread before the drop thread exists, uncounted by it once the streams are gone.
void begin_teardown(const std::string& device);
void end_teardown(const std::string& device);
// Blocks until no teardown of `device` is pending. A card may refuse a second open while the
// old streams still hold it, or run the new ones at the old block size, so an open of the clock
// device waits here first. Logs "waiting for the device's last streams to close" when it waits.
void wait_for_teardowns(std::string_view device);

// Closes an open clock device without waiting on the caller: sets the closing flag and counts
// the teardown, then a thread of its own waits for the fade-out, drops the input stream before
// the output stream (under the driver-open lock for "asio:" devices), logs "audio stream
// closed" and uncounts the teardown.
template <class P>
std::thread drop_off_thread(BasicDuplex<P> duplex, bool linger,
                            const audio_io::WaitClock& clock =
                                audio_io::MonotonicWaitClock::instance()) {
  if (duplex.shared) BasicShared<P>::set(duplex.shared->closing, true);
  const std::uint64_t driver = driver_lock::is_driver(duplex.name) ? 1 : 0;
  driver_lock::pending_teardowns().fetch_add(driver, std::memory_order_seq_cst);
  begin_teardown(duplex.name);
  struct Parts {
    std::string name;
    std::shared_ptr<BasicShared<P>> shared;
    std::unique_ptr<audio_io::Stream> output, input;
    std::shared_ptr<void> runs;
  };
  Parts parts{std::move(duplex.name), std::move(duplex.shared), std::move(duplex.output),
              std::move(duplex.input), std::move(duplex.runs)};
  duplex.block_note.reset();
  duplex.probe.reset();
  return std::thread([parts = std::move(parts), driver, linger, &clock]() mutable {
    if (parts.shared) FadeOut::wait(*parts.shared, linger, clock);
    std::unique_lock<std::mutex> lock(driver_lock::driver_mutex(), std::defer_lock);
    if (driver) lock.lock();
    parts.input.reset();
    parts.output.reset();
    parts.runs.reset();
    driver_lock::pending_teardowns().fetch_sub(driver, std::memory_order_seq_cst);
    audio_log().info("audio stream closed device={}", parts.name);
    end_teardown(parts.name);
    if (lock.owns_lock()) lock.unlock();
    parts.shared.reset();
  });
}

}  // namespace engine::audio
