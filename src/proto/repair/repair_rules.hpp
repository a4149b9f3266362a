#pragma once
// The steps of the load-time repair, one function each, grouped by what they work on. Each
// returns the number of repairs it counts; the order they run in is kRepairSteps'.

#include <cstddef>

#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto::repair {

// Strips (repair_strip.cpp).
std::size_t drop_editor_strips(MixerState& state, const LogSink& log);
std::size_t drop_bad_strip_ids(MixerState& state, const LogSink& log);
std::size_t strip_roles(MixerState& state, const LogSink& log);
std::size_t late_processing(MixerState& state, const LogSink& log);
std::size_t template_refs(MixerState& state, const LogSink& log);
std::size_t strip_values(MixerState& state, const LogSink& log);
// A template's strip by the rules of every strip's values, its late time and automix weight
// included, so that nothing it holds is out of range or not a number.
std::size_t template_strip_values(Strip& strip, std::uint8_t buses);
std::size_t side_chain_keys(MixerState& state, const LogSink& log);
std::size_t send_strips(MixerState& state, const LogSink& log);

// Connections (repair_connection.cpp).
std::size_t drop_control_routes(MixerState& state, const LogSink& log);
std::size_t one_driver_per_output(MixerState& state, const LogSink& log);
std::size_t rebuild_connections(MixerState& state, const LogSink& log);

// Devices, network and preamps (repair_device.cpp).
std::size_t clock_device(MixerState& state, const LogSink& log);
std::size_t followers(MixerState& state, const LogSink& log);
std::size_t backup_clock(MixerState& state, const LogSink& log);
std::size_t endpoints(MixerState& state, const LogSink& log);
std::size_t links(MixerState& state, const LogSink& log);
std::size_t device_blocks(MixerState& state, const LogSink& log);
std::size_t aliases(MixerState& state, const LogSink& log);
std::size_t preamp_links(MixerState& state, const LogSink& log);
std::size_t port_preamps(MixerState& state, const LogSink& log);
std::size_t slot_preamps(MixerState& state, const LogSink& log);
std::size_t device_names(MixerState& state, const LogSink& log);

// Settings, lists and ids (repair_settings.cpp, repair_lists.cpp).
std::size_t runtime_fields(MixerState& state, const LogSink& log);
std::size_t recorder_ports(MixerState& state, const LogSink& log);
std::size_t recorder_strips(MixerState& state, const LogSink& log);
std::size_t console_budget(MixerState& state, const LogSink& log);
std::size_t delay_groups(MixerState& state, const LogSink& log);
std::size_t limiters(MixerState& state, const LogSink& log);
std::size_t air(MixerState& state, const LogSink& log);
std::size_t block_size(MixerState& state, const LogSink& log);
std::size_t bus_counts(MixerState& state, const LogSink& log);
std::size_t oscillators(MixerState& state, const LogSink& log);
std::size_t templates(MixerState& state, const LogSink& log);
std::size_t plugin_states(MixerState& state, const LogSink& log);
std::size_t strip_lists(MixerState& state, const LogSink& log);
std::size_t fades(MixerState& state, const LogSink& log);
std::size_t tempo(MixerState& state, const LogSink& log);
std::size_t solo_buses(MixerState& state, const LogSink& log);
std::size_t layers(MixerState& state, const LogSink& log);
std::size_t locked_slots(MixerState& state, const LogSink& log);
std::size_t controls(MixerState& state, const LogSink& log);
std::size_t id_counters(MixerState& state, const LogSink& log);

}  // namespace proto::repair
