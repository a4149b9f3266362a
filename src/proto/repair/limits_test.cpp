// A limit that a command and the load-time repair share holds for both: at the limit both
// keep the value; just past it the command clamps or refuses and the repair brings the
// stored value back, so a session can never hold what a command would not store.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "src/proto/apply/apply.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/repair/repair.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// The optional fields read here are unsigned, so -1 can't be mistaken for a stored value, not even
// for 0.
constexpr double kNone = -1.0;  // an optional value that is not set

// One row of the table: a limit, the ways to write and read the value it bounds, and what the
// command and the repair each make of a value beyond it. Everything passes as double so that
// levels, counts and name lengths share one test body.
struct Shared {
  std::string what;
  // Compared exactly after the cast in store, so it has to survive that cast unchanged.
  double at;    // the limit
  // Lies below the limit where the limit is a minimum, as for the fader floor, pan and the slowest
  // tempo.
  double past;  // one step beyond it
  // Writes straight into the state with no check, which is how an out-of-range value gets in.
  std::function<void(MixerState&, double)> store;
  // Must read the same field that store writes; for a name it gives the length.
  std::function<double(const MixerState&)> stored;
  std::function<Command(const MixerState&)> command;  // sets what the state holds
  // Mind the two empty outcomes: std::nullopt means the command is refused, while kNone means it
  // is accepted and leaves the value unset, as for the colour.
  std::optional<double> checked;                      // past the limit; none: refused
  // Has no refused case, since the repair always leaves some value: the limit itself, kNone, or a
  // default as for the block size.
  double repaired;                                    // past the limit
};

double opt(const std::optional<std::uint8_t>& v) {
  return v ? *v : kNone;
}

// Sends the whole first strip, so the rest of that strip has to be acceptable or the command could
// fail for another reason.
Command set_strip(const MixerState& s) {
  return cmd::SetStrip{s.strips[0]};
}

std::vector<Shared> shared() {
  // Builds names from a one-byte character, so size() equals the character count the limits are
  // given in. The store lambdas copy name_of, since they outlive this function.
  const auto name_of = [](std::size_t n) { return std::string(n, 'n'); };
  // The last two entries of a row are checked and repaired, in that order. "run late" shows why
  // they are separate: past the limit the command refuses, while the repair brings the value down
  // to kMaxLateMs.
  return {
      {"fader top", kFaderCeilingDb, kFaderCeilingDb + 1,
       [](MixerState& s, double v) { s.strips[0].fader_db = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.strips[0].fader_db}; }, set_strip, kFaderCeilingDb,
       kFaderCeilingDb},
      {"fader floor", kFaderFloorDb, kFaderFloorDb - 1,
       [](MixerState& s, double v) { s.strips[0].fader_db = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.strips[0].fader_db}; }, set_strip, kFaderFloorDb,
       kFaderFloorDb},
      {"trim", kTrimMaxDb, kTrimMaxDb + 1,
       [](MixerState& s, double v) { s.strips[0].trim_db = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.strips[0].trim_db}; }, set_strip, kTrimMaxDb,
       kTrimMaxDb},
      {"stereo width", kStereoWidthMax, kStereoWidthMax + 1,
       [](MixerState& s, double v) { s.strips[0].stereo_width = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.strips[0].stereo_width}; }, set_strip,
       kStereoWidthMax, kStereoWidthMax},
      {"pan", kPanMin, kPanMin - 1,
       [](MixerState& s, double v) { s.strips[0].pan = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.strips[0].pan}; }, set_strip, kPanMin, kPanMin},
      {"colour", kLastColor, kLastColor + 1,
       [](MixerState& s, double v) { s.strips[0].color = static_cast<std::uint8_t>(v); },
       [](const MixerState& s) { return opt(s.strips[0].color); }, set_strip, kNone, kNone},
      {"icon", kLastIcon, kLastIcon + 1,
       [](MixerState& s, double v) { s.strips[0].icon = static_cast<std::uint8_t>(v); },
       [](const MixerState& s) { return opt(s.strips[0].icon); }, set_strip, kNone, kNone},
      {"plugin block", kMaxPluginBlock, kMaxPluginBlock + 1,
       [](MixerState& s, double v) { s.strips[0].plugin_block = static_cast<std::uint32_t>(v); },
       [](const MixerState& s) {
         // The repair clears an oversized plugin block instead of lowering it, so unset has to be
         // readable as a number.
         return s.strips[0].plugin_block ? double(*s.strips[0].plugin_block) : kNone;
       },
       set_strip, std::nullopt, kNone},
      {"run late", kMaxLateMs, kMaxLateMs + 1,
       [](MixerState& s, double v) { s.strips[0].late = late::Ms{static_cast<float>(v)}; },
       [](const MixerState& s) { return double{std::get<late::Ms>(s.strips[0].late).ms}; },
       set_strip, std::nullopt, kMaxLateMs},
      {"strip name", kStripNameChars, kStripNameChars + 1,
       [=](MixerState& s, double v) { s.strips[0].name = name_of(static_cast<std::size_t>(v)); },
       [](const MixerState& s) { return double(s.strips[0].name.size()); }, set_strip,
       kStripNameChars, kStripNameChars},
      {"layer name", kLayerNameChars, kLayerNameChars + 1,
       [=](MixerState& s, double v) { s.layers[0].name = name_of(static_cast<std::size_t>(v)); },
       [](const MixerState& s) { return double(s.layers[0].name.size()); },
       [](const MixerState& s) -> Command {
         // The 0 has to name the same layer that the row's store and stored functions use.
         return cmd::RenameLayer{0, s.layers[0].name};
       },
       kLayerNameChars, kLayerNameChars},
      {"solo bus name", kBusNameChars, kBusNameChars + 1,
       [=](MixerState& s, double v) { s.solo.name = name_of(static_cast<std::size_t>(v)); },
       [](const MixerState& s) { return double(s.solo.name.size()); },
       [](const MixerState& s) -> Command { return cmd::SetSoloBuses{{s.solo}}; }, kBusNameChars,
       kBusNameChars},
      {"automix group name", kBusNameChars, kBusNameChars + 1,
       [=](MixerState& s, double v) { s.automix[0].name = name_of(static_cast<std::size_t>(v)); },
       [](const MixerState& s) { return double(s.automix[0].name.size()); },
       [](const MixerState& s) -> Command { return cmd::SetAutomixGroups{s.automix}; },
       kBusNameChars, kBusNameChars},
      {"tempo", kMaxTempoBpm, kMaxTempoBpm + 1,
       [](MixerState& s, double v) { s.tempo_bpm = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.tempo_bpm}; },
       [](const MixerState& s) -> Command { return cmd::SetTempo{s.tempo_bpm}; }, kMaxTempoBpm,
       kMaxTempoBpm},
      {"slowest tempo", kMinTempoBpm, kMinTempoBpm - 1,
       [](MixerState& s, double v) { s.tempo_bpm = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.tempo_bpm}; },
       [](const MixerState& s) -> Command { return cmd::SetTempo{s.tempo_bpm}; }, kMinTempoBpm,
       kMinTempoBpm},
      {"budget", kMaxBudgetMs, kMaxBudgetMs + 1,
       [](MixerState& s, double v) { s.budget.ms = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.budget.ms}; },
       [](const MixerState& s) -> Command { return cmd::SetBudget{s.budget}; }, kMaxBudgetMs,
       kMaxBudgetMs},
      {"scene fade", kMaxFadeMs, kMaxFadeMs + 1,
       [](MixerState& s, double v) { s.scene_fade = static_cast<std::uint32_t>(v); },
       [](const MixerState& s) { return double(s.scene_fade); },
       [](const MixerState& s) -> Command { return cmd::SetSceneFade{s.scene_fade}; }, std::nullopt,
       kMaxFadeMs},
      {"block size", kMaxBlock, kMaxBlock + 1,
       [](MixerState& s, double v) { s.block_size = static_cast<std::uint32_t>(v); },
       [](const MixerState& s) { return s.block_size ? double(*s.block_size) : kNone; },
       [](const MixerState& s) -> Command { return cmd::SetBlockSize{s.block_size}; }, std::nullopt,
       kDefaultBlock},
      {"air temperature", kMaxAirTempC, kMaxAirTempC + 1,
       [](MixerState& s, double v) { s.air_temp.value = static_cast<float>(v); },
       [](const MixerState& s) { return double{s.air_temp.value}; },
       [](const MixerState& s) -> Command { return cmd::SetAirTemp{s.air_temp}; }, kMaxAirTempC,
       kMaxAirTempC},
  };
}

// Runs each row twice, at the limit and one step past it, and sends the value down two separate
// paths: through a command on a sound state, and through sanitize on a state that already holds
// it.
TEST(SharedLimitsTest, CommandAndRepairKeepTheSameLimit) {
  MixerState base = fresh();
  base.strips = {strip(1, "Kick")};
  // Keeps the id counter above the id of the one strip.
  base.next_id = 2;
  // The rows index layers[0] and automix[0] unchecked, so the base state needs both.
  ensure_defaults(base);
  // If the base needed repairs itself, a later mismatch could not be put down to the row under
  // test.
  ASSERT_EQ(sanitize(base), 0u) << "the base state is sound";

  for (const auto& c : shared()) {
    for (const bool past : {false, true}) {
      const double value = past ? c.past : c.at;
      // A new copy for each case, so no row sees a value stored by another.
      MixerState given = base;
      c.store(given, value);
      const std::string where = c.what + (past ? " past the limit" : " at the limit");

      // Starts from the base and not from given, so a changed value in live can only have come
      // from the command.
      MixerState live = base;
      const Outcome out = run_command(live, c.command(given));
      // Only the past case may be refused. At the limit even a row without checked has to be
      // accepted.
      if (past && !c.checked) {
        EXPECT_TRUE(out.refused()) << where;
      } else {
        // Stops the whole test, as after a refusal the comparison below would say nothing about
        // the limit.
        ASSERT_FALSE(out.refused()) << where << ": " << out.refusal();
        // Reading checked is valid here, because a past case without it took the branch above. For
        // "fader top" past the limit, kFaderCeilingDb + 1 is sent and kFaderCeilingDb has to be
        // stored.
        EXPECT_EQ(c.stored(live), past ? *c.checked : value) << where << ", by the command";
      }

      // Repairs the raw state, not the one the command produced. The repair count is ignored, as
      // only the resulting value is compared.
      MixerState saved = given;
      sanitize(saved);
      EXPECT_EQ(c.stored(saved), past ? c.repaired : value) << where << ", by the repair";
    }
  }
}

}  // namespace
}  // namespace proto
