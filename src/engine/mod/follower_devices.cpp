/*
 * Steps the follower manager for the owner and turns what it finds into deltas and notices. Open
 * results leave the open threads through the posting callback and come back through the accept
 * call, which hands them to the manager. Each tick runs the manager's pass first and publishes
 * afterwards, so the published states reflect that pass. When a clock is lost, the stream error
 * flags and heartbeats decide which followers may replace it.
 */
#include "src/engine/mod/follower_devices.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "src/engine/device/open_secondary.hpp"
#include "src/engine/device/secondaries.hpp"
#include "src/engine/mod/followers.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine {

namespace {

// A running follower as its latencies see it; the rings' fill figures are not read yet, so
// each side counts its default fill.
FollowerView view_of(const audio::SecStream& f) {
  FollowerView v;
  // A link configuration wins over an endpoint when both are set; the endpoint's figures below are
  // still filled in.
  v.kind = f.link_config ? FollowerView::Kind::Link
           : f.endpoint  ? FollowerView::Kind::Endpoint
                         : FollowerView::Kind::Device;
  v.plan_rate = f.clock_rate;
  v.rate = f.rate;
  v.block = f.block;
  v.inputs = f.ins;
  v.outputs = f.outs;
  if (f.endpoint) {
    v.receive_ms = f.endpoint->receive_ms;
    v.native = f.endpoint->format == proto::AoipFormat::Native;
    v.endpoint_rate = f.endpoint->rate;
  }
  if (f.link_config) {
    v.link_auto = f.link_config->auto_;
    v.leeway = f.link_config->leeway;
  }
  return v;
}

}  // namespace

FollowerDevices::FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways)
    : FollowerDevices(std::move(inbox), leeways, nullptr, audio::Time::process()) {}

FollowerDevices::FollowerDevices(InboxSender<Req> inbox, const std::filesystem::path& leeways,
                                 std::unique_ptr<device::Secondaries> manager,
                                 audio::Time time)
    : manager_(manager ? std::move(manager) : std::make_unique<device::Secondaries>()),
      post_([inbox = std::move(inbox)](device::SecOpened& m) {
        // The inbox drops what it refuses; a copy of the box keeps the message whole, so the
        // open thread closes a stream the owner will never take.
        auto box = std::make_shared<device::SecOpened>(std::move(m));
        // The inbox gets its own reference to the box, so after a refusal this one still holds the
        // message and it can be moved back into the caller's object.
        if (post_opened(inbox, box)) return true;
        m = std::move(*box);
        return false;
      }),
      time_(time) {
  audio::set_link_leeway_file(leeways);
}

FollowerDevices::~FollowerDevices() {
  shut_down();
}

void FollowerDevices::tick(const proto::MixerState& state, bool benchmark, const Emit& emit) {
  // Set before the manager's pass so that the same tick already runs with it.
  manager_->settle = benchmark;
  (void)manager_->tick(state, post_);
  // Taken each tick so they never pile up; counted once performance figures exist.
  (void)manager_->take_events();
  publish(state, emit);
}

void FollowerDevices::publish(const proto::MixerState& state, const Emit& emit) {
  auto states = manager_->states(state);
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  // Stays 0 unless the main device is open.
  const std::uint32_t clock_block = open ? open->block : 0;
  // An acting master takes precedence over the selected device; with neither there is no clock id,
  // and the clock counts as not native.
  const std::optional<std::string> clock_id =
      state.acting_master ? state.acting_master
      : state.device      ? std::optional<std::string>(state.device->id)
                          : std::nullopt;
  const proto::AoipConfig* clock_endpoint =
      clock_id ? proto::endpoint(state.endpoints, *clock_id) : nullptr;
  const bool native_clock = clock_endpoint && clock_endpoint->format == proto::AoipFormat::Native;
  for (auto& s : states) {
    // Latencies are filled in only for open followers that are also in the running list; other
    // entries go out as the manager gave them. This happens before the comparison below, so a
    // change in latency alone is also published.
    if (!std::holds_alternative<proto::device_state::Open>(s.state)) continue;
    for (const auto& r : manager_->running())
      if (r.follower.device == s.id)
        std::tie(s.in_latency, s.out_latency) =
            follower_latencies(view_of(r.follower), clock_block, native_clock);
  }
  if (states != state.secondary_states) {
    // Only the budgets the new latencies make too small are raised.
    const auto earlier = proto::raises_needed(state);
    // The budgets already too small were noted before this emit; taken afterwards, they could no
    // longer be told apart from those the new latencies cause.
    emit(proto::delta::SecondaryStates{std::move(states)});
    raise_budgets(state, emit, "the secondary devices' paths need it", earlier);
  }
  for (auto& text : manager_->take_notices()) emit(proto::delta::Notice{std::move(text)});
  auto status = manager_->link_status();
  if (status != state.link_status) emit(proto::delta::LinkStatus{std::move(status)});
  for (auto& text : manager_->take_link_notices()) emit(proto::delta::Notice{std::move(text)});
}

bool FollowerDevices::accept(std::shared_ptr<device::SecOpened> msg,
                             const proto::MixerState& state) {
  // A null message counts as not accepted. The contents are moved out of the shared box, so no
  // other holder should read them afterwards.
  return msg && manager_->accept(std::move(*msg), state);
}

// Works in two passes: the running streams are sorted into healthy and failed, then the state's
// follower list is filtered by that set. The result's order comes from the follower list, since
// the set is sorted by id.
std::vector<std::string> FollowerDevices::candidates(const proto::MixerState& state) {
  constexpr std::uint64_t kStalledMs = 1500;
  const std::uint64_t now = time_.ms();
  std::set<std::string> healthy;
  for (const auto& r : manager_->running()) {
    const audio::SecStream& f = r.follower;
    audio::Shared& shared = *f.shared;
    const char* reason = nullptr;
    // The checks run from the most to the least telling, and the first match names the reason. A
    // heartbeat at 10000 ms is still fine at 11500 and stalled from 11501. The limit is added to
    // the heartbeat rather than subtracting the heartbeat from the time, so one slightly ahead of
    // the time read above cannot wrap the unsigned difference.
    if (shared.error.load(std::memory_order_relaxed) != 0)
      reason = "stream error";
    else if (f.output && now > shared.output_heartbeat.load(std::memory_order_relaxed) + kStalledMs)
      reason = "callback stalled";
    else if (f.input && now > shared.input_heartbeat.load(std::memory_order_relaxed) + kStalledMs)
      reason = "input stalled";
    if (!reason) {
      healthy.insert(f.device);
      continue;
    }
    // Later ticks see the flag and say "stream error"; the first reason told stays.
    shared.error.store(1, std::memory_order_relaxed);
    manager_->set_reason(f.device, reason);
  }
  std::vector<std::string> out;
  for (const auto& [info, clock] : proto::followers(state)) {
    const std::string& id = info->id;
    const bool present = std::any_of(state.devices.begin(), state.devices.end(),
                                     [&](const proto::DeviceInfo& d) { return d.id == id; });
    const bool input_only =
        std::find(state.input_only.begin(), state.input_only.end(), id) != state.input_only.end();
    // Running well is not enough: the device must also be listed now and not be marked input-only.
    if (healthy.contains(id) && present && !input_only) out.push_back(id);
  }
  return out;
}

void FollowerDevices::cue(const proto::cmd::Cue& c) {
  // The link's cue queue counts kinds from 1; 0 is an empty slot.
  manager_->press_cue(c.link, static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.action) + 1));
}

std::vector<proto::DeviceMeter> FollowerDevices::meters(const proto::MixerState& state) const {
  return manager_->meters(state);
}

void FollowerDevices::shut_down() {
  // Blocks until each returned thread has finished. The destructor comes through here too, so
  // destroying this object can wait as well.
  for (auto& t : manager_->shut_down())
    if (t.joinable()) t.join();
}

}  // namespace engine
