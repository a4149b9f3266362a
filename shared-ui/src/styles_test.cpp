// The document head and the duration text.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "shared-ui/src/app_styles.hpp"
#include "shared-ui/src/icons.hpp"
#include "shared-ui/src/utility/duration_format.hpp"

namespace shared_ui {
namespace {

TEST(AppStyles, HeadIsTheFontRuleThenTheTwentyTwoSheetsInOrderWithNothingBetween) {
  const std::string h = app_styles::head_links();
  const std::string font =
      "<style>@font-face { font-family: 'Inter'; src: "
      "url('shared-ui/assets/fonts/InterVariable.woff2') format('woff2'); font-weight: 100 900; "
      "font-style: normal; font-display: block; }</style>";
  ASSERT_EQ(h.substr(0, font.size()), font);
  std::string links;
  for (const auto& s : app_styles::ALL_CSS)
    links += "<link rel=\"stylesheet\" href=\"" + std::string(s.path) + "\">";
  EXPECT_EQ(h.substr(font.size()), links);
  EXPECT_EQ(std::string(app_styles::ALL_CSS.front().path), "shared-ui/assets/main.css");
  EXPECT_EQ(std::string(app_styles::ALL_CSS.back().path), "shared-ui/assets/window_overlay.css");
  EXPECT_EQ(app_styles::head_links(), h);
}

TEST(AppStyles, EveryReferencedFileShips) {
  std::vector<Asset> all(app_styles::ALL_CSS.begin(), app_styles::ALL_CSS.end());
  all.push_back(app_styles::INTER_FONT);
  for (auto i : {icons::LIGHT_MODE, icons::CIRCLE_HELP, icons::METERS_WINDOW, icons::NOTIFICATIONS,
                 icons::EQ, icons::ADD, icons::FILE, icons::LIST, icons::LOCK, icons::DELETE,
                 icons::SETTINGS, icons::DARK_MODE, icons::DOWN, icons::MINUS, icons::PLUS})
    all.push_back(i);
  for (const auto& a : all)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(CV_SOURCE_ROOT) / a.path))
        << a.path;
  EXPECT_EQ(icons::ADD, icons::PLUS);
}

TEST(DurationFormat, HoursMinutesSecondsPaddedAndHoursUnbounded) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00:00"},    {59, "00:00:59"},    {60, "00:01:00"},    {3599, "00:59:59"},
      {3600, "01:00:00"}, {86399, "23:59:59"}, {86400, "24:00:00"}, {360000, "100:00:00"}};
  for (auto [s, want] : cases) EXPECT_EQ(utility::duration_format::format_duration(s), want) << s;
}

}  // namespace
}  // namespace shared_ui
