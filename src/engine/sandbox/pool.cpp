#include "src/engine/sandbox/pool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

bool MemberCtl::send(shm::ToHost msg) const {
  if (!link || !link->send) return true;
  return !link->send(ctl::To{member, std::move(msg)});
}

std::vector<std::optional<proto::StateBlob>> states_for(
    const proto::Strip& strip,
    const std::map<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>& states) {
  std::vector<std::optional<proto::StateBlob>> out(strip.inserts.size());
  for (std::size_t i = 0; i < strip.inserts.size() && i < 256; ++i) {
    if (!strip.inserts[i]) continue;
    const auto it = states.find({strip.id, static_cast<std::uint8_t>(i)});
    if (it != states.end() && strip.inserts[i]->same(it->second.first)) out[i] = it->second.second;
  }
  return out;
}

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
    if (it != core_.held.end() && it->second.member == sb.member) {
      h.lane_a = it->second.epoch;
      h.lane_b = it->second.latency;
      h.lane_byte = it->second.feed;
      h.channels = it->second.width;
    } else {
      h.channels = 0;
    }
    out.emplace(strip, std::move(h));
  }
  return out;
}

// ----- placing -----

void Pool::drop_all() {
  sandbox_log().info("plugin sandboxes: every chain laid out afresh sandboxes={} processes={}",
                     core_.sandboxes.size(), core_.processes.size());
  for (auto& [strip, sb] : core_.sandboxes) core_.drop(std::move(sb));
  core_.sandboxes.clear();
  for (auto& sb : core_.retired) core_.drop(std::move(sb));
  core_.retired.clear();
  hosts_.drop_all();
  core_.held.clear();
  switches_.clear();
  core_.handles_changed = true;
}

// ----- settings -----

bool Pool::sync_chain(Sandbox& sb, const proto::Strip& strip) {
  const Chain next{width_of(strip), strip.inserts};
  const bool resend =
      std::any_of(sb.to_send.begin(), sb.to_send.end(), [](auto f) { return f == 1; });
  const std::uint32_t glide = resend ? sb.glide : 0;
  sb.glide = 0;
  bool changed = !sb.chain || (resend && glide == 0) || sb.chain->first != next.first ||
                 sb.chain->second.size() != next.second.size();
  if (!changed)
    for (std::size_t i = 0; i < next.second.size(); ++i) {
      const auto& a = sb.chain->second[i];
      const auto& b = next.second[i];
      if (a.has_value() != b.has_value() || (a && !a->same(*b))) changed = true;
    }
  if (sb.chain && *sb.chain == next && !resend) return false;
  const bool first = !sb.chain;
  auto blobs = states_for(strip, states_);
  for (std::size_t i = 0; i < blobs.size(); ++i)
    if (!first && !(i < sb.to_send.size() && sb.to_send[i] == 1)) blobs[i].reset();
  if (first) {
    sb.loading.clear();
    for (std::size_t i = 0; i < next.second.size() && i < 256; ++i)
      if (next.second[i] && next.second[i]->vst3())
        sb.loading.push_back(static_cast<std::uint8_t>(i));
  }
  if (resend) sb.sent = std::exchange(sb.to_send, {});
  shm::to_host::Chain msg{next.first, next.second, std::move(blobs), std::nullopt,
                          glide == 1 ? std::optional<std::uint32_t>(sb.glide_ms) : std::nullopt};
  sb.ctl.send(std::move(msg));
  sb.chain = next;
  return changed;
}

namespace {
std::size_t text_chars(const proto::BlobStream& b) {
  if (const auto bytes = b.bytes()) return (bytes->size() + 2) / 3 * 4;  // base64 with padding
  return b.text().size();
}
// Position by position, no alignment: every missing or extra character is one difference.
std::size_t differing(const std::string& a, const std::string& b) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) same += a[i] == b[i];
  return std::max(a.size(), b.size()) - same;
}
}  // namespace

bool blob_too_large(const proto::StateBlob& blob) {
  return text_chars(blob.component) > kMaxBlobText || text_chars(blob.controller) > kMaxBlobText;
}

void Pool::capture_now(proto::StripId strip) {
  if (auto* sb = core_.sandbox(strip)) sb->ctl.send(shm::to_host::Capture{});
}

std::size_t Pool::load_states(const proto::PluginStates& list, bool glide, std::uint32_t glide_ms) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::load_states");
  std::size_t refused = 0;
  for (const auto& e : list) {
    if (blob_too_large(e.blob)) {
      ++refused;
      continue;
    }
    if (auto* sb = core_.sandbox(e.strip)) {
      if (sb->to_send.size() <= e.slot) sb->to_send.resize(e.slot + 1u, 0);
      sb->to_send[e.slot] = 1;
      sb->glide = glide ? 1 : 0;
      sb->glide_ms = glide_ms;
    }
    states_.insert_or_assign(SlotKey{e.strip, e.slot}, std::make_pair(e.kind, e.blob));
  }
  ++core_.changes;
  return refused;
}

void Pool::store_state(proto::StripId strip, std::uint8_t slot, const proto::InsertKind& kind,
                       proto::StateBlob blob) {
  load_states({proto::PluginState{strip, slot, kind, std::move(blob)}}, false, 0);
}

void Pool::settings_reported(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                             const proto::InsertKind& kind, proto::StateBlob blob,
                             std::uint32_t us) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  const auto& sb = core_.sandboxes.at(strip);
  if (slot < sb.sent.size() && sb.sent[slot] == 1) return;  // older than the settings just sent
  const std::size_t bytes = text_chars(blob.component) + text_chars(blob.controller);
  if (blob_too_large(blob)) {
    sandbox_log().warn(
        "plugin settings too large for a session file: not kept strip={} slot={} bytes={}",
        strip.value, slot, bytes);
    return;
  }
  if (captured_.insert({strip, slot}).second || us > 5000)
    sandbox_log().info("plugin settings captured strip={} slot={} bytes={} us={}", strip.value,
                       slot, bytes, us);
  if (const auto g = glide_targets_.find({strip, slot}); g != glide_targets_.end()) {
    const auto& want = g->second;
    if (want.component == blob.component && want.controller == blob.controller) {
      sandbox_log().info("glide landed: blob equal strip={} slot={} plugin={}", strip.value, slot,
                         k->label());
    } else {
      const auto wc = want.component.text(), bc = blob.component.text();
      const auto wk = want.controller.text(), bk = blob.controller.text();
      sandbox_log().info(
          "glide landed: blob differs (base64 chars) strip={} slot={} plugin={} component={} of={} "
          "controller={}",
          strip.value, slot, k->label(), differing(wc, bc), wc.size(), differing(wk, bk));
    }
    glide_targets_.erase(g);
  }
  states_[{strip, slot}] = {*k, std::move(blob)};
  ++core_.changes;
}

void Pool::settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                         const std::string& text) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin settings: {} strip={} slot={}", text, strip.value, slot);
  core_.budget.notices.push_back(
      fmt::format("{} › {}: {}", core_.name_of(strips, strip), k->label(), text));
}

void Pool::glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                        std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                        std::uint64_t moved, const std::optional<std::string>& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  const std::string name = core_.name_of(strips, strip);
  if (why) {
    // A reload keeps the slot awaiting until its chain reports loaded.
    sandbox_log().info("recall: reloads ({}) strip={} slot={} plugin={}", *why, name, slot,
                       k->label());
    return;
  }
  sandbox_log().info("recall: glides strip={} slot={} plugin={} moved={}", name, slot, k->label(),
                     moved);
  // Nothing moved: the next capture has nothing to be compared with.
  if (const auto it = states_.find({strip, slot}); it != states_.end() && moved != 0)
    glide_targets_[{strip, slot}] = it->second.second;
  else
    glide_targets_.erase({strip, slot});
  auto& sb = core_.sandboxes.at(strip);
  if (slot < sb.sent.size()) sb.sent[slot] = 0;
}

proto::SlotStates Pool::states_of(proto::StripId strip) const {
  proto::SlotStates out;
  for (auto it = states_.lower_bound({strip, 0}); it != states_.end() && it->first.first == strip;
       ++it)
    out.emplace_back(it->first.second, it->second.first, it->second.second);
  return out;
}

proto::PluginStates Pool::plugin_states() const {
  proto::PluginStates out;
  for (const auto& [key, entry] : states_)
    out.push_back({key.first, key.second, entry.first, entry.second});
  return out;
}

std::optional<proto::InsertKind> Pool::sent_kind(proto::StripId strip, std::uint64_t member,
                                                 std::uint8_t slot,
                                                 const proto::InsertKind& kind) const {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end() || it->second.member != member || !it->second.chain)
    return std::nullopt;
  const auto& ins = it->second.chain->second;
  if (slot >= ins.size() || !ins[slot] || !ins[slot]->same(kind)) return std::nullopt;
  return ins[slot];
}

void Pool::loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                  const proto::InsertKind& kind, const LoadResult& result) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::loaded");
  if (const auto sb = core_.sandboxes.find(strip);
      sb != core_.sandboxes.end() && sb->second.member == member)
    switches_.supersede(strip, member);  // the held chain is being rebuilt
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  auto& sb = core_.sandboxes.at(strip);
  std::erase(sb.loading, slot);
  // The host reports a load before anything of the plug-in it loaded: what it reports of the
  // slot from here is newer than the settings sent, even while the chain is not adopted yet. A
  // report dropped here would be lost: the host tells an unchanged value only once.
  if (slot < sb.sent.size()) sb.sent[slot] = 0;
  if (result)
    sandbox_log().info("plugin loaded strip={} slot={} name={} latency={}", strip.value, slot,
                       result->name, result->latency);
  else
    sandbox_log().warn("plugin not loaded: {} strip={} slot={}", result.error(), strip.value, slot);
  loaded_.insert_or_assign(SlotKey{strip, slot}, std::make_pair(*k, result));
}

// ----- faults -----

bool Pool::retire(proto::StripId strip) {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end()) return false;
  Sandbox sb = std::move(it->second);
  core_.sandboxes.erase(it);
  core_.handles_changed = true;
  for (const auto& [slot, editor] : sb.editors) {
    sb.ctl.send(shm::to_host::Place{slot, std::nullopt});
    sb.ctl.send(shm::to_host::CloseEditor{slot});
  }
  sb.idle_since = core_.now();
  core_.retired.push_back(std::move(sb));
  return true;
}

void Pool::crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
                   std::uint8_t kind) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::crashed");
  sandbox_log().warn("sandbox crashed: {} strip={}", reason, strip.value);
  core_.events.push_back({strip, kind, 0});
  intel_cache_.erase(strip);
  std::optional<std::uint8_t> loading;
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    if (!it->second.loading.empty()) loading = it->second.loading.front();
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;  // a crashed chain plays no more: it is not retired
  }
  auto& f = core_.faults[strip];
  core_.budget.notices.push_back(
      record_crash(f, core_.now(), loading, core_.name_of(state.strips, strip), reason));
}

void Pool::restart(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (core_.sandboxes.contains(strip) && core_.cfg.exe_replaced && core_.cfg.exe_replaced()) {
    core_.budget.notices.push_back(
        fmt::format("{}: Corvalune was updated: restart the engine instead (Settings › Engine)",
                    core_.name_of(strips, strip)));
    return;
  }
  intel_cache_.erase(strip);
  if (retire(strip)) {
    sandbox_log().info("sandbox restarted by the user strip={}", strip.value);
    core_.events.push_back({strip, 3, 0});
    core_.budget.notices.push_back(fmt::format("{}: inserts restarting: muted until they run again",
                                               core_.name_of(strips, strip)));
  }
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) it->second.hold_editors = false;
}

void Pool::reenable(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) {
    const auto r = sandbox::reenable(it->second);
    loads_.forget(strip);
    if (r.slot && states_.erase({strip, *r.slot}) > 0) {
      ++core_.changes;
      if (r.crashed)
        core_.budget.notices.push_back(fmt::format(
            "{}: insert {} crashed while loading its saved settings: it comes back at its defaults",
            core_.name_of(strips, strip), *r.slot + 1));
    }
  }
  if (auto* sb = core_.sandbox(strip)) {
    sb->rt->late.exchange(0, std::memory_order_relaxed);
    sb->rt->running.store(true, std::memory_order_relaxed);
    if (sb->running_since) sb->running_since = core_.now(), sb->window = {};
  }
  sandbox_log().info("insert re-enabled strip={}", strip.value);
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

void Pool::settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                            const std::string& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin refused its saved settings: {} strip={} slot={}", why, strip.value,
                     slot);
  auto& f = core_.faults[strip];
  f.mute = Mute::Refused;
  f.mute_slot = slot;
  f.mute_kind = *k;
  core_.budget.notices.push_back(
      fmt::format("{}: insert {} didn't accept its saved settings ({}): muted until re-enabled "
                  "(then at its defaults)",
                  core_.name_of(strips, strip), slot + 1, why));
  // The strip plays dry from now: its chain goes at once, not at the next layout pass.
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;
  }
}

void Pool::burn(proto::StripId strip, std::uint32_t us) {
  if (auto* sb = core_.sandbox(strip)) {
    // Two plug-in periods at most.
    const auto limit = cap(std::uint64_t{sb->spec.block} * sb->spec.gather * 2000000 /
                           std::max<std::uint32_t>(sb->spec.rate, 1));
    sb->ctl.send(shm::to_host::Burn{std::min(us, limit)});
  }
}

}  // namespace engine::sandbox
