/*
 * Checks the tick size table, then one whole open of an Auto link in a private network namespace.
 * The second test puts a kept leeway in a temporary folder, starts the kept list as after a crash
 * and opens the link. It expects the resumed leeway in the end, in the kept list and in the log,
 * and then stops the run through its stream flag.
 */
#include "src/engine/tess/open.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <sstream>

#include "platform/ns/ns_testing.hpp"

namespace engine::tess {
namespace {

namespace fs = std::filesystem;

TEST(LinkPeriod, Table) {
  // At 48000, 960 frames are exactly 20 ms. 959 falls just short, and its power of two, 512, is
  // cut to 32. 0 counts as 1 and is raised to 8; 48 gives 256 because Auto ignores the leeway.
  struct Case {
    std::uint32_t leeway;
    bool automatic;
    std::uint32_t period;
  } cases[] = {{960, false, 256}, {959, false, 32}, {20, false, 16}, {5, false, 8},
               {0, false, 8},     {48, true, 256}};
  for (auto& c : cases) {
    proto::LinkConfig l;
    l.leeway = c.leeway;
    l.auto_ = c.automatic;
    EXPECT_EQ(link_period(l, 48000), c.period) << c.leeway;
  }
}

TEST(OpenOn, AnAutoLinkResumesItsKeptLeewayAndStopsWithItsStream) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "no private network namespace";
  std::ostringstream log;
  auto old = spdlog::default_logger();
  // The sink writes to the local stream, so the old logger must be back before that stream is
  // destroyed.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>(
      "t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  const fs::path dir = fs::temp_directory_path() / ("tess-open-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  proto::LinkConfig cfg;
  cfg.id = 4;
  cfg.name = "Playback";
  cfg.ins = 2;
  cfg.outs = 2;
  cfg.auto_ = true;
  Kept kept(dir);
  kept.start(false);
  // As if a crashed engine had kept 7000 frames for this very link.
  {
    // open_auto alone writes the file here, with the 7000 its last callback answers. Configuration
    // and rate must equal those opened below, or nothing resumes.
    Kept before(dir);
    before.open_auto(cfg, 48000, "Playback", [](std::uint32_t) {}, [] { return 7000u; });
  }
  kept.start(true);

  struct Flags {
    std::atomic<bool> stop{false}, stopped{false};
    std::atomic<std::uint64_t> heartbeat{0};
  };
  auto flags = std::make_shared<Flags>();
  OpenArgs a;
  a.config = cfg;
  a.rate = 48000;
  a.flags = StreamFlags{flags, &flags->stop, &flags->stopped, &flags->heartbeat};
  a.counted = std::make_shared<tessarine::clock_end::Counted>(2, 32768);
  a.counted->with_out(2, 8192);
  a.control_socket = *tessarine::net::open(0);
  a.kept = &kept;
  a.clock = &rt::MonotonicClock::instance();
  a.machine = 0x1234;
  auto run = open_on(std::move(a));
  ASSERT_TRUE(run) << run.error();
  // 7000 lies between 4800 and 24000, so the clamp leaves it as it is.
  EXPECT_EQ(run->end.dev->status.leeway.load(), 7000u);
  EXPECT_EQ(run->end.dev->counted->leeway.load(), 7000u);
  EXPECT_EQ(run->end.dev->cfg.auto_max, 24000u);
  EXPECT_EQ(run->end.dev->cfg.label, "link:4");
  EXPECT_EQ(run->live->status(), &run->end.dev->status);
  EXPECT_NE(log.str().find("Tessarine Auto leeway resumed after a crash device=Playback frames=7000"),
            std::string::npos);
  // 4800 is the Auto start at this rate, not the leeway resumed.
  EXPECT_NE(log.str().find("Tessarine open device=Playback fm=48000 ins=2 leeway=4800 auto=true "
                           "period=256 port="),
            std::string::npos)
      << log.str();
  // Still one entry: the open replaced the one start loaded, as both have id 4.
  ASSERT_EQ(kept.kept().size(), 1u);
  EXPECT_EQ(std::get<2>(kept.kept()[0]), 7000u);

  // Must come before join, which waits for threads that run until this request.
  flags->stop = true;
  run->join();
  EXPECT_TRUE(flags->stopped.load());
  spdlog::set_default_logger(old);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace engine::tess
