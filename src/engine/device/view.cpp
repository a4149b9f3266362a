/*
 * Boils the mixer state down to what concerns the clock device. view_of settles the id first,
 * because block size, endpoint and joining are all looked up by it and keep their defaults when
 * there is none.
 */
#include "src/engine/device/view.hpp"

#include <algorithm>

#include "src/proto/rules/port_query_devices.hpp"

namespace engine::device {

bool held_by_console(const proto::MixerState& state, std::string_view id) {
  return std::any_of(state.endpoints.begin(), state.endpoints.end(),
                     [&](const proto::AoipConfig& e) { return e.device_name() == id; }) ||
         std::any_of(state.links.begin(), state.links.end(),
                     [&](const proto::LinkConfig& l) { return l.device_name() == id; });
}

View view_of(const proto::MixerState& state, std::size_t threads) {
  View v;
  if (state.acting_master)
    v.id = *state.acting_master;
  else if (state.device)
    v.id = state.device->id;
  for (const auto& d : state.devices) v.devices.push_back(d.id);
  if (v.id) v.block = proto::block_for(state, *v.id);
  if (v.id)
    if (const auto* e = proto::find_endpoint(state.endpoints, *v.id)) v.endpoint = *e;
  // Searches the id list filled above, so it has to come after that loop: before it, a listed
  // endpoint would count as joining.
  if (v.id)
    v.joining = std::find(v.devices.begin(), v.devices.end(), *v.id) == v.devices.end() &&
                held_by_console(state, *v.id);
  v.threads = threads;
  v.threads_fixed = state.engine_threads.has_value();
  v.current = state.device_state;
  v.thermal = state.thermal;
  return v;
}

}  // namespace engine::device
