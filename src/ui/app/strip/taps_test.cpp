// The tap points' list, values and labels.
#include "src/ui/app/strip/taps.hpp"

#include <gtest/gtest.h>

namespace ui::app::strip {
namespace {

using strip_dsp::params::Stage;
namespace tap = proto::tap;
using proto::Tap;

std::vector<std::string> labels(const Order& order, const Tap& chosen) {
  std::vector<std::string> out;
  for (const auto& t : tap_choices(order, chosen))
    out.push_back(tap_value(t) + "=" + tap_text(t, order));
  return out;
}

TEST(Taps, EveryValueReadsBack) {
  std::vector<Tap> all{tap::Input{}, tap::PreFader{}, tap::AfterAutomix{}};
  for (const auto s : {Stage::Gate, Stage::Eq, Stage::Comp, Stage::DeEsser, Stage::Sat,
                       Stage::Inserts, Stage::Fader})
    all.emplace_back(tap::AfterStage{s});
  for (unsigned n = 0; n < 256; ++n)
    all.emplace_back(tap::AfterInsert{static_cast<std::uint8_t>(n)});
  for (const auto& t : all) EXPECT_EQ(tap_from(tap_value(t)), t) << tap_value(t);
  EXPECT_EQ(tap_value(tap::AfterStage{Stage::Eq}), "stageEq");
  EXPECT_EQ(tap_value(tap::AfterInsert{0}), "after0");
}

TEST(Taps, WhatCannotBeReadIsPreFader) {
  for (const char* t :
       {"", "pre", "default", "after", "after+", "after-1", "after256", "afterx", "Input",
        "stagegate", "after 3", "after++3", "after99999999999999999999", "automix ", "inputs"})
    EXPECT_EQ(tap_from(t), Tap{tap::PreFader{}}) << '"' << t << '"';
  for (const char* t : {"after+3", "after03", "after0000000000000000000003"})
    EXPECT_EQ(tap_from(t), Tap{tap::AfterInsert{3}}) << t;
}

TEST(Taps, ChoicesFollowTheOrderAndTheChosenTap) {
  const Order standard = strip_dsp::params::kDefaultOrder;
  EXPECT_EQ(
      labels(standard, tap::PreFader{}),
      (std::vector<std::string>{
          "input=Input", "stageGate=After Gate", "stageEq=After EQ", "stageComp=After Compressor",
          "stageDeEsser=After De-esser", "stageSat=After Saturation", "after0=After insert 1",
          "after1=After insert 2", "after2=After insert 3", "after3=After insert 4",
          "pre=After insert 5", "automix=After automix"}));
  auto explicit_last = labels(standard, tap::AfterInsert{4});
  EXPECT_EQ(explicit_last[10], "after4=After insert 5");
  EXPECT_EQ(explicit_last.size(), 12u);

  const Order first{Stage::Fader,   Stage::Gate, Stage::Eq,     Stage::Comp,
                    Stage::DeEsser, Stage::Sat,  Stage::Inserts};
  auto pre = labels(first, tap::PreFader{});
  EXPECT_EQ((std::vector<std::string>{pre[0], pre[1]}),
            (std::vector<std::string>{"pre=Input", "automix=After automix"}));
  auto other = labels(first, tap::AfterAutomix{});
  EXPECT_EQ((std::vector<std::string>{other[0], other[1]}),
            (std::vector<std::string>{"input=Input", "automix=After automix"}));

  const Order mid{Stage::Gate,    Stage::Eq,  Stage::Fader,  Stage::Comp,
                  Stage::DeEsser, Stage::Sat, Stage::Inserts};
  EXPECT_EQ(labels(mid, tap::Input{}),
            (std::vector<std::string>{
                "input=Input", "stageGate=After Gate", "pre=After EQ", "automix=After automix",
                "stageComp=After Compressor", "stageDeEsser=After De-esser",
                "stageSat=After Saturation", "after0=After insert 1", "after1=After insert 2",
                "after2=After insert 3", "after3=After insert 4", "after4=After insert 5"}));
  auto named = labels(mid, tap::AfterStage{Stage::Eq});
  EXPECT_EQ(named[2], "stageEq=After EQ");
  EXPECT_EQ(named[3], "automix=After automix");
  // Taps the list cannot hold change nothing, and still have labels.
  for (const Tap t : {Tap{tap::AfterStage{Stage::Fader}}, Tap{tap::AfterStage{Stage::Inserts}},
                      Tap{tap::AfterInsert{7}}})
    EXPECT_EQ(labels(mid, t), labels(mid, tap::Input{}));
  EXPECT_EQ(tap_text(tap::AfterStage{Stage::Fader}, mid), "After Fader");
  EXPECT_EQ(tap_text(tap::AfterStage{Stage::Inserts}, mid), "After Inserts");
  EXPECT_EQ(tap_text(tap::AfterInsert{7}, mid), "After insert 8");

  const auto send = send_tap_choices(mid, tap::Input{}, tap::PreFader{});
  EXPECT_EQ(send.front(),
            (std::pair<std::string, std::string>{"default", "Default \u00b7 After EQ"}));
  EXPECT_EQ(send.size(), 13u);
}

}  // namespace
}  // namespace ui::app::strip
