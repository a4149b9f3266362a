#pragma once
// The Settings screen through the root on the fake page, on the Performance tab: a fixed
// wall clock an hour east of UTC, Perf lines through the engine link, and the page's
// sections read back as rows.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "src/ui/settings_screen/testing/settings_desk.hpp"
#include "src/ui/widgets/perf.hpp"

namespace ui::performance::testing {

// Sat 2026-12-19 12:00:00 UTC; 13:00 on the desk's clock.
inline constexpr std::int64_t kNow = 1797681600;

struct Row {
  std::string name, value, cls;
  std::string track, width;  // bars only
  bool operator==(const Row&) const = default;
};
inline std::ostream& operator<<(std::ostream& o, const Row& r) {
  return o << "{" << r.name << " | " << r.value << " | " << r.cls << " | " << r.track << " "
           << r.width << "}";
}

struct PerfDesk : settings_screen::testing::SettingsDesk {
  std::string old_tz;
  std::int64_t now = kNow;

  void SetUp() override {
    SettingsDesk::SetUp();
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    setenv("TZ", "XST-1", 1);
    tzset();
    set_wall_clock([this] { return now; });
  }
  void TearDown() override {
    SettingsDesk::TearDown();
    set_wall_clock({});
    if (old_tz.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_tz.c_str(), 1);
    tzset();
  }
  // Connected with `s`, on Settings › Performance.
  void open_page(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
    find_window_channel();
    tab(settings::SettingsPart::Performance);
  }
  void tab(settings::SettingsPart part) {
    values->settings.field<&settings::Settings::view>().set(settings::View::Settings);
    values->settings.field<&settings::Settings::settings_part>().set(part);
    settle();
  }
  void perf(proto::PerfMeter p) {
    engine_conn->push(proto::to_ui::Perf{std::move(p)});
    settle();
  }
  std::size_t watches() {
    std::size_t n = 0;
    for (const auto& c : sent()) n += std::holds_alternative<proto::cmd::WatchPerf>(c);
    return n;
  }
  std::string cls(const std::string& selector) {
    const auto id = shell.query(selector);
    return id ? shell.attribute(*id, "class").value_or("") : "<none>";
  }
  // The rows of the section titled `title` (the first such), in order.
  std::vector<Row> rows(const std::string& title, const std::string& within = "") {
    for (auto sec : shell.query_all(within + " .cv-perf-section")) {
      const auto kids = shell.children(sec);
      if (kids.empty() || shell.text(kids[0]) != title) continue;
      std::vector<Row> out;
      for (std::size_t i = 1; i < kids.size(); ++i) {
        const auto parts = shell.children(kids[i]);
        Row r;
        if (shell.tag(kids[i]) == "span") {
          r.value = shell.text(kids[i]);  // a sentence
          r.cls = shell.attribute(kids[i], "class").value_or("");
          out.push_back(r);
          continue;
        }
        r.name = shell.text(parts.front());
        r.value = shell.text(parts.back());
        r.cls = shell.attribute(parts.back(), "class").value_or("");
        if (parts.size() == 3) {
          r.track = shell.attribute(parts[1], "class").value_or("");
          r.width = shell.attribute(shell.children(parts[1]).at(0), "style").value_or("");
        }
        out.push_back(r);
      }
      return out;
    }
    return {{"<no section " + title + ">", "", "", "", ""}};
  }
  std::vector<std::string> titles(const std::string& within = "") {
    std::vector<std::string> out;
    for (auto sec : shell.query_all(within + " .cv-perf-section"))
      out.push_back(shell.text(shell.children(sec).at(0)));
    return out;
  }
};

}  // namespace ui::performance::testing
