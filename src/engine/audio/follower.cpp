/*
 * Builds a follower's capture and playback streams and tears an open follower down off the
 * caller's thread. Each stream's data callback keeps its core alive through a shared pointer and
 * runs the conversion picked at build time, while core and error callback work on the same Shared
 * state. The drop raises closing there; the output core answers by ramping its gain to zero and
 * then setting faded, and either that flag, error or the time limit lets the streams go.
 */
#include "src/engine/audio/follower.hpp"

#include <algorithm>
#include <cmath>

#include "src/engine/asio/driver_lock.hpp"
#include "src/engine/audio/fade_out.hpp"
#include "src/engine/audio/log.hpp"

namespace engine::audio {

std::uint64_t scratch_frames(const std::optional<audio_io::FrameRange>& range) noexcept {
  const std::uint64_t max = range ? range->max : 4096;
  // The stream cores step through a callback's samples by the scratch size, so a size of 0 would
  // leave their loops stuck. A callback larger than the scratch is worked off in chunks.
  return std::clamp<std::uint64_t>(max, 1, 32768);
}

audio_io::ErrorCallback sec_on_error(std::shared_ptr<Shared> shared, std::string name) {
  return [shared = std::move(shared), name = std::move(name)](audio_io::StreamError e) {
    using K = audio_io::ErrorKind;
    // An overload is only counted: no log line, and the stream still passes as alive.
    if (e.kind == K::Overload) {
      shared->overloads.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    audio_log().warn("{} stream error err={}", name, e.text());
    // The error flag marks the stream dead and cuts FadeOut::wait short, so these two kinds are
    // logged without setting it.
    if (e.kind != K::RouteChanged && e.kind != K::RealtimeRefused) Shared::set(shared->error, true);
  };
}

Result<std::unique_ptr<audio_io::Stream>> build_sec_input(audio_io::Device& device,
                                                          const audio_io::SupportedConfig& config,
                                                          audio_io::BufferSize buffer,
                                                          std::shared_ptr<secondary::Link> link,
                                                          std::shared_ptr<Shared> shared,
                                                          std::uint32_t clock_rate, bool locked) {
  if (!accepted(config.format))
    return tl::unexpected("unsupported input format " +
                          std::string(audio_io::format_name(config.format)));
  auto dir = secondary::InDir::make(config.channels, config.rate, clock_rate, locked);
  if (!dir) return tl::unexpected(dir.error());
  // The core gets its own copy of shared, because the pointer itself is moved into the error
  // callback at the end.
  auto core = std::make_shared<SecInputCore>(std::move(*dir), scratch_frames(config.buffer),
                                             config.channels, shared, std::move(link));
  audio_io::InputCallback data;
  // The format is resolved once here, so the callback goes straight to its own instance of run.
  dispatch(config.format, [&]<SampleFormat F>() {
    data = [core](std::span<const std::byte> b, const audio_io::InputInfo&) {
      core->template run<F>(b);
    };
  });
  return device.build_input({config.channels, config.rate, buffer}, config.format, std::move(data),
                            sec_on_error(std::move(shared), "secondary input"));
}

Result<std::unique_ptr<audio_io::Stream>> build_sec_output(
    audio_io::Device& device, const audio_io::SupportedConfig& config, audio_io::BufferSize buffer,
    std::shared_ptr<secondary::Link> link, std::shared_ptr<Shared> shared, std::uint32_t clock_rate,
    bool locked, bool estimates_drift) {
  if (!accepted(config.format))
    return tl::unexpected("unsupported output format " +
                          std::string(audio_io::format_name(config.format)));
  auto dir =
      secondary::OutDir::make(config.channels, config.rate, clock_rate, locked, estimates_drift);
  if (!dir) return tl::unexpected(dir.error());
  // The rate sets the core's fade length (20 ms, 960 frames at 48000) and the period its overload
  // check expects.
  auto core =
      std::make_shared<SecOutputCore>(std::move(*dir), scratch_frames(config.buffer),
                                      config.channels, config.rate, shared, std::move(link));
  audio_io::OutputCallback data;
  dispatch(config.format, [&]<SampleFormat F>() {
    data = [core](std::span<std::byte> b, const audio_io::OutputInfo& info) {
      core->template run<F>(b, info.playback_ns);
    };
  });
  return device.build_output({config.channels, config.rate, buffer}, config.format, std::move(data),
                             sec_on_error(std::move(shared), "secondary output"));
}

void NetRun::rename(std::pair<std::mutex, std::vector<std::string>>& tx,
                    std::pair<std::mutex, std::string>& native, const proto::AoipConfig& config) {
  {
    std::lock_guard g(tx.first);
    tx.second.clear();
    for (const auto& t : config.transmits) tx.second.push_back(t.name);
  }
  // The two locks are never held together, so no lock order arises; between them a reader can
  // still meet the new transmit names with the old native name.
  std::lock_guard g(native.first);
  native.second = config.native_name();
}

std::array<std::uint32_t, 3> pace_take(std::array<std::atomic<std::uint32_t>, 32>& h) noexcept {
  std::array<std::uint32_t, 32> v{};
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // Exchanging bucket by bucket loses no count: one added meanwhile lands in this take or the
    // next.
    v[i] = h[i].exchange(0, std::memory_order_relaxed);
    total += v[i];
  }
  std::array<std::uint32_t, 3> out{};
  const double qs[3] = {0.5, 0.99, 0.999};
  for (std::size_t q = 0; q < 3; ++q) {
    // The floor of 1 keeps an empty histogram at 0, as its running sum never gets there. With nine
    // counts in bucket 0 and one in bucket 3 the thresholds are 5, 10 and 10, giving 25, 100 and
    // 100 µs.
    const auto threshold = std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * qs[q])), 1);
    std::uint64_t run = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      run += v[i];
      if (run >= threshold) {
        out[q] = static_cast<std::uint32_t>(25 * (i + 1));
        break;
      }
    }
  }
  return out;
}

std::thread drop_secondary_off_thread(SecStream f, bool linger, const audio_io::WaitClock& clock) {
  if (f.shared) {
    Shared::set(f.shared->closing, true);
    // A record with outs but no output stream is not marked, so its wait runs until something else
    // sets faded or error, or the limit passes.
    if (!f.output && f.outs == 0) Shared::set(f.shared->faded, true);
  }
  struct Parts {
    std::string device;
    std::optional<NetRun> net;
    std::shared_ptr<Shared> shared;
    std::unique_ptr<audio_io::Stream> input, output;
  };
  // Moving the run out empties its thread list, so destroying f on the caller's side joins
  // nothing.
  Parts p{std::move(f.device), std::move(f.net), std::move(f.shared), std::move(f.input),
          std::move(f.output)};
  // The clock is captured by reference and has to outlive the returned thread, which the caller
  // must join or detach.
  std::thread t([p = std::move(p), linger, &clock]() mutable {
    if (p.shared) FadeOut::wait(*p.shared, linger, clock);
    // Taken only after the wait, so the driver mutex is not held during the fade; it then covers
    // the stream releases and the joins.
    std::unique_lock<std::mutex> lock(driver_lock::driver_mutex(), std::defer_lock);
    if (driver_lock::is_driver(p.device)) lock.lock();
    p.input.reset();
    p.output.reset();
    if (p.net) {
      p.net->counts.reset();
      p.net->tx_names.reset();
      p.net->native_name.reset();
      for (auto& th : p.net->threads)
        if (th.joinable()) th.join();
    }
    audio_log().info("secondary device closed device={}", p.device);
    if (lock.owns_lock()) lock.unlock();
    p.shared.reset();
  });
  // The rest of the record (link share, configurations, live handle, note) goes here.
  return t;
}

}  // namespace engine::audio
