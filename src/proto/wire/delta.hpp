#pragma once
// One change of the console state, or one event for the clients. The engine applies each to
// its state and sends it to every client, which applies it to its mirror. Lists always
// travel whole. A whole state, a benchmark record and a parameter list are held shared and
// immutable, so copies of deltas stay cheap.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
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
#include "src/proto/records/reports/bench_run.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/control.hpp"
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
#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/records/strip/limiter.hpp"
#include "src/proto/records/strip/match_target.hpp"
#include "src/proto/records/strip/menu.hpp"
#include "src/proto/records/strip/osc.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/plugin_list.hpp"
#include "src/proto/records/strip/plugin_slot.hpp"
#include "src/proto/records/strip/solo.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/wire/one_of.hpp"
#include "src/serde/api.hpp"
#include "src/serde/serde.hpp"
#include "strip-dsp/src/params.hpp"

namespace proto {

struct MixerState;
struct Delta;

namespace match_outcome {
struct Ok {
  float gain_db = 0;
  bool operator==(const Ok&) const = default;
};
CV_NEWTYPE(Ok, gain_db)
struct Err {
  std::string text;
  bool operator==(const Err&) const = default;
};
CV_NEWTYPE(Err, text)
}  // namespace match_outcome

// What a gain match found: the gain to set, or why there is none.
struct MatchOutcome : std::variant<match_outcome::Ok, match_outcome::Err> {
  using variant::variant;
  bool operator==(const MatchOutcome&) const = default;
};
CV_VARIANT(MatchOutcome)

// The variants, in the protocol's order. Each names the state field it writes; the events
// at the end of the comment groups change no state.
namespace delta {

struct InputSlot {
  proto::InputSlot slot = proto::InputSlot::Primary;
};
CV_NEWTYPE(InputSlot, slot)

struct Controls {
  std::vector<Control> controls;
};
CV_NEWTYPE(Controls, controls)

struct Tempo {
  float bpm = 0;
};
CV_NEWTYPE(Tempo, bpm)

struct MuteAll {
  bool on = false;
};
CV_NEWTYPE(MuteAll, on)

// Replaces the strip with this id, or adds it.
struct Strip {
  proto::Strip strip;
};
CV_NEWTYPE(Strip, strip)

// A new strip and its place.
struct StripAt {
  proto::Strip strip;
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
};
CV_RECORD(StripAt, strip, layer, slot)

struct StripRemoved {
  StripId strip;
};
CV_NEWTYPE(StripRemoved, strip)

struct Template {
  proto::Template template_;
};
CV_NEWTYPE(Template, template_)

struct TemplateRemoved {
  std::uint32_t id = 0;
};
CV_NEWTYPE(TemplateRemoved, id)

struct Connected {
  Connection connection;
};
CV_NEWTYPE(Connected, connection)

struct Disconnected {
  ConnId conn;
};
CV_NEWTYPE(Disconnected, conn)

// Several changes, applied in list order; may hold further batches.
struct Batch {
  std::vector<Delta> list;
};
CV_NEWTYPE(Batch, list)

// Absent `strip` empties the slot.
struct Slot {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
  std::optional<StripId> strip;
};
CV_RECORD(Slot, layer, slot, strip)

struct LayerAdded {};
CV_UNIT(LayerAdded)

struct LockedSlots {
  std::vector<std::uint8_t> slots;
};
CV_NEWTYPE(LockedSlots, slots)

struct LayerRenamed {
  std::uint16_t layer = 0;
  std::string name;
};
CV_RECORD(LayerRenamed, layer, name)

struct LayerRemoved {
  std::uint16_t layer = 0;
};
CV_NEWTYPE(LayerRemoved, layer)

struct TemplateMoved {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
};
CV_RECORD(TemplateMoved, from, to)

struct ChannelOrder {
  std::vector<StripId> strips;
};
CV_NEWTYPE(ChannelOrder, strips)

struct LayerMoved {
  std::uint16_t from = 0;
  std::uint16_t to = 0;
};
CV_RECORD(LayerMoved, from, to)

struct Budget {
  BudgetMs budget;
};
CV_NEWTYPE(Budget, budget)

// Limiter 0 is the console's own; n from 1 up is the n-th delay group's.
struct Limiter {
  std::uint8_t number = 0;
  proto::Limiter limiter;
};
CV_TUPLE(Limiter, number, limiter)

struct Groups {
  std::vector<DelayGroup> groups;
};
CV_NEWTYPE(Groups, groups)

struct AirTemp {
  AirTempC temp;
};
CV_NEWTYPE(AirTemp, temp)

struct Humidity {
  HumidityPct humidity;
};
CV_NEWTYPE(Humidity, humidity)

struct PanLaw {
  proto::PanLaw law = proto::PanLaw::ZeroDb;
};
CV_NEWTYPE(PanLaw, law)

struct Solos {
  std::vector<StripId> strips;
};
CV_NEWTYPE(Solos, strips)

// The first bus becomes `solo`, the others `solo_buses`.
struct SoloBuses {
  std::vector<SoloBus> buses;
};
CV_NEWTYPE(SoloBuses, buses)

struct SoloBusRemoved {
  std::uint8_t bus = 0;
};
CV_NEWTYPE(SoloBusRemoved, bus)

struct SoloExclusive {
  bool on = false;
};
CV_NEWTYPE(SoloExclusive, on)

struct AutomixGroups {
  std::vector<AutomixGroup> groups;
};
CV_NEWTYPE(AutomixGroups, groups)

struct AutomixGroupRemoved {
  std::uint8_t group = 0;
};
CV_NEWTYPE(AutomixGroupRemoved, group)

struct Oscs {
  std::vector<Osc> oscs;
};
CV_NEWTYPE(Oscs, oscs)

struct OscRemoved {
  std::uint8_t index = 0;
};
CV_NEWTYPE(OscRemoved, index)

struct RecordSettings {
  proto::RecordSettings settings;
};
CV_NEWTYPE(RecordSettings, settings)

struct Recorder {
  proto::Recorder recorder;
};
CV_NEWTYPE(Recorder, recorder)

struct Takes {
  std::vector<TakeInfo> takes;
};
CV_NEWTYPE(Takes, takes)

struct Markers {
  std::string take;
  std::vector<std::pair<std::uint64_t, std::string>> markers;  // position, label
};
CV_RECORD(Markers, take, markers)

// Event: a take's peak overview, one byte per point.
struct Peaks {
  std::string take;
  float seconds = 0;
  std::vector<std::uint8_t> points;
};
CV_RECORD(Peaks, take, seconds, points)

struct DiskFree {
  std::optional<std::uint64_t> bytes;
};
CV_NEWTYPE(DiskFree, bytes)

struct Playback {
  proto::Playback playback;
};
CV_NEWTYPE(Playback, playback)

// A loaded session: the whole state, except the run-time reports the receiver keeps.
struct Loaded {
  std::shared_ptr<const MixerState> state;
};
CV_NEWTYPE(Loaded, state)

struct Session {
  SessionInfo session;
};
CV_NEWTYPE(Session, session)

struct Sessions {
  std::vector<SessionEntry> sessions;
};
CV_NEWTYPE(Sessions, sessions)

struct StripFiles {
  std::vector<StripFileEntry> files;
};
CV_NEWTYPE(StripFiles, files)

// Event: a text for the notices.
struct Notice {
  std::string text;
};
CV_NEWTYPE(Notice, text)

// Event: budget raises offered as (budget index, ms), and a link change to make after them.
struct Offer {
  std::string text;
  std::vector<std::pair<std::uint64_t, float>> raise;
  std::optional<LinkWant> then;
};
CV_RECORD(Offer, text, raise, then)
CV_DEFAULT_FIELDS(Offer, then)

// Event: the engine is about to stop.
struct Stopping {};
CV_UNIT(Stopping)

struct RecallSafe {
  std::vector<StripId> strips;
};
CV_NEWTYPE(RecallSafe, strips)

struct SceneFade {
  std::uint32_t ms = 0;
};
CV_NEWTYPE(SceneFade, ms)

struct PluginReload {
  bool on = false;
};
CV_NEWTYPE(PluginReload, on)

struct RecallFade {
  std::optional<std::uint32_t> ms;
};
CV_NEWTYPE(RecallFade, ms)

struct Scene {
  std::optional<SceneScope> scope;
};
CV_NEWTYPE(Scene, scope)

// Event: a session file read for a preview. A present `peek` is never null.
struct SessionPeek {
  std::string path;
  std::optional<std::shared_ptr<const MixerState>> peek;
  std::optional<std::string> error;
};
CV_RECORD(SessionPeek, path, peek, error)

// Event: the answer to a gain match.
struct Matched {
  StripId strip;
  MatchTarget target;
  MatchOutcome gain_db;
};
CV_RECORD(Matched, strip, target, gain_db)

// Event: recent gain reduction of one dynamics stage.
struct ReductionHistory {
  StripId strip;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
  std::vector<float> db;
};
CV_RECORD(ReductionHistory, strip, stage, db)

// Event: a plug-in's popup menu; MenuPick answers with `token`.
struct Menu {
  StripId strip;
  std::uint8_t slot = 0;
  std::uint32_t token = 0;
  std::pair<float, float> at{};
  std::vector<MenuItem> items;
};
CV_RECORD(Menu, strip, slot, token, at, items)

// Also clears `acting_master`.
struct DeviceSelected {
  std::optional<DeviceInfo> device;
};
CV_NEWTYPE(DeviceSelected, device)

struct Secondaries {
  std::vector<Secondary> secondaries;
};
CV_NEWTYPE(Secondaries, secondaries)

struct Aoip {
  std::vector<AoipConfig> endpoints;
};
CV_NEWTYPE(Aoip, endpoints)

struct Links {
  std::vector<LinkConfig> links;
};
CV_NEWTYPE(Links, links)

struct LinkStatus {
  std::vector<proto::LinkStatus> status;
};
CV_NEWTYPE(LinkStatus, status)

struct Aliases {
  std::vector<DeviceAlias> aliases;
};
CV_NEWTYPE(Aliases, aliases)

// As Aliases, after moving what uses the channels of each alias whose channels changed.
struct AliasesMoved {
  std::vector<DeviceAlias> aliases;
};
CV_NEWTYPE(AliasesMoved, aliases)

struct PreampLinks {
  std::vector<PreampLink> links;
};
CV_NEWTYPE(PreampLinks, links)

struct Preamps {
  std::vector<Preamp> preamps;
};
CV_NEWTYPE(Preamps, preamps)

struct PreampValues {
  proto::PreampValues values;
};
CV_NEWTYPE(PreampValues, values)

// The clock device and its followers together; also clears `acting_master`.
struct MasterSwapped {
  DeviceInfo device;
  std::vector<Secondary> secondaries;
};
CV_RECORD(MasterSwapped, device, secondaries)

struct BlockSize {
  std::optional<std::uint32_t> frames;
};
CV_NEWTYPE(BlockSize, frames)

struct EngineThreads {
  std::optional<std::uint8_t> threads;
};
CV_NEWTYPE(EngineThreads, threads)

struct PluginProcesses {
  std::optional<std::uint8_t> processes;
};
CV_NEWTYPE(PluginProcesses, processes)

struct IntelPlugins {
  bool on = false;
};
CV_NEWTYPE(IntelPlugins, on)

struct DeviceBlocks {
  std::vector<DeviceBlockPair> blocks;
};
CV_NEWTYPE(DeviceBlocks, blocks)

struct DeviceState {
  proto::DeviceState state;
};
CV_NEWTYPE(DeviceState, state)

struct SecondaryStates {
  std::vector<SecondaryState> states;
};
CV_NEWTYPE(SecondaryStates, states)

struct ActingMaster {
  std::optional<std::string> device;
};
CV_NEWTYPE(ActingMaster, device)

struct BackupClock {
  std::optional<std::string> device;
};
CV_NEWTYPE(BackupClock, device)

struct Devices {
  std::vector<DeviceInfo> devices;
};
CV_NEWTYPE(Devices, devices)

struct InputOnly {
  std::vector<std::string> devices;
};
CV_NEWTYPE(InputOnly, devices)

struct Network {
  NetworkInfo network;
};
CV_NEWTYPE(Network, network)

struct Health {
  HealthList health;
};
CV_NEWTYPE(Health, health)

struct Plugins {
  std::vector<PluginSlot> slots;
};
CV_NEWTYPE(Plugins, slots)

struct PluginList {
  proto::PluginList list;
};
CV_NEWTYPE(PluginList, list)

struct Chains {
  ChainList chains;
};
CV_NEWTYPE(Chains, chains)

struct Measured {
  MeasuredList measured;
};
CV_NEWTYPE(Measured, measured)

struct Thermal {
  proto::Thermal thermal = proto::Thermal::Unknown;
};
CV_NEWTYPE(Thermal, thermal)

struct Headroom {
  proto::Headroom headroom;
};
CV_NEWTYPE(Headroom, headroom)

struct Benchmark {
  std::shared_ptr<const proto::Benchmark> benchmark;
};
CV_NEWTYPE(Benchmark, benchmark)

struct Consoles {
  std::vector<ConsoleInfo> consoles;
};
CV_NEWTYPE(Consoles, consoles)

// Absent `list` clears the slot's parameter list. A present `list` is never null.
struct Params {
  StripId strip;
  std::uint8_t slot = 0;
  std::optional<std::shared_ptr<const ParamList>> list;
};
CV_RECORD(Params, strip, slot, list)

struct ParamValues {
  StripId strip;
  std::uint8_t slot = 0;
  std::vector<ParamValue> values;  // id, value, value text
};
CV_RECORD(ParamValues, strip, slot, values)

}  // namespace delta

struct Delta
    : std::variant<
          delta::InputSlot, delta::Controls, delta::Tempo, delta::MuteAll, delta::Strip,
          delta::StripAt, delta::StripRemoved, delta::Template, delta::TemplateRemoved,
          delta::Connected, delta::Disconnected, delta::Batch, delta::Slot, delta::LayerAdded,
          delta::LockedSlots, delta::LayerRenamed, delta::LayerRemoved, delta::TemplateMoved,
          delta::ChannelOrder, delta::LayerMoved, delta::Budget, delta::Limiter, delta::Groups,
          delta::AirTemp, delta::Humidity, delta::PanLaw, delta::Solos, delta::SoloBuses,
          delta::SoloBusRemoved, delta::SoloExclusive, delta::AutomixGroups,
          delta::AutomixGroupRemoved, delta::Oscs, delta::OscRemoved, delta::RecordSettings,
          delta::Recorder, delta::Takes, delta::Markers, delta::Peaks, delta::DiskFree,
          delta::Playback, delta::Loaded, delta::Session, delta::Sessions, delta::StripFiles,
          delta::Notice, delta::Offer, delta::Stopping, delta::RecallSafe, delta::SceneFade,
          delta::PluginReload, delta::RecallFade, delta::Scene, delta::SessionPeek, delta::Matched,
          delta::ReductionHistory, delta::Menu, delta::DeviceSelected, delta::Secondaries,
          delta::Aoip, delta::Links, delta::LinkStatus, delta::Aliases, delta::AliasesMoved,
          delta::PreampLinks, delta::Preamps, delta::PreampValues, delta::MasterSwapped,
          delta::BlockSize, delta::EngineThreads, delta::PluginProcesses, delta::IntelPlugins,
          delta::DeviceBlocks, delta::DeviceState, delta::SecondaryStates, delta::ActingMaster,
          delta::BackupClock, delta::Devices, delta::InputOnly, delta::Network, delta::Health,
          delta::Plugins, delta::PluginList, delta::Chains, delta::Measured, delta::Thermal,
          delta::Headroom, delta::Benchmark, delta::Consoles, delta::Params, delta::ParamValues> {
  Delta() = default;  // the first alternative, as the variant's
  // From one of its alternatives, built in the library (one_of.hpp): implicit, as the
  // variant's converting constructor.
  template <class T, std::size_t I = one_of::index_in<T, variant>>
    requires(I != one_of::npos)
  Delta(T&& alt)  // NOLINT(google-explicit-constructor)
      : Delta(I, one_of::source(std::forward<T>(alt))) {}
  template <std::size_t I, class... A>
  explicit Delta(std::in_place_index_t<I> at, A&&... args)
      : variant(at, std::forward<A>(args)...) {}
  template <class T, class... A>
  explicit Delta(std::in_place_type_t<T> at, A&&... args)
      : variant(at, std::forward<A>(args)...) {}
  // Copies, moves and destruction are defined once in the library: inline, every file that
  // passes one by value would instantiate them for every alternative.
  Delta(const Delta&);
  Delta(Delta&&) noexcept;
  Delta& operator=(const Delta&);
  Delta& operator=(Delta&&) noexcept;
  ~Delta();

 private:
  Delta(std::size_t index, one_of::Source from);
};
CV_VARIANT(Delta)

inline constexpr std::size_t kDeltaCount = 91;

// The variant's name, as it travels.
std::string_view delta_name(const Delta& delta);

}  // namespace proto

CV_SERDE_EXTERN(proto::MatchOutcome)
CV_SERDE_EXTERN(proto::Delta)
