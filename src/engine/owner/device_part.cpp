// The owner's side of the clock device: the thread count it runs with, its state and notices,
// the watcher's lists, an open's result, and who takes the clock when it is lost.
#include "src/engine/owner/device_part.hpp"

#include <exception>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/owner/follower_devices.hpp"
#include "src/engine/owner/followers.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/promotion.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/perf/system.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/serde/api.hpp"

namespace engine {

using namespace std::chrono_literals;

DevicePart::DevicePart(OwnerCore& h)
    : h_(h),
      core_out_([&h](proto::Delta d) { h.emit(std::move(d)); }),
      post_opened_([sender = h.inbox.sender()](device::Opened& o) {
        // Once the owner has gone the result stays whole with the open thread, which closes
        // its streams off the owner's thread (fade first) rather than dropping them in place.
        Req r{req::DeviceOpened{std::make_shared<device::Opened>(std::move(o))}};
        if (sender.post_if_open(r)) return true;
        o = std::move(*std::get<req::DeviceOpened>(r).opened);
        return false;
      }) {}

void DevicePart::start() {
  device_id_ = view().id;
}

bool DevicePart::request(Req& req) {
  if (auto* h = std::get_if<req::HostDevices>(&req)) {
    host_devices(std::move(h->devices));
    return true;
  }
  if (auto* o = std::get_if<req::DeviceOpened>(&req)) {
    device_opened(std::move(*o->opened));
    return true;
  }
  return false;
}

void DevicePart::tick(TickStep step) {
  if (step == TickStep::Device) tick_device();
  if (step == TickStep::ClockTakeover) takeover_tick();
  if (step == TickStep::DeviceList) list_tick();
}

device::View DevicePart::view() const {
  // One core after repeated worker stalls; else the console's count, else the automatic one,
  // one fewer for a network endpoint, whose own thread needs a core.
  std::size_t threads = 0;
  if (h_.device->one_core()) {
    threads = 0;
  } else if (h_.state.engine_threads) {
    threads = *h_.state.engine_threads;
  } else {
    threads = rt::auto_threads().workers;
    const auto id = h_.state.acting_master ? h_.state.acting_master
                    : h_.state.device      ? std::optional<std::string>(h_.state.device->id)
                                           : std::nullopt;
    if (id && threads > 0 && proto::endpoint(h_.state.endpoints, *id)) --threads;
  }
  return device::view_of(h_.state, threads);
}

void DevicePart::shut_down() {
  if (auto t = h_.device->shut_down()) t->join();
  h_.device->end_own_threads(std::chrono::seconds(5));
}

LossMark::Edge LossMark::step(const proto::DeviceState& ds, const std::optional<std::string>& id) {
  const bool forgets = keeps_ == Keeps::UntilOpenOrClose;
  if (proto::open_of(ds)) {
    const bool back = noted_ && noted_ == id;
    if (back || forgets) noted_.reset();
    return back ? Edge::Back : Edge::None;
  }
  if (std::holds_alternative<proto::device_state::Closed>(ds)) {
    if (forgets) noted_.reset();
    return Edge::None;
  }
  if (!std::holds_alternative<proto::device_state::Lost>(ds) || !id || noted_ == id ||
      (noted_ && forgets))
    return Edge::None;
  noted_ = id;
  return Edge::Lost;
}

bool LossMark::forget(const std::string& id) {
  if (noted_ != id) return false;
  noted_.reset();
  return true;
}

// The name users know a device by: the master's, else a follower's.
std::optional<std::string> DevicePart::label_of(const std::string& id) const {
  if (h_.state.device && h_.state.device->id == id) return h_.state.device->name;
  for (const auto& s : h_.state.secondaries)
    if (s.device.id == id) return s.device.name;
  return std::nullopt;
}

// What the users hear of a change of the clock device's state: its loss once, and its return.
std::optional<std::string> DevicePart::notice_of(const proto::DeviceState& ds) {
  const std::optional<std::string> id = wanted_clock(h_.state);
  std::optional<std::string> text;
  switch (told_.step(ds, id)) {
    case LossMark::Edge::Back:
      text = "is back";
      break;
    case LossMark::Edge::Lost:
      text =
          fmt::format("lost ({}): waiting for it", std::get<proto::device_state::Lost>(ds).reason);
      break;
    case LossMark::Edge::None:
      break;
  }
  if (!text) return std::nullopt;
  const std::optional<std::string> label = label_of(*id);
  if (!label) return std::nullopt;
  return fmt::format("{} {}", *label, *text);
}

void DevicePart::follower_opened(const std::string& id, bool told) {
  if (!told_.forget(id) || told) return;
  if (auto label = label_of(id)) h_.notice(fmt::format("{} is back", *label));
}

// The performance counters: a loss counted once, and the return of the device counted lost;
// a closed device is no longer waited for. The followers keep the one record of devices
// counted lost: a device counted lost as a follower is not counted again as the clock, nor a
// lost clock again when a takeover makes it a follower, and its return is counted once, as
// the clock opening here or as a follower opening there.
void DevicePart::count_loss(const proto::DeviceState& ds) {
  const std::optional<std::string> id = wanted_clock(h_.state);
  const LossMark::Edge edge = counted_.step(ds, id);
  std::optional<perf::Event> event;
  if (edge == LossMark::Edge::Lost && h_.followers->count_clock_lost(*id))
    event = perf::ev::Lost{*id};
  if (id && proto::open_of(ds)) {
    const bool counted_lost = h_.followers->count_clock_back(*id);
    if (edge == LossMark::Edge::Back || counted_lost) event = perf::ev::Back{*id};
  }
  if (event && h_.ports.perf) h_.ports.perf->count_device(*event, perf::unix_now());
}

void DevicePart::write_state(const proto::DeviceState& ds, const DeltaOut& out) {
  if (ds == h_.state.device_state) return;
  count_loss(ds);
  const auto at = h_.now();
  if (std::holds_alternative<proto::device_state::Lost>(ds))
    lost_since_ = lost_since_.value_or(at);
  else
    lost_since_.reset();
  open_since_ = proto::open_of(ds) ? std::optional(at) : std::nullopt;
  auto text = notice_of(ds);
  out(proto::delta::DeviceState{ds});
  if (text) out(proto::delta::Notice{std::move(*text)});
}

void DevicePart::tick_device(const DeltaOut& out) {
  write_state(h_.device->tick(view(), post_opened_), out);
}

void DevicePart::tick_device() {
  tick_device(core_out_);
}

void DevicePart::follow() {
  follow(core_out_);
}

void DevicePart::follow(const DeltaOut& out) {
  // A device state written by the manager is itself a change: no second look from inside.
  if (following_) return;
  following_ = true;
  h_.device->set_mute_all(h_.state.mute_all);
  const device::View now = view();
  if (now.id != device_id_) {
    log().info("clock device changed device={}", now.id.value_or("none"));
    device_id_ = now.id;
    h_.device->close();
    h_.device->device_changed();
    tick_device(out);
  } else if (h_.device->block_changed(now)) {
    tick_device(out);
  }
  following_ = false;
}

void DevicePart::host_devices(device::HostDevices hardware) {
  hardware_ = hardware;
  device::HostDevices list = with_endpoint(h_.state, hardware);
  // Which devices only record is told first: a device listed is never shown as playing
  // before it is known to record only.
  if (list.input_only != h_.state.input_only)
    h_.emit(proto::delta::InputOnly{std::move(list.input_only)});
  if (list.devices != h_.state.devices) h_.emit(proto::delta::Devices{std::move(list.devices)});
  // An open waits for the next tick, which finds the device in the list.
  if (auto ds = h_.device->devices_changed(view())) write_state(*ds, core_out_);
}

void FollowersPart::clock_opened(const std::function<void(proto::Delta)>& out) {
  if (f_) f_->publish(h_.state, out, false);
}

void DevicePart::device_opened(device::Opened msg) {
  const bool was_open = proto::open_of(h_.state.device_state) != nullptr;
  const std::optional<proto::DeviceState> result = h_.device->opened(std::move(msg), view());
  // An abandoned open's answer, or streams not taken: nothing changed.
  if (!result) return;
  const proto::DeviceState& ds = *result;
  log().info("audio device state={}", serde::to_debug(ds));
  if (!proto::open_of(ds)) {
    // A failed open: the followers wait for the clock again, and no note outlives it.
    write_state(ds, core_out_);
    h_.followers->clock_opened(core_out_);
    (void)h_.device->take_notice();
    (void)h_.device->take_block_note();
    return;
  }
  if (was_open || !h_.device->duplex()) {
    write_state(ds, core_out_);
    return;
  }
  // Streams just installed get a plan built from scratch for them last: the open's own
  // deltas go out without the plan following each, so that plan is the only one of this
  // change.
  const DeltaOut out = [this](proto::Delta d) {
    proto::apply(h_.state, d);
    h_.snapshots.changed();
    h_.broadcast(std::move(d));
  };
  h_.step("device state");
  write_state(ds, out);
  h_.step("followers");
  h_.followers->clock_opened(out);
  // A larger block lengthens every path: the budgets it no longer fits are raised now.
  h_.step("budgets");
  raise_budgets(h_.state, out,
                "the inserts need it at this block size. Lower it in Settings when you go back "
                "to a smaller block",
                {});
  h_.step("device notes");
  device_notes(out);
  // The chains are laid out for the stream just opened, under a new device number, before
  // the plan that binds them is built.
  h_.step("sandboxes");
  h_.sandbox->new_stream();
  h_.sandbox->reconcile_for_open();
  rebuild_plan(out);
  follow();
}

// The plan for streams just opened. A fault while building it leaves the plan the audio side
// has; the rest of the turn goes on.
void DevicePart::rebuild_plan(const DeltaOut& out) {
  constexpr std::string_view kLabel = "building the plan";
  try {
    h_.step("plan");
    h_.hand_over(h_.plan->forced_rebuild(h_.state));
  } catch (...) {
    // The fault first, as the panic hook words one, then what it ended.
    log().error("panicked: {}", what_of(std::current_exception()));
    log().error("{} panicked: the old plan stays", kLabel);
    out(proto::delta::Notice{
        "The graph could not be rebuilt (a bug, logged): the previous one keeps playing"});
  }
}

// The notes of a device just opened, shown when they differ from those shown last, so a reopen
// with the same notes says nothing.
void DevicePart::device_notes(const DeltaOut& out) {
  std::vector<std::string> notes;
  if (auto text = h_.device->take_notice()) notes.push_back(std::move(*text));
  if (auto text = h_.device->take_block_note()) notes.push_back(std::move(*text));
  if (const auto* open = proto::open_of(h_.state.device_state); open && open->block > 1024)
    notes.push_back(fmt::format(
        "The device runs at a block of {} frames: above {} inserts don't run in their own "
        "process. Lower the block size in Settings to use them",
        open->block, 1024));
  if (notes == notes_shown_) return;
  for (const auto& n : notes) out(proto::delta::Notice{n});
  notes_shown_ = std::move(notes);
}

void DevicePart::list_tick() {
  if (!hardware_) return;
  const device::HostDevices joined = with_endpoint(h_.state, *hardware_);
  if (joined.devices != h_.state.devices || joined.input_only != h_.state.input_only)
    (void)h_.inbox.sender().post(req::HostDevices{*hardware_});
}

void DevicePart::takeover_tick() {
  const auto at = h_.now();
  if (open_since_ && at - *open_since_ >= 10s) {
    tried_clocks_.clear();
    tried_retry_at_.reset();
  }
  if (!std::holds_alternative<proto::device_state::Lost>(h_.state.device_state)) return;
  const std::optional<std::string> wanted = wanted_clock(h_.state);
  const bool impatient = (wanted && h_.device->timeouts(*wanted) >= 3) ||
                         h_.device->losses() >= 4 || (lost_since_ && at - *lost_since_ >= 3s);
  // Healthy running followers are the candidates.
  const std::vector<std::string> candidates = h_.followers->candidates();
  Promotion answer = promotion(h_.state, candidates, impatient, tried_clocks_);
  if (std::holds_alternative<promotion_answer::Unchanged>(answer)) {
    if (tried_clocks_.empty()) return;
    if (std::holds_alternative<promotion_answer::Unchanged>(
            promotion(h_.state, candidates, impatient, {})))
      return;
    // Every candidate held the clock already: they get it again only after 2 s.
    if (!tried_retry_at_) tried_retry_at_ = at + 2s;
    if (at < *tried_retry_at_) return;
    tried_clocks_.clear();
    tried_retry_at_.reset();
    answer = promotion(h_.state, candidates, impatient, tried_clocks_);
    if (std::holds_alternative<promotion_answer::Unchanged>(answer)) return;
  }
  if (wanted) tried_clocks_.insert(*wanted);
  tried_retry_at_.reset();
  const bool back = std::holds_alternative<promotion_answer::Back>(answer);
  const std::optional<std::string> next =
      back ? std::nullopt : std::optional(std::get<promotion_answer::Take>(answer).id);
  const std::string lost = device_label(h_.state, wanted);
  const std::string master = h_.state.device ? h_.state.device->name : std::string();
  const std::string clock =
      device_label(h_.state, back ? std::optional(h_.state.device->id) : next);
  log().warn("the clock device was lost: another one takes the clock lost={} clock={}", lost,
             clock);
  // The new clock id closes what ran and starts its open in this tick (`follow`).
  h_.emit(proto::delta::ActingMaster{next});
  if (back)
    h_.notice(fmt::format("{} lost: {}, the master, holds the clock again", lost, master));
  else
    h_.notice(
        fmt::format("{} holds the clock now, for {}. Make {} the master again once it is back",
                    clock, lost, master));
}

}  // namespace engine
