// The benchmark's result texts and the set-up popup's pick readers, as plain values.
#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/benchmark/benchmark.hpp"
#include "src/ui/benchmark/presentation.hpp"

namespace ui::benchmark {
namespace {

using T = proto::Thermal;
namespace sw = proto::soak_what;

// The name goes into both the path and the name field, and plugin_rows is expected to show the
// bare name, "Comp" and not the path.
proto::InsertKind plug(std::string name) {
  return proto::InsertKind{proto::insert::Vst3{.path = "/v/" + name + ".vst3", .name = name}};
}

TEST(Texts, EventsFailuresAndDurations) {
  EXPECT_EQ(what_text(sw::MemoryPressure{3}), "memory pressure");
  EXPECT_EQ(what_text(sw::MemoryPressure{4}), "memory pressure critical");
  EXPECT_EQ(what_text(sw::Thermal{T::Serious}), "this computer Serious");
  // With a late block and a device dropout both counted, the text names the device alone.
  EXPECT_EQ(failed_text({.late = 1, .device = 1}), "device dropouts");
  // The count over the period is 2 in both cases, so the words come from the limit: Machine blames
  // the computer, Engine the mixer.
  EXPECT_EQ(failed_text({.by = proto::Limit::Machine, .over_period = 2}),
            "the computer stalled the mixer's block");
  EXPECT_EQ(failed_text({.by = proto::Limit::Engine, .over_period = 2}),
            "the mixer's block over its period");
  // A spare below zero reads as 0 %, not as a negative share.
  EXPECT_EQ(failed_text({.spare_pct = -4}), "0 % spare");
  // Whole hours read as hours and other whole minutes as minutes, so 5400 s is 90 minutes and not
  // an hour and a half. 3725 s is neither: 3600 + 120 + 5 gives 1:02:05 in both the long and the
  // short form.
  for (auto [secs, duration, length] :
       std::vector<std::tuple<std::uint32_t, std::string, std::string>>{
           {3600, "1 hour", "1 h"},
           {7200, "2 hours", "2 h"},
           {5400, "90 minutes", "90 min"},
           {60, "1 minute", "1 min"},
           {3725, "1:02:05", "1:02:05"}}) {
    EXPECT_EQ(soak_duration(secs), duration);
    EXPECT_EQ(soak_length(secs), length);
  }
  const auto choices = channel_choices();
  ASSERT_EQ(choices.size(), 21u);
  EXPECT_EQ(choices.front(), (std::pair<std::uint16_t, std::string>{0, "0 (plugins alone)"}));
  EXPECT_EQ(choices.back(), (std::pair<std::uint16_t, std::string>{512, "512"}));
}

TEST(Texts, TotalsEventsAndTimeline) {
  proto::BenchSoak k;
  EXPECT_EQ(total_rows(k), (std::vector<Marked>{{"Events", "None", ""}}));
  // Events counted past the end of the list are enough to replace the "None" row, even with the
  // list itself empty.
  k.more_events = 1;
  EXPECT_EQ(total_rows(k), (std::vector<Marked>{{"Past the list", "1 event", "warn"}}));
  k.more_events = 0;
  // The fields are the second, what happened, how many times and an optional name. The two
  // overloads add up to 8,000,000,000, more than 32 bits hold.
  k.events = {{5, sw::PoolStall{}, 2, ""},
              {10, sw::Thermal{T::Fair}, 1, ""},
              {10, sw::PoolStall{}, 3, "Gtr"},
              {12, sw::Overload{}, 4000000000u, ""},
              {13, sw::Overload{}, 4000000000u, ""}};
  // Entries of one kind merge across times and names, in order of first appearance: the pool
  // stalls give 2 + 3 = 5. The overload sum stops at 4294967295, where a wrapped one would read
  // 3705032704.
  EXPECT_EQ(total_rows(k), (std::vector<Marked>{{"Pool stall", "5", "warn"},
                                                {"This computer Fair", "1", ""},
                                                {"Device overload", "4294967295", "warn"}}));
  // Here entries are not merged. A named event takes a second row with an empty time, and that row
  // repeats the level of the first.
  EXPECT_EQ(event_rows({k.events.begin(), k.events.begin() + 3}),
            (std::vector<Marked>{{"0:00:05", "pool stall \u00d7 2", "warn"},
                                 {"0:00:10", "this computer Fair \u00d7 1", ""},
                                 {"0:00:10", "pool stall \u00d7 3", "warn"},
                                 {"", "Gtr", "warn"}}));
  // Dropping the overloads at 12 and 13 s leaves nothing between the first snapshot and the
  // second.
  k.events.resize(3);
  k.snaps = {{.secs = 10, .stats = {.spare_pct = 30}},
             {.secs = 20, .stats = {.spare_pct = 19}},
             {.secs = 30, .stats = {.spare_pct = 20}}};
  // An event at 10 s belongs to the snapshot at 10 s. The 5 events are the stalls, 2 + 3, without
  // the Fair reading. The first row warns although its spare is 30 %, the second because 19 is
  // under 20, and the third, at exactly 20 with no events, stays plain.
  EXPECT_EQ(timeline_rows(k),
            (std::vector<Marked>{{"0:00:10", "30 % spare \u00b7 5 events", "warn"},
                                 {"0:00:20", "19 % spare \u00b7 no events", "warn"},
                                 {"0:00:30", "20 % spare \u00b7 no events", ""}}));
  EXPECT_EQ(plugin_rows({{plug("Comp"), 4, proto::Width::Stereo, 256},
                         {plug("Verb"), 1, proto::Width::Mono, {}}}),
            (std::vector<Plain>{{"Comp", "4 \u00d7 stereo, block 256"},
                                {"Verb", "1 \u00d7 mono, the project's block"}}));
}

TEST(Texts, WhatTheConsoleRunsOn) {
  proto::MixerState s;
  s.engine_threads_auto = 1;
  EXPECT_EQ(runs_on(s), (std::vector<Plain>{{"Clock device", "None"},
                                            {"Followers and links", "None"},
                                            {"Worker threads", "Auto, up to 1 worker"}}));
  // The id "aoip:2" pairs the device with the endpoint of id 2 below, which brings the "(network)"
  // mark and the receive latency row.
  s.device = proto::DeviceInfo{"aoip:2", "Stage"};
  s.endpoints = {proto::AoipConfig{.id = 2, .format = proto::AoipFormat::Aes67, .rate = 44100}};
  s.device_state = proto::device_state::Open{44100, 2, 2, 64};
  s.engine_threads_auto = 0;
  EXPECT_EQ(runs_on(s),
            (std::vector<Plain>{
                {"Clock device", "Stage (network)"},
                {"Block", "64 at 44.1 kHz"},
                {"Receive latency", shared_ui::shortest(48000.0f / 44100.0f + 0.5f) + " ms"},
                {"Followers and links", "None"},
                {"Worker threads", "Auto, up to 0 workers"}}));
  // A repaired session's rate 0 gives no latency row, not a division by zero.
  s.endpoints[0].rate = 0;
  // A set thread count replaces the "Auto" text. Four rows remain: clock device, block, followers
  // and workers.
  s.engine_threads = 1;
  const auto rows = runs_on(s);
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.back(), (Plain{"Worker threads", "1 worker"}));
}

TEST(Picks, ValuesReadStrictly) {
  // The columns are the text, whether it is accepted, and the channel count and session flag
  // afterwards. 70000 does not fit 16 bits and is refused, not wrapped to 4464. "session" is
  // accepted and keeps the count of 100.
  for (auto [v, ok, k, session] :
       std::vector<std::tuple<std::string, bool, std::uint16_t, bool>>{{"+64", true, 64, false},
                                                                       {"-8", false, 100, true},
                                                                       {"70000", false, 100, true},
                                                                       {"", false, 100, true},
                                                                       {"session", true, 100, true},
                                                                       {"+", false, 100, true}}) {
    // Starting from 100 with the session flag on shows that a refused text changes neither, while
    // "+64" sets the count and clears the flag.
    proto::BenchSpec s{.soak_k = 100, .soak_session = true};
    EXPECT_EQ(apply_pick_channels(s, v), ok) << v;
    EXPECT_EQ(s.soak_k, k) << v;
    EXPECT_EQ(s.soak_session, session) << v;
  }
  proto::BenchSpec s;
  // Soak is set first so that the unknown word "Long" visibly moves the mode back to Quick.
  apply_pick_mode(s, "soak");
  EXPECT_EQ(s.mode, proto::BenchMode::Soak);
  apply_pick_mode(s, "Long");
  EXPECT_EQ(s.mode, proto::BenchMode::Quick);
  EXPECT_FALSE(apply_pick_length(s, "1.5"));
  EXPECT_TRUE(apply_pick_length(s, "600"));
  EXPECT_EQ(s.soak_secs, 600u);
}

}  // namespace
}  // namespace ui::benchmark
