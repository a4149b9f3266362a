#pragma once
// For the endpoint's tests on a private bridged network: ptp4l as the grandmaster of a member,
// and the verdict of a check on the wall clock.

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/stall_probe.hpp"

namespace engine::net::test {

// Starts ptp4l in namespace `ns` as the only grandmaster there may be, Syncs 8 a second, its
// configuration and log in `dir`; its pid.
inline pid_t grandmaster(const std::string& ns, const std::string& dir) {
  std::ofstream(dir + "/gm.conf") << "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\n"
                                     "announceReceiptTimeout 2\nmasterOnly 1\n";
  return platform::ns::testing::spawn_in(
      ns, {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"}, dir + "/ptp4l.log");
}

using rt::testing::StallProbe;

// The failures of `ok` and `timely`; or, when only checks that need the wall clock failed and
// the probe watching the test's window woke `probe_us` late, `bound_us` or more, "SKIP: …": a
// starved run is no verdict. `seen` says what the product itself counted.
inline std::string timed_verdict(const platform::ns::testing::Checks& ok,
                                 const platform::ns::testing::Checks& timely,
                                 std::uint64_t probe_us, std::uint64_t bound_us,
                                 const std::string& seen) {
  if (!timely.failures.empty() && ok.failures.empty() && probe_us >= bound_us)
    return rt::testing::not_in_time(probe_us, bound_us, timely.failures, seen);
  return ok.failures + timely.failures +
         (timely.failures.empty() ? ""
                                  : " (probe thread woke at most " + std::to_string(probe_us) +
                                        " us late; " + seen + ")");
}

}  // namespace engine::net::test
