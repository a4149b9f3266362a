/*
 * Opens a follower stream of the kind its device id names and returns one SecStream record that
 * holds its threads or device streams. The three openers follow one pattern: check the request,
 * make the shared state and the link, start the threads or streams on them, then complete the
 * record, so an error returns early and drops what was built. Link opens also draw on a
 * process-wide list of leeways, guarded by a mutex because an open and the owner's change of
 * folder may run on different threads.
 */
#include "src/engine/device/open_secondary.hpp"

#include <spdlog/spdlog.h>

#include "src/engine/asio/driver_lock.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/device/config.hpp"
#include "src/engine/net/follow.hpp"
#include "src/engine/secondary/link_open.hpp"
#include "src/engine/tess/machine_id.hpp"
#include "src/engine/tess/open.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "tessarine/src/net.hpp"

namespace engine::audio {

namespace {

std::mutex& kept_mu() {
  static std::mutex m;
  return m;
}
// Every list ever made stays: an open thread may still hold one when the owner sets another.
std::vector<std::unique_ptr<tess::Kept>>& kept_lists() {
  // Never deleted, so references handed out by link_kept stay valid even while statics are
  // destroyed at exit.
  static auto* l = new std::vector<std::unique_ptr<tess::Kept>>();
  return *l;
}
// Needs kept_mu held by the caller. The last list is the current one; if no folder was ever set, a
// list without one is made here.
tess::Kept& kept_now() {
  auto& l = kept_lists();
  if (l.empty()) l.push_back(std::make_unique<tess::Kept>(std::nullopt));
  return *l.back();
}

// Clamps instead of wrapping: 70000 becomes 65535, where a plain cast would give 4464.
std::uint16_t cap16(std::uint64_t v) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 65535));
}

Result<SecStream> open_endpoint(const SecRequest& q, const Time& time) {
  if (!q.endpoint) return tl::unexpected(std::string("no network audio endpoint set"));
  const proto::AoipConfig& cfg = *q.endpoint;
  std::uint64_t ins = cfg.native_rx, outs = cfg.native_tx;
  for (const auto& r : cfg.receives) ins += r.channels;
  for (const auto& t : cfg.transmits) outs += t.channels;
  SecStream s;
  s.ins = cap16(ins);
  s.outs = cap16(outs);
  s.link = secondary::Link::make(q.clock_rate, cfg.rate, s.ins, s.outs);
  s.link->device = q.device;
  s.shared = new_shared(1, time);
  NetRun run;
  run.counts = std::make_shared<NetCounts>(time.ms(), cfg.receives.size(), cfg.transmits.size());
  run.tx_names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  run.native_name = std::make_shared<std::pair<std::mutex, std::string>>();
  NetRun::rename(*run.tx_names, *run.native_name, cfg);
  net::SapInputs sap{run.tx_names, [](bool warn, const std::string& line) {
                       if (warn)
                         audio_log().warn("{}", line);
                       else
                         audio_log().info("{}", line);
                     }};
  auto opened = net::open_follower(q.device, cfg, s.link, s.shared, run.counts, q.clock_rate,
                                   q.locked, std::move(sap), run.native_name);
  if (!opened) return tl::unexpected(opened.error());
  const std::uint32_t block = opened->block;
  run.threads = std::move(opened->spawned.threads);
  s.device = q.device;
  s.net = std::move(run);
  s.endpoint = cfg;
  s.requested_block = q.requested_block;
  s.rate = cfg.rate;
  s.clock_rate = q.clock_rate;
  s.block = block;
  return s;
}

// The stop request and stopped flag of a link end's threads, and the stream state they report
// to, kept alive together while the threads run.
struct LinkFlags {
  std::shared_ptr<Shared> shared;
  std::atomic<bool> stop{false}, stopped{false};
};

// Held by the stream record's live handle alone: a record dropped whole, without the closing
// flag (an open result nobody took), still stops the end's threads before its thread list
// joins them.
struct StopOnDrop {
  StopOnDrop(std::shared_ptr<LinkFlags> f, std::shared_ptr<tess::Live> l)
      : flags(std::move(f)), live(std::move(l)) {}
  // A copy's destructor would raise stop while the stream still runs.
  StopOnDrop(const StopOnDrop&) = delete;
  StopOnDrop& operator=(const StopOnDrop&) = delete;
  ~StopOnDrop() { flags->stop.store(true, std::memory_order_relaxed); }
  std::shared_ptr<LinkFlags> flags;
  std::shared_ptr<tess::Live> live;
};

Result<SecStream> open_link(const SecRequest& q, const Time& time) {
  if (!q.link_config) return tl::unexpected(std::string("no such Tessarine"));
  const proto::LinkConfig& cfg = *q.link_config;
  const std::uint32_t r = q.clock_rate;
  auto sock = tessarine::net::open(0);
  if (!sock) return tl::unexpected("Tessarine socket: " + sock.error().message());
  // 20000 us: a receive with nothing to read returns after 20 ms instead of blocking for good.
  if (auto t = sock->set_recv_timeout_us(20000); !t)
    return tl::unexpected("Tessarine socket: " + t.error().message());
  const std::string name = "link:" + std::to_string(cfg.id);
  SecStream s;
  s.shared = new_shared(1, time);
  s.link = std::make_shared<secondary::Link>(name);
  // Locked from the start: the link's rate and the clock rate are both r, so there is no second
  // rate to settle on.
  s.link->lock.store(static_cast<std::uint8_t>(secondary::Lock::Locked));
  const secondary::HandleSize hs = secondary::handle_size(cfg, r);
  auto handle = std::make_shared<secondary::Counted>(static_cast<std::uint32_t>(hs.in_channels),
                                                     hs.in_frames);
  handle->with_out(static_cast<std::uint32_t>(hs.out_channels), hs.out_frames);
  s.link->handle = handle;
  auto flags = std::make_shared<LinkFlags>();
  flags->shared = s.shared;
  tess::OpenArgs args;
  args.config = cfg;
  args.rate = r;
  // The raw pointers reach into flags and the shared state. Passing flags as owner keeps both
  // alive, since LinkFlags holds the shared state too.
  args.flags = tess::StreamFlags{flags, &flags->stop, &flags->stopped, &s.shared->input_heartbeat,
                                 &s.shared->closing};
  args.counted = handle;
  args.control_socket = std::move(*sock);
  // The address outlives a later set_link_leeway_file, which adds a list and removes none; this
  // link keeps the one that is current now.
  args.kept = &link_kept();
  args.clock = time.clock;
  args.epoch_ns = time.epoch;
  args.machine = tess::machine_id();
  auto run = tess::open_on(std::move(args));
  if (!run) return tl::unexpected(run.error());
  // The end's threads and its control thread stop once the stream's closing flag is set.
  NetRun net;
  net.threads = std::move(run->end.threads);
  net.threads.push_back(std::move(run->control));
  net.counts = std::make_shared<NetCounts>(time.ms());
  net.tx_names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  net.native_name = std::make_shared<std::pair<std::mutex, std::string>>();
  s.device = name;
  s.net = std::move(net);
  s.link_config = cfg;
  s.requested_block = q.requested_block;
  auto token = std::make_shared<StopOnDrop>(flags, run->live);
  // The aliasing constructor gives a pointer to Live that owns the token. When the last copy goes,
  // the token's destructor sets stop; the token also holds the real Live pointer, so the address
  // stays valid till then.
  s.live = std::shared_ptr<tess::Live>(token, run->live.get());
  s.rate = r;
  s.clock_rate = r;
  s.block = tess::link_period(cfg, r);
  s.ins = cfg.ins;
  s.outs = cfg.outs;
  return s;
}

struct Usable {
  audio_io::SupportedConfig config;
};

// Accepts only a configuration at exactly the given rate: pick_config may settle on another, and
// both directions share one link made for one device rate.
std::optional<Usable> usable(audio_io::Device& d, audio_io::Direction dir, std::uint32_t rate) {
  auto ranges = d.configs(dir);
  if (!ranges) return std::nullopt;
  auto choice = ostrell::config::pick_config(*ranges, rate);
  if (!choice || choice->rate != rate) return std::nullopt;
  return Usable{{choice->range.channels, rate, choice->range.buffer, choice->range.format}};
}

Result<SecStream> open_device(const SecRequest& q, const Time& time) {
  auto found = audio_io::find_device(q.device);
  if (!found) return tl::unexpected(found.error());
  audio_io::Device& d = **found;
  // The default output's rate wins, then the default input's, then 48000. With a 44100 output and
  // a 48000 input default, both directions are tried at 44100.
  std::uint32_t rate = 48000;
  if (auto o = d.default_config(audio_io::Direction::Output); o && o->rate != 0) {
    rate = o->rate;
  } else if (auto i = d.default_config(audio_io::Direction::Input); i && i->rate != 0) {
    rate = i->rate;
  }
  const auto out = usable(d, audio_io::Direction::Output, rate);
  const auto in = usable(d, audio_io::Direction::Input, rate);
  if (!out && !in)
    return tl::unexpected("no channels at its rate (" + std::to_string(rate) + " Hz)");
  SecStream s;
  s.device = q.device;
  s.shared = new_shared(1, time);
  const std::uint16_t outs = out ? out->config.channels : 0;
  std::uint16_t ins = in ? in->config.channels : 0;
  s.link = secondary::Link::make(q.clock_rate, rate, ins, outs);
  s.link->device = q.device;
  // A requested 256 is used with a range of 64 to 1024, or when no range is reported; outside the
  // range, or without a request, the platform chooses.
  auto buffer_for = [&](const Usable& u) {
    const auto& b = u.config.buffer;
    const bool use =
        q.requested_block && (!b || (b->min <= *q.requested_block && *q.requested_block <= b->max));
    return use ? audio_io::BufferSize::frames(*q.requested_block)
               : audio_io::BufferSize::platform_default();
  };
  // Inputs come first because the output is told whether an input is running, and because a failed
  // input changes the link the output must be built on.
  if (in) {
    auto built =
        build_sec_input(d, in->config, buffer_for(*in), s.link, s.shared, q.clock_rate, q.locked);
    Result<void> played = built ? (*built)->play() : Result<void>(tl::unexpected(built.error()));
    if (!played) {
      audio_log().warn("secondary inputs unavailable: {} device={}", played.error(), q.device);
      // Overwriting the result destroys a stream that was built but didn't play, before the link
      // is replaced.
      built = tl::unexpected(std::string());
      ins = 0;
      // The first link was sized for inputs; a new one with 0 keeps the record and the link in
      // agreement.
      s.link = secondary::Link::make(q.clock_rate, rate, 0, outs);
      s.link->device = q.device;
    } else {
      s.input = std::move(*built);
    }
  }
  if (out) {
    auto built = build_sec_output(d, out->config, buffer_for(*out), s.link, s.shared, q.clock_rate,
                                  q.locked, s.input == nullptr);
    // Unlike an input, an output that fails ends the open; returning drops s and with it a playing
    // input.
    if (!built) return tl::unexpected(built.error());
    if (auto played = (*built)->play(); !played) return tl::unexpected(played.error());
    s.output = std::move(*built);
  }
  std::optional<std::uint32_t> size;
  if (s.output) size = s.output->buffer_size();
  if (!size && s.input) size = s.input->buffer_size();
  s.block = size.value_or(0);
  if (q.requested_block && *q.requested_block != s.block)
    s.note = "asked for a block of " + std::to_string(*q.requested_block) + " frames, it runs at " +
             std::to_string(s.block);
  audio_log().info(
      "secondary device open device={} rate={} fm={} inputs={} outputs={} block={} requested={} "
      "locked={}",
      q.device, rate, q.clock_rate, ins, outs, s.block,
      q.requested_block ? std::to_string(*q.requested_block) : std::string("none"), q.locked);
  s.requested_block = q.requested_block;
  s.rate = rate;
  s.clock_rate = q.clock_rate;
  s.ins = ins;
  s.outs = outs;
  return s;
}

}  // namespace

void set_link_leeway_file(std::filesystem::path path) {
  std::optional<std::filesystem::path> dir;
  // Only the folder is kept: for conf/link-leeway.txt that is conf. Setting a path pushes a new
  // list rather than editing the old one, which open links may still use.
  if (!path.empty()) dir = path.parent_path();
  std::lock_guard g(kept_mu());
  kept_lists().push_back(std::make_unique<tess::Kept>(std::move(dir)));
}

tess::Kept& link_kept() {
  std::lock_guard g(kept_mu());
  return kept_now();
}

Result<SecStream> open_secondary(const SecRequest& q, const Time& time) {
  const std::string_view kind = std::string_view(q.device).substr(0, 5);
  if (kind == "link:") return open_link(q, time);
  if (kind == "aoip:") return open_endpoint(q, time);
  if (kind == "asio:") {
    // The guard lives until open_device has returned its result, so finding, building and starting
    // the driver's streams all happen under the lock.
    auto guard = driver_lock::lock_for_open(q.device);
    return open_device(q, time);
  }
  return open_device(q, time);
}

}  // namespace engine::audio
