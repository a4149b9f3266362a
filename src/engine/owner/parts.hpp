#pragma once
// The owner's smaller parts, each for one neighbour or one duty: the performance records, the
// session desk and the autosave, the follower devices, the remote preamps, the network's
// input polling, the thermal state, the engine settings file, the held command and the plan's
// watches. Owner task only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/engine/owner/core.hpp"
#include "src/engine/owner/part.hpp"

namespace proto {
struct Meters;
struct DeviceMeter;
}  // namespace proto

namespace engine {

namespace analyser {
class Analyser;
}
namespace session {
struct Reply;
}
namespace device {
struct SecEvent;
}
class LoadWindows;
class SessionDesk;
struct SessionHands;
class FollowerDevices;
class Preamps;

// The performance records: load windows around what loads the processor, the load step at
// each request's end, and the headroom and report the tick publishes.
class LoadsPart final : public Part {
 public:
  explicit LoadsPart(OwnerCore& h);
  ~LoadsPart() override;

  // A request that loads the processor opens a load window under its label (a static text).
  void open_window(std::string_view label);
  // One step of the load watch.
  void step();

  bool request(Req& req) override;
  void tick(TickStep step) override;
  void finish(FinishStep step, const TurnEnd& turn) override;

 private:
  OwnerCore& h_;
  std::unique_ptr<LoadWindows> loads_;
  Clock::time_point perf_until_{};
};

// The session desk (session commands, the disk thread's answers, opening another session),
// the autosave and what follows an applied command for the session.
class SessionsPart final : public Part {
 public:
  SessionsPart(OwnerCore& h, SessionHands hands);
  ~SessionsPart() override;

  SessionDesk& desk() { return *desk_; }

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;
  void finish(FinishStep step, const TurnEnd& turn) override;

 private:
  void follow_up(const proto::Command& command, const std::optional<proto::Strip>& before);
  void disk_reply(session::Reply reply);
  void autosave_tick();

  OwnerCore& h_;
  std::unique_ptr<SessionDesk> desk_;
};

// The follower devices: their opens, cues, ticks, notices, far-end changes and meters.
class FollowersPart final : public Part {
 public:
  explicit FollowersPart(OwnerCore& h);
  ~FollowersPart() override;

  // The "link leeways" step of start-up.
  void start();
  // Healthy running followers, the candidates to take the clock.
  std::vector<std::string> candidates() const;
  // Their network events, for the performance records.
  void take_events(std::vector<device::SecEvent>& events);
  // The clock device lost or open again: whether its loss (its return) is to be counted,
  // against the followers' record of devices counted lost; before they start, every loss
  // counts and only the clock's own mark counts a return.
  bool count_clock_lost(const std::string& id);
  bool count_clock_back(const std::string& id);
  void meters(proto::Meters& frame);
  void shut_down();
  // Leeways kept from before a crash belong to that run's session and links.
  void forget_resume();
  // The clock device just opened: every follower's state again, through `out`, with no
  // budget raised for them (the open raises its own). Beside the clock device's open.
  void clock_opened(const std::function<void(proto::Delta)>& out);

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;

 private:
  OwnerCore& h_;
  std::unique_ptr<FollowerDevices> f_;  // none until start-up's step
};

// The remote preamps: none without their port, so no console is looked for or talked to.
class PreampsPart final : public Part {
 public:
  explicit PreampsPart(OwnerCore& h);
  ~PreampsPart() override;

  void start();

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;
  void finish(FinishStep step, const TurnEnd& turn) override;

 private:
  // What the consoles show now, as the state's preamp records and the strips that follow
  // gains; not while a benchmark runs.
  void sync();

  OwnerCore& h_;
  std::unique_ptr<Preamps> p_;
};

// The network information and its input polling thread: one at a time; a wish made meanwhile
// runs after it.
class NetworkPart final : public Part {
 public:
  explicit NetworkPart(OwnerCore& h) : h_(h) {}

  bool request(Req& req) override;
  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;

 private:
  void start_poll(bool on);
  void poll_done(std::optional<std::string> error);

  OwnerCore& h_;
  std::optional<bool> polling_;      // the value the running polling thread applies
  std::optional<bool> poll_wanted_;  // the latest value asked for while it runs
};

// The thermal state: the port's or the system's, or a test's override.
class ThermalPart final : public Part {
 public:
  explicit ThermalPart(OwnerCore& h) : h_(h) {}

  bool request(Req& req) override;
  void tick(TickStep step) override;

 private:
  OwnerCore& h_;
  std::optional<proto::Thermal> override_;
};

// After every request turn: a changed engine setting goes to the preferences file.
class SettingsPart final : public Part {
 public:
  explicit SettingsPart(OwnerCore& h) : h_(h) {}
  void finish(FinishStep step, const TurnEnd& turn) override;

 private:
  OwnerCore& h_;
};

// The command held while the patches on the devices it removes go first: it runs at the
// first tick 200 ms later.
class HeldPart final : public Part {
 public:
  explicit HeldPart(OwnerCore& h) : h_(h) {}
  void tick(TickStep step) override;

 private:
  OwnerCore& h_;
};

// What the plan runtime does for the commands that watch and measure: input, output and
// stage watches, gain matches and the reduction history, with the spectra of watched stages.
class WatchPart final : public Part {
 public:
  explicit WatchPart(OwnerCore& h);
  ~WatchPart() override;

  // Every running gain match ends with `why`.
  void end_matches(const std::string& why);
  // Another session: the next spectra start from fresh analysers.
  void forget_analysers();
  // The spectra of the watched stages, one analyser per strip, each built for its rate.
  void spectra(proto::Meters& frame);
  const std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>>& analysers() const {
    return analysers_;
  }

  void command(const proto::Command& command, Ran ran,
               const std::optional<proto::Strip>& before) override;
  void tick(TickStep step) override;

 private:
  // Stage matches that ended, told to every client.
  void finish_matches();

  OwnerCore& h_;
  std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>> analysers_;
};

}  // namespace engine
