#pragma once
// The Settings screen alone (or through the root, perf_root_desk.hpp) on the fake page, on the
// Performance tab: a fixed wall clock an hour east of UTC, Perf lines through the engine link, and
// the page's sections read back as rows.

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/settings_screen/testing/settings_screen_desk.hpp"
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

// The console the page's tests open, and a Perf line with `spare` % headroom held by `by`.
inline proto::MixerState console() {
  proto::MixerState s;
  s.block_size = 128;
  s.strips = {proto::check_testing::strip(1, "Kick"), proto::check_testing::strip(2, "Vocal")};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}};
  return s;
}
inline proto::PerfMeter measured(std::int16_t spare, proto::Limit by = proto::Limit::Memory) {
  proto::PerfMeter p;
  p.headroom.spare_pct = spare;
  p.headroom.by = by;
  p.counters.since = kNow - 3600;
  return p;
}

template <class Base>
struct PerfDeskOn : Base {
  std::string old_tz;
  std::int64_t now = kNow;

  void SetUp() override {
    Base::SetUp();
    if (const char* tz = std::getenv("TZ")) old_tz = tz;
    setenv("TZ", "XST-1", 1);
    tzset();
    set_wall_clock([this] { return now; });
  }
  void TearDown() override {
    Base::TearDown();
    set_wall_clock({});
    if (old_tz.empty())
      unsetenv("TZ");
    else
      setenv("TZ", old_tz.c_str(), 1);
    tzset();
  }
  // Connected with `s`, on Settings › Performance.
  void open_page(proto::MixerState s) {
    this->state = std::move(s);
    this->start_connected(this->state);
    this->find_window_channel();
    tab(settings::SettingsPart::Performance);
  }
  void tab(settings::SettingsPart part) {
    this->values->settings.template field<&settings::Settings::view>().set(
        settings::View::Settings);
    this->values->settings.template field<&settings::Settings::settings_part>().set(part);
    this->settle();
  }
  void perf(proto::PerfMeter p) {
    this->engine_conn->push(proto::to_ui::Perf{std::move(p)});
    this->settle();
  }
  std::size_t watches() {
    std::size_t n = 0;
    for (const auto& c : this->sent()) n += std::holds_alternative<proto::cmd::WatchPerf>(c);
    return n;
  }
  std::string cls(const std::string& selector) {
    const auto id = this->shell.query(selector);
    return id ? this->shell.attribute(*id, "class").value_or("") : "<none>";
  }
  // The rows of the section titled `title` (the first such), in order.
  std::vector<Row> rows(const std::string& title, const std::string& within = "") {
    for (auto sec : this->shell.query_all(within + " .cv-perf-section")) {
      const auto kids = this->shell.children(sec);
      if (kids.empty() || this->shell.text(kids[0]) != title) continue;
      std::vector<Row> out;
      for (std::size_t i = 1; i < kids.size(); ++i) {
        const auto parts = this->shell.children(kids[i]);
        Row r;
        if (this->shell.tag(kids[i]) == "span") {
          r.value = this->shell.text(kids[i]);  // a sentence
          r.cls = this->shell.attribute(kids[i], "class").value_or("");
          out.push_back(r);
          continue;
        }
        r.name = this->shell.text(parts.front());
        r.value = this->shell.text(parts.back());
        r.cls = this->shell.attribute(parts.back(), "class").value_or("");
        if (parts.size() == 3) {
          r.track = this->shell.attribute(parts[1], "class").value_or("");
          r.width =
              this->shell.attribute(this->shell.children(parts[1]).at(0), "style").value_or("");
        }
        out.push_back(r);
      }
      return out;
    }
    return {{"<no section " + title + ">", "", "", "", ""}};
  }
  std::vector<std::string> titles(const std::string& within = "") {
    std::vector<std::string> out;
    for (auto sec : this->shell.query_all(within + " .cv-perf-section"))
      out.push_back(this->shell.text(this->shell.children(sec).at(0)));
    return out;
  }
};

// The Performance tab on the Settings screen alone.
struct PerfDesk : PerfDeskOn<settings_screen::testing::SettingsScreenDesk> {};

}  // namespace ui::performance::testing
