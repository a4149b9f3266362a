/*
 * Decides when two inserts count as the same plug-in, what text an insert shows, and how plug-ins
 * on a strip get their instance numbers. Path and name together identify a plug-in through
 * same_name, which same, same_plugin and number_plugins share; plugin_key hashes the same two
 * fields. Numbers only tell apart several inserts of one plug-in, with 0 for one not yet numbered.
 */
#include "src/proto/records/strip/insert.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "src/proto/records/chars.hpp"

namespace proto {

namespace {

bool same_name(const insert::Vst3& a, const insert::Vst3& b) {
  return a.path == b.path && a.name == b.name;
}

// The last component of a path as the platform splits it, or nothing when the path ends
// at the root or in "..". Repeated separators, a trailing separator and "." components
// after the first do not count.
std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  bool first = true;
  std::size_t i = 0;
  // The bound is inclusive because a trailing separator leaves i at the size; the empty part read
  // there changes nothing.
  while (i <= path.size()) {
    const std::size_t slash = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, slash - i);
    if (part.empty()) {
      if (first && slash < path.size()) last.reset();  // the root
    } else if (part == ".") {
      if (first) last.reset();  // a leading "." is a component of its own
    } else if (part == "..") {
      last.reset();
    } else {
      last = part;
    }
    first = false;
    i = slash + 1;
  }
  return last;
}

std::string_view file_stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".vst3" stays whole, while
  // "a.b.vst3" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

float bounded(float v, float lo, float hi, float otherwise) {
  // Infinity is replaced rather than clamped, so an infinite gain becomes 0 dB and not the upper
  // bound of 24.
  if (!std::isfinite(v)) return otherwise;
  return std::clamp(v, lo, hi);
}

}  // namespace

bool InsertKind::same(const InsertKind& o) const {
  if (index() != o.index()) return false;
  if (const auto* d = std::get_if<insert::TestDelay>(this))
    return d->n == std::get<insert::TestDelay>(o).n;
  // The indexes match and the test delay is dealt with, so both sides hold a Vst3 and neither
  // pointer is null.
  const auto& a = *vst3();
  const auto& b = *o.vst3();
  // With 0 matching any number the relation is not transitive: 3 matches 0 and 0 matches 4, but 3
  // does not match 4. It cannot serve as a key or an ordering.
  return same_name(a, b) && (a.instance == b.instance || a.instance == 0 || b.instance == 0);
}

std::string InsertKind::label() const {
  const auto* v = vst3();
  if (!v) return "Test delay";
  if (v->name) return *v->name;
  const auto name = file_name(v->path);
  // Paths without a last component, such as "/" or "/x/..", are shown whole.
  if (!name) return v->path;
  return utf8_lossy(file_stem(*name));
}

InsertKind InsertKind::capped() const {
  if (const auto* d = std::get_if<insert::TestDelay>(this))
    return insert::TestDelay{std::min(d->n, kMaxTestDelay)};
  insert::Vst3 v = *vst3();
  v.instance = std::min(v.instance, kMaxInstance);
  cut_chars(v.path, kMaxPathChars);
  if (v.name) cut_chars(*v.name, kMaxPluginNameChars);
  v.gain_db = bounded(v.gain_db, -24.0f, 24.0f, 0.0f);
  v.mix = bounded(v.mix, 0.0f, 1.0f, 1.0f);
  return v;
}

bool same_plugin(const std::optional<InsertKind>& a, const std::optional<InsertKind>& b) {
  if (!a || !b) return !a && !b;
  if (a->index() != b->index()) return false;
  if (const auto* v = a->vst3()) return same_name(*v, *b->vst3());
  return a->same(*b);
}

std::optional<std::uint64_t> plugin_key(const std::optional<InsertKind>& k) {
  const insert::Vst3* v = k ? k->vst3() : nullptr;
  if (!v) return std::nullopt;
  std::uint64_t h = 14695981039346656037ull;
  const auto mix_in = [&h](std::string_view bytes) {
    for (const char c : bytes) {
      // Going through unsigned char keeps bytes above 127 from being sign-extended into the upper
      // bits of the hash.
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
  };
  mix_in(v->path);
  // The zero byte marks where the path ends, so "ab" with "c" and "a" with "bc" feed in different
  // bytes. The length is given because a plain literal would end at the zero. A missing name adds
  // nothing more and so shares its key with an empty one.
  mix_in(std::string_view("\0", 1));
  if (v->name) mix_in(*v->name);
  return h;
}

void number_plugins(Inserts& inserts, const Inserts& before) {
  std::uint32_t top = 0;
  std::set<std::uint32_t> present;
  // The highest number is taken over both lists, so a new plug-in does not pick up the number of
  // one just removed.
  for (const Inserts* list : {&std::as_const(inserts), &before})
    for (const auto& k : *list)
      if (const insert::Vst3* v = k ? k->vst3() : nullptr) top = std::max(top, v->instance);
  // Collected before anything changes, so a number still held elsewhere in the list is not handed
  // back below. With A0 A4 after A4, the first slot gets 5 and the second keeps 4.
  for (const auto& k : inserts) {
    const insert::Vst3* v = k ? k->vst3() : nullptr;
    present.insert(v ? v->instance : 0);
  }
  std::set<std::uint32_t> taken;
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    insert::Vst3* v = inserts[i] ? inserts[i]->vst3() : nullptr;
    if (!v) continue;
    if (v->instance == 0 && i < before.size() && before[i]) {
      const insert::Vst3* p = before[i]->vst3();
      if (p && same_name(*v, *p) && p->instance != 0 && !present.contains(p->instance))
        v->instance = p->instance;
    }
    // The first holder of a number keeps it and a later duplicate falls through to a new one: A2
    // A2 becomes A2 A3.
    if (v->instance != 0 && taken.insert(v->instance).second) continue;
    // The counter saturates rather than wrap back onto numbers in use.
    if (top < UINT32_MAX) ++top;
    v->instance = top;
    taken.insert(top);
  }
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::InsertKind)
CV_SERDE_INSTANTIATE(proto::Inserts)
