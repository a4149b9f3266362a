#include "src/ui/app/strip/strip_parts.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/strip/stage_name.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/ui/fader/law.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::strip {

namespace {

// The stock stages' names.
constexpr std::span<const char* const, proto::kStockStages> kStageNames{proto::kStageNames.data(),
                                                                        proto::kStockStages};
using proto::gate_name;

std::string late_text(const proto::Late& late) {
  if (std::holds_alternative<proto::late::Auto>(late)) return ", runs late";
  if (const auto* ms = std::get_if<proto::late::Ms>(&late))
    return fmt::format(", runs {} ms late", shared_ui::shortest(ms->ms));
  return "";
}

std::string control_text(const proto::StripFile& file) {
  const auto& s = file.strip;
  if (s.group) {
    std::vector<std::string> on;
    if (s.group->fader) on.emplace_back("VCA");
    if (s.group->mute) on.emplace_back("Mute Group");
    return fmt::format("Switches: {}",
                       on.empty() ? std::string("off") : fmt::format("{}", fmt::join(on, ", ")));
  }
  if (s.groups.empty()) return "Control strips: none";
  std::vector<std::string> names;
  for (const auto id : s.groups) {
    std::string name = "?";
    for (const auto& [key, value] : file.names)
      if (key == id) name = value;
    names.push_back(std::move(name));
  }
  return fmt::format("Control strips: {}", fmt::join(names, ", "));
}

std::vector<std::string> file_labels(const proto::StripFile& file) {
  const auto& s = file.strip;
  const auto& sec = s.section;
  const std::array<bool, 5> on{sec.gate.on, sec.eq.on, sec.comp.on, sec.deess.on, sec.sat.on};
  std::vector<std::string> l;
  l.push_back(fmt::format("Name, colour, icon: {}", s.name));
  l.push_back(fmt::format("Input patch ({})", file.inputs.size()));
  l.push_back(fmt::format("Input settings: {}, trim {} dB",
                          s.width == proto::Width::Stereo ? "stereo" : "mono",
                          fader::fader_text(s.trim_db)));
  l.push_back(fmt::format("Solo To ({}), output defaults", s.solo_to.size()));
  l.push_back(fmt::format("Processing order: {}",
                          s.order == strip_dsp::params::kDefaultOrder ? "default" : "custom"));
  for (std::size_t i = 0; i < 5; ++i)
    l.push_back(fmt::format("{} ({})",
                            i == 0 ? gate_name(sec.gate.mode) : std::string(kStageNames[i]),
                            on[i] ? "on" : "off"));
  for (std::size_t i = 0; i < 5; ++i) {
    const bool full = i < s.inserts.size() && s.inserts[i].has_value();
    l.push_back(
        fmt::format("Slot {}: {}", i + 1, full ? s.inserts[i]->label() : std::string("empty")));
  }
  l.push_back(fmt::format("Plugin block: {}{}{}",
                          s.plugin_block ? std::to_string(*s.plugin_block) : std::string("project"),
                          s.own_process ? ", own process" : "", late_text(s.late)));
  l.push_back(fmt::format("Automix ({})", s.automix ? "on" : "off"));
  l.push_back(file.send_strips.empty() ? fmt::format("Outputs ({})", file.outputs.size())
                                       : fmt::format("Outputs ({}), send strips ({})",
                                                     file.outputs.size(), file.send_strips.size()));
  l.push_back(fmt::format("Pan: {}", pan_text(s.pan)));
  l.push_back(
      fmt::format("Fader: {} dB{}", fader::fader_text(s.fader_db), s.mute ? ", muted" : ""));
  l.push_back(control_text(file));
  return l;
}

std::vector<std::string> plain_labels() {
  std::vector<std::string> l{"Name, colour, icon", "Input patch", "Input settings",
                             "Solo To, output defaults", "Processing order"};
  for (const auto* n : kStageNames) l.emplace_back(n);
  for (int i = 1; i <= 5; ++i) l.push_back(fmt::format("Slot {}", i));
  for (const auto* n : {"Plugin block, process, Run late", "Automix", "Outputs", "Pan",
                        "Fader, Mute", "Control strips"})
    l.emplace_back(n);
  return l;
}

}  // namespace

std::string pan_text(float pan) {
  const auto n = static_cast<long>(text::round_half_away(static_cast<double>(pan) * 100.0));
  if (n == 0) return "C";
  return fmt::format("{}{}", n < 0 ? "L" : "R", n < 0 ? -n : n);
}

std::vector<CheckRow> checklist(const proto::StripFile* file) {
  auto labels = file ? file_labels(*file) : plain_labels();
  std::vector<CheckRow> rows;
  for (std::size_t i = 0; i < kRows; ++i) {
    CheckRow row{.label = std::move(labels[i]), .index = i};
    if (i >= 10 && i < 15) row.slot = static_cast<std::uint8_t>(i - 10);
    rows.push_back(std::move(row));
  }
  return rows;
}

bool& part_flag(proto::StripParts& p, std::size_t row) {
  if (row >= 5 && row < 10) return p.stages[row - 5];
  if (row >= 10 && row < 15) return p.slots[row - 10];
  switch (row) {
    case 0:
      return p.look;
    case 1:
      return p.input_patch;
    case 2:
      return p.input;
    case 3:
      return p.solo_send;
    case 4:
      return p.order;
    case 15:
      return p.plugin_process;
    case 16:
      return p.automix;
    case 17:
      return p.outputs;
    case 18:
      return p.pan;
    case 19:
      return p.fader_mute;
    default:
      return p.control;
  }
}

std::string parts_text(const proto::StripParts& p) {
  std::vector<std::string> words;
  auto add = [&](bool on, const char* w) {
    if (on) words.emplace_back(w);
  };
  add(p.look, "Look");
  add(p.input_patch, "Patch");
  add(p.input, "Input");
  add(p.solo_send, "Solo To");
  add(p.order, "Order");
  for (std::size_t i = 0; i < 5; ++i) add(p.stages[i], kStageNames[i]);
  std::size_t slots = 0;
  for (const bool s : p.slots) slots += s ? 1 : 0;
  if (slots == 5)
    words.emplace_back("Plugins");
  else if (slots > 0)
    words.push_back(fmt::format("{} plugin slot{}", slots, text::plural(slots)));
  add(p.plugin_process, "Process");
  add(p.automix, "Automix");
  add(p.outputs, "Outputs");
  add(p.pan, "Pan");
  add(p.fader_mute, "Fader");
  add(p.control, "Control strips");
  return fmt::format("{}", fmt::join(words, ", "));
}

std::string ResetSends::note(bool pre, bool post, bool group, const std::string& text) {
  std::vector<const char*> kept;
  if (pre) kept.push_back("Pre");
  if (post) kept.push_back("Post");
  if (group) kept.push_back("Group");
  switch (kept.size()) {
    case 0:
      return "";
    case 1:
      return fmt::format(" {} outputs {}.", kept[0], text);
    case 2:
      return fmt::format(" {} and {} outputs {}.", kept[0], kept[1], text);
    default:
      return fmt::format(" All outputs {}.", text);
  }
}

std::vector<proto::StripId> sends_to_clear(const proto::MixerState& state, proto::StripId strip,
                                           const ResetSends& sends) {
  std::vector<proto::StripId> out;
  for (const auto& s : state.strips) {
    if (s.send_of != strip) continue;
    bool any = false, all = true;
    for (const auto& c : state.connections) {
      const auto* from = std::get_if<proto::source::Strip>(&c.from);
      if (!from || from->id != s.id) continue;
      any = true;
      const bool cleared =
          std::holds_alternative<proto::send::Pre>(from->send)    ? sends.pre && sends.pre_clear
          : std::holds_alternative<proto::send::Post>(from->send) ? sends.post && sends.post_clear
                                                                  : sends.group;
      all = all && cleared;
    }
    if (any && all) out.push_back(s.id);
  }
  return out;
}

std::vector<const proto::Connection*> sends_of(const proto::MixerState& state,
                                               proto::StripId strip) {
  std::vector<proto::StripId> own{strip};
  for (const auto& s : state.strips)
    if (s.send_of == strip) own.push_back(s.id);
  const auto mine = [&](proto::StripId id) {
    return std::find(own.begin(), own.end(), id) != own.end();
  };
  std::vector<const proto::Connection*> out;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!from || !mine(from->id)) continue;
    if (const auto* to = std::get_if<proto::dest::Strip>(&c.to);
        to && to->id != strip && mine(to->id))
      continue;
    out.push_back(&c);
  }
  return out;
}

std::vector<proto::Command> reset_commands(const proto::MixerState& state, proto::StripId target,
                                           const ResetSends& sends, const proto::StripParts& parts,
                                           const std::array<bool, 5>& clear) {
  const auto whole = sends_to_clear(state, target, sends);
  std::vector<proto::Command> silence, remove;
  for (const auto* c : sends_of(state, target)) {
    const auto& from = std::get<proto::source::Strip>(c->from);
    // A level send goes to −∞ unless it is to be removed; a Group send has no level.
    const auto level = [&]<class Kind>(const Kind& kind, bool on, bool cleared) {
      if (!on) return false;
      if (cleared) return true;
      if (kind.level_db != proto::kSendFloorDb) {
        auto quiet = *c;
        std::get<Kind>(std::get<proto::source::Strip>(quiet.from).send).level_db =
            proto::kSendFloorDb;
        silence.push_back(proto::cmd::SetConnection{std::move(quiet)});
      }
      return false;
    };
    bool removed = sends.group;
    if (const auto* pre = std::get_if<proto::send::Pre>(&from.send))
      removed = level(*pre, sends.pre, sends.pre_clear);
    else if (const auto* post = std::get_if<proto::send::Post>(&from.send))
      removed = level(*post, sends.post, sends.post_clear);
    if (removed && std::find(whole.begin(), whole.end(), from.id) == whole.end())
      remove.push_back(proto::cmd::Disconnect{c->id});
  }
  auto out = std::move(silence);
  for (auto& c : remove) out.push_back(std::move(c));
  for (const auto id : whole) out.push_back(proto::cmd::RemoveStrip{id});
  if (parts != proto::StripParts{}) out.push_back(proto::cmd::ResetStrip{target, parts, clear});
  return out;
}

std::vector<proto::StripId> run_of(const proto::MixerState& state,
                                   const std::optional<std::vector<proto::StripId>>& pick,
                                   const console::SelectedSlot& position, std::uint16_t layer,
                                   proto::StripId strip, std::size_t count) {
  std::vector<proto::StripId> ids;
  if (pick)
    ids.assign(pick->begin(),
               pick->begin() + static_cast<std::ptrdiff_t>(std::min(count, pick->size())));
  else
    ids = console::patch_run(state, position, layer, strip, count);
  std::erase_if(ids, [&](proto::StripId id) {
    const auto* s = proto::find_strip(state.strips, id);
    return !s || s->send_of || s->edits || s->group;
  });
  return ids;
}

std::optional<std::uint64_t> parse_count(std::string_view typed) {
  auto s = proto::trim_white(typed);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size() || n == 0) return std::nullopt;
  return n;
}

}  // namespace ui::app::strip
