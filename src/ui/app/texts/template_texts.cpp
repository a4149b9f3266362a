#include "src/ui/app/texts/template_texts.hpp"

#include <array>

#include <fmt/format.h>

#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::texts {

namespace {

constexpr std::array<const char*, 5> kHeaders{
    "New outputs through a shared send strip, starting at \u2212\u221e:",
    "New outputs through a shared send strip, playing at once:",
    "New direct outputs, starting at \u2212\u221e:",
    "New direct outputs, playing at unity at once:",
    "Existing outputs moved onto a shared send strip, keeping their levels:",
};
constexpr std::size_t kShown = 8;

std::string name_of(const proto::MixerState& state, proto::StripId id) {
  const auto* s = proto::find_strip(state.strips, id);
  return s ? s->name : "?";
}

std::string line(const proto::MixerState& state, proto::StripId from, proto::StripId to,
                 bool with_sources) {
  if (!with_sources) return name_of(state, to);
  return fmt::format("{} \u2192 {}", name_of(state, from), name_of(state, to));
}

}  // namespace

std::optional<std::string> routes_text(
    const proto::MixerState& state,
    const std::vector<std::pair<proto::StripId, proto::StripId>>& adds,
    const std::vector<std::pair<proto::ConnId, proto::StripId>>& moves, bool with_sources) {
  std::array<std::vector<std::string>, 5> sections;
  for (const auto& [from, to] : adds) {
    const bool shared = proto::shared_route(state, from, to).has_value();
    const auto* dest = proto::find_strip(state.strips, to);
    const bool at_once = !dest || dest->takes == proto::SendKind::Group;
    sections[(shared ? 0 : 2) + (at_once ? 1 : 0)].push_back(line(state, from, to, with_sources));
  }
  for (const auto& [id, strip] : moves) {
    const proto::Connection* found = nullptr;
    for (const auto& c : state.connections)
      if (c.id == id) found = &c;
    const auto* to = found ? std::get_if<proto::dest::Strip>(&found->to) : nullptr;
    if (!to) continue;
    sections[4].push_back(line(state, strip, to->id, with_sources));
  }
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const auto& lines = sections[i];
    if (lines.empty()) continue;
    std::string shown;
    for (std::size_t n = 0; n < lines.size() && n < kShown; ++n)
      shown += (n ? ", " : "") + lines[n];
    if (lines.size() > kShown) shown = text::and_more(shown, lines.size() - kShown);
    blocks.push_back(fmt::format("{}\n{}", kHeaders[i], shown));
  }
  if (blocks.empty()) return std::nullopt;
  return fmt::format(
      "{}\n\nNo output is removed. An output removed by hand comes back, even if "
      "the channel now reaches there through a group.",
      fmt::join(blocks, "\n\n"));
}

std::vector<std::string> processing(const proto::Strip& strip) {
  using strip_dsp::params::Stage;
  std::vector<std::string> out;
  const auto& sec = strip.section;
  for (const Stage stage : strip.order) {
    switch (stage) {
      case Stage::Inserts:
        for (const auto& slot : strip.inserts)
          if (slot) out.push_back(slot->label());
        break;
      case Stage::Fader:
        break;
      case Stage::Gate:
        if (sec.gate.on) out.emplace_back(proto::stage_name(stage));
        break;
      case Stage::Eq:
        if (sec.eq.on) out.emplace_back(proto::stage_name(stage));
        break;
      case Stage::Comp:
        if (sec.comp.on) out.emplace_back(proto::stage_name(stage));
        break;
      case Stage::DeEsser:
        if (sec.deess.on) out.emplace_back(proto::stage_name(stage));
        break;
      case Stage::Sat:
        if (sec.sat.on) out.emplace_back(proto::stage_name(stage));
        break;
    }
  }
  return out;
}

}  // namespace ui::app::texts
