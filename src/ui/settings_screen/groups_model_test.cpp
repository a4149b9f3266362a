// The Delay Groups tab's pure steps: the output grids, the toggle, the status line and the
// limiter a field shows.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/groups_model.hpp"

namespace ui::settings_screen {
namespace {

namespace ds = proto::device_state;

// Gives each test group a 5 ms budget and a default limiter. Output channels are counted from 0,
// while alias ranges are counted from 1.
proto::DelayGroup group(std::string name, std::vector<std::pair<std::string, std::uint16_t>> outs) {
  proto::DelayGroup g;
  g.name = std::move(name);
  g.budget.ms = 5;
  g.outputs = std::move(outs);
  return g;
}

std::vector<std::string> numbers(const std::vector<OutCell>& cells) {
  std::vector<std::string> out;
  for (const auto& c : cells) out.push_back(c.number);
  return out;
}

TEST(GroupViews, SectionsByAliasCellsAndOwners) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"card", "Card"};
  // The 12 is the output count, which both the Back and Far ranges run past.
  s.device_state = ds::Open{48000, 2, 12, 64};
  // "gone" gets no entry in secondary_states below, so its outputs can't be drawn and have to be
  // counted as missing.
  s.secondaries = {proto::Secondary{{"gone", "Gone"}, proto::Clock::DriftCorrected},
                   proto::Secondary{{"mic", "Mic"}, proto::Clock::DriftCorrected}};
  s.secondary_states = {proto::SecondaryState{"mic", ds::Open{48000, 2, 2, 64}, 0, 0}};
  // Listed out of order so the sort by range shows. Ranges include both ends: 9 to 16 means
  // channels 8 to 15, and with 12 outputs only 8 to 11 remain, numbered 1 to 4 within the section.
  s.aliases = {proto::DeviceAlias{1, "card", "Back", std::nullopt, proto::AliasRange{9, 16}},
               proto::DeviceAlias{2, "card", "Front", std::nullopt, proto::AliasRange{1, 8}},
               proto::DeviceAlias{3, "card", "Far", std::nullopt, proto::AliasRange{13, 16}},
               proto::DeviceAlias{4, "mic", "Ins", proto::AliasRange{1, 2}, std::nullopt}};
  // Both groups claim card 0, which tests that the earlier one owns it. The second has a blank
  // name, so titles must fall back to its position.
  s.groups = {group("Wedges", {{"card", 0}, {"card", 9}, {"gone", 3}, {"card", 20}}),
              group("", {{"card", 0}, {"card", 1}})};
  const auto views = group_views(s);
  ASSERT_EQ(views.size(), 2u);
  const auto& v = views[0];
  // Sections by range, the mic with an input alias only gives none.
  ASSERT_EQ(v.blocks.size(), 3u);
  EXPECT_EQ(v.blocks[0].first, "Front");
  EXPECT_EQ(v.blocks[1].first, "Back");
  EXPECT_EQ(numbers(v.blocks[1].second), (std::vector<std::string>{"1", "2", "3", "4"}))
      << "cut at the device's 12 outputs";
  EXPECT_EQ(v.blocks[1].second[0].channel, 8);
  EXPECT_TRUE(v.blocks[2].second.empty()) << "a range beyond the outputs";
  EXPECT_EQ(v.missing, 2u) << "a gone device and a channel past the outputs";
  const auto& front = v.blocks[0].second;
  EXPECT_TRUE(front[0].lit && !front[0].dim) << "the first group holding it owns it";
  EXPECT_EQ(front[0].key, "card:0");
  // An output in no group belongs to Main and is neither lit nor dim.
  EXPECT_TRUE(!front[2].lit && !front[2].dim);
  EXPECT_NE(front[2].title.find(": click to put it in this group"), std::string::npos);
  const auto& other = views[1].blocks[0].second;
  EXPECT_TRUE(other[0].dim && !other[0].lit);
  EXPECT_NE(other[0].title.find(" is in Wedges"), std::string::npos) << other[0].title;
  EXPECT_TRUE(other[1].lit);
  EXPECT_NE(other[1].title.find(": click to put it back in Main"), std::string::npos);
  EXPECT_NE(views[0].blocks[0].second[1].title.find(" is in Group 2"), std::string::npos);

  const auto m = groups_layout(s);
  // Wedges lists four outputs but counts 2, leaving out the two missing ones. The unnamed group
  // still counts card 0, though its cell is drawn as belonging to Wedges.
  EXPECT_EQ(m.names, (std::vector<std::pair<std::string, std::size_t>>{{"Wedges", 2}, {"", 2}}));
}

TEST(GroupViews, OrdinalsNameSameNamedDevices) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"a", "Card"};
  s.device_state = ds::Open{48000, 0, 1, 64};
  s.secondaries = {proto::Secondary{{"b", "Card"}, proto::Clock::DriftCorrected}};
  s.secondary_states = {proto::SecondaryState{"b", ds::Open{48000, 0, 1, 64}, 0, 0}};
  s.groups = {group("G", {})};
  const auto v = group_views(s);
  EXPECT_EQ(v[0].blocks[0].first, "Card 1");
  EXPECT_EQ(v[0].blocks[1].first, "Card 2");
}

TEST(ToggleOutput, InOutAndSorted) {
  std::vector<proto::DelayGroup> gs = {group("A", {{"b", 2}}), group("B", {{"b", 1}})};
  // Taking an output into a group removes it from its old one, and the list stays sorted by device
  // id, then channel.
  toggle_output(gs, 0, {"b", 1});
  EXPECT_EQ(gs[0].outputs,
            (std::vector<std::pair<std::string, std::uint16_t>>{{"b", 1}, {"b", 2}}));
  EXPECT_TRUE(gs[1].outputs.empty()) << "out of any other group";
  toggle_output(gs, 0, {"a", 9});
  EXPECT_EQ(gs[0].outputs.front(), (std::pair<std::string, std::uint16_t>{"a", 9}));
  // A second toggle of an output the group already holds takes it out, leaving a 9 and b 1.
  toggle_output(gs, 0, {"b", 2});
  EXPECT_EQ(gs[0].outputs.size(), 2u);
  toggle_output(gs, 5, {"b", 1});
  EXPECT_EQ(gs[0].outputs, (std::vector<std::pair<std::string, std::uint16_t>>{{"a", 9}}))
      << "a row past the end only removes";
}

TEST(BudgetLine, RateAndSign) {
  // 240 samples at 48 kHz are 5 ms, and the 48 left over are 1.0 ms. Only a negative remainder
  // warns; exactly 0 still fits.
  EXPECT_EQ(budget_line(240, 48, 48000),
            (std::pair<std::string, bool>{"240 samples at 48.0 kHz \u00b7 1.0 ms left", false}));
  EXPECT_EQ(budget_line(240, 0, 44100).second, false);
  EXPECT_EQ(budget_line(240, -48, 48000),
            (std::pair<std::string, bool>{"240 samples at 48.0 kHz \u00b7 -1.0 ms left", true}));
}

TEST(ShownLimiter, PendingForUnderASecond) {
  const task::TimePoint t0{std::chrono::seconds(100)};
  proto::Limiter engine;
  proto::Limiter edited = engine;
  // The edit must differ from the default limiter, or the checks below couldn't tell the two
  // apart.
  edited.link = proto::LimiterLink::Pairs;
  const std::optional<PendingLimiter> pending = PendingLimiter{edited, t0};
  EXPECT_EQ(shown_limiter(engine, std::nullopt, t0), engine);
  EXPECT_EQ(shown_limiter(engine, pending, t0 + std::chrono::milliseconds(999)), edited);
  // A time before the edit gives a negative age, which still counts as under a second.
  EXPECT_EQ(shown_limiter(engine, pending, t0 - std::chrono::seconds(5)), edited)
      << "a clock behind";
  // The limit is exclusive: at exactly one second the engine's value is back.
  EXPECT_EQ(shown_limiter(engine, pending, t0 + std::chrono::seconds(1)), engine);

  proto::MixerState s;
  s.limiter.on = true;
  s.groups = {group("A", {})};
  s.groups[0].limiter.ceiling_db = -3;
  // Index 0 reads Main's limiter from the state itself and index i reads groups[i - 1]. An index
  // past the end, or no state at all, gives a default limiter.
  EXPECT_TRUE(engine_limiter(&s, 0).on);
  EXPECT_EQ(engine_limiter(&s, 1).ceiling_db, -3);
  EXPECT_EQ(engine_limiter(&s, 2), proto::Limiter{});
  EXPECT_EQ(engine_limiter(nullptr, 0), proto::Limiter{});
}

}  // namespace
}  // namespace ui::settings_screen
