// Member upkeep steps 4 to 7: settings capture and parameter watches.

#include "src/plugin_host/upkeep.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "src/plugin_host/link.hpp"
#include "src/plugin_host/member.hpp"
#include "src/plugin_host/vst3/params.hpp"
#include "src/plugin_host/vst3/text.hpp"
#include "src/proto/records/devices/naming.hpp"

namespace plugin_host {

namespace {

namespace fh = shm::from_host;

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSec = 1'000'000'000;

std::uint32_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  // The count saturates at 0xFFFFFFFF µs, about 71.6 minutes, instead of wrapping in the 32-bit
  // field.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(us, 0, 0xFFFFFFFFll));
}

// At least `d` after `t` (a `t` in the future never is).
bool passed(std::uint64_t now, std::uint64_t t, std::uint64_t d) {
  // The first test also guards the unsigned subtraction: with `t` ahead of `now` it would wrap to
  // a huge age and pass.
  return now >= t && now - t >= d;
}

// A missing stamp reads as 0, which is never later than a `read_at` or `polled_at`, so it counts
// as no activity.
std::uint64_t stamp(const std::shared_ptr<std::atomic<std::uint64_t>>& s) {
  return s ? s->load(std::memory_order_relaxed) : 0;
}

std::optional<std::string> text_of(v3_edit_controller** c, std::uint32_t id, double v) {
  v3_str_128 out{};
  if (v3_cpp_obj(c)->get_parameter_string_for_value(c, id, v, out) != vst3::kResultOk)
    return std::nullopt;
  return vst3::read_string128(out, 32);
}

// Letters and digits of any script, as the C.UTF-8 locale classifies them.
locale_t utf8_locale() {
  // Made once on first use and kept for the life of the process. If it can't be made it is null,
  // and `words` then treats all non-ASCII characters as separators.
  static locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return l;
}

// One UTF-8 character at `p`: its code point and length; an ill-formed byte counts as one
// character that is no letter.
std::pair<std::uint32_t, std::size_t> next_char(const unsigned char* p, std::size_t left) {
  const unsigned b = p[0];
  // The lead byte's top bits give the length, and 0 marks a byte that can't start a character. For
  // "é" (C3 A9), 0xC3 >> 5 is 6, so two bytes: 0x03 shifted left by 6, with 0x29 added, gives
  // 0xE9.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || len > left) return {0xFFFD, 1};
  std::uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (std::size_t k = 1; k < len; ++k) {
    // Only the lead byte is consumed, so the byte that broke the sequence is looked at again as a
    // possible start.
    if ((p[k] & 0xC0u) != 0x80u) return {0xFFFD, 1};
    cp = (cp << 6) | (p[k] & 0x3Fu);
  }
  return {cp, len};
}

// Splits at everything that is no letter or digit: "Load Preset #" gives "Load" and "Preset",
// while "Presets" stays one word and so does not match "preset".
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  locale_t loc = utf8_locale();
  for (std::size_t i = 0; i < n;) {
    const auto [cp, len] = next_char(p + i, n - i);
    const bool alnum =
        cp < 0x80 ? std::isalnum(static_cast<int>(cp)) != 0
                  : (cp != 0xFFFD && loc && ::iswalnum_l(static_cast<wint_t>(cp), loc) != 0);
    if (alnum) {
      cur.append(text, i, len);
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      // A moved-from string has no specified content, so it is emptied before the next word is
      // gathered.
      cur.clear();
    }
    i += len;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// `b` must be lower case, since only `a` is folded.
bool ascii_iequal(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

bool digits_only(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool names_steps(const std::string& title, const std::string& units, const std::string& at0,
                 const std::string& at_half, const std::string& at1) {
  bool program_word = false;
  for (const auto& w : words(title))
    if (w.size() <= 15 && (ascii_iequal(w, "bank") || ascii_iequal(w, "patch") ||
                           ascii_iequal(w, "preset") || ascii_iequal(w, "program")))
      program_word = true;
  // With a program word in the title the middle text decides alone. "Preset" showing "21" passes
  // without units, but with units "dB" the number reads as a quantity and only a name would pass.
  if (program_word) return (digits_only(at_half) && units.empty()) || proto::reads_as_name(at_half);
  return proto::reads_as_name(at_half) && (proto::reads_as_name(at0) || proto::reads_as_name(at1));
}

std::vector<proto::ParamInfo> list_params(const vst3::Plugin& p) {
  std::vector<proto::ParamInfo> out;
  auto c = p.instance.any_controller();
  if (!c) return out;
  const std::int32_t count = std::clamp(c->get_parameter_count(c.get()), 0, kMaxListIndexes);
  // A skipped index uses up one of the `kMaxListIndexes` but no place among the `kMaxListed`, so a
  // sparse plug-in can end below the list limit.
  for (std::int32_t i = 0; i < count && out.size() < kMaxListed; ++i) {
    v3_param_info info{};
    if (c->get_parameter_info(c.get(), i, &info) != vst3::kResultOk) continue;
    const std::int32_t f = info.flags;
    if (f & (V3_PARAM_IS_HIDDEN | V3_PARAM_IS_BYPASS)) continue;
    if (!(f & (V3_PARAM_CAN_AUTOMATE | V3_PARAM_READ_ONLY | V3_PARAM_PROGRAM_CHANGE))) continue;
    const bool program = (f & V3_PARAM_PROGRAM_CHANGE) != 0;
    // Within 1 to 128 steps `choices_for` always returns texts for a program change, so each one
    // listed here becomes a selector in `list_watch`.
    if (program && (info.step_count < 1 || info.step_count > 128)) continue;
    proto::ParamInfo pi;
    pi.id = info.param_id;
    pi.title = vst3::read_string128(info.title, 64);
    pi.units = vst3::read_string128(info.units, 16);
    pi.steps = static_cast<std::uint32_t>(std::max(info.step_count, 0));
    pi.read_only = (f & V3_PARAM_READ_ONLY) != 0;
    pi.choices = choices_for(info.step_count, program, pi.title, pi.units,
                             [&](double v) { return text_of(c.get(), info.param_id, v); });
    pi.default_ = vst3::clamp_unit(info.default_normalised_value);
    pi.value = vst3::clamp_unit(c->get_parameter_normalised(c.get(), info.param_id));
    // The text is asked for the clamped value, so the pair sent belongs together; a failed call
    // leaves it empty.
    pi.text = text_of(c.get(), info.param_id, pi.value).value_or("");
    out.push_back(std::move(pi));
  }
  return out;
}

namespace {

void capture_settings(Member& m, std::uint64_t now) {
  // A State's time runs from the pass's start: the slots read before it count, as its share
  // of the pass's time does.
  const auto pass_start = std::chrono::steady_clock::now();
  // Step 4: entries of slots that are gone or hold another instance.
  for (auto it = m.captures.begin(); it != m.captures.end();) {
    // The instance is compared, not just the slot number. An expired entry locks to null, which
    // can't match because the slot's plug-in was checked first.
    const bool keep = it->first < m.slots.size() && m.slots[it->first].plugin &&
                      it->second.plugin.lock() == m.slots[it->first].plugin;
    it = keep ? std::next(it) : m.captures.erase(it);
  }
  for (std::size_t i = 0; i < m.slots.size() && i < 256; ++i) {
    const auto& slot = m.slots[i];
    if (!slot.plugin) continue;
    auto& p = *slot.plugin;
    const auto idx = static_cast<std::uint8_t>(i);
    auto [it, made] = m.captures.try_emplace(idx);
    Capture& c = it->second;
    if (made) {
      c.plugin = slot.plugin;
      c.read_at = now > 9 * kSec ? now - 9 * kSec : 0;  // the first read about 1 s from now
    }
    // The entry's times stay as they are, so a read that fell due during the glide runs on the
    // first pass after it.
    if (vst3::mirror(p, now)) continue;  // a glide still moves its controller
    const std::uint64_t touched = stamp(p.cells.touched), edited = stamp(p.cells.edited);
    bool read = c.pending && now >= c.due;
    // Without a pending read there are three triggers: an edit that has rested 50 ms, 10 s since
    // `read_at`, or a touch after `read_at` once that is 250 ms old. As `read_at` lies 50 ms
    // before the real read, the last two come 9.95 s and 200 ms after it: a read at 11.150 s
    // stores 11.100 s, and while touches go on the next is at 11.350 s.
    if (!read)
      read = (edited > c.read_at && passed(now, edited, 50 * kMs)) ||
             passed(now, c.read_at, 10 * kSec) ||
             (touched > c.read_at && passed(now, c.read_at, 250 * kMs));
    if (!read) continue;
    // Activity stamped less than 50 ms before this read still counts as newer and brings another
    // one, in case the settings did not hold it yet.
    c.read_at = now > 50 * kMs ? now - 50 * kMs : 0;
    c.pending = false;
    // `read_at` and `pending` are already updated, so a failure waits for the normal schedule
    // instead of being retried on every pass.
    auto got = vst3::Plugin::state(p.instance.component.get(), p.instance.controller.get());
    if (!got) continue;
    if (!c.last || *c.last != *got) {
      if (slot.kind) send(fh::State{idx, *slot.kind, *got, micros_since(pass_start)});
      c.last = std::move(*got);
    } else {
      // Unchanged settings soon after activity may still be about to change, so they are read each
      // second until 10 s have gone by. With the last edit at 12 s, reads at 12.05 s, 13.05 s and
      // so on end with the one at 22.05 s.
      c.pending = !passed(now, std::max(touched, edited), 10 * kSec);
      c.due = now + kSec;
    }
  }
}

// Rebuilds the watch from the very list it sends, so `poll_watch` compares against what was last
// reported. The caller must have checked that the slot holds a plug-in.
void list_watch(Member& m, std::uint8_t slot, Watch& w, std::uint64_t now,
                std::vector<shm::FromHost>& out) {
  const auto start = std::chrono::steady_clock::now();
  const auto& s = m.slots[slot];
  auto params = list_params(*s.plugin);
  w.values.clear();
  w.selectors.clear();
  for (const auto& p : params) {
    w.values.emplace_back(p.id, p.value, p.text);
    if (!p.choices.empty()) w.selectors.insert(p.id);
  }
  w.listed = true;
  w.plugin = s.plugin;
  // Listing reads every value too, so it counts as a poll.
  w.listed_at = w.polled_at = now;
  w.relist = false;
  out.push_back(fh::Params{slot, s.kind.value_or(proto::InsertKind{}), std::move(params),
                           micros_since(start)});
}

void poll_watch(Member& m, std::uint8_t slot, Watch& w, std::uint64_t now,
                std::vector<shm::FromHost>& out) {
  // Must be worked out before `polled_at` is overwritten. A stale poll asks for the texts even
  // where the number is the same, since a plug-in can change a text alone.
  const bool stale = passed(now, w.polled_at, kSec);
  w.polled_at = now;
  const auto& s = m.slots[slot];
  auto c = s.plugin->instance.any_controller();
  if (!c) return;
  std::vector<proto::ParamValue> changes;
  for (auto& [id, value, text] : w.values) {
    const double v = vst3::clamp_unit(c->get_parameter_normalised(c.get(), id));
    if (v == value && !stale) continue;
    std::string t = text_of(c.get(), id, v).value_or("");
    if (v == value && t == text) continue;
    value = v;
    text = t;
    changes.emplace_back(id, v, std::move(t));
  }
  if (changes.empty()) return;
  // A changed selector may alter the other parameters' titles or choices, so the whole list is
  // marked for resending; the values still go out now.
  for (const auto& ch : changes)
    if (w.selectors.count(std::get<0>(ch))) w.relist = true;
  out.push_back(fh::ParamValues{slot, s.kind.value_or(proto::InsertKind{}), std::move(changes)});
}

std::vector<shm::FromHost> watch_params(Member& m, bool params_flag, std::uint64_t now) {
  std::vector<shm::FromHost> out;
  // A watch asked for at 2 s still stands at 5 s and is gone at 5.5 s unless renewed.
  std::erase_if(m.watches, [&](const auto& e) { return now > e.second.asked + 3 * kSec; });
  for (auto& [slot, w] : m.watches) {
    // The flag holds for this pass only, so it is stored in the watch until the one-second limit
    // lets the list go out.
    w.relist = w.relist || params_flag;
    if (slot >= m.slots.size() || !m.slots[slot].plugin) {
      // The watch outlives an empty slot, and a plug-in loaded there later is listed at once.
      w.listed = false;
      continue;
    }
    const auto& p = m.slots[slot].plugin;
    // Only relisting is held to once a second; a first listing or a new instance goes out
    // immediately. After a listing at 0 s, a selector changed at 0.4 s brings the list at 1 s, and
    // values are still polled in between.
    if ((w.relist && passed(now, w.listed_at, kSec)) || !w.listed || w.plugin.lock() != p) {
      list_watch(m, slot, w, now, out);
      continue;
    }
    const std::uint64_t active = std::max(stamp(p->cells.touched), stamp(p->cells.edited));
    // A quiet plug-in is polled once a second, one active since the last poll after 100 ms.
    if (passed(now, w.polled_at, kSec) ||
        (active > w.polled_at && passed(now, w.polled_at, 100 * kMs)))
      poll_watch(m, slot, w, now, out);
  }
  return out;
}

}  // namespace

bool upkeep(Member& m, const UpkeepFlags& flags, const rt::Clock& clock, editor::Context* ctx) {
  // Editors first: closed windows and plug-ins that left their slot, then the panels.
  const auto plugins = slot_plugins(m);
  editor::close_stale(m.editors, plugins);
  bool shown = false;
  if (ctx) {
    const std::uint64_t now = clock.now_ns();
    // A placement not renewed for 3 s lapses (exactly 3 s still stands).
    std::erase_if(m.places, [&](const auto& e) { return now > e.second.second + 3 * kSec; });
    shown = editor::embed(
        *ctx, m.editors, m.places, plugins, m.slot_states, [](shm::FromHost msg) { send(msg); },
        now);
  }
  editor::editor_states(m.editors, m.slot_states, m.sent_editors,
                        [](shm::FromHost msg) { send(msg); });
  capture_settings(m, clock.now_ns());
  // This comes before `watch_params`, so whatever it changes in a controller can be polled in the
  // same pass.
  for (const auto& slot : m.slots)
    if (slot.plugin) vst3::outputs_to_controller(*slot.plugin);
  for (const auto& msg : watch_params(m, flags.params, clock.now_ns())) send(msg);
  if (flags.latency) recheck_latency(m);
  // The clock is read again because the steps above call into plug-ins and may have taken a while.
  const std::uint64_t now = clock.now_ns();
  publish(m, now);
  report_running(m, now);
  retire_chains(m);
  return shown;
}

}  // namespace plugin_host
