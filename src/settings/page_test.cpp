// The browser's settings in a storage the test holds, on the manual loop.

#include "src/settings/page.hpp"

#include <map>

#include <gtest/gtest.h>

namespace settings::page {
namespace {

using namespace std::chrono_literals;

struct MapStorage final : Storage {
  std::map<std::string, std::string, std::less<>> values;
  std::size_t writes = 0;
  bool refuse = false;
  std::optional<std::string> get(std::string_view key) override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool set(std::string_view key, const std::string& value) override {
    if (refuse) return false;
    ++writes;
    values[std::string(key)] = value;
    return true;
  }
};

TEST(PageSettings, LoadKeepsAnUnreadableRecordAsideAndTakesTheDefaults) {
  MapStorage st;
  EXPECT_EQ(load(st), Settings{});
  Settings s;
  s.dark_mode = false;
  s.layer = 3;
  st.values["cv-settings"] = *to_text(s);
  EXPECT_EQ(load(st), s);
  EXPECT_FALSE(st.values.contains("cv-settings.bad"));
  st.values["cv-settings"] = "Settings(dark_mode: maybe)";
  EXPECT_EQ(load(st), Settings{});
  EXPECT_EQ(st.values["cv-settings.bad"], "Settings(dark_mode: maybe)");
  EXPECT_EQ(st.values["cv-settings"], "Settings(dark_mode: maybe)");  // until the next save
}

TEST(PageSettings, SavedOnceTwoHundredMillisecondsAfterTheLastChange) {
  ui::task::ManualLoop loop;
  ui::task::set_loop(&loop);
  auto st = std::make_shared<MapStorage>();
  {
    Saver saver(st);
    Settings s;
    for (std::uint16_t layer = 1; layer <= 5; ++layer) {
      s.layer = layer;
      saver.save_soon(s);
      loop.advance(150ms);
    }
    EXPECT_EQ(st->writes, 0u);
    loop.advance(50ms);
    ASSERT_EQ(st->writes, 1u);
    EXPECT_EQ(load(*st).layer, 5);
    // A refusal is logged, not retried in a loop.
    st->refuse = true;
    saver.save_soon(s);
    loop.advance(1s);
    EXPECT_EQ(st->writes, 1u);
    EXPECT_EQ(loop.timers_pending(), 0u);
    st->refuse = false;
    s.layer = 9;
    saver.save_soon(s);
  }
  // A saver that goes leaves nothing behind on the loop.
  EXPECT_EQ(loop.timers_pending(), 0u);
  ui::task::set_loop(nullptr);
}

}  // namespace
}  // namespace settings::page
