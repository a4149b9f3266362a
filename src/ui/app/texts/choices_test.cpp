// The choice lists, texts and channel rules of the Settings pages.
#include "src/ui/app/texts/choices.hpp"

#include <gtest/gtest.h>

namespace ui::app::texts {
namespace {

std::vector<std::string> values(const Choices& c) {
  std::vector<std::string> out;
  for (const auto& [v, l] : c) out.push_back(v);
  return out;
}
std::vector<std::string> labels(const Choices& c) {
  std::vector<std::string> out;
  for (const auto& [v, l] : c) out.push_back(l);
  return out;
}

TEST(Choices, BlockSizesTakeTheSizeInForceInOrder) {
  using V = std::vector<std::string>;
  const V standard{"16", "32", "64", "128", "256", "512", "1024", "2048"};
  EXPECT_EQ(values(block_sizes(std::nullopt)), standard);
  EXPECT_EQ(values(block_sizes(256)), standard);
  EXPECT_EQ(values(block_sizes(96)),
            (V{"16", "32", "64", "96", "128", "256", "512", "1024", "2048"}));
  EXPECT_EQ(values(block_sizes(4096)).back(), "4096");
  EXPECT_EQ(values(block_sizes(0)).front(), "0");
  EXPECT_EQ(block_sizes(96), [] {
    Choices c;
    for (auto n : {16, 32, 64, 96, 128, 256, 512, 1024, 2048})
      c.emplace_back(std::to_string(n), std::to_string(n));
    return c;
  }()) << "labels carry no unit";
}

TEST(Choices, NumberChoicesAddTheValueInForce) {
  EXPECT_EQ(labels(ms_values({0, 1, 1.5f}, "ms", 1.5f)),
            (std::vector<std::string>{"0 ms", "1 ms", "1.5 ms"}));
  const auto with = ms_values({0, 1, 1.5f}, "ms", 0.75f);
  ASSERT_EQ(with.size(), 4u);
  EXPECT_EQ(with[1], (Choice{"0.75", "0.75 ms"}));
  // Negative values keep the ASCII hyphen, which parses; their labels read the console's
  // minus. A temperature off the list sits in its place.
  EXPECT_EQ(values(ms_values({-6, -3, -0.1f}, "dBFS", -1)),
            (std::vector<std::string>{"-6", "-3", "-1", "-0.1"}));
  EXPECT_EQ(labels(ms_values({-10, 0, 45}, "\u00b0C", -0.5f)),
            (std::vector<std::string>{"\u221210 \u00b0C", "\u22120.5 \u00b0C", "0 \u00b0C",
                                      "45 \u00b0C"}));
  EXPECT_EQ(ms_values({20, 21}, "\u00b0C", 20.5f)[1], (Choice{"20.5", "20.5 \u00b0C"}));
}

TEST(Choices, TimeLabelsAndFades) {
  const std::pair<float, const char*> times[] = {{0.5f, "0.5 ms"},    {100, "100 ms"},
                                                 {1.234f, "1.23 ms"}, {0, "0 ms"},
                                                 {12.5f, "12.5 ms"},  {10, "10 ms"}};
  for (const auto& [ms, want] : times) EXPECT_EQ(ms_label(ms), want) << ms;
  EXPECT_EQ(fade_label(0), "At once");
  EXPECT_EQ(fade_label(500), "0.5 s");
  EXPECT_EQ(fade_label(1500), "1.5 s");
  EXPECT_EQ(fade_label(2000), "2 s");
}

TEST(Choices, ThreadChoicesCountWorkers) {
  EXPECT_EQ(labels(thread_choices(1)),
            (std::vector<std::string>{"Auto (up to 1 worker)", "Off: one core", "1 worker",
                                      "2 workers", "3 workers", "4 workers", "5 workers",
                                      "6 workers", "7 workers", "8 workers"}));
  EXPECT_EQ(values(thread_choices(0))[0], "");
  EXPECT_EQ(labels(thread_choices(0))[0], "Auto (up to 0 workers)");
}

TEST(Choices, FileNames) {
  EXPECT_EQ(file_name("/usr/lib/vst3/Gain.vst3"), "Gain.vst3");
  EXPECT_EQ(file_name("/usr/lib/vst3/Gain.vst3/"), "Gain.vst3");
  EXPECT_EQ(file_name(""), "");
  EXPECT_EQ(file_name("/"), "/");
  EXPECT_EQ(file_name("/a/.."), "/a/..");
}

TEST(Choices, KeptByAShrinkingRange) {
  const auto shrunk = kept_by(ChannelRange{3, 6}, ChannelRange{3, 4});
  std::vector<bool> got;
  for (std::uint16_t i = 0; i < 8; ++i) got.push_back(shrunk(i));
  EXPECT_EQ(got, (std::vector<bool>{true, true, true, true, false, false, true, true}));
  const auto gone = kept_by(ChannelRange{3, 6}, std::nullopt);
  for (std::uint16_t i = 2; i <= 5; ++i) EXPECT_FALSE(gone(i)) << i;
  EXPECT_TRUE(gone(1));
  const auto fresh = kept_by(std::nullopt, ChannelRange{1, 1});
  for (std::uint16_t i = 0; i < 8; ++i) EXPECT_TRUE(fresh(i));
}

}  // namespace
}  // namespace ui::app::texts
