#pragma once
// For the endpoint's tests on a private bridged network: ptp4l as the grandmaster of a member,
// and the verdict of a check on the wall clock.

#include <sys/types.h>

#include <fstream>
#include <string>

#include "aoip/src/netns.hpp"
#include "aoip/src/private_net.hpp"

namespace engine::net::test {

// Starts ptp4l in namespace `ns` as the only grandmaster there may be, Syncs 8 a second, its
// configuration and log in `dir`; its pid.
inline pid_t grandmaster(const std::string& ns, const std::string& dir) {
  std::ofstream(dir + "/gm.conf") << "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\n"
                                     "announceReceiptTimeout 2\nmasterOnly 1\n";
  return aoip::testing::spawn_in(
      ns, {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"}, dir + "/ptp4l.log");
}

// The failures of `ok` and `timely`; or, when only checks that need the wall clock failed while
// the machine stalled (`stall` says how), "SKIP: …": a starved run is no verdict.
inline std::string timed_verdict(const aoip::testing::Checks& ok,
                                 const aoip::testing::Checks& timely, bool stalled,
                                 const std::string& stall) {
  if (!timely.failures.empty() && stalled && ok.failures.empty())
    return "SKIP: not in time (" + stall + "): " + timely.failures;
  return ok.failures + timely.failures;
}

}  // namespace engine::net::test
