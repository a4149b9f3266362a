/*
 * Turns a link's configuration into a running clock end with a control thread beside it. The
 * control socket's port is read first because the end's configuration carries it. Once the end is
 * open, an Auto link's kept leeway is applied to it, and then the control thread starts and takes
 * over the socket. Growth reported through the hooks goes back to the kept list, so that list must
 * outlive the hooks.
 */
#include "src/engine/tess/open.hpp"

#include <spdlog/spdlog.h>

#include <bit>

#include "src/engine/tess/control.hpp"

namespace engine::tess {

namespace ce = tessarine::clock_end;

std::uint32_t link_period(const proto::LinkConfig& c, std::uint32_t rate) {
  // Compared in 64 bits so the products can't overflow; at 48000 the limit is 960 frames.
  if (c.auto_ || std::uint64_t{c.leeway} * 1000 >= std::uint64_t{rate} * 20) return 256;
  // A leeway of 20 gives 16; 100 gives 64, cut to 32; 5 gives 4, raised to 8.
  const std::uint32_t p = std::bit_floor(std::max<std::uint32_t>(c.leeway, 1));
  return std::clamp<std::uint32_t>(p, 8, 32);
}

ce::Config end_config(const proto::LinkConfig& c, std::uint32_t rate, std::uint64_t machine,
                      std::uint16_t control_port) {
  ce::Config k;
  k.label = "link:" + std::to_string(c.id);
  k.name = c.shown_name();
  k.network = c.network;
  k.beacon_ports.assign(std::begin(kBeaconPorts), std::end(kBeaconPorts));
  k.app = {'T', 'S', 'Q', 'E'};
  k.link_id = c.id;
  k.machine = machine;
  k.nonce = 0;
  k.ask_min = 8;
  k.ask_max = 19200;
  k.auto_ok = true;
  k.peer_control = 0;
  k.rate = rate;
  // An Auto link ignores its configured leeway: at 48000 it starts at 4800 and may grow to 24000,
  // the same bounds Kept::open_auto clamps a resumed leeway to.
  k.leeway = c.auto_ ? rate / 10 : c.leeway;
  k.auto_max = c.auto_ ? rate / 2 : 0;
  k.period = link_period(c, rate);
  k.max_block = 1024;
  k.control_port = control_port;
  k.add_extra = false;
  k.always_beacon = true;
  k.follow_peer = false;
  k.own_asks = false;
  // Capped before narrowing, since 256 would wrap to 0 in eight bits.
  k.ins = static_cast<std::uint8_t>(std::min<std::uint16_t>(c.ins, 64));
  k.outs = static_cast<std::uint8_t>(std::min<std::uint16_t>(c.outs, 64));
  k.role = 2;
  return k;
}

void LinkRun::join() {
  end.stop_and_join();
  // Joining a thread that was never started would throw.
  if (control.joinable()) control.join();
}

tl::expected<LinkRun, std::string> open_on(OpenArgs a) {
  auto port = a.control_socket.local_port();
  if (!port) return tl::unexpected("Tessarine socket: " + port.error().message());
  const std::string device = a.config.shown_name();
  Kept* kept = a.kept;
  auto hooks = std::make_shared<Hooks>(
      device, a.flags, a.config.id, a.rate, *a.clock, a.epoch_ns,
      [kept](std::uint32_t link, std::uint32_t frames) {
        if (kept) kept->keep_grown(link, frames);
      });
  auto end = ce::open(end_config(a.config, a.rate, a.machine, *port), a.counted, hooks);
  if (!end) return tl::unexpected(end.error());
  LinkRun run;
  run.end = std::move(*end);
  run.hooks = hooks;
  run.port = run.end.dev->port;
  ce::Dev& dev = *run.end.dev;
  if (a.config.auto_ && kept) {
    kept->open_auto(
        a.config, a.rate, device,
        [&](std::uint32_t frames) {
          // The registration in open_auto reads this value back through the second callback, so it
          // must be stored here for the kept list to hold the resumed leeway.
          dev.status.leeway.store(frames);
          dev.counted->set_leeway(frames, a.rate);
        },
        [&] { return static_cast<std::uint32_t>(dev.status.leeway.load()); });
  }
  run.live = std::make_shared<Live>(run.end.dev);
  try {
    run.control = std::thread([dev = run.end.dev, live = run.live,
                               sock = std::move(a.control_socket), stop = a.flags.stop_request,
                               keep = a.flags.keep, name = "tess control " + dev.cfg.label]() mutable {
      rt::name_thread(name);
      control_loop(std::move(dev), std::move(live), std::move(sock), *stop);
    });
  } catch (const std::system_error& e) {
    // The end is already open here, so it is stopped and joined before the error is returned.
    run.end.stop_and_join();
    return tl::unexpected("Tessarine thread: " + std::string(e.what()));
  }
  // Logs the starting leeway: a resumed Auto link at 48000 still shows 4800, and the resume has
  // its own line.
  spdlog::info("Tessarine open device={} fm={} ins={} leeway={} auto={} period={} port={}", device,
               a.rate, a.config.ins, a.config.auto_ ? a.rate / 10 : a.config.leeway,
               a.config.auto_, link_period(a.config, a.rate), run.port);
  return run;
}

}  // namespace engine::tess
