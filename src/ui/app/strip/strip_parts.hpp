#pragma once
// Which parts of a strip an action covers, as the strip files menu shows them: the checklist
// rows (labelled by a strip file's contents when there is one), the one-line summary, the
// reset's send choices and the send strips a reset removes, and the run of strips it covers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/app/console/console_helpers.hpp"

namespace ui::app::strip {

inline constexpr std::size_t kRows = 21;
inline constexpr std::size_t kOutputsRow = 17;

struct CheckRow {
  std::string label;
  std::size_t index = 0;  // the row's place in the checklist, not the flag's in the record
  std::optional<std::uint8_t> slot;  // 0 … 4 on a slot row
  bool operator==(const CheckRow&) const = default;
};

// The 21 rows in the checklist's order.
std::vector<CheckRow> checklist(const proto::StripFile* file);
// The flag a checklist row shows and toggles.
bool& part_flag(proto::StripParts& parts, std::size_t row);
// "C", or "L"/"R" and the pan in hundredths rounded half away from zero.
std::string pan_text(float pan);
// The ticked parts in words, joined by ", "; empty when nothing is ticked.
std::string parts_text(const proto::StripParts& parts);

struct ResetSends {
  bool pre = false;
  bool post = false;
  bool group = false;
  bool pre_clear = false;
  bool post_clear = false;
  bool operator==(const ResetSends&) const = default;

  // " Pre outputs {text}.", " Pre and Post outputs {text}.", " All outputs {text}.", or empty.
  static std::string note(bool pre, bool post, bool group, const std::string& text);
};

// The send strips of `strip` a reset removes whole: each has a route and every route of it is
// of a kind the reset clears; in state order.
std::vector<proto::StripId> sends_to_clear(const proto::MixerState& state, proto::StripId strip,
                                           const ResetSends& sends);

// The sends of `strip`: routes from it or its send strips, in connection order, but not the
// feeds into its send strips.
std::vector<const proto::Connection*> sends_of(const proto::MixerState& state,
                                               proto::StripId strip);

// What a confirmed reset sends for one target: silenced sends, removed sends, send strips
// removed whole, then the strip's own reset when a part is ticked.
std::vector<proto::Command> reset_commands(const proto::MixerState& state, proto::StripId target,
                                           const ResetSends& sends, const proto::StripParts& parts,
                                           const std::array<bool, 5>& clear);

// The strips an action covers: the first `count` of the list pick, else the console's run from
// the strip; only existing plain channels, in order.
std::vector<proto::StripId> run_of(const proto::MixerState& state,
                                   const std::optional<std::vector<proto::StripId>>& pick,
                                   const console::SelectedSlot& position, std::uint16_t layer,
                                   proto::StripId strip, std::size_t count);

// A typed count: trimmed, one leading "+" allowed, a whole decimal above 0 that fits 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view typed);

}  // namespace ui::app::strip
