// The benchmark set-up popup and the run screen, which the root places, through the root on the
// fake page: a fixed wall clock, the mirror fed the engine's Benchmark deltas.
#include <limits>

#include <gtest/gtest.h>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/benchmark/benchmark.hpp"
#include "src/ui/benchmark/presentation.hpp"
#include "src/ui/performance/testing/perf_root_desk.hpp"

namespace ui::benchmark {
namespace {

using performance::testing::kNow;
using performance::testing::Row;
using T = proto::Thermal;
namespace sw = proto::soak_what;

// The path is built from the name, so plug("Comp") gives "/v/Comp.vst3", the very path console()
// lists as a scanned bundle. Keep the two in step: the comparisons on "Comp" rest on equal path
// and name.
proto::InsertKind plug(std::string name) {
  return proto::InsertKind{proto::insert::Vst3{.path = "/v/" + name + ".vst3", .name = name}};
}

// The smallest session the popup can work with: one strip, no benchmark record, and two scanned
// plug-ins. The order of the bundles matters, since "+ Add plugin" is expected to start a row with
// the first of them, Comp.
proto::MixerState console() {
  proto::MixerState s;
  s.block_size = 128;
  s.device = proto::DeviceInfo{"hw:1", "Desk"};
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  s.engine_threads_auto = 3;
  s.strips = {proto::check_testing::strip(1, "Kick")};
  s.channel_list = {proto::StripId{1}};
  s.plugin_list.bundles = {{"/v/Comp.vst3", proto::scan_result::Ok{{{"Comp", ""}}}, false},
                           {"/v/Verb.vst3", proto::scan_result::Ok{{{"Verb", ""}}}, false}};
  return s;
}

// Plays the engine's side for the tests. The fixture's state is kept equal to what the page has
// been told, so a test can compare a sent command with state.benchmark after a call of bench().
struct BenchRootDesk : performance::testing::PerfRootDesk {
  // The engine's answer to a change of its benchmark record.
  void bench(const proto::Benchmark& b) {
    // The whole record travels in the delta, not a change to it: a field left out of b goes back
    // to its default, which is how bench({}) ends a run.
    proto::Delta d = proto::delta::Benchmark{std::make_shared<const proto::Benchmark>(b)};
    proto::apply(state, d);
    // Last use of the delta: it is applied to the fixture's state first, because the move leaves
    // nothing to apply. Settling then lets the page render before the caller reads it.
    engine_conn->delta(std::move(d));
    settle();
  }
  // Connects with the given state, then opens the popup through its signal. What was sent on the
  // way is thrown away at the end, so the first sent() in a test holds only what the test itself
  // caused.
  void open_popup(proto::MixerState s) {
    state = std::move(s);
    start_connected(state);
    find_window_channel();
    values->bench_setup.open.set(true);
    settle();
    (void)sent();
  }
  // Empties the list of sent commands through sent(), so a second call gives only the specs since
  // the first, and commands of other kinds are dropped along the way.
  std::vector<proto::BenchSpec> specs_sent() {
    std::vector<proto::BenchSpec> out;
    for (const auto& c : sent())
      if (std::holds_alternative<proto::cmd::SetBenchSpec>(c))
        out.push_back(std::get<proto::cmd::SetBenchSpec>(c).spec);
    return out;
  }
  // The at(0) throws when no card is on the page, so a missing card fails the test there and not
  // as an odd comparison later.
  std::string title() { return texts(".cv-strip-title").at(0); }
};

// The link is accepted but no state is sent, so the popup has to render from a null state: the
// default Quick spec, with both buttons that need a state disabled.
TEST_F(BenchRootDesk, PopupWithoutAStateThenItsDefaultSpec) {
  engine_conn = transport->accept_next();
  start();
  values->bench_setup.open.set(true);
  settle();
  EXPECT_EQ(shown("Run"), "Quick: held 1 min");
  // Finds a button by its exact text. The lambda returns a value, which rules out a fatal ASSERT
  // inside it, so a missing label records a failure and gives an empty id.
  const auto button = [&](const std::string& label) {
    for (auto b : shell.query_all(".cv-strip-browser button"))
      if (shell.text(b) == label) return b;
    ADD_FAILURE() << label;
    return vdom::wire::NodeId{};
  };
  // Checks that the attribute is there at all, whatever its value.
  EXPECT_TRUE(shell.attribute(button("Start"), "disabled"));
  EXPECT_TRUE(shell.attribute(button("+ Add plugin"), "disabled"));
  // The hint goes to the window's tooltip.
  EXPECT_NE(shell.attribute(button("+ Add plugin"), "class")->find(" hint "), std::string::npos);
  // A Row is label, value and class. The class is "label value " plus the row's mark, so an
  // unmarked row ends in a space and a marked one reads "label value warn".
  EXPECT_EQ(rows("Latest result"),
            (std::vector<Row>{{"No run yet on this computer", "", "label value "}}));

  // 70 slots of one plug-in: one row of 64, width and block from the first strip holding it.
  auto s = console();
  s.strips.clear();
  // Two of the four slots count on each strip: the empty one and the TestDelay add nothing and
  // make no row. That gives 35 x 2 = 70 slots of Comp, which the expected spec cuts to 64.
  for (std::uint32_t i = 1; i <= 35; ++i) {
    auto st = proto::check_testing::strip(i);
    st.inserts = {plug("Comp"), std::nullopt, proto::InsertKind{proto::insert::TestDelay{}},
                  plug("Comp")};
    // Only the first strip is stereo with a block of 256. The other 34 keep their defaults, so the
    // result shows that the first holder decides and not the majority.
    if (i == 1) st.width = proto::Width::Stereo, st.plugin_block = 256;
    s.strips.push_back(st);
  }
  EXPECT_EQ(default_spec(&s),
            (proto::BenchSpec{.plugins = {{plug("Comp"), 64, proto::Width::Stereo, 256}}}));
  // A null state is allowed and gives an empty spec, which the popup relies on before the first
  // state arrives.
  EXPECT_EQ(default_spec(nullptr), proto::BenchSpec{});
  s.benchmark.result = proto::BenchResult{};
  // The strips still hold their plug-ins here, so this shows the order of the sources: the last
  // spec, then the latest result's spec, then a count of the session's inserts.
  s.benchmark.result->spec.mode = proto::BenchMode::Long;
  EXPECT_EQ(default_spec(&s).mode, proto::BenchMode::Long) << "the result's spec";
  s.benchmark.last_spec = proto::BenchSpec{.soak_k = 16};
  EXPECT_EQ(default_spec(&s), *s.benchmark.last_spec) << "the last spec wins";
}

// Each edit must send a complete spec built on the edits before it, even while no answer has come,
// and the popup must follow the engine's record once it does.
TEST_F(BenchRootDesk, EditsSendTheWholeSpecAndSettleOnTheEcho) {
  open_popup(console());
  EXPECT_EQ(shown("Run"), "Quick: held 1 min");
  click_text(".cv-strip-browser button", "+ Add plugin");
  auto specs = specs_sent();
  ASSERT_EQ(specs.size(), 1u);
  // What a new row starts as: the first scanned plug-in, one slot, mono, and no block of its own.
  const proto::BenchPlugin comp{plug("Comp"), 1, proto::Width::Mono, std::nullopt};
  EXPECT_EQ(specs[0], (proto::BenchSpec{.plugins = {comp}}));
  EXPECT_EQ(shown("Plugin"), "Comp") << "the edit shows before the engine answers";

  // Six edits with no echo in between. Had any been built on the engine's old record, the last
  // spec would have lost the earlier ones, so comparing only the last with the full spec is
  // enough.
  choose("Width", "Stereo");
  choose("Block", "256");
  choose("How many", "8");
  choose("Run", "Soak: hold for a time");
  choose("Channels", "16");
  choose("For", "10 min");
  specs = specs_sent();
  ASSERT_EQ(specs.size(), 6u) << "one SetBenchSpec per edit";
  const proto::BenchSpec want{.plugins = {{plug("Comp"), 8, proto::Width::Stereo, 256}},
                              .mode = proto::BenchMode::Soak,
                              .soak_k = 16,
                              .soak_secs = 600};
  EXPECT_EQ(specs.back(), want);
  EXPECT_EQ(shown("Channels"), "16");
  EXPECT_EQ(shown("For"), "10 min");

  // The engine reflects it; a later change by another client then shows as it is.
  bench({.last_spec = want});
  auto other = want;
  // Not one of the listed lengths either: 3725 = 3600 + 2 x 60 + 5, so the pick has to show
  // "1:02:05" and not fall back to a listed entry.
  other.soak_secs = 3725;
  other.soak_k = 104;  // not in the list
  bench({.last_spec = other});
  EXPECT_EQ(shown("For"), "1:02:05");
  EXPECT_EQ(shown("Channels"), "104");

  // A session soak hides the rows but keeps them in what is sent.
  choose("Channels", "Session");
  EXPECT_EQ(rows("Plugins beside the full processing channels (every stock stage on)"),
            (std::vector<Row>{{"Plugins", "This session's own", "label value "}}));
  // The caption lives in a style property, so the plug-in pick is looked for by that attribute and
  // not by its text.
  EXPECT_TRUE(shell.query_all("[style=\"--cv-caption: 'Plugin'\"]").empty());
  // Choosing Session sends one spec, and the hidden row is still in it. Losing it here would leave
  // nothing to show when the mode goes back.
  specs = specs_sent();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].plugins.size(), 1u);
  // Leaving the session soak brings the same row back, Comp included, with no new choice made.
  choose("Run", "Long: held 10 min");
  EXPECT_EQ(shown("Plugin"), "Comp");
  click_text(".cv-strip-browser button", "Remove");
  specs = specs_sent();
  // Two edits since the last read: the change to Long, then Remove, whose spec has no plug-ins
  // left.
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_TRUE(specs[1].plugins.empty());
}

// Start sends nothing by itself. The question's text follows the mode, a cancelled question leaves
// the popup open, and only Yes sends the command and closes it.
TEST_F(BenchRootDesk, StartAsksFirst) {
  open_popup(console());
  click_text(".cv-strip-browser button", "Start");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Run the benchmark?");
  EXPECT_EQ(shown_alert()->content,
            "Every output goes silent and the console is locked for about 5\u201310 minutes. Your "
            "session comes back as it is when it ends or you cancel. Not during a show.");
  // Cancel must leave everything as it was, so the user can go on editing the same spec.
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(values->bench_setup.open.peek());

  // The popup stays open while the record changes under it, so the next question has to use the
  // new spec: 7200 seconds reads as "2 hours".
  bench({.last_spec = proto::BenchSpec{.mode = proto::BenchMode::Soak, .soak_secs = 7200}});
  click_text(".cv-strip-browser button", "Start");
  EXPECT_EQ(shown_alert()->title, "Start the soak?");
  EXPECT_EQ(
      shown_alert()->content,
      "Every output goes silent and every screen is locked for 2 hours. Cancel ends it at any "
      "time and keeps its record. Your session comes back as it is. Not during a show.");
  answer(alert::AlertResult::Yes);
  const auto out = sent();
  // Fatal on purpose: out[0] below is only valid when exactly one command was sent.
  ASSERT_EQ(out.size(), 1u);
  // Compared with the record bench() applied above, so the command must carry the spec as the
  // engine holds it.
  EXPECT_EQ(out[0], proto::Command(proto::cmd::StartBenchmark{*state.benchmark.last_spec}));
  EXPECT_FALSE(values->bench_setup.open.peek());
  EXPECT_FALSE(shell.query(".cv-strip-browser"));
}

// Escape closes the set-up popup as it closes the window's other cards: a pick list open in it
// first, then the popup.
TEST_F(BenchRootDesk, EscapeClosesThePopup) {
  open_popup(console());
  open_pick("Run");
  ASSERT_TRUE(shell.query(".popup-button-content"));
  // The first Escape belongs to the open pick list alone. The popup must still be there
  // afterwards, hence the fatal check before the second key.
  key("Escape");
  EXPECT_FALSE(shell.query(".popup-button-content"));
  ASSERT_TRUE(shell.query(".cv-strip-browser"));
  key("Escape");
  EXPECT_FALSE(values->bench_setup.open.peek());
  EXPECT_FALSE(shell.query(".cv-strip-browser"));
  EXPECT_TRUE(sent().empty());
}

// Feeds one finished benchmark, one soak and an error together, checks the order and texts of
// their sections, then checks how the result's counts enter the soak's Channels list.
TEST_F(BenchRootDesk, ResultsAndTheSoakChannels) {
  auto s = console();
  // Soak mode makes the popup show the Channels pick, whose options are read at the end. Each
  // later record repeats this spec to keep the mode.
  s.benchmark.last_spec = proto::BenchSpec{.mode = proto::BenchMode::Soak};
  open_popup(s);
  proto::BenchResult r;
  // Ten minutes before the fixed clock. It is shown as "12:50", so the clock stands at 13:00.
  r.at = kNow - 600;
  r.secs = 59;
  r.machine = "Test box";
  r.clock = "Desk";
  r.rate = 48000;
  r.block = 64;
  r.workers = 1;
  r.max_k = 24;
  r.recommended = 16;
  r.limit = proto::bench_limit::Network{};
  r.at_k.spare_pct = 31;
  // The counts are out of numeric order, as a search tries them. 24 is the one that held, and the
  // summary must set it against 32, the nearest failure above it, not against 40, which failed
  // first.
  r.ladder = {{40, false, {.over_period = 1}},
              {24, true, {.spare_pct = 31}},
              {32, false, {.late = 2, .thermal = T::Critical}}};
  r.thermal = {T::Nominal, T::Fair};
  // A copy of the benchmark result with a soak record added, so both groups of sections draw on
  // the same base values.
  proto::BenchResult soak = r;
  soak.at = kNow;
  soak.soak = proto::BenchSoak{
      .k = 16, .secs_asked = 3600, .takes = 360, .end = proto::soak_end::Cancelled{}};
  // The lowest spare is the smaller of 25 and 22. Memory goes from 900 MB to 991 MB, just past a
  // tenth more (990), and that row is expected to be marked.
  soak.soak->snaps = {
      {.secs = 10, .stats = {.spare_pct = 25}, .memory = proto::MemoryLoad{.engine = 900ull << 20}},
      {.secs = 20,
       .stats = {.spare_pct = 22},
       .memory = proto::MemoryLoad{.engine = 991ull << 20}}};
  bench({.result = r,
         .last_spec = s.benchmark.last_spec,
         .error = "the device went away",
         .soak = soak});
  std::vector<std::string> right;
  for (auto t : titles()) right.push_back(t);
  // "Beside the channels" appears twice, once for the soak and once for the result, so the whole
  // list is compared in order and not searched by title.
  const std::vector<std::string> want_order{
      "Runs on this session's setup (Settings \u203a Devices changes it)",
      "The last run stopped",
      "Latest soak",
      "Beside the channels",
      "Timeline",
      "Latest result",
      "What this means",
      "Beside the channels",
      "Counts tried"};
  EXPECT_EQ(right, want_order);
  EXPECT_EQ(rows("The last run stopped"),
            (std::vector<Row>{{"the device went away", "", "label value warn"}}));
  const auto latest = rows("Latest result");
  EXPECT_EQ(latest[0], (Row{"Held", "24 full channels", "label value "}));
  EXPECT_EQ(latest[1], (Row{"Plan with", "about 16", "label value "}));
  EXPECT_EQ(latest[2], (Row{"Limited by", "network audio", "label value "}));
  EXPECT_EQ(latest[3], (Row{"Temperature", "Nominal \u2192 Fair", "label value "}));
  EXPECT_EQ(latest.back(), (Row{"When", "12:50 \u00b7 took 0:59", "label value "}));
  const auto means = rows("What this means");
  ASSERT_EQ(means.size(), 5u);
  // 31 comes from at_k, and "a plugin late" from the two late takes on the failed count of 32.
  EXPECT_EQ(means[0].value, "24 channels held with 31 % to spare; 32 didn't (a plugin late).");
  EXPECT_EQ(means[3].value, "It was limited by network audio, not the plugins.");
  EXPECT_EQ(means[4].value,
            "This computer got warm during the run (Fair): a cooler run may hold more.");
  EXPECT_EQ(rows("Counts tried")[4],
            (Row{"32 channels", "Failed \u00b7 this computer Critical", "label value warn"}));
  const auto soak_rows = rows("Latest soak");
  EXPECT_EQ(soak_rows[0], (Row{"Result", "Cancelled after 1:00:00", "label value "}));
  EXPECT_EQ(soak_rows[2], (Row{"Lowest spare", "22 %", "label value "}));
  EXPECT_EQ(soak_rows[3],
            (Row{"Memory, engine and plugins", "900 MB \u2192 991 MB", "label value warn"}));

  // The latest result's counts join the soak channels in their places.
  r.max_k = 200;
  // Neither 176 nor 200 is a stock choice, so both have to be inserted at their numeric place: 176
  // between 160 and 192, 200 between 192 and 224.
  r.recommended = 176;
  bench({.result = r, .last_spec = s.benchmark.last_spec});
  auto opts = options("Channels");
  // An absent label gives the list's size as its index, which shows up as a wrong place in the
  // comparisons below.
  const auto at = [&](const std::string& label) {
    return std::find(opts.begin(), opts.end(), label) - opts.begin();
  };
  EXPECT_EQ(at("176 (plan with)"), at("160") + 1);
  EXPECT_EQ(at("200 (held)"), at("192") + 1);
  EXPECT_EQ(at("224"), at("200 (held)") + 1);
  // 192 is already in the list, so the list must keep its 22 entries although this count is both
  // held and recommended.
  r.max_k = 192;
  r.recommended = 192;
  bench({.result = r, .last_spec = s.benchmark.last_spec});
  EXPECT_EQ(options("Channels").size(), 22u) << "nothing added or relabelled";
}

// Walks the run screen through its phases by changing one run record and sending it again, and
// checks the elapsed time against the moving clock.
TEST_F(BenchRootDesk, RunScreenTitlesAndTheBenchmarkColumns) {
  open_popup(console());
  // 3725 seconds since the start read "62:05" here: a benchmark's elapsed time is in minutes and
  // seconds and does not roll over into hours.
  proto::BenchRun run{.spec = {.mode = proto::BenchMode::Long},
                      .phase = proto::BenchPhase::Confirming,
                      .k = 24,
                      .step = 3,
                      .best = 16,
                      .started = static_cast<std::uint64_t>(kNow - 3725)};
  run.tried = {{64, false, T::Critical}, {32, true, T::Nominal}};
  bench({.run = run});
  // The popup's signal may still be true. What counts is that its Run pick is no longer on the
  // page.
  EXPECT_FALSE(values->bench_setup.open.peek() && shell.query("[style=\"--cv-caption: 'Run'\"]"))
      << "the screen replaces the popup";
  EXPECT_EQ(title(), "Confirming 24 channels for 10:00");
  EXPECT_EQ(rows("Benchmark"),
            (std::vector<Row>{{"Step", "3", "label value "},
                              {"Held so far", "16 channels", "label value "},
                              {"Elapsed", "62:05", "label value "},
                              {"Outputs", "Silent until it ends", "label value "}}));
  EXPECT_EQ(
      rows("Counts tried"),
      (std::vector<Row>{{"64 channels", "Failed \u00b7 this computer Critical", "label value warn"},
                        {"32 channels", "Held", "label value "}}));
  // The wall clock moves before the loop. The screen's timer reads the wall clock when it fires,
  // so the other way round it would store the old second.
  now += 1;
  loop.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(rows("Benchmark")[2].value, "62:06");

  struct Case {
    proto::BenchPhase phase;
    proto::BenchMode mode;
    bool session, record;
    std::string title;
  };
  using P = proto::BenchPhase;
  using M = proto::BenchMode;
  // With no soak record the title takes the run's own count, 24. The Soaking case has a record of
  // 16, and that count wins. A session soak names no count at all.
  for (const auto& c : std::vector<Case>{
           {P::Confirming, M::Quick, false, false, "Confirming 24 channels for 1:00"},
           {P::Loading, M::Soak, true, false, "Loading this session"},
           {P::Loading, M::Soak, false, false, "Loading 24 channels"},
           {P::Soaking, M::Soak, false, true, "Soaking 16 channels"},
           {P::Preparing, M::Quick, false, false, "Keeping your session, silencing the outputs"},
           {P::Restoring, M::Quick, false, false, "Bringing your session back"}}) {
    // The same record serves every case, so all four fields are set each time, and the soak record
    // is cleared where a case has none.
    run.phase = c.phase;
    run.spec.mode = c.mode;
    run.spec.soak_session = c.session;
    run.soak = c.record ? std::optional(proto::BenchSoak{.k = 16}) : std::nullopt;
    bench({.run = run});
    EXPECT_EQ(title(), c.title);
  }
  // Relies on Restoring being the last case above: only in that phase does the button read this
  // and stay disabled.
  EXPECT_EQ(texts(".cv-strip-path button"), (std::vector<std::string>{"Finishing\u2026"}));
  EXPECT_TRUE(shell.attribute(*shell.query(".cv-strip-path button"), "disabled"));

  // A Quick run's Cancel goes at once.
  run.phase = P::Measuring;
  bench({.run = run});
  (void)sent();
  shell.click(".cv-strip-path button");
  settle();
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::CancelBenchmark{}}));
  // The last case left the run without a soak record, so there is no elapsed time to ask about.
  EXPECT_FALSE(shown_alert());
}

// Follows one soak from loading to its end: the clock rows before and after it begins, odd
// wall-clock times, and a Stop that asks.
TEST_F(BenchRootDesk, SoakScreenClockAndStop) {
  open_popup(console());
  // No soak record yet, so the length shown comes from the spec, 3600 seconds, and the elapsed
  // time has not begun.
  proto::BenchRun run{.spec = {.mode = proto::BenchMode::Soak, .soak_secs = 3600},
                      .phase = proto::BenchPhase::Loading,
                      .k = 16};
  bench({.run = run});
  EXPECT_EQ(rows("Soak"), (std::vector<Row>{{"Elapsed", "Not started", "label value "},
                                            {"Remaining", "1:00:00", "label value "},
                                            {"Outputs", "Silent until it ends", "label value "}}));
  EXPECT_EQ(rows("Events so far"), (std::vector<Row>{{"Events", "None", "label value "}}));
  EXPECT_EQ(rows("Last snapshot"), (std::vector<Row>{{"None yet", "", "label value "}}));
  // Not begun: Cancel goes at once.
  shell.click(".cv-strip-path button");
  settle();
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::CancelBenchmark{}}));

  run.phase = proto::BenchPhase::Soaking;
  // From here the record's length counts and not the spec's: 7200 - 90 = 7110 seconds remain,
  // "1:58:30". The session name holds markup and must appear on the page letter for letter.
  run.soak = proto::BenchSoak{.k = 16,
                              .session = "<img src=x onerror=alert(1)>",
                              .secs_asked = 7200,
                              .since = static_cast<std::uint64_t>(kNow - 90)};
  // Stored oldest first and shown newest first. The second event's detail gets a row of its own
  // with an empty label and the same mark, while the mild thermal event is left unmarked.
  run.soak->events = {{4, sw::Thermal{T::Fair}, 1, ""},
                      {5, sw::PluginLate{}, 2, "<img src=x onerror=alert(1)>"}};
  // Values at the edges of the formatting: a spare of -3 is shown as 0 %, 41.6 rounds to 42, and
  // two halves of 2^29 bytes add up to 1.0 GB.
  run.soak->snaps = {{.secs = 60,
                      .stats = {.spare_pct = -3, .engine_p99_pct = 41.6f, .thermal = T::Serious},
                      .memory = proto::MemoryLoad{.engine = 1ull << 29, .plugins = 1ull << 29}}};
  bench({.run = run});
  EXPECT_EQ(rows("Soak"),
            (std::vector<Row>{{"Session", "<img src=x onerror=alert(1)>", "label value "},
                              {"Elapsed", "0:01:30", "label value "},
                              {"Remaining", "1:58:30", "label value "},
                              {"Outputs", "Silent until it ends", "label value "}}));
  EXPECT_EQ(rows("Last snapshot, at 0:01:00"),
            (std::vector<Row>{{"Spare", "0 %", "label value warn"},
                              {"Mixer p99", "42 % of its period", "label value "},
                              {"Memory, engine and plugins", "1.0 GB", "label value "},
                              {"Temperature", "Serious", "label value warn"}}));
  EXPECT_EQ(rows("Events"),
            (std::vector<Row>{{"0:00:05", "plugin late \u00d7 2", "label value warn"},
                              {"", "<img src=x onerror=alert(1)>", "label value warn"},
                              {"0:00:04", "this computer Fair \u00d7 1", "label value "}}));
  // The soak clock's own second, and a wall clock set back before the start.
  now += 1;
  loop.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(rows("Soak")[1].value, "0:01:31");
  // Now 110 seconds before the soak's start, so an unsigned difference would wrap. Elapsed has to
  // stop at zero and Remaining at the full length.
  now = kNow - 200;
  loop.advance(std::chrono::seconds(1));
  settle();
  EXPECT_EQ(rows("Soak")[1].value, "0:00:00");
  EXPECT_EQ(rows("Soak")[2].value, "2:00:00");

  // Stop in a running soak asks, with the elapsed time capped at the length asked.
  now = kNow + 3 * 3600;
  shell.click(".cv-strip-path button");
  settle();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Stop the soak?");
  EXPECT_EQ(shown_alert()->content, "About 2:00:00 of 2:00:00 done. Its record so far is kept.");
  EXPECT_EQ(shown_alert()->no, "Keep going");
  answer(alert::AlertResult::No);
  EXPECT_TRUE(sent().empty());
  shell.click(".cv-strip-path button");
  settle();
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::CancelBenchmark{}}));
  // The run ends while the alert is up: Stop sends nothing.
  shell.click(".cv-strip-path button");
  settle();
  // An empty record takes the run away while the question is still open, so the Yes that follows
  // has nothing left to cancel.
  bench({});
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace ui::benchmark
