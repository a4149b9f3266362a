// The pool's editors, parameters and match gain, templates and the slots' load results as
// the owner publishes them.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "src/engine/sandbox/editors.hpp"
#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

namespace {
// NaN and the infinities fail the first test, and ±1000000 itself still passes. Coordinates and
// sizes go through this before they are sent to a host.
bool finite_within(float v) {
  return std::isfinite(v) && std::abs(v) <= 1000000.0f;
}
}  // namespace

// An empty result means the request went out, and a string is the reason it did not. An editor
// that fails after that is told of through `editor_failed`.
std::optional<std::string> Editors::open_editor(const std::vector<proto::Strip>& strips,
                                                proto::StripId strip, std::uint8_t slot) {
  auto* sb = core_.sandbox(strip);
  if (!sb) return "its inserts have no process (the device is closed, or muted after a fault)";
  // Asking for the editor ends the holding back that `record_crash` began. The flag is cleared
  // before the strip is looked up, so it goes even when the strip is not in the list.
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) it->second.hold_editors = false;
  const auto* s = strip_of(strips, strip);
  if (!s) return "no such strip";
  const std::string label =
      slot < s->inserts.size() && s->inserts[slot] ? s->inserts[slot]->label() : "";
  if (sb->ctl.send(shm::to_host::OpenEditor{slot, fmt::format("{} — {}", s->name, label)}))
    return "its process is gone";
  return std::nullopt;
}

void Editors::close_editor(proto::StripId strip, std::uint8_t slot) {
  if (auto* sb = core_.sandbox(strip)) sb->ctl.send(shm::to_host::CloseEditor{slot});
}

// An empty `place` skips the hold and the range checks, so a placement can be withdrawn even while
// the strip's editors are held back.
void Editors::place_editor(proto::StripId strip, std::uint8_t slot,
                           const std::optional<proto::Placement>& place) {
  auto* sb = core_.sandbox(strip);
  if (!sb) return;
  if (place) {
    // An editor whose process crashed is not put back into the console window by itself.
    if (core_.holds_editors(strip)) return;
    const auto& r = place->rect;
    if (!finite_within(r.x) || !finite_within(r.y) || !finite_within(r.w) || !finite_within(r.h))
      return;
  }
  sb->ctl.send(shm::to_host::Place{slot, place});
}

void Editors::touch_editor(proto::StripId strip, std::uint8_t slot,
                           const std::vector<proto::TouchContact>& contacts) {
  auto* sb = core_.sandbox(strip);
  if (!sb || contacts.size() > 10 || core_.holds_editors(strip)) return;
  // One bad contact drops the whole batch; a partial set of touches is not sent.
  for (const auto& c : contacts)
    if (!finite_within(c.x) || !finite_within(c.y) || (c.clicks != 1 && c.clicks != 2)) return;
  sb->ctl.send(shm::to_host::Touch{slot, contacts});
}

void Editors::menu_pick(proto::StripId strip, std::uint8_t slot, std::uint32_t token,
                        std::optional<std::vector<std::uint16_t>> path) {
  // A path with no entries or more than four is sent as no path at all, so the host still gets a
  // message for its `token`.
  if (path && (path->empty() || path->size() > 4)) path.reset();
  if (auto* sb = core_.sandbox(strip))
    sb->ctl.send(shm::to_host::MenuPick{slot, token, std::move(path)});
}

void Editors::watch_params(proto::StripId strip, std::uint8_t slot) {
  auto* sb = core_.sandbox(strip);
  if (!sb) return;
  // Looked up before the next line stores the key, or `fresh` would be false for a first watch
  // too. A renewal within the lapse time sends `fresh` as false.
  const bool fresh = !watched_.contains({strip, slot});
  watched_[{strip, slot}] = core_.now();
  sb->ctl.send(shm::to_host::WatchParams{slot, fresh});
}

// Removes the watches not renewed for more than 3 s and hands their keys to the caller. One
// renewed exactly 3 s ago stays.
std::vector<SlotKey> Editors::lapse_param_watches() {
  const Instant t = core_.now();
  std::vector<SlotKey> out;
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (t - it->second > std::chrono::seconds(3)) {
      out.push_back(it->first);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void Editors::set_param(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                        const proto::ParamSet& value) {
  if (auto* sb = core_.sandbox(strip)) sb->ctl.send(shm::to_host::SetParam{slot, id, value});
}

// Starts a measurement by noting where the chain's running totals stand; `finish_matches` later
// works on the differences. A slot that can't be measured gets its failure in `matched_` at once,
// the same list the finished results go to.
void Editors::match_gain(proto::StripId strip, std::uint8_t slot) {
  const auto l = settings_.loaded().find({strip, slot});
  auto* sb = core_.sandbox(strip);
  if (l == settings_.loaded().end() || !l->second.second || !sb ||
      !sb->rt->count_late.load(std::memory_order_relaxed)) {
    matched_.push_back({strip, slot, tl::unexpected(std::string("the plugin isn't running"))});
    return;
  }
  // Slot 4 and those above it read point 4, which keeps the index within the measuring points.
  // `finish_matches` must choose the same point.
  const std::size_t point = std::min<std::size_t>(slot, 4);
  const auto& seg = *sb->rt->segment;
  Matching m;
  m.slot = slot;
  m.kind = l->second.first;
  m.started = core_.now();
  m.rate = sb->spec.rate;
  // `base_*` is what the differences are taken from, and `last_*` is the newest reading, kept to
  // notice totals that go backwards.
  m.base_a = m.last_a =
      std::atomic_ref<const double>(seg.dry_energy[point]).load(std::memory_order_acquire);
  m.base_b = m.last_b =
      std::atomic_ref<const double>(seg.wet_energy[point]).load(std::memory_order_acquire);
  m.base_count = m.last_count = shm::at(const_cast<std::uint32_t&>(seg.measured_frames[point]))
                                    .load(std::memory_order_acquire);
  // One measurement per strip: a new one replaces an unfinished one on any slot, and the replaced
  // one gives no result.
  matching_[strip] = m;
}

// Reads each running measurement's totals again and ends it once it has enough frames, its plug-in
// has changed or its time is up. Ended ones move from `matching_` to `matched_`; the others wait
// for the next call.
void Editors::finish_matches(const proto::MixerState& state) {
  const Instant t = core_.now();
  for (auto it = matching_.begin(); it != matching_.end();) {
    const auto strip = it->first;
    Matching& m = it->second;
    const auto* s = strip_of(state.strips, strip);
    const bool same =
        s && m.slot < s->inserts.size() && s->inserts[m.slot] && s->inserts[m.slot]->same(m.kind);
    // Without a sandbox the last readings stand, so the measurement neither advances nor restarts
    // and waits for a chain until its time runs out.
    double a = m.last_a, b = m.last_b;
    std::uint32_t count = m.last_count;
    if (const auto* sb = core_.sandbox(strip)) {
      const auto& seg = *sb->rt->segment;
      const std::size_t point = std::min<std::size_t>(m.slot, 4);
      a = std::atomic_ref<const double>(seg.dry_energy[point]).load(std::memory_order_acquire);
      b = std::atomic_ref<const double>(seg.wet_energy[point]).load(std::memory_order_acquire);
      count = shm::at(const_cast<std::uint32_t&>(seg.measured_frames[point]))
                  .load(std::memory_order_acquire);
    }
    if (a < m.last_a || b < m.last_b || count < m.last_count) {
      // The chain started afresh: a new baseline, the same start.
      m.base_a = a, m.base_b = b, m.base_count = count;
    }
    m.last_a = a, m.last_b = b, m.last_count = count;
    std::optional<tl::expected<float, std::string>> result;
    // Three seconds' worth of measured frames are needed: 144000 at a rate of 48000. The sum is
    // done in 64 bits so the product cannot overflow, and `count` is never below `base_count` here
    // because a total that fell has just become the new base.
    if (std::uint64_t{count} - m.base_count < std::uint64_t{3} * m.rate) {
      // The ten seconds run from `started`, which a new baseline does not move, so a chain that
      // keeps restarting still comes to an end.
      if (whole_seconds(t, m.started) >= 10)
        result = tl::unexpected(
            std::string(same ? "no signal above −60 dBFS to match" : "its plugin changed"));
      else if (!same)
        result = tl::unexpected(std::string("its plugin changed"));
    } else {
      // These are energies, hence 10 and not 20 times the logarithm. With `da` 4 and `db` 1 the
      // gain is about +6 dB, which makes up for a plug-in that lowered the level; a ratio of 1000
      // would be 30 dB and is held at 24. The negated comparisons also catch NaN, and they keep
      // zero out of the division and the logarithm.
      const double da = a - m.base_a, db = b - m.base_b;
      if (!(da > 0) || !(db > 0))
        result = tl::unexpected(std::string(same ? "it put out silence" : "its plugin changed"));
      else if (!same)
        result = tl::unexpected(std::string("its plugin changed"));
      else
        result = static_cast<float>(std::clamp(10.0 * std::log10(da / db), -24.0, 24.0));
    }
    if (result) {
      matched_.push_back({strip, m.slot, std::move(*result)});
      it = matching_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {
// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xC3 shifted right by 5 is 6, so two bytes. Any byte that
    // fits no shorter form counts as four, which can carry `i` past the end of a cut-off text; the
    // `min` below brings it back.
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}
double unit(double v) {
  // NaN is handled first because `std::clamp` would pass it through.
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}
}  // namespace

// Gives the list trimmed to fixed limits, or nothing when the report is out of date: the kind is
// not the one sent to that member for the slot, or the watch has lapsed.
std::optional<std::vector<proto::ParamInfo>> Editors::params_reported(
    proto::StripId strip, std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
    std::vector<proto::ParamInfo> params, std::uint32_t us) {
  if (!settings_.sent_kind(strip, member, slot, kind) || !watched_.contains({strip, slot}))
    return std::nullopt;
  if (params.size() > 2048) params.resize(2048);
  for (auto& p : params) {
    p.title = first_chars(p.title, 64);
    p.units = first_chars(p.units, 16);
    p.text = first_chars(p.text, 32);
    if (p.choices.size() > 129) p.choices.resize(129);
    for (auto& c : p.choices) c = first_chars(c, 32);
    p.default_ = unit(p.default_);
    p.value = unit(p.value);
  }
  // The insert comes first so that it runs on every report: the first list of a slot is logged
  // whatever it took, later ones only when they took over 5000 µs.
  if (params_logged_.insert({strip, slot}).second || us > 5000)
    sandbox_log().info("plugin parameter list strip={} slot={} count={} us={}", strip.value, slot,
                       params.size(), us);
  return params;
}

// These two address a strip that is gone by no name at all.
void Editors::param_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint8_t slot, const std::string& text) {
  const auto* s = strip_of(strips, strip);
  // Slots count from 0 and the user's inserts from 1, so slot 2 is told as insert 3. The quoted
  // text is cut to 128 characters to bound the notice.
  std::string told = fmt::format("{}: insert {} didn't understand \"{}\"", s ? s->name : "",
                                 slot + 1, first_chars(text, 128));
  sandbox_log().warn("{}", told);
  core_.budget.notices.push_back(std::move(told));
}

void Editors::editor_failed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint8_t slot, const std::string& why) {
  sandbox_log().warn("editor not opened: {} strip={} slot={}", why, strip.value, slot);
  const auto* s = strip_of(strips, strip);
  core_.budget.notices.push_back(
      fmt::format("{}: no editor for insert {}: {}", s ? s->name : "", slot + 1, why));
}

void Editors::set_template(std::uint32_t id, proto::StripFile file) {
  templates_.insert_or_assign(id, std::move(file));
  ++core_.changes;
}

// Replaces the whole set: templates not in `list` are gone afterwards. `changes` goes up once for
// the whole list, not once per template.
void Editors::set_templates(std::vector<std::pair<std::uint32_t, proto::StripFile>> list) {
  templates_.clear();
  for (auto& [id, file] : list)
    templates_.insert_or_assign(id, std::move(file));  // a later duplicate wins
  ++core_.changes;
}

void Editors::editors_reported(proto::StripId strip, std::uint64_t member,
                               std::vector<std::pair<std::uint8_t, proto::EditorState>> editors) {
  // A report from a member other than the strip's present one is dropped, so a host that was
  // replaced cannot overwrite the editor states of its successor.
  if (auto* sb = core_.sandbox(strip); sb && sb->member == member) sb->editors = std::move(editors);
}

// Joins each load result with the state of its editor. A slot that failed to load carries only its
// error.
proto::PluginSlots Editors::plugins() const {
  proto::PluginSlots out;
  for (const auto& [key, entry] : settings_.loaded()) {
    proto::PluginSlot p;
    p.strip = key.first;
    p.slot = key.second;
    if (entry.second) {
      proto::PluginInfo info = *entry.second;
      // This is the state for a slot its host has said nothing about; a state reported by the host
      // replaces it below, even while editors are held back.
      info.editor =
          core_.holds_editors(key.first) ? proto::EditorState::HeldBack : proto::EditorState::None;
      if (const auto sb = core_.sandboxes.find(key.first); sb != core_.sandboxes.end())
        for (const auto& [slot, state] : sb->second.editors)
          if (slot == key.second) info.editor = state;
      p.result = proto::load_result::Ok{std::move(info)};
    } else {
      p.result = proto::load_result::Err{entry.second.error()};
    }
    out.push_back(std::move(p));
  }
  return out;  // the load results are ordered by (strip, slot)
}

}  // namespace engine::sandbox
