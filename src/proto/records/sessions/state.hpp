#pragma once
// The whole console as one value: the engine's live state, every client's mirror, the body
// of a session file and the payload of a snapshot.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/console_info.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/devices/link.hpp"
#include "src/proto/records/devices/network_info.hpp"
#include "src/proto/records/devices/preamp.hpp"
#include "src/proto/records/devices/preamp_link.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/reports/bench_run.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/routing/layer.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/playback.hpp"
#include "src/proto/records/sessions/recorder.hpp"
#include "src/proto/records/sessions/scene.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/records/sessions/take.hpp"
#include "src/proto/records/sessions/template.hpp"
#include "src/proto/records/strip/budget.hpp"
#include "src/proto/records/strip/group.hpp"
#include "src/proto/records/strip/health.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/proto/records/strip/limiter.hpp"
#include "src/proto/records/strip/osc.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/plugin_list.hpp"
#include "src/proto/records/strip/plugin_slot.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/solo.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/serde/serde.hpp"

namespace proto {

namespace detail {

// The fields are declared in two halves only because one declaration lists at most 52
// members; MixerState is the one record, its fields in their one order.
struct StateHead {
  std::vector<Strip> strips;
  std::vector<StripId> channel_list;
  InputSlot input_slot = InputSlot::Primary;
  std::uint32_t next_id = 0;
  std::vector<Connection> connections;
  std::uint32_t next_conn = 0;
  BudgetMs budget{kDefaultBudgetMs};
  Limiter limiter;
  std::vector<DelayGroup> groups;
  AirTempC air_temp;
  HumidityPct humidity;
  PanLaw pan_law = PanLaw::Minus3;
  std::vector<Layer> layers;
  std::vector<std::uint8_t> locked_slots;
  std::optional<DeviceInfo> device;
  std::vector<Secondary> secondaries;
  std::vector<AoipConfig> endpoints;
  std::vector<LinkConfig> links;
  std::vector<LinkStatus> link_status;
  std::vector<DeviceAlias> aliases;
  std::vector<PreampLink> preamp_links;
  std::vector<Preamp> preamps;
  std::vector<std::pair<HwPort, SavedPreamp>> preamp_values;
  std::vector<std::tuple<StripId, InputSlot, std::vector<SavedPreamp>>> slot_preamps;
  std::optional<std::uint32_t> block_size;
  std::optional<std::uint8_t> engine_threads;
  std::uint8_t engine_threads_auto = 0;
  std::optional<std::uint8_t> plugin_processes;
  std::uint8_t plugin_processes_auto = 0;
  bool intel_plugins = false;
  std::optional<std::string> intel_host_why;
  std::vector<std::pair<std::string, DeviceBlock>> device_blocks;
  SessionInfo session;
  std::optional<SceneScope> scene;
  std::vector<StripId> recall_safe;
  std::optional<std::uint32_t> recall_fade;
  std::uint32_t scene_fade = 0;
  bool operator==(const StateHead&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateHead, (),
                      (strips, channel_list, input_slot, next_id, connections, next_conn, budget,
                       limiter, groups, air_temp, humidity, pan_law, layers, locked_slots, device,
                       secondaries, endpoints, links, link_status, aliases, preamp_links, preamps,
                       preamp_values, slot_preamps, block_size, engine_threads, engine_threads_auto,
                       plugin_processes, plugin_processes_auto, intel_plugins, intel_host_why,
                       device_blocks, session, scene, recall_safe, recall_fade, scene_fade))

struct StateTail {
  bool plugin_reload = false;
  DeviceState device_state;
  std::vector<SecondaryState> secondary_states;
  std::optional<std::string> acting_master;
  std::optional<std::string> backup_clock;
  std::vector<DeviceInfo> devices;
  std::vector<std::string> input_only;
  NetworkInfo network;
  std::vector<SessionEntry> sessions;
  std::vector<StripFileEntry> strip_files;
  std::vector<std::pair<StripId, Health>> health;
  std::vector<PluginSlot> plugins;
  PluginList plugin_list;
  std::vector<std::pair<StripId, ChainInfo>> chains;
  std::vector<std::pair<StripId, Measured>> measured;
  Thermal thermal = Thermal::Unknown;
  Headroom headroom;
  Benchmark benchmark;
  std::vector<ConsoleInfo> consoles;
  std::vector<ParamList> params;
  SoloBus solo;
  std::vector<SoloBus> solo_buses;
  bool solo_exclusive = false;
  std::vector<AutomixGroup> automix;
  std::vector<Osc> oscs;
  RecordSettings record;
  Recorder recorder;
  std::vector<TakeInfo> takes;
  std::optional<std::uint64_t> disk_free;
  Playback playback;
  std::vector<StripId> solos;
  std::vector<PluginState> plugin_states;
  std::vector<Template> templates;
  std::uint32_t next_template = 0;
  std::vector<Control> controls;
  float tempo_bpm = 0.0f;
  bool mute_all = false;
  bool operator==(const StateTail&) const = default;
};
BOOST_DESCRIBE_STRUCT(StateTail, (),
                      (plugin_reload, device_state, secondary_states, acting_master, backup_clock,
                       devices, input_only, network, sessions, strip_files, health, plugins,
                       plugin_list, chains, measured, thermal, headroom, benchmark, consoles,
                       params, solo, solo_buses, solo_exclusive, automix, oscs, record, recorder,
                       takes, disk_free, playback, solos, plugin_states, templates, next_template,
                       controls, tempo_bpm, mute_all))

}  // namespace detail

// The fresh value (MixerState{}) is bare: no layer, no oscillator, no block size, tempo 0.
// Equality follows IEEE for floats: a NaN anywhere makes a state unequal to itself.
struct MixerState : detail::StateHead, detail::StateTail {
  // Defined once in the library: inline, every file that copies or compares a state would
  // instantiate the work for all of its fields.
  MixerState();
  MixerState(const MixerState&);
  MixerState(MixerState&&) noexcept;
  MixerState& operator=(const MixerState&);
  MixerState& operator=(MixerState&&) noexcept;
  ~MixerState();
  bool operator==(const MixerState&) const;
};
CV_RECORD_BASES(MixerState, (detail::StateHead, detail::StateTail), )
CV_DEFAULTS(MixerState)

// A file or message that lacks these fields predates them: it gets a usable tempo and the
// block size older builds always ran at.
void serde_absent(MixerState& state, std::string_view field);

// Whether a field is stored with a session, or is a report or engine preference that the
// saved copy resets to its fresh value.
enum class FieldKind : std::uint8_t { Saved, Runtime };

// What a console that receives a loaded state (delta::Loaded) does with a field: takes the
// loaded value, or keeps its own, as it does with what it observes and its engine settings.
enum class OnLoad : std::uint8_t { Take, Keep };

// The state's fields by name, in their one order; a compile-time check holds the table to
// the record, so a field added to one and not the other does not build.
struct StateField {
  std::string_view name;
  FieldKind kind;
  OnLoad on_load = OnLoad::Take;
};

inline constexpr std::size_t kStateFieldCount = 74;
extern const std::array<StateField, kStateFieldCount> kStateFields;

// The state as a key-sorted JSON value (for comparing two saved copies), and the names of
// the fields of `a` that are missing from `b` or differ, in name order; "(not comparable)"
// when either is not an object.
std::vector<std::string> differing_fields(const MixerState& a, const MixerState& b);

}  // namespace proto

CV_SERDE_EXTERN(proto::MixerState)
