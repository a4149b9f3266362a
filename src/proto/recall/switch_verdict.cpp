// The setup comparison and the switch's one-line verdict.

#include "src/proto/recall/switch_verdict.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "src/port/bit.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/proto/rules/port_query_devices.hpp"

namespace proto {

namespace {

// The separator goes in only once `out` holds text, so an empty list gives an empty string and one
// part comes back as it is; "a" and "b" with ", " give "a, b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

std::string frames_text(std::optional<std::uint32_t> frames) {
  return frames ? std::to_string(*frames) : std::string("its own");
}

// The inputs whose stored preamp values the new state sets anew: the switch takes the file's
// values, and the consoles are recalled to them.
std::size_t preamps_recalled(const MixerState& current, const MixerState& next) {
  // Counts from the new state's side: an entry counts when no current entry has the same device,
  // channel and values. A stored gain going from 35 to 20 dB counts one input, while an entry that
  // only the current state holds counts nothing. The port's width is not compared.
  return static_cast<std::size_t>(
      std::count_if(next.preamp_values.begin(), next.preamp_values.end(), [&](const auto& e) {
        return std::none_of(current.preamp_values.begin(), current.preamp_values.end(),
                            [&](const auto& c) {
                              return c.first.device == e.first.device &&
                                     c.first.channel == e.first.channel && c.second == e.second;
                            });
      }));
}

// Compared by position, so the same followers in another order count as different, as do lists of
// unequal length. A follower's name plays no part.
bool same_followers(const MixerState& a, const MixerState& b) {
  return std::equal(a.secondaries.begin(), a.secondaries.end(), b.secondaries.begin(),
                    b.secondaries.end(), [](const Secondary& x, const Secondary& y) {
                      return x.device.id == y.device.id && x.clock == y.clock;
                    });
}

bool same_streams(const MixerState& a, const MixerState& b) {
  return std::equal(a.endpoints.begin(), a.endpoints.end(), b.endpoints.begin(), b.endpoints.end(),
                    [](const AoipConfig& x, const AoipConfig& y) {
                      return x.id == y.id && AoipConfig::same_stream(x, y);
                    });
}

// A rename alone leaves the link devices as they are.
bool same_links(const MixerState& a, const MixerState& b) {
  // The lambda takes both configs by value, so clearing the names touches copies and leaves the
  // two states alone.
  return std::equal(a.links.begin(), a.links.end(), b.links.begin(), b.links.end(),
                    [](LinkConfig x, LinkConfig y) {
                      x.name.clear();
                      y.name.clear();
                      return x == y;
                    });
}

// Budgets are compared bit for bit, so that a NaN or -0 from a file still counts as what it is.
std::uint32_t bits(BudgetMs b) {
  // With a plain ==, a NaN budget would differ from itself even when a session is switched onto
  // itself, and -0 would pass as equal to 0.
  return cv::bit_cast<std::uint32_t>(b.ms);
}

// Groups are paired by position, so a renamed or reordered group counts as a budget change even
// when its milliseconds are equal.
bool budgets_differ(const MixerState& a, const MixerState& b) {
  if (bits(a.budget) != bits(b.budget)) return true;
  return !std::equal(a.groups.begin(), a.groups.end(), b.groups.begin(), b.groups.end(),
                     [](const DelayGroup& x, const DelayGroup& y) {
                       return x.name == y.name && bits(x.budget) == bits(y.budget) &&
                              x.outputs == y.outputs;
                     });
}

// For example, 1 and "removed" give "1 channel removed", 2 give "2 channels removed".
std::string counted(std::size_t n, std::string_view words) {
  return std::to_string(n) + " channel" + (n == 1 ? "" : "s") + " " + std::string(words);
}

}  // namespace

// Returns the differences in words, one entry for each kind found; an empty list means the setups
// agree.
std::vector<std::string> same_setup(const MixerState& current, const MixerState& next) {
  std::vector<std::string> out;
  const auto id_of = [](const MixerState& s) {
    return s.device ? std::optional<std::string>(s.device->id) : std::nullopt;
  };
  // Only the ids decide: two states without a device agree, and one with a device differs from one
  // without. The names serve the message alone.
  if (id_of(current) != id_of(next)) {
    const auto name_of = [](const MixerState& s) {
      return s.device ? s.device->name : std::string("none");
    };
    out.push_back("the clock device differs: " + name_of(current) + " → " + name_of(next));
  }
  if (!same_followers(current, next)) out.emplace_back("the follower devices differ");
  if (!same_streams(current, next)) out.emplace_back("the network audio streams differ");
  if (!same_links(current, next)) out.emplace_back("the Tessarine devices differ");

  // The views point into `current`, which outlives them. Only its own devices are asked about,
  // since a changed clock device or follower has already been reported above.
  std::vector<std::string_view> devices;
  if (current.device) devices.emplace_back(current.device->id);
  for (const auto& f : current.secondaries) devices.emplace_back(f.device.id);
  for (const auto device : devices) {
    const auto now = block_for(current, device);
    const auto then = block_for(next, device);
    // A device without a set size differs from one with a size, which reads as "its own → 64". The
    // first difference ends the loop, so several devices still give one entry.
    if (now != then) {
      out.push_back("the block size differs: " + frames_text(now) + " → " + frames_text(then));
      break;
    }
  }
  return out;
}

// A setup difference decides the answer at once, and the strips are then not judged at all.
// Otherwise each kind of change adds one piece to the line.
std::string switch_verdict(const MixerState& current, const MixerState& next) {
  if (auto setup = same_setup(current, next); !setup.empty())
    return "A brief silence: " + join(setup, ", ");

  // A switch changes recall-safe strips too, so they are judged with the safe list emptied. That
  // is done on a copy because `current` is still needed as it is below.
  MixerState here = current;
  here.recall_safe.clear();
  PartsRequest requests;
  for (const auto& s : next.strips)
    if (!s.send_of) requests.emplace_back(s.id, every_part());
  // Worded as channels, the pieces count channels and buses, as the removed below do: a
  // control strip or a template's edit strip is none.
  std::vector<StripId> counted_ids;
  for (const auto& s : next.strips)
    if (s.is_ordinary()) counted_ids.push_back(s.id);
  std::size_t changes = 0, reloads = 0, gaps = 0, added = 0;
  // Whether an added channel has inserts to load: only then does it wait on a plug-in host.
  bool added_load = false;
  // The ids come from the new session, so the strip is looked up there. Insert slots that exist
  // but are empty do not count.
  const auto has_inserts = [&](StripId id) {
    const auto s = std::find_if(next.strips.begin(), next.strips.end(),
                                [&](const Strip& x) { return x.id == id; });
    return s != next.strips.end() &&
           std::any_of(s->inserts.begin(), s->inserts.end(),
                       [](const std::optional<InsertKind>& k) { return k.has_value(); });
  };
  for (const auto& [id, v] : scene_verdicts(here, next, requests)) {
    // Control strips were requested as well; their verdicts are dropped here so that the numbers
    // stay numbers of channels and buses.
    if (std::find(counted_ids.begin(), counted_ids.end(), id) == counted_ids.end()) continue;
    switch (v) {
      case RecallVerdict::Glides:
      case RecallVerdict::Crossfades:
        ++changes;
        break;
      case RecallVerdict::PluginsReload:
        ++reloads;
        break;
      case RecallVerdict::ShortGap:
        ++gaps;
        break;
      case RecallVerdict::NotHere:
        ++added;
        // One added channel with an insert is enough to change the wording for all: two added, one
        // of them with a plug-in, read "2 channels added (come up as their plugins load)".
        added_load = added_load || has_inserts(id);
        break;
      default:
        break;
    }
  }
  // The verdicts cover only strips of the new session, so removals are found from the current
  // side: an ordinary strip that is no match's target goes. A strip matched by name under another
  // id stays and is not counted.
  const Matches matches = match_strips(current.strips, next.strips);
  const auto removed = static_cast<std::size_t>(
      std::count_if(current.strips.begin(), current.strips.end(), [&](const Strip& s) {
        if (!s.is_ordinary()) return false;
        return std::none_of(matches.begin(), matches.end(),
                            [&](const Match& m) { return m.target == s.id; });
      }));

  std::vector<std::string> pieces;
  if (changes) pieces.push_back(counted(changes, "change"));
  if (reloads) pieces.push_back(counted(reloads, "reload plugins"));
  if (gaps) pieces.push_back(counted(gaps, "a short gap"));
  if (added)
    pieces.push_back(
        counted(added, added_load ? "added (come up as their plugins load)" : "added"));
  if (removed) pieces.push_back(counted(removed, "removed"));
  if (budgets_differ(current, next))
    pieces.emplace_back("a delay budget changes (a brief comb on its outputs)");
  if (current.input_slot != next.input_slot)
    pieces.push_back(std::string("the input switch goes to ") +
                     (next.input_slot == InputSlot::Primary ? "Primary" : "Secondary"));
  if (const auto n = preamps_recalled(current, next))
    pieces.push_back("the preamps of " + std::to_string(n) + (n == 1 ? " input" : " inputs") +
                     " are recalled");
  // This speaks only for what is counted above. A control strip that is added or shares otherwise,
  // for instance, gives no piece and still reads as nothing changing.
  if (pieces.empty()) return "Switches seamlessly: nothing changes";
  return "Switches seamlessly: " + join(pieces, " · ");
}

}  // namespace proto
