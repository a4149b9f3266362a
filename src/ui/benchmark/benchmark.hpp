#pragma once
// The benchmark set-up popup (the run's set-up edited and sent at once, the latest results,
// a confirmed start) and the run screen shown over the console while a run goes on, with
// the soak clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::benchmark {

struct benchmark_popupProps {
  bool connected = false;
};
BOOST_DESCRIBE_STRUCT(benchmark_popupProps, (), (connected))
vdom::VNode benchmark_popup(const benchmark_popupProps& p);

// Over the console while a run goes on; an empty placeholder otherwise.
vdom::VNode benchmark_screen();

struct soak_clockProps {
  std::optional<std::string> session;
  std::uint64_t since = 0;
  std::uint32_t secs_asked = 0;
};
BOOST_DESCRIBE_STRUCT(soak_clockProps, (), (session, since, secs_asked))
vdom::VNode soak_clock(const soak_clockProps& p);

// The wall clock in whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_now();

// The set-up in effect: the last one set, else the latest result's, else one made
// from the session's plug-ins; the built-in values without a state.
proto::BenchSpec default_spec(const proto::MixerState* state);

// Pick values as the popup reads them: "+" then digits, within the width.
void apply_pick_mode(proto::BenchSpec& spec, const std::string& value);
bool apply_pick_channels(proto::BenchSpec& spec, const std::string& value);
bool apply_pick_length(proto::BenchSpec& spec, const std::string& value);

// "1 hour", "90 minutes", "1:02:05"; and the For pick's "1 h", "90 min".
std::string soak_duration(std::uint32_t secs);
std::string soak_length(std::uint32_t secs);

}  // namespace ui::benchmark
