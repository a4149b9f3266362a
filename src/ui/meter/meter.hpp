#pragma once
// Meters on every screen: the window's one meter feed, which hands each engine meter frame to
// the page meter program and tells the engine which meters the page shows, and the widgets
// that only name a meter key (the page program moves them; they never render for a meter).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/meters.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::meter {

// The page meter program's text.
extern const char* const METER_PROGRAM;

// Each connection's linear gain as its "s" meter base scales it.
using Gains = std::map<proto::ConnId, float>;
Gains connection_gains(const std::optional<proto::MixerState>& state);

// Per strip: the EQ bands whose gain change (first) and input (second) were above 0.
using Bands = std::map<proto::StripId, std::pair<std::uint16_t, std::uint16_t>>;

// The page program's message for one frame, [frame, spectra]; `bands` holds the previous
// frame's band activity and is replaced by this frame's.
std::string frame_message(const proto::Meters& meters, const Gains& gains, Bands& bands);

// The input position over `range_db` of a linear level (0 for −range and below, 1 at 0 dBFS).
float input_position(float level, float range_db);

using Watched = std::pair<std::vector<proto::StripId>, std::vector<proto::ConnId>>;
// A page report, [strips, connections]; none when it is anything else.
std::optional<Watched> read_report(std::string_view json);

// The root's hook: installs the page program (again for each page generation), forwards
// every meter frame and keeps the engine watching what the page reports.
void use_meter_feed(const connection::Engine& engine, rx::ReadSignal<std::uint32_t> generation);

struct meter_barsProps {
  std::string key;
  std::uint32_t count = 0;
  bool across = false;
};
BOOST_DESCRIBE_STRUCT(meter_barsProps, (), (key, count, across))
vdom::VNode meter_bars(const meter_barsProps& p);

struct meter_scaleProps {
  bool operator==(const meter_scaleProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(meter_scaleProps, (), ())
vdom::VNode meter_scale(const meter_scaleProps& p);

struct automix_barProps {
  std::uint32_t strip = 0;
  bool active = false;
  bool behind = false;
};
BOOST_DESCRIBE_STRUCT(automix_barProps, (), (strip, active, behind))
vdom::VNode automix_bar(const automix_barProps& p);

struct load_barProps {
  std::uint32_t strip = 0;
  bool active = false;
};
BOOST_DESCRIBE_STRUCT(load_barProps, (), (strip, active))
vdom::VNode load_bar(const load_barProps& p);

}  // namespace ui::meter
