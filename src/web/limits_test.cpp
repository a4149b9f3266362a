#include "src/web/limits.hpp"

#include <gtest/gtest.h>

namespace web {
namespace {

using namespace std::chrono_literals;

TEST(WebBucket, RefuseKeepsTheLevelAndWaitsGoIntoDebt) {
  const auto t0 = Clock::time_point{} + 1000s;
  Bucket b(16, 5, t0);
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(b.take_or_refuse(1, t0));
  EXPECT_FALSE(b.take_or_refuse(1, t0));  // the 17th connect
  EXPECT_EQ(b.tokens, 0);
  EXPECT_TRUE(b.take_or_refuse(1, t0 + 200ms));
  EXPECT_FALSE(b.take_or_refuse(2, t0 + 200ms));
  // A clock that reads earlier adds nothing.
  EXPECT_FALSE(b.take_or_refuse(1, t0));

  Bucket commands(100, 20, t0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(commands.take_or_wait(t0).count(), 0);
  EXPECT_NEAR(commands.take_or_wait(t0).count(), 0.05, 1e-9);
  EXPECT_NEAR(commands.take_or_wait(t0).count(), 0.10, 1e-9);
  EXPECT_NEAR(commands.take_or_wait(t0).count(), 0.15, 1e-9);
}

TEST(WebLimits, NamesCostsAndClasses) {
  EXPECT_EQ(command_name(R"("UiLost")"), "UiLost");
  EXPECT_EQ(command_name(R"({"SetTrim":{"id":1}})"), "SetTrim");
  EXPECT_EQ(command_name(R"({"x":"SetTrim"})"), "x");
  EXPECT_EQ(command_name(R"(abc"tail)"), "tail");
  EXPECT_EQ(command_name("none"), "");
  EXPECT_EQ(continuous_cost(std::string(4095, 'x')), 1);
  EXPECT_EQ(continuous_cost(std::string(4096, 'x')), 2);
  Layouts layouts(1, 2);
  EXPECT_EQ(layouts.classify(R"({"SetFaderLevels":[]})"), Class::Continuous);
  EXPECT_EQ(layouts.classify(R"({"SetParam":{}})"), Class::Parameter);
  EXPECT_EQ(layouts.classify(R"("Shutdown")"), Class::Other);
  EXPECT_EQ(layouts.classify(""), Class::Other);
}

TEST(WebLimits, SetStripFingerprints) {
  Layouts layouts(1, 2);
  const auto strip = [](const std::string& inserts, const std::string& rest = "") {
    return R"({"SetStrip":{"id":7,"name":"Kick","inserts":)" + inserts + rest + "}}";
  };
  const std::string a = R"([{"Vst3":{"uid":"A","gain_db":0,"mix":1,"off":false}},"Eq"])";
  EXPECT_EQ(layouts.classify(strip(a)), Class::Other);  // first sight
  // Levels of plug-ins and members outside the five move nothing.
  EXPECT_EQ(layouts.classify(strip(R"([{"Vst3":{"mix":0.5,"uid":"A","gain_db":-3,"off":true}},"Eq"])", R"(,"name2":1)")),
            Class::Continuous);
  // A reorder, a new plug-in or a changed width is a layout change.
  EXPECT_EQ(layouts.classify(strip(R"(["Eq",{"Vst3":{"uid":"A"}}])")), Class::Other);
  EXPECT_EQ(layouts.classify(strip(R"(["Eq",{"Vst3":{"uid":"A"}}])", R"(,"width":"Stereo")")), Class::Other);
  EXPECT_EQ(layouts.classify(strip(R"(["Eq",{"Vst3":{"uid":"A"}}])", R"(,"width":"Stereo")")), Class::Continuous);
  // Unreadable ids: other, and nothing stored.
  for (const auto* f : {R"({"SetStrip":{"id":-1}})", R"({"SetStrip":{"id":1.5}})", R"({"SetStrip":[]})", "{SetStrip"})
    EXPECT_EQ(layouts.classify(f), Class::Other) << f;
  // The 2049th strip is never stored.
  for (int i = 100; layouts.size() < Layouts::kMax; ++i) layouts.classify(R"({"SetStrip":{"id":)" + std::to_string(i) + "}}");
  const std::string last = R"({"SetStrip":{"id":999999}})";
  EXPECT_EQ(layouts.classify(last), Class::Other);
  EXPECT_EQ(layouts.classify(last), Class::Other);
  EXPECT_EQ(layouts.size(), Layouts::kMax);
}

// The engine reads no line nested deeper than 128 levels: such a SetStrip gets no fingerprint,
// and the web role walks none of it by recursion, however deep it goes.
TEST(WebLimits, AFrameNestedPastTheEnginesDepthHasNoFingerprint) {
  Layouts layouts(1, 2);
  const auto nested = [](const std::string& member, const std::string& open, const std::string& close, int n) {
    std::string inner;
    for (int i = 0; i < n; ++i) inner += open;
    inner += "1";
    for (int i = 0; i < n; ++i) inner += close;
    return R"({"SetStrip":{"id":7,")" + member + R"(":)" + inner + "}}";
  };
  // The frame and its payload are two of the levels.
  EXPECT_TRUE(layouts.fingerprint(nested("inserts", "[", "]", 126)));
  EXPECT_FALSE(layouts.fingerprint(nested("inserts", "[", "]", 127)));
  EXPECT_TRUE(layouts.fingerprint(nested("late", R"({"a":)", "}", 126)));
  EXPECT_FALSE(layouts.fingerprint(nested("late", R"({"a":)", "}", 127)));
  const auto deep = nested("inserts", "[", "]", 100000);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(layouts.classify(deep), Class::Other);
  EXPECT_EQ(layouts.classify(nested("width", R"({"a":)", "}", 100000)), Class::Other);
  EXPECT_EQ(layouts.size(), 0u);
}

}  // namespace
}  // namespace web
