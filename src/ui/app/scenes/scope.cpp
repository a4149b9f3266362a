/*
 * Works out which strips and console parts a recall touches. Strip ids differ between the console
 * and a file, so scopes are carried across by match_strips, whose results pair a source in the
 * second list with a target in the first. scope_of finds a stored scope, default_scope builds one
 * when there is none, and names_anything tells whether the result would do anything.
 */
#include "src/ui/app/scenes/scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/recall/verdict.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/match_strips.hpp"

namespace ui::app::scenes {

namespace {
// A control strip always qualifies; any other strip must be neither a send strip nor one with
// `edits` set.
bool matchable(const proto::Strip& s) {
  return s.group || (!s.send_of && !s.edits);
}
}  // namespace

std::vector<Listed> listed(const proto::MixerState& state) {
  std::vector<Listed> out;
  std::uint64_t pos = 0;
  for (const auto id : proto::channel_order(state)) {
    const auto it = std::find_if(state.strips.begin(), state.strips.end(),
                                 [&](const proto::Strip& s) { return s.id == id; });
    // Ids without a strip use up no position. After three found strips, each control strip below
    // gets position 3 too. The pointers lead into `state`.
    if (it != state.strips.end()) out.emplace_back(true, ++pos, &*it);
  }
  for (const auto& s : state.strips)
    if (s.group) out.emplace_back(false, pos, &s);
  return out;
}

std::vector<proto::StripId> channels(const std::vector<proto::Strip>& strips) {
  std::vector<proto::StripId> out;
  for (const auto& s : strips)
    if (matchable(s)) out.push_back(s.id);
  return out;
}

proto::SceneScope remap(const proto::SceneScope& scope, const std::vector<proto::Strip>& a,
                        const std::vector<proto::Strip>& b, bool to_a) {
  // Sources are b's ids and targets a's, so the direction decides which side is looked up and
  // which is written.
  const auto m = proto::match_strips(a, b);
  proto::SceneScope out;
  out.console = scope.console;
  for (const auto& [id, parts] : scope.strips)
    for (const auto& r : m) {
      if (!r.target) continue;
      if (!to_a && *r.target == id) {
        out.strips.emplace_back(r.source, parts);
        break;
      }
      if (to_a && r.source == id) {
        out.strips.emplace_back(*r.target, parts);
        break;
      }
    }
  return out;
}

std::optional<proto::SceneScope> scope_of(const proto::MixerState& a, std::string_view path,
                                          const proto::MixerState& b) {
  if (a.session.name && *a.session.name == path) {
    // With that file open, a's scope has the last word: none here means none, whatever b stores.
    if (!a.scene) return std::nullopt;
    return remap(*a.scene, a.strips, b.strips, false);
  }
  return b.scene;
}

proto::SceneScope default_scope(const proto::MixerState& state,
                                const std::vector<proto::Strip>& file) {
  proto::SceneScope out;
  for (const auto& r : proto::match_strips(state.strips, file)) {
    if (!r.target) continue;
    if (std::find(state.recall_safe.begin(), state.recall_safe.end(), *r.target) !=
        state.recall_safe.end())
      continue;
    // Only strips are added; the console parts stay at their defaults.
    out.strips.emplace_back(r.source, proto::every_part());
  }
  return out;
}

std::string fade_text(std::uint32_t ms) {
  if (ms == 0) return "At once";
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  // Rounded to one decimal: 500 gives "0.5 s", and 1999 gives "2.0 s".
  return fmt::format("{:.1f} s", ms / 1000.0);
}

bool names_anything(const proto::SceneScope& scope) {
  if (!scope.strips.empty()) return true;
  return scope.console != proto::ConsoleParts{};
}

}  // namespace ui::app::scenes
