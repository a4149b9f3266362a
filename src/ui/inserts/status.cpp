/*
 * Turns the mirrored mixer state into the line and flags shown for one strip's inserts. The status
 * is the first condition that holds, tested in a fixed order: device-block bypass, missing health,
 * the health alternatives that settle the text alone, the latency budget, lateness, then plain
 * running. Moving a test changes which message wins when several apply. The lookups hand back
 * pointers into the state they were given, so a result must not outlive that state or a change to
 * its lists.
 */
#include "src/ui/inserts/status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/strip/pickers.hpp"

namespace ui::edit {

namespace {

// With no device open the block reads as 0, so the bypass test against 1024 can't hold.
std::uint32_t device_block(const proto::MixerState& s) {
  const auto* open = std::get_if<proto::device_state::Open>(&s.device_state);
  return open ? open->block : 0;
}

std::string group_name(const proto::MixerState& s, proto::StripId id) {
  const auto g = proto::strip_group(s, id);
  // Group numbers start at 1 and 0 means Main. A number past the list also reads as Main, which
  // keeps g - 1 in range: with two groups, 2 picks groups[1] and 3 gives Main.
  if (g == 0 || g > s.groups.size()) return "Main";
  const auto& name = s.groups[g - 1].name;
  return name.empty() ? fmt::format("Group {}", g) : name;
}

std::string duplicating(const proto::MixerState& s) {
  std::string out;
  for (const auto& [id, h] : s.health) {
    if (!std::holds_alternative<proto::health::Duplicating>(h)) continue;
    // Names follow the order of the health entries, not of the strips, and an entry whose strip is
    // gone adds nothing.
    const auto* strip = proto::find_strip(s.strips, id);
    if (!strip) continue;
    if (!out.empty()) out += ", ";
    out += strip->name;
  }
  return out.empty() ? "the strips downstream" : out;
}

std::string over_line(const proto::MixerState& s, const proto::Strip& strip, std::uint32_t n) {
  const std::string hint =
      proto::budget_needed_for(s, strip.id)
          ? std::string()
          : "It plays late even at the 200 ms maximum: remove an insert or lower the block size";
  auto line = fmt::format(
      "Running {} samples over the {} latency budget: late there, not aligned with the other "
      "paths. {}",
      n, group_name(s, strip.id), hint);
  // An empty hint leaves the text ending in "paths. ", so the trailing blank is cut here.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n'))
    line.pop_back();
  return line;
}

}  // namespace

bool any_insert(const proto::Strip& strip) {
  return std::any_of(strip.inserts.begin(), strip.inserts.end(),
                     [](const auto& k) { return k.has_value(); });
}

const proto::Health* health_of(const proto::MixerState& s, proto::StripId strip) {
  for (const auto& [id, h] : s.health)
    if (id == strip) return &h;
  return nullptr;
}

const proto::LoadResult* load_of(const proto::MixerState& s, proto::StripId strip,
                                 std::size_t slot) {
  for (const auto& p : s.plugins)
    if (p.strip == strip && p.slot == slot) return &p.result;
  return nullptr;
}

std::optional<InsertStatus> insert_status(const proto::MixerState& s, const proto::Strip& strip) {
  const std::uint32_t block = device_block(s);
  // This comes before any look at health, so a bypass hides even a crash. A block of exactly 1024
  // is not bypassed.
  if (any_insert(strip) && block > 1024)
    return InsertStatus{"Bypassed: the device block is over 1024", true, false, false};
  const auto* health = health_of(s, strip.id);
  if (!health) return std::nullopt;
  using namespace proto::health;
  if (const auto* b = std::get_if<Bypassed>(health)) {
    if (const auto* r = std::get_if<proto::fault::Refused>(&b->fault))
      return InsertStatus{
          fmt::format("Muted: insert {} didn't accept its saved settings. Re-enable plays "
                      "it at its defaults",
                      static_cast<unsigned>(r->slot) + 1),
          true, true, false};
    // Every fault other than Refused gets this text.
    return InsertStatus{"Muted: crashed twice within a minute", true, true, false};
  }
  if (std::holds_alternative<Starting>(*health))
    return InsertStatus{"Starting\u2026 (muted until its plugins run)", false, false, true};
  if (std::holds_alternative<Waiting>(*health))
    return InsertStatus{
        fmt::format("Loaded, waiting for {} to duplicate their inserts: heard once they run",
                    duplicating(s)),
        false, false, true};
  if (std::holds_alternative<Duplicating>(*health))
    return InsertStatus{
        "Duplicating its inserts for a latency change upstream (it plays on meanwhile)", false,
        false, true};
  // Health that reaches this point may still be Late. The budget line takes precedence over the
  // lateness one, and an overshoot of 0 falls through.
  if (const auto n = app::console::over_budget(s, strip); n > 0)
    return InsertStatus{over_line(s, strip, n), true, false, true};
  // The comparison picks the wording: a host figure of 256 against a device block of 64 blames the
  // plugin block, while 64 against 64 blames the block size.
  const auto late = proto::running_host(s, strip);
  if (std::holds_alternative<proto::health::Late>(*health))
    return InsertStatus{fmt::format("Some blocks too late for this {}: those played dry",
                                    late > block ? "plugin block" : "block size"),
                        true, false, true};
  auto line = app::strip::running_text(late, block);
  if (!std::holds_alternative<proto::late::Off>(strip.late))
    line += " \u00b7 Runs late (its outputs don't wait for it)";
  return InsertStatus{std::move(line), false, false, true};
}

}  // namespace ui::edit
