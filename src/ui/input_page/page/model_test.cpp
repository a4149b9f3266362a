// The Input page's model and control steps as tables: delay readouts and their cap, solo
// names, shared stages, trim, width and delay slider steps, the typed delay, the late-run
// options.
#include "src/ui/input_page/page/model.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/ui/input_page/page/page.hpp"
#include "src/ui/input_page/page/page_testing.hpp"

namespace ui::input_page {
namespace {

using testing::desk;
using testing::strip;

TEST(DelayView, ReadoutsAndTheCap) {
  struct Case {
    const char* what;
    proto::InputDelay delay;
    std::uint32_t samples;
    float ms;
    float metres;
    bool capped;
  };
  const float c = sound_speed(20.0f);
  const Case cases[] = {
      {"10 ms", proto::delay::Ms{10}, 480, 10.0f, c * 0.01f, false},
      {"600 ms is capped, rounded down", proto::delay::Ms{600}, 24000, 500.0f,
       std::floor(c * 0.5f * 100) / 100, true},
      {"24000 samples is the maximum exactly", proto::delay::Samples{24000}, 24000, 500.0f,
       std::floor(c * 0.5f * 100) / 100, false},
      {"-1 m gives 0", proto::delay::Meters{-1}, 0, 0.0f, 0.0f, false},
  };
  const auto s = desk();
  for (const auto& k : cases) {
    const auto v = delay_view(s, k.delay);
    EXPECT_EQ(v.samples, k.samples) << k.what;
    EXPECT_FLOAT_EQ(v.ms, k.ms) << k.what;
    EXPECT_FLOAT_EQ(v.metres, k.metres) << k.what;
    EXPECT_EQ(v.capped, k.capped) << k.what;
  }
  EXPECT_NEAR(c, 343.2f, 0.05f);
  EXPECT_NEAR(delay_view(s, proto::delay::Ms{10}).metres, 3.43f, 0.005f);
}

TEST(DelayView, TheAirInWholeDegreesHalvesAwayFromZero) {
  const std::pair<float, const char*> cases[] = {
      {20.5f, "21"}, {21.5f, "22"}, {-2.5f, "-3"}, {-0.4f, "0"}, {19.4f, "19"}};
  for (const auto& [c, whole] : cases) {
    auto s = desk();
    s.strips[0].delay = proto::delay::Meters{1};
    s.air_temp.value = c;
    const auto v = input_view(s, proto::StripId{1});
    ASSERT_TRUE(v);
    const auto text = delay_texts(*v).text;
    EXPECT_EQ(text.substr(text.find(" m at ")), fmt::format(" m at {} \u00b0C", whole)) << c;
  }
}

TEST(DelayView, ADeviceReporting0HzCountsAsNoRate) {
  auto s = desk();
  s.device_state = proto::device_state::Open{.rate = 0, .inputs = 8, .outputs = 4};
  const auto v = delay_view(s, proto::delay::Ms{600});
  EXPECT_EQ(rate_of(s), 48000u);
  EXPECT_EQ(v.samples, 24000u);
  EXPECT_TRUE(std::isfinite(v.ms) && std::isfinite(v.metres));
  EXPECT_FLOAT_EQ(v.ms, 500.0f);
  EXPECT_TRUE(v.capped);
  s.device_state = proto::device_state::Closed{};
  EXPECT_EQ(delay_view(s, proto::delay::Samples{24000}).samples, 24000u);
}

TEST(InputView, SoloNamesAtMostEightUnnamedNumbered) {
  auto s = desk();
  EXPECT_EQ(solo_names(s), std::vector<std::string>{"1"});
  s.solo.name = "PFL";
  for (int i = 0; i < 12; ++i) s.solo_buses.push_back(proto::SoloBus{.name = i == 1 ? "Cue" : ""});
  EXPECT_EQ(solo_names(s), (std::vector<std::string>{"PFL", "2", "Cue", "4", "5", "6", "7", "8"}));
}

TEST(InputView, FollowingTheConsoleOnSecondaryShowsItsTrim) {
  auto s = desk();
  s.input_slot = proto::InputSlot::Secondary;
  s.strips[0].trim_db = 3;
  s.strips[0].secondary_trim_db = -6;
  const auto v = input_view(s, proto::StripId{1});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->slot, proto::InputSlot::Secondary);
  EXPECT_EQ(v->slot_trim_db, -6.0f);
  EXPECT_FALSE(input_view(s, proto::StripId{9}));
}

TEST(GainModeView, SharedStagesAndSendStrips) {
  auto s = desk();
  auto fader_only = strip(10, "VCA");
  fader_only.group = proto::Group{};
  auto shares = strip(11, "Drums");
  shares.group = proto::Group{};
  shares.group->stages = {true, true, true, false, false};  // gate, EQ, compressor
  auto comp_only = strip(12, "Bus");
  comp_only.group = proto::Group{};
  comp_only.group->stages = {false, false, true, false, false};
  s.strips.push_back(fader_only);
  s.strips.push_back(shares);
  s.strips.push_back(comp_only);
  s.strips[0].groups = {proto::StripId{10}, proto::StripId{12}};
  EXPECT_EQ(gain_mode_view(s, proto::StripId{1})->shared_stages,
            std::vector<std::string>{"Compressor"});
  s.strips[0].groups = {proto::StripId{99}, proto::StripId{11}};
  s.strips[0].section.gate.mode = strip_dsp::params::GateMode::Expander;
  EXPECT_EQ(gain_mode_view(s, proto::StripId{1})->shared_stages,
            (std::vector<std::string>{"Expander", "EQ", "Compressor"}));
  s.strips[1].send_of = proto::StripId{1};
  EXPECT_FALSE(gain_mode_view(s, proto::StripId{2}));
  EXPECT_TRUE(input_view(s, proto::StripId{2}));
  EXPECT_FALSE(gain_mode_view(s, proto::StripId{10}));
}

TEST(Steps, TrimWidthAndDelaySliders) {
  struct Trim {
    double p;
    float db;
  };
  for (const auto& k :
       {Trim{0, -24}, Trim{0.5, 0}, Trim{1, 24}, Trim{0.5 + 0.2 / 48, 0}, Trim{0.75, 12}})
    EXPECT_EQ(trim_at(k.p), k.db) << k.p;
  EXPECT_EQ(trim_step(0.25), 0.5f);
  EXPECT_EQ(trim_step(-0.25), -0.5f);
  EXPECT_EQ(trim_step(0.24), 0.0f);
  EXPECT_EQ(width_at(0), -1.0f);
  EXPECT_EQ(width_at(1.0 / 3.0), 0.0f);
  EXPECT_EQ(width_at(1), 2.0f);
  const float c = sound_speed(20);
  EXPECT_EQ(delay_at(1, proto::delay::Samples{}, 48000, c),
            proto::InputDelay{proto::delay::Samples{24000}});
  EXPECT_EQ(delay_at(1, proto::delay::Samples{}, 96000, c),
            proto::InputDelay{proto::delay::Samples{48000}});
  EXPECT_EQ(delay_at(1, proto::delay::Ms{}, 48000, c), proto::InputDelay{proto::delay::Ms{500}});
  EXPECT_EQ(delay_at(0.5, proto::delay::Ms{}, 48000, c),
            proto::InputDelay{proto::delay::Ms{62.5f}});
}

TEST(Steps, DelayStepsSaturate) {
  constexpr auto top = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    proto::InputDelay from;
    bool up;
    proto::InputDelay to;
  };
  const Case cases[] = {
      {proto::delay::Samples{0}, false, proto::delay::Samples{0}},
      {proto::delay::Samples{top}, true, proto::delay::Samples{top}},
      {proto::delay::Samples{5}, true, proto::delay::Samples{6}},
      {proto::delay::Ms{0.3f}, false, proto::delay::Ms{0}},
      {proto::delay::Ms{1}, true, proto::delay::Ms{1.5f}},
      {proto::delay::Meters{0.05f}, false, proto::delay::Meters{0}},
      {proto::delay::Meters{1}, true, proto::delay::Meters{1.1f}},
  };
  for (const auto& k : cases) EXPECT_EQ(delay_step(k.from, k.up), k.to);
}

TEST(Steps, UnitPicksKeepTheShownDuration) {
  const auto s = desk();
  EXPECT_EQ(delay_in_unit("ms", delay_view(s, proto::delay::Samples{1})),
            proto::InputDelay{proto::delay::Ms{0.02f}});
  EXPECT_EQ(delay_in_unit("samples", delay_view(s, proto::delay::Ms{10})),
            proto::InputDelay{proto::delay::Samples{480}});
  // A capped delay becomes the maximum.
  EXPECT_EQ(delay_in_unit("samples", delay_view(s, proto::delay::Ms{900})),
            proto::InputDelay{proto::delay::Samples{24000}});
  const auto m =
      std::get<proto::delay::Meters>(delay_in_unit("m", delay_view(s, proto::delay::Ms{10})));
  EXPECT_FLOAT_EQ(m.m, 3.43f);
  EXPECT_EQ(solo_toggled({2, 0}, 2), (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(solo_toggled({0}, 1), (std::vector<std::uint8_t>{0, 1}));
}

TEST(TypedDelay, Cases) {
  struct Case {
    const char* text;
    proto::InputDelay unit;
    std::optional<proto::InputDelay> want;
  };
  const Case cases[] = {
      {"480.5", proto::delay::Samples{}, proto::delay::Samples{481}},
      {"480.4", proto::delay::Samples{}, proto::delay::Samples{480}},
      {"1e20", proto::delay::Samples{},
       proto::delay::Samples{std::numeric_limits<std::uint32_t>::max()}},
      {" 12,5 ", proto::delay::Ms{}, proto::delay::Ms{12.5f}},
      {"-1", proto::delay::Ms{}, std::nullopt},
      {"-0", proto::delay::Ms{}, proto::delay::Ms{0}},
      {"\u22121", proto::delay::Ms{}, std::nullopt},
      {"abc", proto::delay::Ms{}, std::nullopt},
      {"3.43", proto::delay::Meters{}, proto::delay::Meters{3.43f}},
  };
  for (const auto& k : cases) EXPECT_EQ(typed_delay(k.text, k.unit), k.want) << k.text;
  EXPECT_FALSE(std::signbit(std::get<proto::delay::Ms>(*typed_delay("-0", proto::delay::Ms{})).ms));
}

TEST(LateRun, OptionsAndValues) {
  const auto o = late_options(proto::late::Ms{37.5f}, std::nullopt);
  ASSERT_EQ(o.size(), 9u);
  EXPECT_EQ(o.back(), (app::texts::Choice{"37.5", "37.5 ms"}));
  EXPECT_EQ(late_value(proto::late::Ms{37.5f}), "37.5");
  EXPECT_EQ(late_options(proto::late::Ms{150}, std::nullopt).size(), 8u);
  EXPECT_EQ(late_options(proto::late::Off{}, std::nullopt)[1].second, "Auto");
  EXPECT_EQ(late_options(proto::late::Auto{}, 50.0f)[1].second, "Auto (now 50 ms)");
  EXPECT_EQ(late_from("auto"), proto::Late{proto::late::Auto{}});
  EXPECT_EQ(late_from("50"), proto::Late{proto::late::Ms{50}});
  EXPECT_EQ(late_from("off"), proto::Late{proto::late::Off{}});
  EXPECT_EQ(late_from(" auto"), proto::Late{proto::late::Off{}});
}

TEST(LateRun, AutoWithNoRouteIsZeroAndAControlStripHasNone) {
  auto s = desk();
  s.strips[0].late = proto::late::Auto{};
  const auto now = late_now(s, proto::StripId{1});
  ASSERT_TRUE(now);
  EXPECT_EQ(now->second, 0.0f);
  EXPECT_EQ(late_ms(s, 96), 2.0f);
  s.device_state = proto::device_state::Open{.rate = 44100, .inputs = 8, .outputs = 4};
  EXPECT_EQ(late_ms(s, 96), 2.0f);
  s.device_state = proto::device_state::Open{.rate = 96000, .inputs = 8, .outputs = 4};
  EXPECT_EQ(late_ms(s, 4800), 50.0f);
  s.device_state = proto::device_state::Closed{};
  EXPECT_EQ(late_ms(s, 4800), 100.0f);
  s.strips[0].group = proto::Group{};
  EXPECT_FALSE(late_now(s, proto::StripId{1}));
}

TEST(OtherInputs, KindsAndCount) {
  auto s = desk();
  s.connections = {testing::hw_into(1, 1, 0, proto::InputSlot::Primary),
                   testing::hw_into(2, 1, 3, std::nullopt)};
  for (std::uint32_t k = 0; k < 2; ++k)
    s.connections.push_back(testing::strip_into(10 + k, 2 + k, 1, proto::send::Pre{}));
  const auto v = input_view(s, proto::StripId{1});
  EXPECT_EQ(other_texts(v->inputs),
            (std::pair<std::string, std::string>{"2 Pre \u00b7 1 Device", "3 inputs"}));
  EXPECT_EQ(other_texts({}), (std::pair<std::string, std::string>{"", "None"}));
}

}  // namespace
}  // namespace ui::input_page
