/*
 * Routes the owner's calls to the pool's parts, which work over one shared core_: sandboxes,
 * retired chains, processes and held records live there, so what one part changes the next one
 * sees. Decided here are the teardown order, the handles given to the plan, the text of certain
 * failed loads and the burn limit. Host reports carry a member number; comparing it with the
 * strip's current member tells a report on the placed chain from one on a chain since replaced.
 */
#include "src/engine/sandbox/pool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

// The result is the inverse of what the link's own send gives. With no link, or none of its send
// function set, nothing goes out and the result is true, the same as when that function gives
// false.
bool MemberCtl::send(shm::ToHost msg) const {
  if (!link || !link->send) return true;
  return !link->send(ctl::To{member, std::move(msg)});
}

// Gives one entry per insert position, empty where the slot is empty, nothing is stored, or the
// stored settings belong to a different plug-in than the one now in the slot.
std::vector<std::optional<proto::StateBlob>> states_for(
    const proto::Strip& strip,
    const std::map<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>& states) {
  std::vector<std::optional<proto::StateBlob>> out(strip.inserts.size());
  // Slots are keyed by one byte, so position 256 would wrap to 0 and pick up the first slot's
  // settings; later positions stay empty.
  for (std::size_t i = 0; i < strip.inserts.size() && i < 256; ++i) {
    if (!strip.inserts[i]) continue;
    const auto it = states.find({strip.id, static_cast<std::uint8_t>(i)});
    if (it != states.end() && strip.inserts[i]->same(it->second.first)) out[i] = it->second.second;
  }
  return out;
}

// The parts initialised from core_ are declared after it in the class, so they are built once it
// exists and destroyed before it. Keep that order when adding a part.
Pool::Pool(PoolConfig config) : core_(std::move(config)) {}

Pool::~Pool() {
  for (auto& [strip, sb] : core_.sandboxes) core_.drop(std::move(sb));
  core_.sandboxes.clear();
  for (auto& sb : core_.retired) core_.drop(std::move(sb));
  core_.retired.clear();
  hosts_.drop_all();
}

std::map<proto::StripId, Handle> Pool::handles() const {
  std::map<proto::StripId, Handle> out;
  for (const auto& [strip, sb] : core_.sandboxes) {
    Handle h;
    h.sandbox = sb.rt;
    h.identity = sb.member;
    const auto it = core_.held.find(strip);
    // A held record counts only if it belongs to the member now placed. After a strip's chain is
    // replaced, the old record's epoch, latency, feed and width must not describe the new member.
    if (it != core_.held.end() && it->second.member == sb.member) {
      h.lane_a = it->second.epoch;
      h.lane_b = it->second.latency;
      h.lane_byte = it->second.feed;
      h.channels = it->second.width;
    } else {
      // No adopted record for this member yet: the handle is still listed, with 0 channels and the
      // lane fields at their defaults.
      h.channels = 0;
    }
    out.emplace(strip, std::move(h));
  }
  return out;
}

// ----- placing -----

void Pool::drop_all() {
  // Logged before the clearing below, while the counts still tell how much was running.
  sandbox_log().info("plugin sandboxes: every chain laid out afresh sandboxes={} processes={}",
                     core_.sandboxes.size(), core_.processes.size());
  for (auto& [strip, sb] : core_.sandboxes) core_.drop(std::move(sb));
  core_.sandboxes.clear();
  for (auto& sb : core_.retired) core_.drop(std::move(sb));
  core_.retired.clear();
  hosts_.drop_all();
  // Held records and pending switches refer to members that have just gone, so they must not
  // outlive them into the next layout pass.
  core_.held.clear();
  switches_.clear();
  // The owner learns of the emptied set through take_handles_changed.
  core_.handles_changed = true;
}

// ----- settings -----

void Pool::capture_now(proto::StripId strip) {
  settings_.capture_now(strip);
}

std::size_t Pool::load_states(const proto::PluginStates& list, bool glide, std::uint32_t glide_ms) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::load_states");
  return settings_.load_states(list, glide, glide_ms);
}

void Pool::loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                  const proto::InsertKind& kind, const LoadResult& result) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::loaded");
  // Checked against the placed member, so a late report from a replaced chain does not supersede
  // the current one. Such a report is still passed on to settings_ below.
  if (const auto sb = core_.sandboxes.find(strip);
      sb != core_.sandboxes.end() && sb->second.member == member)
    switches_.supersede(strip, member);  // the held chain is being rebuilt
  const auto* vst3 = kind.vst3();
  // The configured text replaces the host's own only for a failed load of a VST3 bundle that
  // cfg.intel_only picks out by its path, and only while no Intel host is set. Each condition
  // guards the next: vst3 is null for other kinds, and intel_only may be unset.
  if (!result && foreign_refusal_ && !hosts_.has_intel_host() && vst3 && core_.cfg.intel_only &&
      core_.cfg.intel_only(vst3->path)) {
    settings_.loaded(strip, member, slot, kind, tl::unexpected(*foreign_refusal_));
    return;
  }
  settings_.loaded(strip, member, slot, kind, result);
}

// ----- faults -----

bool Pool::retire(proto::StripId strip) {
  return core_.retire(strip);
}

void Pool::reconcile(const proto::MixerState& state, std::uint32_t device_tag, bool reopening) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::reconcile");
  layout_.reconcile(state, device_tag, reopening);
}

// ----- editors, parameters, match gain, templates -----

std::optional<std::string> Pool::open_editor(const std::vector<proto::Strip>& strips,
                                             proto::StripId strip, std::uint8_t slot) {
  // Asserts the calling task, as the other entry points with this check do; the pool takes no
  // locks, so a call from elsewhere would race on core_.
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::open_editor");
  return editors_.open_editor(strips, strip, slot);
}
void Pool::close_editor(proto::StripId strip, std::uint8_t slot) {
  editors_.close_editor(strip, slot);
}
void Pool::place_editor(proto::StripId strip, std::uint8_t slot,
                        const std::optional<proto::Placement>& place) {
  editors_.place_editor(strip, slot, place);
}
void Pool::touch_editor(proto::StripId strip, std::uint8_t slot,
                        const std::vector<proto::TouchContact>& contacts) {
  editors_.touch_editor(strip, slot, contacts);
}
void Pool::menu_pick(proto::StripId strip, std::uint8_t slot, std::uint32_t token,
                     std::optional<std::vector<std::uint16_t>> path) {
  editors_.menu_pick(strip, slot, token, std::move(path));
}
void Pool::watch_params(proto::StripId strip, std::uint8_t slot) {
  editors_.watch_params(strip, slot);
}
std::vector<SlotKey> Pool::lapse_param_watches() {
  return editors_.lapse_param_watches();
}
void Pool::set_param(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                     const proto::ParamSet& value) {
  editors_.set_param(strip, slot, id, value);
}
void Pool::match_gain(proto::StripId strip, std::uint8_t slot) {
  editors_.match_gain(strip, slot);
}
// The member and kind travel with the list so that editors_ can drop a report about a chain or
// plug-in no longer in the slot.
std::optional<std::vector<proto::ParamInfo>> Pool::params_reported(
    proto::StripId strip, std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
    std::vector<proto::ParamInfo> params, std::uint32_t us) {
  return editors_.params_reported(strip, member, slot, kind, std::move(params), us);
}
void Pool::param_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint8_t slot, const std::string& text) {
  editors_.param_refused(strips, strip, slot, text);
}
void Pool::editor_failed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint8_t slot, const std::string& why) {
  editors_.editor_failed(strips, strip, slot, why);
}
void Pool::set_template(std::uint32_t id, proto::StripFile file) {
  editors_.set_template(id, std::move(file));
}
void Pool::set_templates(std::vector<std::pair<std::uint32_t, proto::StripFile>> list) {
  editors_.set_templates(std::move(list));
}
void Pool::editors_reported(proto::StripId strip, std::uint64_t member,
                            std::vector<std::pair<std::uint8_t, proto::EditorState>> editors) {
  editors_.editors_reported(strip, member, std::move(editors));
}
proto::PluginSlots Pool::plugins() const {
  return editors_.plugins();
}

void Pool::crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
                   std::uint8_t kind) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::crashed");
  recovery_.crashed(state, strip, reason, kind);
}

void Pool::restart(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  recovery_.restart(strips, strip);
}

void Pool::reenable(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  recovery_.reenable(strips, strip);
}

std::size_t Pool::session_opened(const std::vector<proto::Strip>& strips,
                                 const proto::PluginStates& states) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::session_opened");
  // Faults live apart from the settings table, so replacing the settings alone would carry the
  // last session's faults into the new one. The count returned comes from the settings step.
  recovery_.clear_faults();
  return settings_.session_opened(strips, states);
}

void Pool::settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                            const std::string& why) {
  recovery_.settings_refused(strips, strip, member, slot, kind, why);
}

// ----- chain reports, settings refused, tempo and burn -----

void Pool::set_tempo(float tempo) {
  hosts_.set_tempo(tempo);
}

void Pool::running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                   const shm::from_host::Running& report) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::running");
  switches_.running(state, strip, member, report);
}

void Pool::refeed_failed(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                         const std::string& why) {
  switches_.refeed_failed(state, strip, member, why);
}

// A strip without a sandbox is passed over, and the result of the send is not looked at.
void Pool::burn(proto::StripId strip, std::uint32_t us) {
  if (auto* sb = core_.sandbox(strip)) {
    // Two plug-in periods at most.
    const auto limit = cap(std::uint64_t{sb->spec.block} * sb->spec.gather * 2000000 /
                           std::max<std::uint32_t>(sb->spec.rate, 1));
    sb->ctl.send(shm::to_host::Burn{std::min(us, limit)});
  }
}

}  // namespace engine::sandbox
