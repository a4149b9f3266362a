#pragma once
// The benchmark's test session of k channels: the synthetic console on the user's kept
// session, with every stock section on and the set-up's plug-in rows.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {

inline constexpr const char* kTestSession = "Benchmark";

// The saved form to open muted as "Benchmark": `kept`'s own devices, endpoints, links,
// preamps, settings and plug-in list, with the built console's strips, channel order,
// connections, delay groups, layers and locked slots. The builder's error text on failure.
tl::expected<proto::MixerState, std::string> test_session(std::uint16_t k,
                                                          const proto::MixerState& kept,
                                                          const proto::BenchSpec& spec);

}  // namespace engine::benchmark
