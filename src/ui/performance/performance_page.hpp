#pragma once
// The Settings screen's Performance page: the headroom headline and its advice, the engine,
// CPU, plug-in, memory, network, link and counter sections, while the engine sends its
// performance figures to this page (it asks every 2 s while mounted).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::performance {

struct performance_pageProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(performance_pageProps, (), (connected))
vdom::VNode performance_page(const performance_pageProps& p);

// What the page reads of the mirror, so that a change it does not show (a fader move)
// renders nothing.
struct PageMirror {
  struct StripInfo {
    proto::StripId id;
    std::string title;
    std::optional<std::uint32_t> plugin_block;
    bool operator==(const StripInfo&) const = default;
  };
  std::vector<StripInfo> strips;
  std::optional<std::uint32_t> block_size;
  std::optional<proto::device_state::Open> open;
  std::optional<proto::DeviceInfo> device;
  std::vector<proto::DeviceInfo> secondaries;
  std::vector<proto::AoipConfig> endpoints;
  std::vector<proto::LinkConfig> links;
  std::vector<proto::LinkStatus> link_status;
  std::vector<std::pair<proto::StripId, proto::Measured>> measured;
  bool operator==(const PageMirror&) const = default;

  static PageMirror of(const proto::MixerState& s);
  const StripInfo* strip(proto::StripId id) const;
  // The clock device's or a follower's name for the uid, clock device first.
  std::optional<std::string> device_name(const std::string& uid) const;
};

// (label, value) rows of the counters section.
using CounterList = std::vector<std::pair<std::string, std::string>>;
// Appends "{n} · {time}" under `label` unless the count is zero.
void counter_rows(CounterList& list, const std::string& label, const proto::Count& count);

// The sections, from the page's record and the mirror (none while there is no state).
std::vector<vdom::VNode> network_sections(const proto::PerfMeter& perf, const PageMirror* m);
std::vector<vdom::VNode> link_sections(const PageMirror* m);
vdom::VNode counters_section(const proto::PerfMeter& perf, const PageMirror* m);
vdom::VNode engine_section(const proto::PerfMeter& perf);
vdom::VNode cpu_section(const proto::PerfMeter& perf, proto::Thermal thermal);
vdom::VNode plugins_section(const proto::PerfMeter& perf, const PageMirror* m);
vdom::VNode memory_section(const proto::PerfMeter& perf, std::optional<std::uint64_t> own);

// The headline and sub-line with their tones.
struct Header {
  std::string line, line_tone, sub, sub_tone;
};
Header header(const proto::PerfMeter& perf, const PageMirror* m, proto::Thermal thermal);

}  // namespace ui::performance
