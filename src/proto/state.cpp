/*
 * Gives the console state its serialization, its values for absent fields, its table of saved and
 * runtime fields, and a comparison field by field. The table works by position: an entry stands
 * for the record field at the same index, and static assertions stop the build when the counts
 * differ or a probed name has moved. The comparison works on the serialized JSON instead, so it
 * names fields by their keys there.
 */
#include "src/proto/state.hpp"

#include <nlohmann/json.hpp>

CV_SERDE_INSTANTIATE(proto::MixerState)

namespace proto {

// Any field name other than these two leaves the state as it is.
void serde_absent(MixerState& state, std::string_view field) {
  if (field == "tempo_bpm") state.tempo_bpm = 120.0f;
  if (field == "block_size") state.block_size = 32;
}

namespace {
constexpr FieldKind S = FieldKind::Saved;
constexpr FieldKind R = FieldKind::Runtime;
}  // namespace

// A new field goes at the same place here and in MixerState, with kStateFieldCount raised to
// match.
const std::array<StateField, kStateFieldCount> kStateFields = {{
    {"strips", S},          {"channel_list", S},      {"input_slot", S},
    {"next_id", S},         {"connections", S},       {"next_conn", S},
    {"budget", S},          {"limiter", S},           {"groups", S},
    {"air_temp", S},        {"humidity", S},          {"pan_law", S},
    {"layers", S},          {"locked_slots", S},      {"device", S},
    {"secondaries", S},     {"endpoints", S},         {"links", S},
    {"link_status", R},     {"aliases", S},           {"preamp_links", S},
    {"preamps", R},         {"preamp_values", S},     {"slot_preamps", S},
    {"block_size", S},      {"engine_threads", R},    {"engine_threads_auto", R},
    {"plugin_processes", R}, {"plugin_processes_auto", R}, {"intel_plugins", R},
    {"intel_host_why", R},  {"device_blocks", S},     {"session", S},
    {"scene", S},           {"recall_safe", S},       {"recall_fade", S},
    {"scene_fade", S},      {"plugin_reload", S},     {"device_state", R},
    {"secondary_states", R}, {"acting_master", R},    {"backup_clock", S},
    {"devices", R},         {"input_only", R},        {"network", R},
    {"sessions", R},        {"strip_files", R},       {"health", R},
    {"plugins", R},         {"plugin_list", R},       {"chains", R},
    {"measured", R},        {"thermal", R},           {"headroom", R},
    {"benchmark", R},       {"consoles", R},          {"params", R},
    {"solo", S},            {"solo_buses", S},        {"solo_exclusive", S},
    {"automix", S},         {"oscs", S},              {"record", S},
    {"recorder", R},        {"takes", R},             {"disk_free", R},
    {"playback", R},        {"solos", R},             {"plugin_states", S},
    {"templates", S},       {"next_template", S},     {"controls", S},
    {"tempo_bpm", S},       {"mute_all", R},
}};

// The table and the record name the same fields in the same order.
static_assert(serde::detail::RecordInfo<MixerState>::size == kStateFieldCount);
// Index 73 is the last of 74 fields. A field inserted before scene_fade shifts it to 37 and stops
// the build until the probe indexes follow.
static_assert([] {
  constexpr auto& names = serde::detail::RecordInfo<MixerState>::names;
  constexpr std::array<std::string_view, 3> probe = {"strips", "scene_fade", "mute_all"};
  return names[0] == probe[0] && names[36] == probe[1] && names[73] == probe[2];
}());

std::vector<std::string> differing_fields(const MixerState& a, const MixerState& b) {
  const auto va = nlohmann::json::parse(serde::to_json(a));
  const auto vb = nlohmann::json::parse(serde::to_json(b));
  // The one entry returned here is a message, not a field name.
  if (!va.is_object() || !vb.is_object()) return {"(not comparable)"};
  std::vector<std::string> out;
  for (const auto& [key, value] : va.items()) {
    const auto it = vb.find(key);
    // A key that b lacks counts as different too. The names come out sorted, not in record order.
    if (it == vb.end() || *it != value) out.push_back(key);
  }
  return out;
}

}  // namespace proto
