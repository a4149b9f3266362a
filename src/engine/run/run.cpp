#include "src/engine/run/run.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/src/client/mtime.hpp"
#include "api/src/client/private_dir.hpp"
#include "api/src/client/product.hpp"
#include "platform/audio/alsa_host.hpp"
#include "platform/audio/jack_host.hpp"
#include "platform/audio/virtual_host.hpp"
#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/chan/deferred.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/device/watcher.hpp"
#include "src/engine/net/discover.hpp"
#include "src/engine/owner/limits.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/port/attach.hpp"
#include "src/engine/owner/preamps.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/server/server.hpp"
#include "src/engine/session/files.hpp"
#include "src/serde/api.hpp"
#include "src/shm/shm.hpp"

namespace engine {

namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Connections get this long after the owner ends to pass on the deltas already sent (the
// stopping event among them) before the runtime drops them.
constexpr auto kDrainTime = 250ms;

// A non-finite float goes out on the wire as null, which every reader refuses: each one is a
// producer's fault worth a log line, but at most one a second, with the count passed over.
void log_nonfinite(double value) {
  static std::atomic<std::int64_t> last{0};
  static std::atomic<std::uint64_t> passed_over{0};
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  std::int64_t before = last.load(std::memory_order_relaxed);
  if (before != 0 && now - before < 1000) {
    passed_over.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!last.compare_exchange_strong(before, now, std::memory_order_relaxed)) {
    passed_over.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const auto more = passed_over.exchange(0, std::memory_order_relaxed);
  log().warn("a value that is not finite ({}) went out as null; {} more since the last report",
             value, more);
}

asio::awaitable<void> stop_signals(InboxSender<Req> inbox) {
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  signals.add(SIGTERM, ec);
  signals.add(SIGINT, ec);
  co_await signals.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  log().info("stop signal: shutting down");
  inbox.post(req::Command{proto::Command{proto::cmd::Shutdown{}}});
}

// Where every file of the engine lives: the product's configuration folder, else a folder of
// this user's own in the temporary folder. A fixed shared name there could be another user's
// (sessions written into their folder, or through their link): when this user's folder is
// taken, the run gets a fresh one; nothing when no private folder can be made at all.
std::optional<std::filesystem::path> config_folder() {
  if (auto dir = api::client::corvalune().config_dir()) return *dir;
  auto fallback = api::client::private_temp_dir("corvalune");
  if (!fallback) {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (!ec) fallback = api::client::unique_private_dir(tmp, "corvalune-");
  }
  if (fallback) log().warn("no config folder: sessions go to {}", fallback->string());
  return fallback;
}

asio::awaitable<int> main_task(bool safe, bool respawn) {
  const auto ex = co_await asio::this_coro::executor;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), kEnginePort);
  const std::string where = "127.0.0.1:" + std::to_string(kEnginePort);

  tcp::acceptor acceptor(ex);
  boost::system::error_code ec;
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec == asio::error::address_in_use) {
    log().warn("{} is taken by another engine, exiting", where);
    co_return 3;
  }
  if (ec) {
    log().error("engine cannot listen on {}: {}", where, ec.message());
    co_return 1;
  }
  log().info("engine listening on {}", where);
  const auto folder = config_folder();
  if (!folder) {
    log().error("no config folder and no private temporary folder: nowhere to keep sessions");
    co_return 1;
  }

  InboxReceiver<Req> inbox(ex);
  Broadcast deltas(1024);
  auto meters = std::make_shared<Latest<MetersFrame>>(std::make_shared<const MetersFrame>());
  auto perf = std::make_shared<Latest<PerfFrame>>();
  Hub hub{inbox.sender(), meters, perf};

  // The stop-signal task ends the process's signal watch when the runtime goes.
  asio::co_spawn(ex, stop_signals(inbox.sender()), asio::detached);
  asio::co_spawn(ex, accept_loop(acceptor, hub), asio::detached);
  // The host's device list, at start and after every change; the watcher ends when a post
  // is refused, once the owner has gone.
  device::spawn_watcher([sender = inbox.sender()](device::HostDevices list) {
    return sender.post(req::HostDevices{std::move(list)});
  });

  // The session disk thread answers through the inbox; it outlives the owner, so the last
  // autosave queued at shut-down is written before the process ends.
  session::Files files = session::spawn(*folder, [sender = inbox.sender()](session::Reply r) {
    return sender.post(req::Disk{std::move(r)});
  });
  Ports ports;
  ports.files = &files;
  ports.safe = safe;
  ports.respawn = respawn;
  // Remote preamps: a thread per linked console, and the "preamp discover" thread.
  ports.preamps = [](InboxSender<Req> sender) { return start_preamps(std::move(sender), true); };
  ports.defer = [ex, sender = inbox.sender()](Req r, std::chrono::milliseconds wait) {
    engine::defer(ex, sender, std::move(r), wait);
  };
  ports.recorder = [dir = files.dir()](record::ReportSink sink) {
    return spawn_recorder(dir, std::move(sink));
  };
  ports.scan = [dir = files.dir(), s = inbox.sender()](bool rescan, const scan::IntelHost& i) {
    return scan::spawn(dir, rescan, i,
                       [s](scan::Report r) { (void)s.post(req::ScanResult{std::move(r)}); });
  };
  // Plug-in hosts: the engine's own file, control tasks on this runtime.
  ports.pool = [ex](sandbox::PoolConfig cfg) {
    cfg.executor = ex;
    cfg.lanes = sandbox::LaneSettings::from_environment();
    // The file on disk against the time this process held from its start: a newer build
    // installed in place is a replacement, the same file put back is not.
    cfg.exe_replaced = [] { return api::client::exe_mtime_now() != api::client::exe_mtime(); };
    cfg.sweep_stale = false;  // done once at start
    return std::make_unique<sandbox::Pool>(std::move(cfg));
  };
  ports.discovery = [](InboxSender<Req> sender) {
    auto started = net::spawn_discovery(
        [] { return false; },  // it ends when a post is refused, once the owner has gone
        [sender](proto::NetworkInfo n) { return sender.post(req::NetworkFound{std::move(n)}); },
        [](const std::string& w) { log().warn("{}", w); });
    if (!started)
      log().warn("network audio: no discovery thread: {}", started.error());
    else
      started->detach();
  };
  // Performance records: the load watch, headroom, reports for watching clients.
  const auto records = engine::perf::attach(ports, respawn, [perf](proto::PerfMeter m) {
    perf->set(std::make_shared<const PerfFrame>(PerfFrame{std::move(m), {}}));
  });
  co_await owner(inbox, deltas, meters, std::move(ports));

  acceptor.close(ec);
  co_await asio::post(ex, asio::use_awaitable);  // the accept loop sees the close and ends
  deltas.close();
  asio::steady_timer wait(ex);
  for (auto until = Clock::now() + kDrainTime; *hub.live > 0 && Clock::now() < until;) {
    wait.expires_after(5ms);
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  log().info("engine shut down");
  co_return 0;
}

}  // namespace

int run(bool safe, bool respawn) {
  log().info("engine starting, pid {}", ::getpid());
  // With the file capability for the PTP ports the kernel leaves the process undumpable, and
  // its own /proc/self readable only by root.
  if (!rt::make_dumpable()) log().warn("the engine could not make itself dumpable again");
  raise_open_files();
  // Segments of an engine that was killed would meet a later process that reuses its pid.
  for (const auto& name : shm::sweep_stale()) log().info("removed a stale shared segment {}", name);
  // Plans are built with every page touched; locked, they stay in memory. Under a finite
  // limit later allocations would fail, so then it is only reported.
  const rt::MemLockResult locked = rt::lock_memory();
  if (locked.what == rt::MemLock::Locked)
    log().info("{}", locked.text());
  else
    log().warn("{}", locked.text());
  if (!rt::keep_freed_memory()) log().warn("the allocator would not keep freed memory for reuse");

  std::optional<asio::io_context> io;
  try {
    io.emplace(1);
  } catch (const std::exception& e) {
    log().error("engine runtime failed: {}", e.what());
    return 1;
  }

  serde::set_nonfinite_hook(&log_nonfinite);

  // The audio hosts the clock device is looked up in: the sound cards, the JACK servers that
  // answer (never one started for us; a libjack that does not answer lists none), and the
  // virtual devices a file describes when CV_VIRTUAL_AUDIO names one.
  const auto warn = [](const std::string& text) { log().warn("{}", text); };
  audio_io::register_host(
      std::make_shared<audio_io::AlsaHost>(audio_io::AlsaOptions{.warn = warn}));
  audio_io::register_host(
      std::make_shared<audio_io::JackHost>(audio_io::JackHostOptions{.warn = warn}));
  if (auto virt = audio_io::host_from_env(); !virt)
    log().error("virtual audio devices not set up: {}", virt.error());
  else if (*virt)
    audio_io::register_host(*virt);

  // A peer that went away must not end the process through SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  int status = 1;
  asio::co_spawn(*io, main_task(safe, respawn), [&](std::exception_ptr e, int result) {
    // A fault in the owner or the server ends the process through the
    // panic hook, as any other fault.
    if (e) std::rethrow_exception(e);
    status = result;
    io->stop();
  });
  rt::set_role(rt::Role::Owner);
  io->run();
  // Tasks still alive (connections, the accept loop, the signal watch) are dropped here.
  io.reset();
  return status;
}

}  // namespace engine
