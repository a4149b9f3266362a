// The owner's registry of remote preamps: the mixer inputs wanted from each console, one
// thread per console fed by messages, client writes passed to the right console, and the
// addresses the discovery thread asks besides its broadcasts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "platform/rt/rt.hpp"
#include "platform/rt/queues.hpp"
#include "src/engine/preamp/console_thread.hpp"
#include "src/engine/preamp/want.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::preamp {

// A started console thread: its `done` flag tells, without waiting, that it has finished;
// `thread`, when there is one, is joined by the registry once the thread's inbox is closed.
struct ThreadHandle {
  std::shared_ptr<const std::atomic<bool>> done;
  std::thread thread;
};
// Starts the thread of one console; tests inject their own.
using SpawnConsole =
    std::function<tl::expected<ThreadHandle, std::string>(const std::string& serial, rt::MpscChannel<ToConsole>::Receiver inbox)>;

// The real start: a thread "preamp wing <serial>" running `run_console`.
SpawnConsole console_spawner(Report engine, const rt::Clock& clock, std::uint16_t port = kConsolePort);

struct Thread {
  rt::MpscChannel<ToConsole>::Sender sender;
  std::vector<proto::PreampWant> wants;
  std::optional<SavedList> saved;
  ThreadHandle handle;
  std::uint64_t generation = 0;
  std::optional<proto::Ipv4> address;
};

// A console thread's last report as the registry keeps it.
struct Reported {
  std::uint64_t generation = 0;
  std::vector<proto::Preamp> preamps;
  // Held at what the engine had while their recall runs: published, never merged.
  std::vector<proto::HwPort> recalling;
};

struct Moved {
  proto::HwPort port;
  float before_db = 0;
  float now_db = 0;
  bool operator==(const Moved&) const = default;
};

struct Synced {
  std::vector<Moved> moved;
  std::optional<std::vector<proto::Preamp>> preamps;
  std::optional<SavedList> values;
};

// The stored values of the ports a console feeds, in the values' order.
SavedList tell(const SavedList& values, const std::vector<proto::PreampWant>& wants);

// The wants of every preamp link of the state, in link order then channel order.
std::vector<proto::PreampWant> wants_of(const proto::MixerState& state);

class Links {
 public:
  Links(rt::MpscChannel<std::vector<proto::Ipv4>>::Sender finder, SpawnConsole spawn, const rt::Clock& clock);
  // Stops: every console thread's inbox closed, and each thread joined.
  ~Links();
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  // Asks the discovery thread to look at a private or link-local address.
  void find(const proto::Ipv4& address);
  // Sends a client's value to the consoles feeding the ports, once per console input.
  void write(const proto::MixerState& state, const std::vector<proto::HwPort>& ports, const PreampValue& value);
  void tell_finder();
  // The matching pass: wants, threads, messages, stored values merged, gain moves found.
  Synced sync(const proto::MixerState& state);
  // Closes the finder's channel and every console thread's inbox, and returns once each
  // console thread has ended: nothing they do outlives the registry. Each one's waits are
  // bounded (a probe's 250 ms, a connection's 1 s), so this does not hang.
  void stop();

  rt::MpscChannel<std::vector<proto::Ipv4>>::Sender finder;
  std::vector<proto::Ipv4> link_addresses;
  std::vector<proto::Ipv4> asked_addresses;
  std::optional<Instant> heard;
  std::map<std::string, Thread> threads;
  std::map<std::string, Reported> reported;
  std::map<std::string, Instant> ended;
  std::map<std::string, std::map<PortKey, std::pair<Input, float>>> last_gains;

 private:
  Instant now() const { return Instant{static_cast<std::int64_t>(clock_.now_ns())}; }
  // Drops the thread's sender, so that it ends; its join waits in `ending_`.
  std::map<std::string, Thread>::iterator retire(std::map<std::string, Thread>::iterator it);

  SpawnConsole spawn_;
  const rt::Clock& clock_;
  // Threads told to end and not yet joined; those done are joined at the next pass.
  std::vector<ThreadHandle> ending_;
};

}  // namespace engine::preamp
