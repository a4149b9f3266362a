/*
 * Checks the placement decisions with small hand-worked numbers, mostly around one spec of
 * 64-frame blocks gathered in twos at 48 kHz. Costs and gathers are tested on their own first,
 * then the choice of process, the stagger, and last the path from environment text to a host's
 * command line. No process is started and the real environment is not read: settings come from a
 * map, and the launcher's path is just compared as text.
 */
#include "src/engine/sandbox/place.hpp"

#include <gtest/gtest.h>

#include <map>

namespace engine::sandbox {
namespace {

// One plug-in period is 128 frames, or 2666 µs after truncation; the half is 1333 and the quarter
// 666, the limits the cases below lean on.
const HostSpec k48_64_2{"dev", 48000, 64, 0, 2};

TEST(Place, CostAgainstThePluginPeriod) {
  EXPECT_EQ(half_period(k48_64_2), 1333u);
  EXPECT_EQ(chain_cost(std::nullopt, k48_64_2), 200u);
  EXPECT_FALSE(heavy(200, k48_64_2));
  // Measured over 128 frames, the same length as the period, so the cost comes through unscaled.
  const std::uint32_t measured = chain_cost(Cost{700, 128}, k48_64_2);
  EXPECT_EQ(measured, 700u);
  EXPECT_TRUE(heavy(measured, k48_64_2)) << "700 µs per 128 frames is past 666";
  EXPECT_FALSE(heavy(666, k48_64_2));
  // Zero frames count as one, so the product 4000000000 × 128 stands undivided and exceeds 32
  // bits.
  EXPECT_EQ(chain_cost(Cost{4000000000u, 0}, k48_64_2), 4294967295u) << "held at u32";
}

TEST(Place, GatherFollowsThePluginBlock) {
  struct Case {
    std::uint32_t plugin_block, device_block, gather;
  };
  // The cases cover rounding up, the ceiling of 1024 frames in all, the floor of 1, and device
  // blocks outside the range, which give 1 whatever the plug-in block.
  for (const Case& c : std::vector<Case>{{32, 64, 1},
                                         {128, 64, 2},
                                         {129, 64, 3},
                                         {4096, 256, 4},
                                         {0, 64, 1},
                                         {32, 2048, 1},
                                         {32, 0, 1}})
    EXPECT_EQ(gather_for(c.plugin_block, c.device_block), c.gather)
        << c.plugin_block << "/" << c.device_block;
}

// Processes are numbered from 1 in list order, so a wanted value of 2 below means the second pair.
// Each pair is the member count and the load in µs.
std::vector<ProcessView> procs(std::vector<std::pair<std::uint32_t, std::uint64_t>> members_load) {
  std::vector<ProcessView> v;
  std::uint64_t n = 1;
  for (const auto& [m, load] : members_load) v.push_back({n++, k48_64_2, false, m, load});
  return v;
}

TEST(Place, WhichProcessAChainJoins) {
  struct Case {
    std::string name;
    std::vector<ProcessView> processes;
    bool alone = false;
    Sharing sharing;
    std::optional<std::uint64_t> want;
  };
  // Empty and unloaded, so the differing gather is the one thing that rules this process out.
  auto other_spec = procs({{0, 0}});
  other_spec[0].spec.gather = 1;
  auto alone_one = procs({{1, 0}});
  alone_one[0].alone = true;
  // Every chain placed here costs 200 µs. The empty-process case has two candidates and takes
  // number 2 despite its load of 900, since the lower number decides there. In the least-loaded
  // case numbers 2 and 3 tie at 200 and the lower wins. The full process has no load, so its 64
  // members alone refuse it.
  const std::vector<Case> cases{
      {"nothing runs", {}, false, {true, 1}, std::nullopt},
      {"an empty eligible process comes first",
       procs({{1, 0}, {0, 900}, {0, 0}}),
       false,
       {true, 1},
       2},
      {"fewer than wanted: a new one",
       procs({{1, 0}, {1, 0}, {1, 0}}),
       false,
       {true, 4},
       std::nullopt},
      {"the fifth joins the least loaded",
       procs({{1, 400}, {1, 200}, {1, 200}, {1, 300}}),
       false,
       {true, 4},
       2},
      {"no sharing", procs({{1, 0}}), false, {false, 1}, std::nullopt},
      {"no sharing still fills an empty one", procs({{0, 0}}), false, {false, 1}, 1},
      {"64 members is full", procs({{64, 0}}), false, {true, 1}, std::nullopt},
      {"over half the period", procs({{1, 1200}}), false, {true, 1}, std::nullopt},
      {"alone always starts one", procs({{0, 0}}), true, {true, 1}, std::nullopt},
      {"another spec is not eligible", other_spec, false, {true, 1}, std::nullopt},
      {"an alone process is not shared", alone_one, false, {true, 1}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_process(c.processes, k48_64_2, 200, c.alone, c.sharing), c.want) << c.name;
}

TEST(Place, StaggerSpreadsGatheringProcesses) {
  // The others gather on blocks 4 and 3 of a four-block cycle; offset 2 gathers on block 2, the
  // first offset without a clash.
  EXPECT_EQ(stagger_offset(4, {{4, 0}, {4, 1}}), 2u);
  EXPECT_EQ(stagger_offset(2, {{2, 0}}), 1u);
  EXPECT_EQ(stagger_offset(4, {}), 0u);
  EXPECT_EQ(stagger_offset(1, {{2, 0}}), 0u);
  // Over 12 blocks the others hit 4, 8, 12 and every odd block. Offset 0 gathers on 3, 6, 9 and 12
  // and meets three of those hits.
  EXPECT_EQ(stagger_offset(3, {{4, 0}, {2, 1}}), 0u) << "lcm 12: every offset ties at 3 hits";
}

TEST(Place, LaneSettingsAndTheHostsCommandLine) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> e_lanes;
    bool stagger;
    LaneWake wake;
  };
  // Each variable is judged by itself: the byte 0xff makes the lanes value invalid, yet the
  // stagger in the same case is still switched off. "Utility" and "End" show that case matters.
  const std::vector<Case> cases{
      {{}, std::nullopt, true, LaneWake::Gather},
      {{{"CORVALUNE_E_LANES", "utility"}, {"CORVALUNE_LANE_WAKE", " end "}},
       "utility",
       true,
       LaneWake::End},
      {{{"CORVALUNE_E_LANES", "Utility"}, {"CORVALUNE_LANE_WAKE", "End"}},
       std::nullopt,
       true,
       LaneWake::Gather},
      {{{"CORVALUNE_STAGGER", "0"}, {"CORVALUNE_LANE_WAKE", "node"}},
       std::nullopt,
       false,
       LaneWake::Node},
      {{{"CORVALUNE_STAGGER", "00"}, {"CORVALUNE_E_LANES", "initiated-all"}},
       "initiated-all",
       true,
       LaneWake::Gather},
      {{{"CORVALUNE_STAGGER", "0"}, {"CORVALUNE_E_LANES", "utility\xff"}},
       std::nullopt,
       false,
       LaneWake::Gather},
  };
  for (const Case& c : cases) {
    const LaneSettings s = LaneSettings::read([&](const char* n) -> std::optional<std::string> {
      const auto it = c.env.find(n);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    });
    EXPECT_EQ(s.e_lanes, c.e_lanes);
    EXPECT_EQ(s.stagger, c.stagger);
    EXPECT_EQ(s.wake, c.wake);
  }

  const HostLauncher fake{"/x/cv-fakehost", {"--mode", "echo"}};
  LaneSettings utility;
  utility.e_lanes = "utility";
  // The list stops right after "--gather", so each tail passed to `with` must begin with the
  // gather's value.
  const std::vector<std::string> base{
      "/x/cv-fakehost", "--mode",  "echo", "--plugin-host", "--uid", "dev",     "--word",
      "/cv-7-p1",       "--block", "64",   "--rate",        "48000", "--gather"};
  auto with = [&](std::vector<std::string> tail) {
    auto v = base;
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // "utility" has no "-all" ending, so a gather of 1 gets no class even on a shared process, while
  // a gather of 2 does.
  HostSpec g1 = k48_64_2;
  g1.gather = 1;
  EXPECT_EQ(fake.argv(host_args(g1, "/cv-7-p1", utility, false)),
            with({"1", "--proto", "223", "--segment", "229752"}));
  EXPECT_EQ(fake.argv(host_args(k48_64_2, "/cv-7-p1", utility, false)),
            with({"2", "--proto", "223", "--segment", "229752", "--class", "utility"}));
  EXPECT_EQ(fake.argv(host_args(k48_64_2, "/cv-7-p1", utility, true)),
            with({"2", "--proto", "223", "--segment", "229752"}))
      << "a process of its own never gets the class";
}

}  // namespace
}  // namespace engine::sandbox
