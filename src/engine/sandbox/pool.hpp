#pragma once
// The sandbox pool: every strip's insert chain laid out over plug-in host processes. It starts
// hosts and their control tasks, places chains on them, keeps the placement in step with the
// mixer state (`reconcile`), supervises the hosts (`tick`), survives crashes and hands the
// plan one `Handle` per placed chain. It never fails towards the owner: what the user must
// know is queued in `notices`/`offers`, performance events in `events`.
//
// Owner task only, no locks. Time comes from the injected `rt::Clock`. Everything a host says
// reaches the owner through the `HostEvents` callbacks given at construction. The records its
// steps share are a `PoolCore` (pool_core.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "src/engine/sandbox/editors.hpp"
#include "src/engine/sandbox/hosts.hpp"
#include "src/engine/sandbox/layout.hpp"
#include "src/engine/sandbox/loads.hpp"
#include "src/engine/sandbox/pool_core.hpp"
#include "src/engine/sandbox/recovery.hpp"
#include "src/engine/sandbox/settings.hpp"
#include "src/engine/sandbox/switches.hpp"

namespace engine::sandbox {

class Pool {
 public:
  explicit Pool(PoolConfig config);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // ----- the owner's calls -----
  // The layout pass: after every change that can touch inserts, devices or plug-in settings.
  void reconcile(const proto::MixerState& state, std::uint32_t device_tag, bool reopening);
  // The 500 ms supervision, before `reconcile`.
  void tick(const proto::MixerState& state);
  // A host gone (`Req::SandboxLost` for the placed member), or the tick's findings.
  // kind: 1 crashed, 2 hung.
  void crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
               std::uint8_t kind);
  void restart(const std::vector<proto::Strip>& strips, proto::StripId strip);
  void reenable(const std::vector<proto::Strip>& strips, proto::StripId strip);
  bool retire(proto::StripId strip);
  // The relayout of an optimise: every sandbox, retired chain and host process goes, so the
  // next layout pass places every chain afresh. Settings, load results and faults stay.
  void drop_all();
  // A member's `Running` (`Req::ChainRunning`): adopts the chain at once, or holds it while
  // the strips downstream whose arrival moves get duplicates on their other feed.
  void running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
               const shm::from_host::Running& report);
  // A member's `RefeedFailed`.
  void refeed_failed(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                     const std::string& why);
  // Every strip with inserts (not muted, not an editor) plays an adopted chain on its member
  // with no settings pending: a session load or a benchmark step has settled.
  bool all_chains_running(const proto::MixerState& state) const {
    return switches_.all_chains_running(state);
  }
  // A member's `Loaded`.
  void loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
              const proto::InsertKind& kind, const LoadResult& result);
  // The plug-in in a sent chain's slot when it is still `kind`'s plug-in; none for a report
  // about a chain since replaced.
  std::optional<proto::InsertKind> sent_kind(proto::StripId strip, std::uint64_t member,
                                             std::uint8_t slot,
                                             const proto::InsertKind& kind) const {
    return settings_.sent_kind(strip, member, slot, kind);
  }
  // The plug-in in `slot` refused the settings sent to it: the strip is muted until re-enabled
  // (or until the slot holds another plug-in).
  void settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                        std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                        const std::string& why);
  void set_tempo(float tempo);
  void burn(proto::StripId strip, std::uint32_t us);

  // ----- editors, parameters, match gain (requests for a strip without a chain are dropped) -----
  // A refusal text, or nothing when the host was asked.
  std::optional<std::string> open_editor(const std::vector<proto::Strip>& strips,
                                         proto::StripId strip, std::uint8_t slot);
  void close_editor(proto::StripId strip, std::uint8_t slot);
  void place_editor(proto::StripId strip, std::uint8_t slot,
                    const std::optional<proto::Placement>& place);
  void touch_editor(proto::StripId strip, std::uint8_t slot,
                    const std::vector<proto::TouchContact>& contacts);
  void menu_pick(proto::StripId strip, std::uint8_t slot, std::uint32_t token,
                 std::optional<std::vector<std::uint16_t>> path);
  void watch_params(proto::StripId strip, std::uint8_t slot);
  // Parameter watches not renewed for more than 3 s go; gives them, in key order.
  std::vector<SlotKey> lapse_param_watches();
  void set_param(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                 const proto::ParamSet& value);
  void match_gain(proto::StripId strip, std::uint8_t slot);
  void cancel_match(proto::StripId strip) { editors_.cancel_match(strip); }
  // A member's `Params`: the list to publish, bounded (at most 2048, texts cut, values within
  // 0…1), when the slot is watched and its chain still holds that plug-in; else nothing.
  std::optional<std::vector<proto::ParamInfo>> params_reported(
      proto::StripId strip, std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
      std::vector<proto::ParamInfo> params, std::uint32_t us);
  // A member's `ParamRefused` and `EditorFailed`: notices for the user.
  void param_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint8_t slot, const std::string& text);
  void editor_failed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint8_t slot, const std::string& why);
  // Insert templates by id.
  void set_template(std::uint32_t id, proto::StripFile file);
  void set_templates(std::vector<std::pair<std::uint32_t, proto::StripFile>> list);
  const std::map<std::uint32_t, proto::StripFile>& templates() const {
    return editors_.templates();
  }
  // A member's `Editors` list.
  void editors_reported(proto::StripId strip, std::uint64_t member,
                        std::vector<std::pair<std::uint8_t, proto::EditorState>> editors);
  // Every slot's load result, the editor state filled in from the hosts' lists.
  proto::PluginSlots plugins() const;
  // ----- plug-in settings -----
  // Asks the strip's host to report every plug-in's settings now.
  void capture_now(proto::StripId strip);
  // Settings from a session load or recall: stored, and flagged to go with the next chain (with
  // the glide time when `glide`). Gives how many were refused as too large for a session file.
  std::size_t load_states(const proto::PluginStates& states, bool glide, std::uint32_t glide_ms);
  // One slot's settings, as `load_states` without a glide (tests and single recalls).
  void store_state(proto::StripId strip, std::uint8_t slot, const proto::InsertKind& kind,
                   proto::StateBlob blob) {
    settings_.store_state(strip, slot, kind, std::move(blob));
  }
  // Another session replaces the console (opened muted, or a new one): the last session's
  // faults go and every member is re-armed; the new session's settings replace the table, and
  // only the slots whose settings differ from what their members hold load again. Gives how
  // many settings were too large to keep.
  std::size_t session_opened(const std::vector<proto::Strip>& strips,
                             const proto::PluginStates& states);
  // A member's `State`, `StateNotice` and `Glided` reports.
  void settings_reported(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                         const proto::InsertKind& kind, proto::StateBlob blob, std::uint32_t us) {
    settings_.settings_reported(strip, member, slot, kind, std::move(blob), us);
  }
  void settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                     std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                     const std::string& text) {
    settings_.settings_note(strips, strip, member, slot, kind, text);
  }
  // `why` present: the host reloaded the insert instead of gliding it.
  void glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                    std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                    std::uint64_t moved, const std::optional<std::string>& why) {
    settings_.glide_landed(strips, strip, member, slot, kind, moved, why);
  }
  // The stored settings of one strip by slot, and of every strip by strip then slot.
  proto::SlotStates states_of(proto::StripId strip) const { return settings_.states_of(strip); }
  proto::PluginStates plugin_states() const { return settings_.plugin_states(); }
  // The host for bundles built only for the other processor, how it starts.
  void set_intel_host(std::optional<HostLauncher> host) { hosts_.set_intel_host(std::move(host)); }
  // Without that host, what the load failure of such a bundle says instead of the native
  // host's text, which can only send the user to the setting (none: the host's own text).
  void set_foreign_refusal(std::optional<std::string> why) { foreign_refusal_ = std::move(why); }

  // ----- the plan -----
  // Takes and clears the flag that the set of placed chains changed.
  bool take_handles_changed() { return std::exchange(core_.handles_changed, false); }
  std::map<proto::StripId, Handle> handles() const;
  // A plan of `generation` was handed to the audio side: released records wait for it.
  void handed(std::uint32_t generation) { core_.generation = generation; }
  // The audio side adopted `generation`: parked records no plan holds any more go.
  std::size_t adopted(std::uint32_t generation) { return core_.parking.sweep(generation); }

  // ----- queries -----
  std::map<std::uint64_t, std::uint32_t> members() const { return core_.members(); }
  // (pid, strips placed on it, in id order) per process whose child has a pid.
  using ProcessList = Hosts::ProcessList;
  ProcessList process_list() const { return hosts_.process_list(); }
  const std::unordered_map<proto::StripId, Sandbox>& sandboxes() const { return core_.sandboxes; }
  const std::vector<Sandbox>& retired() const { return core_.retired; }
  const std::map<std::uint64_t, Process>& processes() const { return core_.processes; }
  const Faults* faults(proto::StripId strip) const { return core_.faults_of(strip); }
  const std::unordered_map<proto::StripId, Faults>& all_faults() const { return core_.faults; }
  const Settings::Loaded& loaded() const { return settings_.loaded(); }
  const Settings::States& states() const { return settings_.states(); }
  const std::unordered_map<proto::StripId, Held>& held() const { return core_.held; }
  const std::unordered_map<proto::StripId, Held>& holding() const { return switches_.holding(); }
  const std::unordered_map<proto::StripId, Refeed>& refeeds() const { return switches_.refeeds(); }
  std::optional<Instant> hold_since() const { return switches_.hold_since(); }
  // The adopted chains, ascending by strip.
  proto::ChainList chains() const { return switches_.chains(); }
  const std::unordered_map<proto::StripId, Cost>& costs() const { return core_.costs; }
  std::size_t parked() const { return core_.parking.size(); }
  bool sharing() const { return hosts_.sharing(); }
  std::uint32_t processes_wanted() const { return hosts_.processes_wanted(); }
  std::uint64_t changes() const { return core_.changes; }

  // Drained by the owner.
  std::vector<std::string>& notices() { return core_.budget.notices; }
  std::vector<Offer>& offers() { return core_.budget.offers; }
  std::vector<PoolEvent>& events() { return core_.events; }
  std::vector<Matched>& matched() { return editors_.matched(); }

  // The meter tick's per-strip load records: the peak member busy time (µs) since it was
  // last taken, each created on first use.
  void raise_load_peak(proto::StripId strip, std::uint32_t busy_us) {
    loads_.raise_load_peak(strip, busy_us);
  }
  std::uint32_t take_load_peak(proto::StripId strip) { return loads_.take_load_peak(strip); }
  const std::unordered_map<proto::StripId, std::uint32_t>& load_peaks() const {
    return loads_.load_peaks();
  }

  // Tests and benchmarks: a measured cost and the tick's per-strip watch.
  void set_cost(proto::StripId strip, Cost cost) { core_.costs[strip] = cost; }
  const LoadWatch* load_watch(proto::StripId strip) const { return loads_.load_watch(strip); }
  Sandbox* sandbox(proto::StripId strip) { return core_.sandbox(strip); }
  Instant now() const { return core_.now(); }

 private:
  PoolCore core_;
  Hosts hosts_{core_};
  Settings settings_{core_};
  std::optional<std::string> foreign_refusal_;
  Editors editors_{core_, settings_};
  Loads loads_{core_};
  Switches switches_{core_};
  Layout layout_{core_, {hosts_, settings_, switches_, editors_, loads_}};
  Recovery recovery_{core_, layout_, settings_, loads_};
};

}  // namespace engine::sandbox
