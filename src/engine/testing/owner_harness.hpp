#pragma once
// The real owner on a runtime that runs only when asked, a clock the test moves by hand, and
// recording fakes on its ports: the journal of its steps, the commands that reached the
// guarded command path, the system's thermal state, a benchmark flag and the pool's change
// counter. With a configuration folder the real session file service runs there.

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"

namespace engine::test {

class OwnerHarness {
 public:
  struct Options {
    // Where the session file service keeps its files; none: no files are read or written.
    std::optional<std::filesystem::path> config_dir;
    session::Hooks disk_hooks;
    bool safe = false;
    // Stands in for the model's guarded path; the harness records each command it is given.
    Owner::CommandPath path = Owner::model_path();
    DeviceSetup device;
    // The input polling thread; none: the owner's own.
    std::function<void(bool, std::function<void(std::optional<std::string>)>)> rx_poll;
    // The headroom figure the performance step reads; none: no figure.
    std::function<proto::Headroom(bool)> headroom;
  };

  OwnerHarness() : OwnerHarness(Options{}) {}
  explicit OwnerHarness(Options options);
  ~OwnerHarness();

  Owner& owner() { return *owner_; }
  const proto::MixerState& state() const { return owner_->state(); }
  Clock::time_point now() const { return now_; }
  // Moves the clock without running anything.
  void wait(Clock::duration d) { now_ += d; }
  // Moves the clock to now + d, running every source as it falls due on the way: the inbox
  // first, then the tick, then the meter tick.
  void run_for(Clock::duration d);

  void post(std::string_view command_line);
  // `from`: the connection that sends it (0: the engine's own task).
  void post(proto::Command command, std::uint64_t from = 0);
  // Posts one command and runs inbox turns until it is taken and the inbox is empty.
  Owner::Turned command(std::string_view command_line);
  // Runs turns from the inbox until it is empty (disk answers included, once they arrived).
  void drain();
  // Posts, in their order, the settle tasks' requests that are due now.
  void post_due();
  // Requests the owner's settle tasks will post later.
  std::size_t deferred() const { return deferred_.size(); }
  // Runs one tick turn now, due or not.
  void tick();

  // Changes the live state as a report of another thread would, through one applied delta
  // (the test's change arrives as a `Rescan` the path turns into a device-state delta).
  void change(std::function<void(proto::MixerState&)> f);
  // Subscribes as connection `conn` does, in one turn.
  Subscription subscribe(std::uint64_t conn = 0);

  // Every line broadcast since the last call, without line feeds.
  std::vector<std::string> lines();

  session::Files* files() { return files_ ? &*files_ : nullptr; }
  InboxReceiver<Req>& inbox() { return inbox_; }

  // What the fakes saw and answer.
  std::vector<std::string> journal;
  std::vector<proto::Command> checked;
  proto::Thermal system_thermal = proto::Thermal::Nominal;
  bool benchmark = false;
  std::uint64_t pool_changes = 0;
  // How long a journaled step takes: the clock moves on by it as the step starts.
  std::map<std::string, Clock::duration, std::less<>> step_takes;
  // Ticks the owner counted as slow.
  std::uint32_t slow_ticks = 0;

 private:
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  std::unique_ptr<Broadcast::Receiver> client_ = deltas_.subscribe();
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::function<void(proto::MixerState&)> poke_;
  std::optional<session::Files> files_;
  // The owner's settle tasks: each request with the moment it falls due.
  std::list<std::pair<Clock::time_point, Req>> deferred_;
  std::optional<Owner> owner_;
};

}  // namespace engine::test
