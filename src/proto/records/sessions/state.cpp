/*
 * Classifies the console state's fields for saving and loading, fills in two fields that an input
 * left out, and names the fields in which two states differ. The table is written by hand, so
 * static assertions walk the described members of both halves and stop the build when a name, its
 * place or the count drifts. The comparison goes through the JSON form and needs no field list of
 * its own.
 */
#include "src/proto/records/sessions/state.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

CV_SERDE_INSTANTIATE(proto::MixerState)

namespace proto {

// Acts on two names only; a field without a line here keeps the value it already had.
void serde_absent(MixerState& state, std::string_view field) {
  if (field == "tempo_bpm") state.tempo_bpm = kDefaultTempoBpm;
  if (field == "block_size") state.block_size = kDefaultBlock;
}

namespace {

constexpr FieldKind S = FieldKind::Saved;
constexpr FieldKind R = FieldKind::Runtime;
// A loaded session never brings what the receiving console observes or its engine settings.
constexpr OnLoad K = OnLoad::Keep;

// clang-format off
constexpr std::array<StateField, kStateFieldCount> kTable = {{
    {"strips", S}, {"channel_list", S}, {"input_slot", S},
    {"next_id", S}, {"connections", S}, {"next_conn", S},
    {"budget", S}, {"limiter", S}, {"groups", S},
    {"air_temp", S}, {"humidity", S}, {"pan_law", S},
    {"layers", S}, {"locked_slots", S}, {"device", S},
    {"secondaries", S}, {"endpoints", S}, {"links", S},
    {"link_status", R, K}, {"aliases", S}, {"preamp_links", S},
    {"preamps", R, K}, {"preamp_values", S}, {"slot_preamps", S},
    {"block_size", S}, {"engine_threads", R, K}, {"engine_threads_auto", R, K},
    {"plugin_processes", R, K}, {"plugin_processes_auto", R, K}, {"intel_plugins", R, K},
    {"intel_host_why", R, K}, {"device_blocks", S}, {"session", S},
    {"scene", S}, {"recall_safe", S}, {"recall_fade", S},
    {"scene_fade", S}, {"plugin_reload", S}, {"device_state", R, K},
    {"secondary_states", R, K}, {"acting_master", R}, {"backup_clock", S},
    {"devices", R, K}, {"input_only", R, K}, {"network", R, K},
    {"sessions", R, K}, {"strip_files", R, K}, {"health", R, K},
    {"plugins", R, K}, {"plugin_list", R, K}, {"chains", R, K},
    {"measured", R, K}, {"thermal", R, K}, {"headroom", R, K},
    {"benchmark", R, K}, {"consoles", R, K}, {"params", R, K},
    {"solo", S}, {"solo_buses", S}, {"solo_exclusive", S},
    {"automix", S}, {"oscs", S}, {"record", S},
    {"recorder", R, K}, {"takes", R, K}, {"disk_free", R, K},
    {"playback", R, K}, {"solos", R}, {"plugin_states", S},
    {"templates", S}, {"next_template", S}, {"controls", S},
    {"tempo_bpm", S}, {"mute_all", R},
}};
// clang-format on

// The table names both halves' fields, in the record's order and no others.
template <class Half>
constexpr bool names_in_order(std::size_t at) {
  bool same = true;
  // `at` moves on only while the names agree: && stops at the first mismatch or at the table's
  // end, so a surplus member gives false, not a read past the array.
  boost::mp11::mp_for_each<boost::describe::describe_members<Half, boost::describe::mod_public>>(
      [&](auto d) { same = same && at < kTable.size() && kTable[at++].name == d.name; });
  return same;
}
template <class Half>
constexpr std::size_t count_of() {
  return boost::mp11::mp_size<
      boost::describe::describe_members<Half, boost::describe::mod_public>>::value;
}
// The two walks visit one entry per member, so surplus entries at the table's end would slip past
// them without this count.
static_assert(count_of<detail::StateHead>() + count_of<detail::StateTail>() == kStateFieldCount);
static_assert(names_in_order<detail::StateHead>(0));
// The head has 37 members, so this walk starts at index 37, "plugin_reload".
static_assert(names_in_order<detail::StateTail>(count_of<detail::StateHead>()));
// Only a runtime field is kept over a load: a saved one is what the session is.
static_assert([] {
  // The reverse is allowed: acting_master, solos and mute_all are runtime fields that still take
  // the loaded value.
  for (const auto& f : kTable)
    if (f.on_load == OnLoad::Keep && f.kind != FieldKind::Runtime) return false;
  return true;
}());

}  // namespace

const std::array<StateField, kStateFieldCount> kStateFields = kTable;

std::vector<std::string> differing_fields(const MixerState& a, const MixerState& b) {
  const auto va = nlohmann::json::parse(serde::to_json(a));
  const auto vb = nlohmann::json::parse(serde::to_json(b));
  if (!va.is_object() || !vb.is_object()) return {"(not comparable)"};
  std::vector<std::string> out;
  // Only the keys of `a` are walked, and the parsed object iterates them in sorted order, which
  // gives the result its name order.
  for (const auto& [key, value] : va.items()) {
    const auto it = vb.find(key);
    if (it == vb.end() || *it != value) out.push_back(key);
  }
  return out;
}

}  // namespace proto
