/*
 * Opens a network endpoint as the engine's clock by building a chain of owners: the worker pool
 * goes into the engine core, the core into the pacer, and the pacer into the endpoint's threads.
 * When the engine block spans several pacer blocks, the core is taken back out of the pacer and
 * run on a separate mixer thread, with a `Split` between the two. The `shared` state ties the
 * threads together: its closing flag ends them and its faded flag reports that the engine cycle
 * has faded out. Values needed after a move are therefore read before it.
 */
#include "src/engine/net/open_clock.hpp"

#include <cstdlib>

#include "aoip/src/sock.hpp"
#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/net/clock.hpp"
#include "src/engine/net/core.hpp"
#include "src/engine/net/follow.hpp"
#include "src/engine/net/socks.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine::net {
namespace {

using audio::audio_log;

// Saturates instead of wrapping: 70000 channels become 65535, where a plain cast would give 4464.
std::uint16_t cap16(std::uint64_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
}

// The engine cycle over whole engine blocks on the mixer thread.
class MixerCore final : public BlockRunner {
 public:
  MixerCore(std::unique_ptr<CoreRunner> core, std::shared_ptr<audio::Shared> shared)
      : core_(std::move(core)), shared_(std::move(shared)) {}
  // `begin` and `finish` bracket the core's run so that the work interval covers the whole engine
  // cycle. With a default `cycle` the mixer drives no interval of its own.
  bool run(std::span<const float> input, std::span<float> output, std::uint64_t host,
           bool real) override {
    cycle.begin(rt::MonotonicClock::instance().now_ns());
    core_->run(input, real, output, host);
    cycle.finish();
    return true;
  }
  bool stopped() const override { return audio::Shared::get(shared_->faded); }

  WorkCycle cycle;  // the mixer thread's, when it drives the workgroup's intervals

 private:
  std::unique_ptr<CoreRunner> core_;
  std::shared_ptr<audio::Shared> shared_;
};

std::uint64_t now_ns() { return rt::MonotonicClock::instance().now_ns(); }

}  // namespace

std::string clock_workgroup_mode() { return env_trimmed("CORVALUNE_CLOCK_WG"); }

tl::expected<NetClock, std::string> open_clock(const std::string& device,
                                               std::optional<std::uint32_t> block,
                                               std::size_t threads,
                                               const std::optional<proto::AoipConfig>& endpoint,
                                               const audio::Time& time,
                                               const ThreadStarter& start_thread,
                                               WorkSystem& work) {
  if (!endpoint) return tl::unexpected(std::string("no network audio endpoint set"));
  const proto::AoipConfig& cfg = *endpoint;
  std::optional<Socks> sockets;
  // A failure here is not an error of the open: `sockets` stays empty, and the pace loop asks the
  // rejoin thread for new ones every 5 s while it has none.
  if (auto s = socks(cfg)) {
    sockets = std::move(*s);
  } else {
    audio_log().warn("network sockets on {}: {}; on the local clock until they open device={}",
                     cfg.iface.text(), os_error_text(s.error()), device);
  }
  const BlockChoice choice = choose_block(cfg, block);
  // Summed in 64 bits so that the total cannot wrap before `cap16` limits it. Four native inputs
  // and one stereo receive give 6.
  std::uint64_t ins = cfg.native_rx, outs = cfg.native_tx;
  for (const auto& r : cfg.receives) ins += r.channels;
  for (const auto& t : cfg.transmits) outs += t.channels;
  const std::uint16_t in_ch = cap16(ins), out_ch = cap16(outs);
  const std::uint32_t rate = cfg.rate == 0 ? 48000 : cfg.rate;
  auto shared = audio::new_shared(64, time);

  // This system makes no work intervals (made=false); one that does gets the branches below.
  const std::string mode = clock_workgroup_mode();
  const ClockGroup group = clock_group(mode, work);
  audio_log().info("network clock workgroup device={} mode={} made={}", device, mode,
                   group.group != nullptr);

  // Workers inside the workgroup run like the thread that joins it; with a workgroup and no
  // worker threads there is no pool.
  std::unique_ptr<pool::Pool> pool;
  if (!group.group)
    pool = audio::new_pool(device, threads, choice.block, rate, *time.clock);
  else if (threads > 0)
    pool = audio::new_pool_in(rt::Workgroup::of_this_thread(), device, threads, *time.clock);
  // Taken before the pool is moved into the core below; afterwards `pool` is null.
  std::shared_ptr<pool::Probe> probe = pool ? pool->probe() : nullptr;
  auto core = std::make_unique<NetCore<plan::Plan>>(shared, in_ch, out_ch, rate, choice.block,
                                                    std::move(pool),
                                                    &audio::default_free<plan::Plan>);
  auto pacer = std::make_unique<Pacer>(cfg, time.abs(), std::move(core));
  // Kept in a local because the pacer is moved into `spawn` before the result is filled in.
  const std::uint32_t wire = pacer->sizes().block;

  std::optional<std::thread> mixer;
  // An engine block of 64 over a wire block of 8 is split into 8 pacer wakes. At 48 over 48 the
  // first test fails and the pace thread runs the plan itself.
  if (choice.block > wire && choice.block % wire == 0 && pacer->clock_mode()) {
    auto split = std::make_shared<SplitShared>(choice.block, in_ch, out_ch);
    // The core has one owner at a time: it leaves the pacer here, and the pacer gets the `Split`
    // in its place before either thread starts.
    auto runner = std::make_shared<MixerCore>(pacer->take_core(), shared);
    pacer->install_split(std::make_unique<Split>(split, choice.block / wire, wire, in_ch, out_ch,
                                                 rate));
    const std::uint32_t engine_block = choice.block;
    // The lambda holds `split`, `runner` and `shared` by shared pointer, since the thread is
    // detached later and outlives this call.
    auto started = (start_thread ? start_thread : ThreadStarter(start_named))(
        "engine mixer", [split, runner, shared, engine_block, rate, wg = group.group] {
          rt::set_flush_to_zero();
          if (!aoip::sock::promote(engine_block, rate))
            audio_log().warn("network audio: the mixer's real-time promotion refused");
          // The mixer runs the plan, so it is the workgroup's member; "join" keeps it a plain
          // member, otherwise it drives one interval per engine block.
          const Membership member(wg);
          const bool cycles = member.joined() && env_trimmed("CORVALUNE_MIXER_WG") != "join";
          // Nanoseconds per engine block, widened first because the product exceeds 32 bits: 64
          // frames at 48000 give 1,333,333.
          const std::uint64_t period =
              std::uint64_t{engine_block} * 1'000'000'000 / proto::rate_or_one(rate);
          // Set on the mixer thread itself, before the loop that uses it, so it needs no lock.
          if (cycles) runner->cycle = WorkCycle{member.group(), period};
          audio_log().info("network audio: the mixer thread block={} joined={} cycles={}",
                           engine_block, member.joined(), cycles);
          mixer_loop(*split, *runner, shared->closing, &now_ns);
        });
    // No other endpoint thread exists yet, so there is nothing to stop on this path.
    if (!started) return tl::unexpected(started.error());
    mixer = std::move(*started);
  }

  audio::NetRun run;
  run.counts = std::make_shared<audio::NetCounts>(time.ms(), cfg.receives.size(),
                                                  cfg.transmits.size());
  run.tx_names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  run.native_name = std::make_shared<std::pair<std::mutex, std::string>>();
  audio::NetRun::rename(*run.tx_names, *run.native_name, cfg);
  SapInputs sap{run.tx_names, [](bool warn, const std::string& line) {
                  if (warn)
                    audio_log().warn("{}", line);
                  else
                    audio_log().info("{}", line);
                }};
  EndpointFlags flags{&shared->closing, &shared->faded, &shared->faded, &shared->error, shared,
                      std::make_shared<EngineSink>(shared, run.counts)};
  // The pace thread joins the workgroup only when it runs the plan itself.
  if (!mixer) flags.group = group;
  CtrlInputs ctrl{run.counts, run.native_name, &to_owner, sap.log};
  auto spawned = spawn(cfg, std::move(sockets), std::move(pacer), std::move(flags), start_thread,
                       std::move(sap), std::move(ctrl));
  if (!spawned) {
    // The mixer is already running, and the closing flag is what makes its loop end. The detach
    // must follow before returning, because destroying a joinable `std::thread` terminates the
    // process.
    audio::Shared::set(shared->closing, true);
    if (mixer) mixer->detach();
    return tl::unexpected(spawned.error());
  }
  if (mixer) mixer->detach();
  run.threads = std::move(spawned->threads);
  audio_log().info("{}", open_line(device, cfg));
  audio_log().info("network audio is the clock device={} block={} wire={} threads={}", device,
                   choice.block, wire, threads);

  NetClock out;
  out.duplex.name = device;
  out.duplex.block_note = choice.notice;
  out.duplex.block_asked = block;
  out.duplex.shared = std::move(shared);
  out.duplex.workers = threads;
  out.duplex.probe = std::move(probe);
  out.duplex.rate = rate;
  out.duplex.block = choice.block;
  out.duplex.inputs = in_ch;
  out.duplex.outputs = out_ch;
  out.net = std::move(run);
  out.endpoint = cfg;
  out.device_id = clock_device_id(device);
  out.wire = wire;
  // Still true after the detach: the optional keeps its now unjoinable thread object, so it
  // records that a mixer was started.
  out.mixer = mixer.has_value();
  return out;
}

}  // namespace engine::net
