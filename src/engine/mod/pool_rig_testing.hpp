#pragma once
// Tests of the plug-in pool in the owner: the owner on a virtual device whose cycles and clock
// the test moves, with the real pool over stub hosts that record what they are sent, or over
// real host processes.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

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
inline constexpr unsigned kInbox = 0, kTick = 1;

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

class PoolRig {
 public:
  // With `dir`, the real session file service keeps its files there.
  // `real`: hosts are started for real (the pool's own spawner on this rig's runtime) with
  // `real` completing the set-up; else stubs record what they are sent.
  explicit PoolRig(std::optional<std::filesystem::path> dir = std::nullopt,
                   std::function<void(sandbox::PoolConfig&)> real = {}) {
    if (dir)
      files_.emplace(session::spawn(*dir, [sender = inbox_.sender()](session::Reply r) {
        return sender.post(req::Disk{std::move(r)});
      }));
    register_host(host_);
    VirtualDeviceDesc d;
    d.uid = "card";
    d.name = "Card";
    d.clock = ClockKind::Manual;
    d.inputs = 2;
    d.outputs = 2;
    d.frames = 256;
    card_ = host_->add(d).value();
    Ports ports;
    ports.files = files_ ? &*files_ : nullptr;
    ports.pool = [this, real](sandbox::PoolConfig cfg) {
      if (real) {
        cfg.executor = io_.get_executor();
        real(cfg);
        return std::make_unique<sandbox::Pool>(std::move(cfg));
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
    owner_ = std::make_unique<Owner>(
        inbox_, deltas_,
        [this] { return Clock::time_point(std::chrono::nanoseconds(clock_.now_ns())); },
        proto::run_command, nullptr,
        DeviceSetup{audio::Time{&clock_, 0},
                    [this](audio::Duplex dx) {
                      std::lock_guard lock(drops_m_);
                      drops_.push_back(audio::drop_off_thread(std::move(dx), false));
                    }},
        std::move(ports));
  }
  ~PoolRig() {
    owner_->shut_down_device();
    owner_.reset();
    files_.reset();
    for (auto& t : drops_) t.join();
    unregister_host("virtual");
  }

  Owner& owner() { return *owner_; }
  const proto::MixerState& state() { return owner_->state(); }
  const sandbox::Pool& pool() { return *owner_->pool(); }

  void post(Req req) { ASSERT_TRUE(inbox_.sender().post(std::move(req))); }
  void run_inbox() {
    while (inbox_.ready()) owner_->turn(kInbox);
  }
  void command(proto::Command c) {
    post(req::Command{std::move(c)});
    run_inbox();
  }
  // The card listed, selected and open.
  void open() {
    post(req::HostDevices{device::HostDevices{{proto::DeviceInfo{"virtual:card", "Card"}}, {}}});
    run_inbox();
    command(proto::cmd::SelectDevice{proto::DeviceInfo{"virtual:card", "Card"}});
    // Other replies (the session files') may come first: run until the open result is in.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!proto::open_of(state().device_state)) {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no open result";
      io_.restart();
      io_.run_one_for(10ms);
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
  // Runs the control tasks that are ready, then every request they posted.
  void poll() {
    io_.restart();
    io_.poll();
    run_inbox();
  }
  // Moves the device's cycles on by `ns` without a tick.
  void cycles(std::uint64_t ns) { sched_->run_until(clock_.now_ns() + ns); }
  void tick_after(std::uint64_t ns) {
    sched_->run_until(clock_.now_ns() + ns);
    EXPECT_EQ(owner_->turn(kTick), Owner::Turned::Worked);
  }
  const proto::Health* health(proto::StripId id) {
    return proto::find_keyed(state().health, id);
  }
  // The notices broadcast since the last call.
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (auto next = client_->next(); std::holds_alternative<Line>(next); next = client_->next()) {
      const std::string& l = *std::get<Line>(next);
      constexpr std::string_view kNotice = R"({"Delta":{"Notice":")";
      if (l.starts_with(kNotice))
        out.push_back(l.substr(kNotice.size(), l.size() - kNotice.size() - 4));
    }
    return out;
  }

  std::vector<std::shared_ptr<StubHost>> hosts;

 private:
  rt::ManualClock clock_{1'000 * kMs};
  std::shared_ptr<ManualScheduler> sched_ = std::make_shared<ManualScheduler>(clock_);
  std::shared_ptr<VirtualHost> host_ = std::make_shared<VirtualHost>("virtual", sched_);
  std::shared_ptr<VirtualDevice> card_;
  std::mutex drops_m_;
  std::vector<std::thread> drops_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  std::optional<session::Files> files_;
  std::unique_ptr<Owner> owner_;
};


}  // namespace engine::test
