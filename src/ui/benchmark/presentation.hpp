#pragma once
// Benchmark and soak records as rows of text for the set-up popup and the run screen: the
// event names, failure texts, totals, timelines, plug-in lines, the rig and what the console
// runs on now; the latest result's and soak's sections; whether a run is under way.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/reports/soak.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::benchmark {

struct Plain {
  std::string label, value;
  bool operator==(const Plain&) const = default;
};
struct Marked {
  std::string label, value;
  std::string cls;  // "warn" or empty
  bool operator==(const Marked&) const = default;
};

std::string what_text(const proto::SoakWhat& what);
std::string failed_text(const proto::BenchStats& stats);
std::vector<Marked> total_rows(const proto::BenchSoak& soak);
std::vector<Marked> event_rows(const std::vector<proto::SoakEvent>& events);
std::vector<Marked> timeline_rows(const proto::BenchSoak& soak);
std::vector<Plain> plugin_rows(const std::vector<proto::BenchPlugin>& plugins);
std::vector<Plain> beside_rows(const std::vector<std::pair<std::string, std::string>>& pairs);
std::vector<Plain> beside_of(const std::vector<proto::BenchPlugin>& plugins, bool session);
std::vector<vdom::VNode> rows3(const std::vector<Marked>& rows);
std::vector<vdom::VNode> plain_rows(const std::vector<Plain>& rows);
std::vector<Plain> runs_on(const proto::MixerState& state);
std::vector<Plain> rig_rows(const proto::BenchResult& result);
std::vector<std::pair<std::uint16_t, std::string>> channel_choices();
// A run is under way: a state, a connected link and a run; reads without subscribing.
bool running(const connection::Engine& engine);

std::vector<vdom::VNode> result_sections(const proto::BenchResult& result);
std::vector<vdom::VNode> soak_sections(const proto::BenchResult& result,
                                       const proto::BenchSoak& soak);

// The popup's and the run screen's card over a dimmed backdrop: the title, its one button,
// then the body; presses and clicks on the card stop there. Closed only by its button and
// Escape. A hook (the card's backdrop): called on
// every render of the component that shows it.
vdom::VNode card(const std::string& title, vdom::VNode button, vdom::VNode body);

// Shared texts: "{}:{:02}:{:02}", "{}:{:02}", and "{n} event(s)".
std::string hms(std::uint64_t secs);
std::string ms(std::uint64_t secs);
std::string events_text(std::uint64_t n);
// A soak event counts unless it is a thermal event of a mild state.
bool counted(const proto::SoakWhat& what);
std::string thermal_name(proto::Thermal t);

}  // namespace ui::benchmark
