#pragma once
// The real owner on a virtual card whose cycles and clock the test moves: its inbox, its
// deltas as a client reads them, and streams dropped on threads of their own. Options add the
// session files, the plug-in pool (over stub hosts that record what they are sent, or over
// real host processes), performance records, meter frames and any further port.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "platform/audio/virtual_host.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"

namespace engine::test {

using namespace audio_io;
using namespace std::chrono_literals;
inline constexpr std::uint64_t kMs = 1'000'000;
inline constexpr unsigned kInbox = 0, kTick = 1, kMeter = 2;
inline const proto::DeviceInfo kCard{"virtual:card", "Card"};

// A plug-in host that only notes what the pool sends it.
struct StubHost {
  std::vector<sandbox::Ctl> got;
  bool closed = false;
  template <class T>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& c : got)
      if (const auto* t = std::get_if<sandbox::ctl::To>(&c)) n += std::holds_alternative<T>(t->msg);
    return n;
  }
};

// What the rig is made with beyond the owner on its card.
struct CardOptions {
  // The card is "virtual:card" ("Card"), 2 in, 2 out, 256 frames; this changes its
  // source, sink, channels or frames.
  std::function<void(VirtualDeviceDesc&)> card;
  // The real session file service, keeping its files here.
  std::optional<std::filesystem::path> files;
  // The plug-in pool: over stub hosts, or with `real`, over hosts started for real (the
  // pool's own spawner on this rig's runtime) with `real` completing the set-up.
  bool pool = false;
  std::function<void(sandbox::PoolConfig&)> real;
  // The performance records the load windows drive (none: no load watch runs).
  std::shared_ptr<PerfPort> perf;
  std::shared_ptr<Latest<MetersFrame>> meters;
  // Any further port, set last.
  std::function<void(Ports&)> ports;
  std::size_t deltas = 1024;  // lines the broadcast holds for a slow client
};

class CardOwner {
 public:
  using Options = CardOptions;

  explicit CardOwner(Options o = {}) : deltas_(o.deltas) {
    if (o.files)
      files_.emplace(session::spawn(*o.files, [sender = inbox_.sender()](session::Reply r) {
        return sender.post(req::Disk{std::move(r)});
      }));
    register_host(host_);
    desc_.uid = "card";
    desc_.name = "Card";
    desc_.clock = ClockKind::Manual;
    desc_.inputs = 2;
    desc_.outputs = 2;
    desc_.frames = 256;
    if (o.card) o.card(desc_);
    card_ = host_->add(desc_).value();
    Ports ports;
    ports.files = files_ ? &*files_ : nullptr;
    ports.perf = std::move(o.perf);
    if (o.pool) ports.pool = pool_maker(std::move(o.real));
    if (o.ports) o.ports(ports);
    owner_ = std::make_unique<Owner>(
        inbox_, deltas_,
        [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
        proto::run_command, std::move(o.meters),
        DeviceSetup{audio::Time{&clock_, 0},
                    [this](audio::Duplex dx) {
                      std::lock_guard lock(drops_m_);
                      drops_.push_back(audio::drop_off_thread(std::move(dx), false));
                    }},
        std::move(ports));
  }
  ~CardOwner() {
    // Streams still open are dropped and waited for while the clock they read still exists.
    owner_->shut_down_device();
    owner_.reset();
    files_.reset();
    for (auto& t : drops_) t.join();
    unregister_host("virtual");
  }
  CardOwner(const CardOwner&) = delete;
  CardOwner& operator=(const CardOwner&) = delete;

  Owner& owner() { return *owner_; }
  const Owner& owner() const { return *owner_; }
  const proto::MixerState& state() const { return owner_->state(); }
  const sandbox::Pool& pool() { return *owner_->pool(); }
  session::Files& files() { return *files_; }
  VirtualHost& host() { return *host_; }
  VirtualDevice& card() { return *card_; }
  // Plugs the card in again after the host's `remove`.
  void replug() { card_ = host_->add(desc_).value(); }

  void post(Req req) { ASSERT_TRUE(inbox_.sender().post(std::move(req))); }
  bool inbox_ready() const { return inbox_.ready(); }
  void run_inbox() {
    while (inbox_.ready()) owner_->turn(kInbox);
  }
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    run_inbox();
  }
  // Lets the other threads' posts (the open thread's, the disk thread's) reach the inbox for
  // at most `wall`.
  void wait_io(std::chrono::milliseconds wall = 10ms) {
    io_.restart();
    io_.run_one_for(wall);
  }
  // Runs until the open thread's post is in the inbox; a failure when none comes.
  void await_post() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!inbox_.ready()) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      wait_io();
    }
  }
  // The card listed, selected and open.
  void open() {
    post(req::HostDevices{device::HostDevices{{kCard}, {}}});
    run_inbox();
    command(proto::cmd::SelectDevice{kCard});
    // Other replies (the session files') may come first: run until the open result is in.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!proto::open_of(state().device_state)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      wait_io();
      run_inbox();
    }
  }
  // A mono strip with these inserts; its id.
  proto::StripId strip(proto::Inserts inserts) {
    command(proto::cmd::AddStrip{proto::Width::Mono});
    proto::Strip s = state().strips.back();
    s.inserts = std::move(inserts);
    command(proto::cmd::SetStrip{s});
    return s.id;
  }
  std::uint64_t member(proto::StripId id) { return pool().sandboxes().at(id).member; }
  const proto::Health* health(proto::StripId id) { return proto::find_keyed(state().health, id); }
  // Runs the control tasks that are ready, then every request they posted.
  void poll() {
    io_.restart();
    io_.poll();
    run_inbox();
  }
  // The pool the rig made for real hosts, for the calls a session load makes on it.
  sandbox::Pool* made_pool() { return owner_->pool() ? made_ : nullptr; }

  // Runs exactly one device cycle (the clock moves to its due time); false when none is due.
  bool cycle() {
    const auto due = card_->next_due();
    if (!due) return false;
    sched_->run_until(std::max(*due, clock_.now_ns()));
    return true;
  }
  // Moves the clock and the device's cycles on by `ns` without a tick.
  void cycles(std::uint64_t ns) { sched_->run_until(clock_.now_ns() + ns); }
  // Moves the clock and the device's cycles, then runs the owner's tick.
  void tick_after(std::uint64_t ns) {
    cycles(ns);
    EXPECT_EQ(owner_->turn(kTick), Owner::Turned::Worked);
  }

  // Every line broadcast since the last look.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next())
      out.push_back(*std::get<Line>(next));
    return out;
  }
  // The notices among them.
  static std::vector<std::string> notices_in(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
    for (const std::string& l : lines)
      if (l.starts_with(kNotice))
        out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
    return out;
  }
  // The notices broadcast since the last look.
  std::vector<std::string> notices() { return notices_in(lines()); }

  // Each stub host started, in order.
  std::vector<std::shared_ptr<StubHost>> hosts;

 private:
  std::function<std::unique_ptr<sandbox::Pool>(sandbox::PoolConfig)> pool_maker(
      std::function<void(sandbox::PoolConfig&)> real) {
    return [this, real = std::move(real)](sandbox::PoolConfig cfg) {
      if (real) {
        cfg.executor = io_.get_executor();
        real(cfg);
        auto pool = std::make_unique<sandbox::Pool>(std::move(cfg));
        made_ = pool.get();
        return pool;
      }
      cfg.launcher = sandbox::HostLauncher{"/engine", {}};
      cfg.sweep_stale = false;
      cfg.spawner = [this](const std::vector<std::string>&) -> sandbox::Result<sandbox::Spawned> {
        auto h = std::make_shared<StubHost>();
        hosts.push_back(h);
        sandbox::Spawned s;
        s.send = [h](sandbox::Ctl m) {
          h->got.push_back(std::move(m));
          return true;
        };
        s.close = [h] { h->closed = true; };
        return s;
      };
      return std::make_unique<sandbox::Pool>(std::move(cfg));
    };
  }

  rt::ManualClock clock_{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>(clock_);
  std::shared_ptr<VirtualHost> host_ = std::make_shared<VirtualHost>("virtual", sched_);
  VirtualDeviceDesc desc_;
  std::shared_ptr<VirtualDevice> card_;
  std::mutex drops_m_;
  std::vector<std::thread> drops_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_;
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  std::optional<session::Files> files_;
  std::unique_ptr<Owner> owner_;
  sandbox::Pool* made_ = nullptr;  // owned by the owner
};

}  // namespace engine::test
