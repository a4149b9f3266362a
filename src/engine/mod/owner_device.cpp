// The owner's side of the clock device: the thread count it runs with, its state and notices,
// the watcher's lists and an open's result.
#include "src/engine/mod/owner.hpp"

#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/promotion.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace engine {

device::View Owner::device_view() const {
  // One core after repeated worker stalls; else the console's count, else the automatic one,
  // one fewer for a network endpoint, whose own thread needs a core.
  std::size_t threads = 0;
  if (device_->one_core()) {
    threads = 0;
  } else if (state_.engine_threads) {
    threads = *state_.engine_threads;
  } else {
    threads = rt::auto_threads().workers;
    const auto id = state_.acting_master ? state_.acting_master
                    : state_.device      ? std::optional<std::string>(state_.device->id)
                                         : std::nullopt;
    if (id && threads > 0 && proto::endpoint(state_.endpoints, *id)) --threads;
  }
  return device::view_of(state_, threads);
}

void Owner::shut_down_device() {
  if (auto t = device_->shut_down()) t->join();
}

// What the users hear of a change of the clock device's state: its loss once, and its return.
std::optional<std::string> Owner::device_notice(const proto::DeviceState& ds) {
  const std::optional<std::string> id = wanted_clock(state_);
  std::optional<std::string> text;
  if (proto::open_of(ds)) {
    if (reported_lost_ && reported_lost_ == id) {
      text = "is back";
      reported_lost_.reset();
    }
  } else if (const auto* lost = std::get_if<proto::device_state::Lost>(&ds)) {
    if (id && id != reported_lost_) {
      reported_lost_ = id;
      text = fmt::format("lost ({}): waiting for it", lost->reason);
    }
  }
  if (!text) return std::nullopt;
  std::optional<std::string> label;
  if (state_.device && state_.device->id == *id) label = state_.device->name;
  for (const auto& s : state_.secondaries)
    if (!label && s.device.id == *id) label = s.device.name;
  if (!label) return std::nullopt;
  return fmt::format("{} {}", *label, *text);
}

void Owner::write_device_state(const proto::DeviceState& ds) {
  if (ds == state_.device_state) return;
  const auto at = now_();
  if (std::holds_alternative<proto::device_state::Lost>(ds))
    lost_since_ = lost_since_.value_or(at);
  else
    lost_since_.reset();
  open_since_ = proto::open_of(ds) ? std::optional(at) : std::nullopt;
  auto text = device_notice(ds);
  emit(proto::delta::DeviceState{ds});
  if (text) notice(std::move(*text));
}

void Owner::device_tick() {
  write_device_state(device_->tick(device_view(), post_opened_));
}

void Owner::follow_device() {
  // A device state written by the manager is itself a change: no second look from inside.
  if (following_) return;
  following_ = true;
  device_->set_mute_all(state_.mute_all);
  const device::View view = device_view();
  if (view.id != device_id_) {
    log().info("clock device changed device={}", view.id.value_or("none"));
    device_id_ = view.id;
    device_->close();
    device_->device_changed();
    device_tick();
  } else if (device_->block_changed(view)) {
    device_tick();
  }
  following_ = false;
}

void Owner::host_devices(device::HostDevices hardware) {
  hardware_ = hardware;
  device::HostDevices list = with_endpoint(state_, hardware);
  if (list.devices != state_.devices) emit(proto::delta::Devices{std::move(list.devices)});
  if (list.input_only != state_.input_only)
    emit(proto::delta::InputOnly{std::move(list.input_only)});
  if (auto ds = device_->devices_changed(device_view())) write_device_state(*ds);
  // The first list lets an open start; a device back in the list is tried at once.
  device_tick();
}

void Owner::device_opened(device::Opened msg) {
  const bool was_open = proto::open_of(state_.device_state) != nullptr;
  proto::DeviceState ds = device_->opened(std::move(msg), device_view());
  if (!was_open && device_->duplex() && proto::open_of(ds)) {
    // Streams just installed get a plan built for them at once, without comparing: the only
    // plan of this change.
    auto text = device_notice(ds);
    proto::Delta delta{proto::delta::DeviceState{std::move(ds)}};
    proto::apply(state_, delta);
    snapshots_.changed();
    broadcast(std::move(delta));
    hand_over(plan_->forced_rebuild(state_));
    // The chains are laid out for the stream just opened, under a new device number.
    tag_stream_ = nullptr;
    reconcile_pool();
    follow_device();
    if (text) notice(std::move(*text));
  } else {
    write_device_state(ds);
  }
  if (auto text = device_->take_notice()) notice(std::move(*text));
  if (auto text = device_->take_block_note()) notice(std::move(*text));
}

void Owner::device_list_tick() {
  if (!hardware_) return;
  const device::HostDevices joined = with_endpoint(state_, *hardware_);
  if (joined.devices != state_.devices || joined.input_only != state_.input_only)
    (void)inbox_.sender().post(req::HostDevices{*hardware_});
}

}  // namespace engine
