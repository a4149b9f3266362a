#pragma once
// The owner's side of the follower devices: the follower manager stepped in the tick, its
// open results taken from the inbox, and what it finds published as deltas and notices.
// The manager's records stay behind this file: the plan's headers still name the follower
// link by a stand-in of the same name.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/engine/audio/shared.hpp"
#include "src/engine/mod/inbox.hpp"
#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

struct Req;
namespace device {
class Secondaries;
struct SecOpened;
}  // namespace device

// Posts an open result to the owner; false when the owner has gone.
bool post_opened(const InboxSender<Req>& inbox, std::shared_ptr<device::SecOpened> msg);

class FollowerDevices {
 public:
  using Emit = std::function<void(proto::Delta)>;

  // `inbox` takes the open threads' results; `leeways` is where a link's running Auto
  // leeways are kept (empty: nowhere). Tests hand in the manager they script.
  FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways);
  FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways,
                  std::unique_ptr<device::Secondaries> manager, audio::Time time);
  // Followers still running are closed, their drop threads waited for.
  ~FollowerDevices();
  FollowerDevices(const FollowerDevices&) = delete;
  FollowerDevices& operator=(const FollowerDevices&) = delete;

  // The tick's follower steps: the manager's pass, then the followers' states, their
  // notices, the link status and the link notices, each published when it changed.
  void tick(const proto::MixerState& state, bool benchmark, const Emit& emit);
  // What the tick publishes after the manager's pass; also after a follower was accepted.
  void publish(const proto::MixerState& state, const Emit& emit);
  // An open thread's result; true when the follower now runs.
  bool accept(std::shared_ptr<device::SecOpened> msg, const proto::MixerState& state);
  // The followers that may take a lost clock: the running ones whose streams are healthy, in
  // follower order, present now and not input-only. An unhealthy one gets its reason and its
  // stream's error flag.
  std::vector<std::string> candidates(const proto::MixerState& state);
  // A cue press over a running link.
  void cue(const proto::cmd::Cue& c);
  std::vector<proto::DeviceMeter> meters(const proto::MixerState& state) const;
  // Closes every follower; waits for their drop threads.
  void shut_down();

  device::Secondaries& manager() { return *manager_; }

 private:
  std::unique_ptr<device::Secondaries> manager_;
  std::function<bool(device::SecOpened&)> post_;
  audio::Time time_;
};

}  // namespace engine
