// The load-time repair as one ordered table. The order binds: the connection rebuild only
// sees strips that survived the id steps, send strips are judged on rebuilt routes, and the
// id counters are raised last, over everything that stayed.

#include "src/proto/repair/repair.hpp"

#include "src/proto/repair/repair_rules.hpp"

namespace proto {

using namespace repair;

const std::array<RepairStep, kRepairStepCount> kRepairSteps = {{
    {"runtime-only fields", runtime_fields},
    {"template editing copies", drop_editor_strips},
    {"reserved and repeated strip ids", drop_bad_strip_ids},
    {"routes of control strips", drop_control_routes},
    {"strip roles and group memberships", strip_roles},
    {"outputs driven twice", one_driver_per_output},
    {"late processing", late_processing},
    {"recorder ports", recorder_ports},
    {"recorder strips", recorder_strips},
    {"console budget", console_budget},
    {"delay groups", delay_groups},
    {"limiters", limiters},
    {"clock device", clock_device},
    {"follower devices", followers},
    {"backup clock", backup_clock},
    {"network endpoints", endpoints},
    {"links", links},
    {"air temperature and humidity", air},
    {"device block sizes", device_blocks},
    {"device aliases", aliases},
    {"preamp links", preamp_links},
    {"preamp values of ports", port_preamps},
    {"preamp values of input slots", slot_preamps},
    {"block size", block_size},
    {"solo bus and automix group counts", bus_counts},
    {"oscillators", oscillators},
    {"templates", templates},
    {"template references", template_refs},
    {"strip values", strip_values},
    {"side-chain keys", side_chain_keys},
    {"plug-in states", plugin_states},
    {"connections", rebuild_connections},
    {"send strips", send_strips},
    {"recall-safe and channel lists", strip_lists},
    {"fades", fades},
    {"tempo", tempo},
    {"solo buses", solo_buses},
    {"layers", layers},
    {"locked slots", locked_slots},
    {"controls", controls},
    {"id counters", id_counters},
    {"device names", device_names},
}};

std::size_t sanitize(MixerState& state, const LogSink& log) {
  std::size_t repairs = 0;
  for (const auto& step : kRepairSteps) repairs += step.run(state, log);
  return repairs;
}

}  // namespace proto
