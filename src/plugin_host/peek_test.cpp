// The peek probe: when it runs, what it reports, and how it orders the differences.

#include "src/plugin_host/peek.hpp"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/plugin_host/link.hpp"
#include "src/plugin_host/vst3/testing.hpp"

namespace plugin_host {
namespace {

using vst3::Param;
using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;

constexpr std::uint64_t kMs = 1'000'000;
// A start well above zero, so the probe's waits are measured from a non-zero first sighting.
constexpr std::uint64_t kT0 = 100'000 * kMs;

TEST(PeekReport, CountsAndOrdersDifferences) {
  // The fields are id, value, flags and step count, as the expected text shows: parameter 3 prints
  // as f0x10001 s4.
  const std::vector<Param> live = {{1, 0.5, 1, 0}, {2, 0.2, 1, 0}, {3, 1.0, 0x10001, 4},
                                   {4, 0.3, 1, 0}, {5, 0.0005, 1, 0}};
  const std::vector<Param> scratch = {{1, 0.5, 1, 0}, {2, 0.7, 1, 0}, {4, 0.4, 1, 0},
                                      {5, 0.0, 1, 0}};
  // Parameters 3, 4 and 5 are absent here, and that alone makes the "3 off defaults".
  const std::vector<Param> defaults = {{1, 0.5, 1, 0}, {2, 0.2, 1, 0}};
  // The missing parameter sorts first; then the largest difference; 5 differs by under 0.001.
  EXPECT_EQ(peek_report(live, scratch, defaults),
            "5 live (3 off defaults), 4 scratch, 4 differ, 3 by over 0.001: "
            "3:1.0000->none f0x10001 s4 2:0.2000->0.7000 f0x1 s0 4:0.3000->0.4000 f0x1 s0 "
            "5:0.0005->0.0000 f0x1 s0");
  // With no differences the text still ends in a colon and a space.
  EXPECT_EQ(peek_report(live, live, live),
            "5 live (0 off defaults), 5 scratch, 0 differ, 0 by over 0.001: ");

  proto::StateBlob a{proto::BlobStream::of_bytes({1, 2, 3, 4, 5, 6}), proto::BlobStream{}};
  proto::StateBlob b{proto::BlobStream::of_bytes({1, 2, 3, 4, 5, 7, 8, 9, 10}),
                     proto::BlobStream::of_bytes({1})};
  // "AQIDBAUG" against "AQIDBAUHCAkK": 7 shared places of 12.
  EXPECT_EQ(blob_moved(a, b), " (blob moved: component 5 of 12 chars, controller 4 of 4 chars)");
}

TEST(PeekProbe, FirstAfterTwoSecondsThenOnlyOnChange) {
  Vst3Home home;
  const auto path = home.install("cv_params");
  vst3::Host vst3;
  rt::ManualClock clock(kT0);
  Host host;
  host.vst3 = &vst3;
  host.rate = 48000;
  auto member = std::make_unique<Member>();
  // Both slots get the same plug-in without given settings, so only the edit to slot 1 below can
  // set their reports apart.
  for (std::uint8_t i = 0; i < 2; ++i) {
    const auto kind = vst3_kind(path, "CV Params");
    auto p = try_load(vst3, i, kind, 2, 48000, std::nullopt, nullptr);
    ASSERT_TRUE(p) << p.error();
    member->slots.push_back(Slot{kind, 2, *p});
  }
  // Slot 1's controller shows a value its settings do not hold.
  vst3::set_param(*member->slots[1].plugin, 5, 0.75, kT0);
  host.members[3] = std::move(member);

  std::mutex lock;
  std::vector<std::string> logs;
  // The callback captures locals by reference, so it is removed at the end of the test.
  set_line_sink([&](std::string_view l) {
    auto m = shm::read_from_process(l.substr(0, l.size() - 1));
    std::lock_guard g(lock);
    if (m) logs.push_back(std::get<shm::from_process::Log>(*m).text);
    return true;
  });
  PeekProbe probe(clock);
  // Finds both plug-ins for the first time, which only starts their waits.
  probe.pass(host);
  // One millisecond short of the limit; the next step lands on it exactly, and that is enough.
  clock.set(kT0 + 1999 * kMs);
  probe.pass(host);
  EXPECT_TRUE(logs.empty());
  clock.set(kT0 + 2000 * kMs);
  probe.pass(host);
  ASSERT_EQ(logs.size(), 2u);
  // Cuts the varying duration out: "x in 12 ms" becomes "x". The last " in " is used, and text
  // after " ms" would stay; a first probe has none.
  auto strip_ms = [](std::string s) {
    const auto in = s.rfind(" in ");
    return s.substr(0, in) + s.substr(s.find(" ms", in) + 3);
  };
  EXPECT_EQ(strip_ms(logs[0]),
            "peek probe: slot 0 CV Params: 8 live (0 off defaults), 8 scratch, 0 differ, 0 by "
            "over 0.001: ");
  // The live 0.75 differs both from the default and from what the settings restore, so it counts
  // once in each tally.
  EXPECT_EQ(strip_ms(logs[1]),
            "peek probe: slot 1 CV Params: 8 live (1 off defaults), 8 scratch, 1 differ, 1 by "
            "over 0.001: 5:0.7500->0.0000 f0x1 s0");
  // Unchanged settings: no further probe.
  clock.set(kT0 + 5000 * kMs);
  probe.pass(host);
  EXPECT_EQ(logs.size(), 2u);
  set_line_sink({});
}

}  // namespace
}  // namespace plugin_host
