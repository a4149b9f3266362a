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
#include "src/engine/chan/latest.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/req.hpp"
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

  explicit CardOwner(Options o = {});
  ~CardOwner();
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
  void replug();

  void post(Req req);
  bool inbox_ready() const { return inbox_.ready(); }
  void run_inbox();
  void command(proto::Command c);
  // Lets the other threads' posts (the open thread's, the disk thread's) reach the inbox for
  // at most `wall`.
  void wait_io(std::chrono::milliseconds wall = 10ms);
  // Runs until the open thread's post is in the inbox; a failure when none comes.
  void await_post();
  // The card listed, selected and open.
  void open();
  // A mono strip with these inserts; its id.
  proto::StripId strip(proto::Inserts inserts);
  std::uint64_t member(proto::StripId id);
  const proto::Health* health(proto::StripId id);
  // Runs the control tasks that are ready, then every request they posted.
  void poll();
  // The pool the rig made for real hosts, for the calls a session load makes on it.
  sandbox::Pool* made_pool() { return owner_->pool() ? made_ : nullptr; }

  // Runs exactly one device cycle (the clock moves to its due time); false when none is due.
  bool cycle();
  // Moves the clock and the device's cycles on by `ns` without a tick.
  void cycles(std::uint64_t ns);
  // Moves the clock and the device's cycles, then runs the owner's tick.
  void tick_after(std::uint64_t ns);

  // Every line broadcast since the last look.
  std::vector<std::string> lines();
  // The notices among them.
  static std::vector<std::string> notices_in(const std::vector<std::string>& lines);
  // The notices broadcast since the last look.
  std::vector<std::string> notices() { return notices_in(lines()); }

  // Each stub host started, in order.
  std::vector<std::shared_ptr<StubHost>> hosts;

 private:
  std::function<std::unique_ptr<sandbox::Pool>(sandbox::PoolConfig)> pool_maker(
      std::function<void(sandbox::PoolConfig&)> real);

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
