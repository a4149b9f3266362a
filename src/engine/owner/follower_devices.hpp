#pragma once
// The owner's side of the follower devices: the follower manager stepped in the tick, its
// open results taken from the inbox, the running followers' links handed to the plan, and what
// it finds published as deltas and notices.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/audio/shared.hpp"
#include "src/engine/device/secondaries.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"
#include "tessarine/src/clock_end.hpp"

namespace engine {

struct Req;
namespace device {
class Secondaries;
struct SecOpened;
}  // namespace device
namespace tess {
class FarEnd;
}
namespace secondary {
inline namespace rings {
struct Link;
}
}  // namespace secondary

// Posts an open result to the owner; false when the owner has gone.
bool post_opened(const InboxSender<Req>& inbox, std::shared_ptr<device::SecOpened> msg);

// A far end's ask that a budget fix would let through: offered with the fix's commands (the
// budgets to raise, then the asked link change with the strips it makes late), or told as a
// notice when the fix has none.
proto::Delta far_offer(const std::string& text, const proto::BudgetFix& fix, std::uint32_t link,
                       const tessarine::settings::Ask& ask);

class FollowerDevices {
 public:
  using Emit = std::function<void(proto::Delta)>;
  using Links = std::map<std::string, std::shared_ptr<secondary::Link>>;
  using LinksChanged = std::function<void(Links)>;

  // `inbox` takes the open threads' results; `leeways` is where a link's running Auto
  // leeways are kept (empty: nowhere). `manager` and `time` (the audio epoch, the clock
  // device's) are the owner's; tests hand in the manager they script.
  FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways);
  FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways,
                  std::unique_ptr<device::Secondaries> manager, audio::Time time);
  // Followers still running are closed, their drop threads waited for.
  ~FollowerDevices();
  FollowerDevices(const FollowerDevices&) = delete;
  FollowerDevices& operator=(const FollowerDevices&) = delete;

  // The followers' performance events, kept from each tick once `count_events` asked for
  // them (else dropped there, so they never pile up).
  void count_events(bool on) { counting_ = on; }
  std::vector<device::SecEvent> take_events() { return std::exchange(events_, {}); }
  // The clock device lost or open again, against the one record of devices counted lost:
  // true when the loss (the return) is to be counted (`Secondaries::count_clock_lost`).
  bool count_clock_lost(const std::string& id) { return manager_->count_clock_lost(id); }
  bool count_clock_back(const std::string& id) { return manager_->count_clock_back(id); }
  // The tick's follower steps: the manager's pass, then the followers' states, their
  // notices and the link status, each published when it changed. `removing`: the followers
  // a device change waiting for the tick takes away.
  void tick(const proto::MixerState& state, bool benchmark, const Emit& emit,
            const std::vector<std::string>& removing = {});
  // What the tick publishes after the manager's pass; also after a follower was accepted and
  // after the clock device opened. `raise`: the budgets the followers' new latencies no
  // longer fit are raised.
  void publish(const proto::MixerState& state, const Emit& emit, bool raise = true);
  // An open thread's result; true when the follower now runs.
  bool accept(std::shared_ptr<device::SecOpened> msg, const proto::MixerState& state);
  // The followers that may take a lost clock: the running ones whose streams are healthy, in
  // follower order, present now and not input-only. An unhealthy one gets its reason and its
  // stream's error flag.
  std::vector<std::string> candidates(const proto::MixerState& state);
  // What a far end's change needs of the owner: the command's refusal by the state's checks
  // (none: it passes), and running a command that passed (its failure text, none on success).
  struct CommandPort {
    std::function<std::optional<std::string>(const proto::Command&)> check;
    std::function<std::optional<std::string>(const proto::Command&)> run;
  };
  // The recent texts: a text told within the last second is not told again (the tick's
  // steps "recent texts", which forgets those 1 s old, and "link notices", which takes the
  // link ends' notices through the list).
  void forget_texts(std::chrono::steady_clock::time_point now);
  void link_notices(std::chrono::steady_clock::time_point now, const Emit& emit);
  // The tick's link renames: each running link's pending rename, cleaned, as a SetLinks.
  void renames(const proto::MixerState& state, const CommandPort& port);
  // The tick's far-end changes: each running link's pending leeway ask, checked like a
  // client's command and answered with its code.
  void far_end_changes(const proto::MixerState& state, const CommandPort& port, const Emit& emit,
                       std::chrono::steady_clock::time_point now);

  // Engine start: the Auto leeways links kept before a crash are read back on a respawn and
  // cleared otherwise; the kept file is rewritten.
  void start_leeways(bool respawn);
  // The leeways kept from an earlier run no longer apply (a new session, other links).
  void forget_resume();
  // A cue press over a running link.
  void cue(const proto::cmd::Cue& c);
  std::vector<proto::DeviceMeter> meters(const proto::MixerState& state) const;
  // Closes every follower; waits for their drop threads.
  void shut_down();

  // Hears the running followers' links, by id, each time they change (before the followers'
  // states are published, so the plan those states cause already holds them).
  void on_links(LinksChanged f) { links_changed_ = std::move(f); }

  device::Secondaries& manager() { return *manager_; }

 private:
  void hand_links();

  std::unique_ptr<device::Secondaries> manager_;
  std::vector<device::SecEvent> events_;
  bool counting_ = false;
  std::function<bool(device::SecOpened&)> post_;
  audio::Time time_;
  LinksChanged links_changed_;
  Links links_;
  std::unique_ptr<tess::FarEnd> far_;
  // Refusal texts told within the last second.
  std::map<std::string, std::chrono::steady_clock::time_point> told_;
};

}  // namespace engine
