/*
 * Runs each benchmark case in turn against a real output stream and turns its measurements into
 * one line of text. For a case it makes the segments, starts a stream whose callback drives a
 * shared Cycle, spawns one child per segment and waits until they all report ready. Only then does
 * it let the Cycle run for the asked time. The stream is stopped before the children are killed,
 * and the statistics are read last. A process started with the child flag leaves for the child
 * path before any of this.
 */
#include "src/engine/bench/role.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/audio/audio_io.hpp"
#include "platform/process/process.hpp"
#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/bench/cycle.hpp"
#include "src/shm/shm.hpp"

namespace engine::bench {

namespace {

using namespace std::chrono_literals;
using Failed = tl::unexpected<std::string>;

bool has(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The part after the slash is the "cv-bench-<pid>-<n>" form that sweep_dead looks for, so the two
// must change together. The pid is the parent's, also in the names handed to the children.
std::string segment_name(pid_t pid, std::size_t i) {
  return fmt::format("/cv-bench-{}-{}", pid, i);
}

// Results are ignored so that one child that has already gone does not keep the others from being
// ended. The wait reaps each child, so none stays behind as a zombie between cases.
void kill_all(std::vector<platform::process::Child>& children) {
  for (auto& c : children) {
    (void)c.handle().kill();
    c.close_in();
    (void)c.wait();
  }
  children.clear();
}

// The first host with a default output wins, in the order hosts() lists them; null when none has
// one.
std::shared_ptr<audio_io::Device> default_output() {
  for (const auto& h : audio_io::hosts())
    if (auto d = h->default_device(audio_io::Direction::Output)) return d;
  return nullptr;
}

}  // namespace

tl::expected<std::string, std::string> bench_case(const std::optional<std::string>& device,
                                                  const Case& c, std::uint64_t seconds,
                                                  const std::string& exe) {
  const pid_t pid = ::getpid();
  std::vector<shm::Shm<Segment>> segments;
  for (std::size_t i = 0; i < c.children; ++i) {
    auto s = shm::Shm<Segment>::open(segment_name(pid, i), true);
    if (!s) return Failed(s.error());  // those made so far are removed as they go
    segments.push_back(std::move(*s));
  }
  std::vector<Segment*> raw;
  // Taken only once the vector is full, so no later push_back can move the elements. The Cycle
  // keeps these bare pointers, so `segments` has to outlive the stream. On an early return locals
  // go in reverse order, which drops the stream handle first.
  for (auto& s : segments) raw.push_back(&s.get());
  // Shared because the stream's callback holds its own reference beside this function's.
  auto cycle = std::make_shared<Cycle>(raw, c.broadcast, cycles_for(seconds, c.block));

  std::shared_ptr<audio_io::Device> dev;
  if (device) {
    auto found = audio_io::find_device(*device);
    if (!found) return Failed(found.error());
    dev = *found;
  } else if (!(dev = default_output())) {
    return Failed("no default output device");
  }
  auto config = dev->default_config(audio_io::Direction::Output);
  if (!config) return Failed(config.error());
  const std::uint32_t rate = config->rate;
  // Channels and rate are the device's own defaults; only the buffer size is the case's choice.
  audio_io::StreamConfig sc{config->channels, rate, audio_io::BufferSize::frames(c.block)};
  auto stream = dev->build_output(
      sc, audio_io::SampleFormat::F32,
      [cycle](std::span<std::byte> out, const audio_io::OutputInfo& info) {
        // Zero bytes are 0.0f samples, so the device plays silence while the bench runs. The
        // callback already runs during the children's set-up, but on_buffer does nothing until
        // `running` is set.
        std::memset(out.data(), 0, out.size());
        cycle->on_buffer(info.frames);
      },
      [](audio_io::StreamError e) { spdlog::warn("bench stream error err={}", e.text()); });
  if (!stream) return Failed(stream.error());
  if (auto played = (*stream)->play(); !played) return Failed(played.error());
  const std::string id = dev->id();
  const std::size_t colon = id.find(':');
  // "virtual:bench" gives "bench"; an id without a colon is passed on whole.
  const std::string uid = colon == std::string::npos ? id : id.substr(colon + 1);
  // The children together get half a period of busy work, split evenly. With 64 frames at 48000 Hz
  // and 2 children a period is 1333333 ns, so each works 333333 ns. The max keeps a rate of 0 from
  // dividing by zero.
  const auto load_ns = static_cast<std::uint64_t>(static_cast<double>(c.block) * 1e9 /
                                                  static_cast<double>(std::max(rate, 1u)) * 0.5 /
                                                  static_cast<double>(c.children));
  std::vector<platform::process::Child> children;
  for (std::size_t i = 0; i < c.children; ++i) {
    platform::process::Options o;
    o.argv = {exe,
              "--bench-ipc",
              "--child",
              "--shm",
              segment_name(pid, i),
              "--uid",
              uid,
              "--mode",
              c.mode,
              "--block",
              std::to_string(c.block),
              "--rate",
              std::to_string(rate),
              "--load",
              std::to_string(load_ns)};
    // In a broadcast case each child waits on segment 0's sequence word but still acknowledges in
    // its own segment.
    if (c.broadcast) o.argv.insert(o.argv.end(), {"--wake", segment_name(pid, 0)});
    // A child ends when its standard input does, so the pipe also ends the children if this
    // process dies without reaching kill_all.
    o.in = platform::process::Stream::Pipe;
    o.out = platform::process::Stream::Null;
    auto child = platform::process::spawn(o);
    if (!child) {
      kill_all(children);
      return Failed(fmt::format("spawn child: {}", child.error()));
    }
    children.push_back(std::move(*child));
  }
  // One deadline for all the children together, not 3 s for each.
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    const bool all = std::all_of(raw.begin(), raw.end(), [](Segment* s) {
      return s->ready.load(std::memory_order_acquire) == 1;
    });
    if (all) break;
    if (std::chrono::steady_clock::now() > deadline) {
      stream->reset();
      kill_all(children);
      return Failed("children not ready after 3 s");
    }
    std::this_thread::sleep_for(10ms);
  }
  // Set only after every child is ready, so that their start-up time is not counted as late
  // cycles.
  cycle->running = true;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  cycle->running = false;
  // Stopped while the children still live, so that their deaths do not show up as late answers in
  // the statistics.
  stream->reset();
  kill_all(children);
  bool refused = false;
  std::int32_t wg = 0;
  for (Segment* s : raw) {
    refused = refused || s->rt_refused != 0;
    // Keeps the first value that is not 0: children reporting 0, -1, 0 give -1.
    if (wg == 0) wg = s->wg;
  }
  std::lock_guard lock(cycle->mutex);
  Stats& st = cycle->stats();
  // Uses the frames the callback really got, which may differ from the block asked for. 64 frames
  // at 48000 Hz give 1333333 ns, printed as 1.33 ms.
  const double period_ns = static_cast<double>(st.frames) * 1e9 / std::max(rate, 1u);
  double max_dev = 0;
  // The largest distance in either direction, in ns until it is divided by 1000 for the text; 0
  // when no period was recorded.
  for (const auto p : st.period) max_dev = std::max(max_dev, std::abs(p - period_ns));
  const std::string mode = c.mode;
  const std::string rt = mode == "plain" ? "-" : refused ? "refused" : "ok";
  const std::string wg_text = mode != "rtwg" ? "-"
                              : wg == -1     ? "no workgroup"
                              : wg != 0      ? fmt::format("join error {}", wg)
                                             : "joined";
  return fmt::format(
      "block {} (actual {}, {:.2f} ms) {} \u00d7{}{}: wake {}, done {}, late {}/{}, engine wake "
      "loop {}, callback period max dev {:.1f}, rt {}, wg {}",
      c.block, st.frames, period_ns / 1e6, mode, c.children, c.broadcast ? " broadcast" : "",
      pct(st.wake), pct(st.done), st.late, st.total, pct(st.engine_loop), max_dev / 1000.0, rt,
      wg_text);
}

// The status is 0 even when cases fail; failures show only in the log.
int run(std::span<const std::string> args) {
  if (has(args, "--child")) return child(args);
  // Done before the first case, since a stale segment under this process's pid would stand in the
  // way of making its own.
  for (const auto& name : sweep_dead()) spdlog::info("removed a stale bench segment {}", name);
  const auto device = arg(args, "--device");
  const std::uint64_t seconds = seconds_of(args);
  if (has(args, "--stress")) {
    // sysconf answers -1 when it cannot tell the count; 4 threads are used then.
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long count = n > 0 ? n : 4;
    spdlog::info("stress: busy threads at normal priority threads={}", count);
    // Detached and endless, so the load lasts through all the cases until the process exits.
    for (long i = 0; i < count; ++i)
      std::thread([] {
        for (;;) relax();
      }).detach();
  }
  spdlog::warn("the bench sets the device's buffer size: never run it during a show");
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<std::string> lines;
  for (const Case& c : kCases) {
    // Without a path to this program no child can be started, so each case is logged as failed
    // with the same message.
    auto line = ec ? tl::expected<std::string, std::string>(Failed(ec.message()))
                   : bench_case(device, c, seconds, exe);
    if (line) {
      spdlog::info("{}", *line);
      lines.push_back(std::move(*line));
    } else {
      spdlog::error("bench run failed: {} block={} mode={} children={}", line.error(), c.block,
                    c.mode, c.children);
    }
  }
  spdlog::info(
      "summary (µs: p50/p99/max; wake = engine wake → child awake, done = → child finished):");
  // Holds only the cases that succeeded, so it can be shorter than the table.
  for (const auto& l : lines) spdlog::info("{}", l);
  return 0;
}

}  // namespace engine::bench
