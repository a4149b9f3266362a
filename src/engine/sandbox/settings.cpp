// The pool's plug-in settings and load results: settings stored per (strip, slot) from session
// loads, recalls and the hosts' reports, flagged to go with the next chain; what each slot's
// load gave; settings following inserts moved between slots.

#include "src/engine/sandbox/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

namespace {
// Keeps plug-in settings and load results by strip and slot, in step with what the sandbox hosts
// run. Settings from a recall or session set the slot's `to_send` flag where its strip has a
// sandbox; those a host reports overwrite the stored ones with no flag, since the host already has
// them. What a host says of a slot passes `sent_kind` first, which ties it to the strip's present
// member and chain. While a slot's `sent` flag is 1 its captures are dropped, until its load, its
// glide or the adoption of a chain clears the flag.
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

// The limit holds for each part on its own, counted as base64 text even when the blob has raw
// bytes: 10 bytes count as (10 + 2) / 3 * 4 = 16 characters. A part of exactly `kMaxBlobText`
// still passes.
bool blob_too_large(const proto::StateBlob& blob) {
  return text_chars(blob.component) > kMaxBlobText || text_chars(blob.controller) > kMaxBlobText;
}

// Only sends the request: nothing in the table changes here, and a strip with no sandbox is passed
// over.
void Settings::capture_now(proto::StripId strip) {
  if (auto* sb = core_.sandbox(strip)) sb->ctl.send(shm::to_host::Capture{});
}

// Replaces slot by slot and leaves slots the list does not name alone, unlike `session_opened`.
// When a slot comes twice the later entry wins. A blob refused for its size leaves the slot's
// stored settings and flags as they were.
std::size_t Settings::load_states(const proto::PluginStates& list, bool glide,
                                  std::uint32_t glide_ms) {
  std::size_t refused = 0;
  for (const auto& e : list) {
    if (blob_too_large(e.blob)) {
      ++refused;
      continue;
    }
    if (auto* sb = core_.sandbox(e.strip)) {
      // The flags grow only as far as the slot needs: with one flag present and slot 3 named, the
      // vector becomes four long, with slots 1 and 2 at 0.
      if (sb->to_send.size() <= e.slot) sb->to_send.resize(e.slot + 1u, 0);
      sb->to_send[e.slot] = 1;
      // Glide and its time belong to the whole sandbox, so a later entry for another slot of the
      // strip overwrites them.
      sb->glide = glide ? 1 : 0;
      sb->glide_ms = glide_ms;
    }
    states_.insert_or_assign(SlotKey{e.strip, e.slot}, std::make_pair(e.kind, e.blob));
  }
  ++core_.changes;
  return refused;
}

std::size_t Settings::session_opened(const std::vector<proto::Strip>& strips,
                                     const proto::PluginStates& list) {
  // Built aside, because the loop below compares the new settings with those still in `states_`;
  // the table is replaced only after the sandboxes have been compared.
  States next;
  std::size_t refused = 0;
  for (const auto& e : list) {
    if (blob_too_large(e.blob)) {
      ++refused;
      continue;
    }
    next.insert_or_assign(SlotKey{e.strip, e.slot}, std::make_pair(e.kind, e.blob));
  }
  // Both sides as the member's next chain would carry them: a blob counts where its slot holds
  // the same plug-in.
  const auto held = [](const States& table, const proto::Strip& s,
                       std::uint8_t slot) -> const proto::StateBlob* {
    // `s.inserts[slot]` is read unchecked here, so the caller must have seen that the slot exists
    // and is filled.
    const auto it = table.find({s.id, slot});
    if (it == table.end() || !s.inserts[slot]->same(it->second.first)) return nullptr;
    return &it->second.second;
  };
  for (auto& [id, sb] : core_.sandboxes) {
    sb.to_send.clear();
    sb.glide = 0;
    const proto::Strip* s = strip_of(strips, id);
    if (!s) continue;
    // Slots are 8-bit keys, so the walk stops at 256: slot 256 would wrap to 0 and be given that
    // slot's settings.
    for (std::size_t i = 0; i < s->inserts.size() && i < 256; ++i) {
      const auto slot = static_cast<std::uint8_t>(i);
      if (!s->inserts[i]) continue;
      const proto::StateBlob* want = held(next, *s, slot);
      if (!want) continue;
      const proto::StateBlob* has = held(states_, *s, slot);
      if (has && has->component == want->component && has->controller == want->controller) continue;
      if (sb.to_send.size() <= i) sb.to_send.resize(i + 1, 0);
      sb.to_send[i] = 1;
    }
  }
  states_ = std::move(next);
  captured_.clear();
  ++core_.changes;
  return refused;
}

void Settings::store_state(proto::StripId strip, std::uint8_t slot, const proto::InsertKind& kind,
                           proto::StateBlob blob) {
  load_states({proto::PluginState{strip, slot, kind, std::move(blob)}}, false, 0);
}

// Stores what a host captured, under the kind found in the chain rather than the one in the
// report. The `to_send` flag is left alone.
void Settings::settings_reported(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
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
  // The insert must stay on the left of `||`, so that the slot is marked as captured whatever `us`
  // is. After the first capture, only a report with `us` above 5000 is logged.
  if (captured_.insert({strip, slot}).second || us > 5000)
    sandbox_log().info("plugin settings captured strip={} slot={} bytes={} us={}", strip.value,
                       slot, bytes, us);
  // A target is compared with one report and then erased, so later changes to the plug-in are not
  // measured against the recall.
  if (const auto g = glide_targets_.find({strip, slot}); g != glide_targets_.end()) {
    const auto& want = g->second;
    if (want.component == blob.component && want.controller == blob.controller) {
      sandbox_log().info("glide landed: blob equal strip={} slot={} plugin={}", strip.value, slot,
                         k->label());
    } else {
      // The counts are per base64 character: `abcd` against `abXde` gives 2, one for the X and one
      // for the extra character.
      const auto wc = want.component.text(), bc = blob.component.text();
      const auto wk = want.controller.text(), bk = blob.controller.text();
      sandbox_log().info(
          "glide landed: blob differs (base64 chars) strip={} slot={} plugin={} component={} of={} "
          "controller={}",
          strip.value, slot, k->label(), differing(wc, bc), wc.size(), differing(wk, bk));
    }
    glide_targets_.erase(g);
  }
  // The blob is moved from here, so the size check and the glide comparison have to come before.
  states_[{strip, slot}] = {*k, std::move(blob)};
  ++core_.changes;
}

// A note about a chain that is no longer the strip's is dropped, with neither a log line nor a
// notice.
void Settings::settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                             std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                             const std::string& text) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin settings: {} strip={} slot={}", text, strip.value, slot);
  core_.budget.notices.push_back(
      fmt::format("{} › {}: {}", core_.name_of(strips, strip), k->label(), text));
}

void Settings::glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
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
  // From here the slot's captures are taken again; left at 1, the flag would make
  // `settings_reported` drop them, including the one to compare with the glide target.
  if (slot < sb.sent.size()) sb.sent[slot] = 0;
}

// The map is ordered by strip, then slot, so the strip's entries lie side by side and come out in
// slot order.
proto::SlotStates Settings::states_of(proto::StripId strip) const {
  proto::SlotStates out;
  for (auto it = states_.lower_bound({strip, 0}); it != states_.end() && it->first.first == strip;
       ++it)
    out.emplace_back(it->first.second, it->second.first, it->second.second);
  return out;
}

proto::PluginStates Settings::plugin_states() const {
  proto::PluginStates out;
  for (const auto& [key, entry] : states_)
    out.push_back({key.first, key.second, entry.first, entry.second});
  return out;
}

// A message may come from a member since replaced, or speak of a plug-in no longer in the slot. It
// is checked against the chain recorded on the sandbox, not the mixer state. A kind given back
// also proves that the strip has a sandbox, which the callers' `at` relies on.
std::optional<proto::InsertKind> Settings::sent_kind(proto::StripId strip, std::uint64_t member,
                                                     std::uint8_t slot,
                                                     const proto::InsertKind& kind) const {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end() || it->second.member != member || !it->second.chain)
    return std::nullopt;
  const auto& ins = it->second.chain->second;
  if (slot >= ins.size() || !ins[slot] || !ins[slot]->same(kind)) return std::nullopt;
  return ins[slot];
}

// Success and failure take the same path: both end the slot's loading and both are kept as its
// result, with the plug-in's kind, by which `prune` drops the result once the slot holds another.
void Settings::loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                      const proto::InsertKind& kind, const LoadResult& result) {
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

// Hands settings whose slot no longer holds their plug-in to an insert of the same plug-in, in the
// same strip, that has none. With settings for A stored at slot 0 and A moved to slot 2, slot 0 is
// the orphan, slot 2 has no entry, and the entry goes from 0 to 2.
void Settings::inserts_moved(const proto::MixerState& state) {
  const auto holds = [&](const SlotKey& key, const proto::InsertKind& kind) {
    const auto* s = strip_of(state.strips, key.first);
    return s && key.second < s->inserts.size() && s->inserts[key.second] &&
           s->inserts[key.second]->same(kind);
  };
  std::map<proto::StripId, std::vector<std::uint8_t>> orphans;  // sorted by (strip, slot)
  // A slot still holding its plug-in gives nothing away, so a second copy added beside it does not
  // take its settings.
  for (const auto& [key, entry] : states_)
    if (!holds(key, entry.first)) orphans[key.first].push_back(key.second);
  std::vector<std::pair<SlotKey, SlotKey>> moves;
  for (const auto& [strip, slots] : orphans) {
    const auto* s = strip_of(state.strips, strip);
    if (!s) continue;
    std::vector<bool> taken(slots.size(), false);
    for (std::size_t i = 0; i < s->inserts.size() && i < 256; ++i) {
      const auto& ins = s->inserts[i];
      if (!ins) continue;
      const auto here = states_.find({strip, static_cast<std::uint8_t>(i)});
      if (here != states_.end() && here->second.first.same(*ins)) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        // Each orphan goes to one insert only: two moved copies of a plug-in get their entries in
        // slot order, the lowest orphan to the lowest insert.
        if (taken[k] || !states_.at({strip, slots[k]}).first.same(*ins)) continue;
        taken[k] = true;
        moves.push_back({{strip, slots[k]}, {strip, static_cast<std::uint8_t>(i)}});
        break;
      }
    }
  }
  std::vector<std::pair<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>> moving;
  // Entries are copied out before the first is erased or written, so a swap works: when A, B
  // becomes B, A, the moves are 1 to 0 and 0 to 1, and writing one at once would overwrite the
  // source of the other.
  for (const auto& [from, to] : moves) moving.emplace_back(to, states_.at(from));
  for (const auto& [from, to] : moves) states_.erase(from);
  for (auto& [to, entry] : moving) states_.insert_or_assign(to, std::move(entry));
  if (!moves.empty()) ++core_.changes;
  // Comes last because the moves read the orphans. What still matches no insert goes, entries of
  // removed strips included.
  std::erase_if(states_, [&](const auto& e) { return !holds(e.first, e.second.first); });
}

bool Settings::forget(SlotKey key) {
  if (states_.erase(key) == 0) return false;
  ++core_.changes;
  return true;
}

void Settings::not_started(const proto::Strip& s, const std::string& why) {
  for (std::size_t i = 0; i < s.inserts.size() && i < 256; ++i) {
    const SlotKey key{s.id, static_cast<std::uint8_t>(i)};
    // A result already filed stays, so a plug-in that did load is not turned into a failure.
    if (s.inserts[i] && !loaded_.contains(key))
      loaded_.emplace(key, std::make_pair(*s.inserts[i], LoadResult(tl::unexpected(why))));
  }
}

}  // namespace engine::sandbox
