// The real executable in its plug-in host role, driven by the engine stand-in: start-up
// refusals, the link, audio through the shared memory, and faults of plug-ins.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "src/plugin_host/host.hpp"
#include "src/plugin_host/link.hpp"
#include "src/plugin_host/testing/stand_in.hpp"
#include "src/plugin_host/vst3/testing.hpp"
#include "test-plugins/base/plugin.hpp"

namespace plugin_host {
namespace {

using namespace std::chrono_literals;
using testing::HostOptions;
using testing::HostProcess;
using vst3::testing::vst3_kind;
using vst3::testing::Vst3Home;
namespace fh = shm::from_host;
namespace tp = shm::to_process;

platform::process::Exit run_host(std::vector<std::string> args) {
  std::vector<std::string> argv{CV_EXE, "--plugin-host"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto c = platform::process::spawn({.argv = argv, .in = platform::process::Stream::Null});
  EXPECT_TRUE(c);
  auto e = c->wait_for(10000ms);
  EXPECT_TRUE(e && *e);
  return e && *e ? **e : platform::process::Exit{-1, 0};
}

TEST(HostRole, StartUpRefusalsAndExitStatuses) {
  auto word = shm::Shm<shm::ProcWord>::open(testing::name_prefix() + "start", true);
  ASSERT_TRUE(word);
  const std::string w = *word->name();
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--word", w}, 2},
      {{"--word", w, "--uid"}, 2},  // a flag last on the line has no value
      {{"--uid", "u"}, 2},
      {{"--uid", "u", "--word", testing::name_prefix() + "missing"}, 2},
      {{"--uid", "u", "--word", w, "--proto", "0223"}, 3},
      {{"--uid", "u", "--word", w, "--proto", "223 "}, 3},
      {{"--uid", "u", "--word", w, "--segment", "229751"}, 3},
      {{"--uid", "u", "--word", w, "--proto", "224", "--proto", "223"}, 3},  // the first counts
      {{"--proto", "1", "--word", w}, 2},                                    // uid first
      {{"--uid", "u", "--word", w}, 0},  // no proto or segment: starts, ends with its input
      {{"--uid", "u", "--word", w, "--proto", "223", "--segment", "229752", "--gather", "-3",
        "--block", "512x", "--class", "Utility"},
       0},
  };
  for (const auto& c : cases) {
    const auto e = run_host(c.args);
    EXPECT_TRUE(e.exited_with(c.status))
        << ::testing::PrintToString(c.args) << " gave " << platform::process::describe(e);
  }
}

TEST(HostRole, ArgumentReadings) {
  EXPECT_EQ(unsigned_decimal("+4"), 4u);
  for (auto bad : {"", "+", "-1", " 1", "512x", "4294967296", "++1"})
    EXPECT_FALSE(unsigned_decimal(bad)) << bad;
  EXPECT_EQ(unsigned_decimal("4294967295"), 4294967295u);
  const std::pair<std::optional<std::string>, std::uint32_t> gathers[] = {
      {std::nullopt, 1}, {"0", 1}, {"1", 1}, {"-3", 1}, {"+4", 4}, {"x", 1}};
  for (const auto& [t, g] : gathers) EXPECT_EQ(gather_arg(t), g) << t.value_or("absent");
  EXPECT_EQ(class_arg("utility-all-all"), 17u);
  EXPECT_EQ(class_arg("initiated"), 25u);
  for (auto none : {"Utility", "utility-allx", "-all", ""}) EXPECT_FALSE(class_arg(none)) << none;
  EXPECT_FALSE(class_arg(std::nullopt));
  const std::pair<const char*, LaneWg> wgs[] = {
      {nullptr, {true, 100}},   {" off ", {false, 100}},  {"own:0", {true, 100}},
      {"own:201", {true, 100}}, {"own:x", {true, 100}},   {"own:+50", {true, 50}},
      {" own:50", {true, 100}}, {"own:200", {true, 200}}, {"\xff", {true, 100}},
      {"offish", {true, 100}},
  };
  for (const auto& [v, want] : wgs) EXPECT_EQ(lane_wg(v), want) << (v ? v : "unset");
  EXPECT_EQ(hold_chunks(48000, chunk_frames(256, 1)), 216u);
  EXPECT_EQ(hold_chunks(48000, chunk_frames(64, 1)), 863u);
  EXPECT_EQ(chunk_frames(0, 1), 1u);
  EXPECT_EQ(chunk_frames(64, 32), 1024u);
}

TEST(HostRole, ConcurrentLinesLeaveWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The protocol output is set once per process; this test program has no other.
  set_protocol_output(fds[1]);
  constexpr int kThreads = 4, kLines = 50;
  std::string read;
  std::thread reader([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) return;
      read.append(buf, static_cast<std::size_t>(n));
      if (std::count(read.begin(), read.end(), '\n') == kThreads * kLines) return;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      // Lines far longer than the pipe holds, so writes block part-way.
      for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(send_line(shm::FromProcess{
            shm::from_process::Log{std::string(100000 + i, static_cast<char>('a' + t))}}));
    });
  for (auto& w : writers) w.join();
  reader.join();
  std::size_t start = 0, lines = 0;
  while (start < read.size()) {
    const auto nl = read.find('\n', start);
    ASSERT_NE(nl, std::string::npos);
    auto m = shm::read_from_process(std::string_view(read).substr(start, nl - start));
    ASSERT_TRUE(m) << "line " << lines << " is not whole";
    const auto& text = std::get<shm::from_process::Log>(*m).text;
    EXPECT_EQ(text.find_first_not_of(text.front()), std::string::npos);
    ++lines;
    start = nl + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
  // Later lines of this program go nowhere rather than into a pipe nobody reads.
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  ::dup2(null, fds[1]);
  ::close(null);
  ::close(fds[0]);
}

TEST(HostRole, FatalErrorEndsWith101) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    install_fatal_hook();
    std::thread([] { std::terminate(); }).join();
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 101);
}

TEST(HostRole, LinkAnswersPingsAndEndsWithItsInput) {
  Vst3Home home;
  const auto chatty = home.install("cv_chatty");
  HostProcess h({.exe = CV_EXE});
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_TRUE(h.send_raw(R"({"Ping":7})"
                         "\r"));
  auto pong = h.next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(*pong, (shm::FromProcess{shm::from_process::Pong{7}}));
  EXPECT_TRUE(h.send_raw(""));
  EXPECT_TRUE(h.send_raw("not json"));
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  // A plug-in that prints on standard output while it loads leaves the protocol intact.
  ASSERT_TRUE(h.send(shm::ToProcess{tp::To{
      m->id, shm::ToHost{shm::to_host::Chain{.width = 2, .inserts = {vst3_kind(chatty)}}}}}));
  auto loaded = h.wait_for<fh::Loaded>(m->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->result, (shm::LoadResult{shm::load_result::Ok{"CV Chatty", 0}}));
  EXPECT_TRUE(h.send(shm::ToProcess{tp::Ping{8}}));
  bool pong8 = false;
  for (int i = 0; i < 20 && !pong8; ++i) {
    auto n = h.next(1s);
    pong8 = n && *n == shm::FromProcess{shm::from_process::Pong{8}};
  }
  EXPECT_TRUE(pong8);
  EXPECT_TRUE(h.junk.empty()) << h.junk.front();
  // End of input ends the process with status 0.
  h.close_input();
  auto e = h.child().wait_for(5000ms);
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->exited_with(0)) << platform::process::describe(**e);
}

TEST(HostRole, InvalidUtf8EndsItWhileTheMainThreadIsBusy) {
  Vst3Home home;
  const auto hang = home.install("cv_hang");
  HostProcess h({.exe = CV_EXE});
  ASSERT_TRUE(h.ok());
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  // The main thread hangs in setActive for good.
  h.send(shm::ToProcess{
      tp::To{m->id, shm::ToHost{shm::to_host::Chain{
                        .width = 2, .inserts = {vst3_kind(hang, "CV Hang Activate")}}}}});
  std::this_thread::sleep_for(200ms);
  h.send_raw("{\"Ping\":\xff}");
  auto e = h.child().wait_for(5000ms);
  ASSERT_TRUE(e && *e);
  EXPECT_TRUE((*e)->exited_with(0)) << platform::process::describe(**e);
}

TEST(HostRole, PongsKeepComingWhileTheMainThreadHangs) {
  Vst3Home home;
  const auto hang = home.install("cv_hang");
  HostProcess h({.exe = CV_EXE});
  ASSERT_TRUE(h.ok());
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  h.send(shm::ToProcess{
      tp::To{m->id, shm::ToHost{shm::to_host::Chain{
                        .width = 2, .inserts = {vst3_kind(hang, "CV Hang Activate")}}}}});
  const auto end = std::chrono::steady_clock::now() + 10s;
  for (std::uint64_t n = 1; std::chrono::steady_clock::now() < end; ++n) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.send(shm::ToProcess{tp::Ping{n}}));
    auto p = h.next(2s);
    ASSERT_TRUE(p) << "no answer to ping " << n;
    EXPECT_EQ(*p, (shm::FromProcess{shm::from_process::Pong{n}}));
    std::this_thread::sleep_until(t0 + 1s);
  }
}

TEST(HostRole, ClassGivesThreadModeTwo) {
  HostProcess h({.exe = CV_EXE, .extra_args = {"--class", "utility-all"}});
  ASSERT_TRUE(h.ok());
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->seg().thread_mode, 2u);
  EXPECT_EQ(m->seg().join_status, -1);
  HostProcess plain({.exe = CV_EXE});
  auto* p = plain.attach(1);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seg().thread_mode, 1u);  // promotion is off for tests
}

// Audio through the real process: 0.5 in, CV Gain at +6 dB, 1.0 out after 2 × gather − 1 blocks.
TEST(HostExchange, AudioThroughTheProcessForGatherOneTwoThree) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  // The last two start some way before `seq` wraps and run on past it.
  const std::pair<std::uint32_t, std::uint64_t> runs[] = {
      {1, 0}, {2, 1}, {3, 2}, {1, shm::seq_modulus(1) - 50000}, {3, shm::seq_modulus(3) - 60000}};
  for (const auto& [g, start] : runs) {
    HostProcess h({.exe = CV_EXE, .block = 32});
    ASSERT_TRUE(h.ok());
    auto* m = h.attach(g, start);
    ASSERT_TRUE(m);
    auto r = h.chain(
        *m, {.width = 2, .inserts = {vst3_kind(gain, std::nullopt, 20 * std::log10(2.0f))}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->latency, 0u);
    std::vector<float> in(32), out;
    int heard = 0;
    const std::uint64_t until =
        std::max(m->feeder.position(), start < 1000 ? 0 : shm::seq_modulus(g)) + 30 * g;
    for (std::uint32_t b = 0; m->feeder.position() < until && b < 200000; ++b) {
      for (std::uint32_t i = 0; i < 32; ++i)
        in[i] = 0.001f * static_cast<float>((b % 1000) * 32 + i);
      if (h.block(*m, in, in, &out, nullptr, r->epoch, r->latency) && b > 2 * g) {
        ++heard;
        const std::uint32_t from = b - (2 * g - 1);
        EXPECT_NEAR(out[5], 2 * 0.001f * static_cast<float>((from % 1000) * 32 + 5), 1e-4)
            << g << " " << b;
      }
    }
    EXPECT_GT(heard, static_cast<int>(20 * g));
    EXPECT_EQ(m->feeder.late(), 0u);
    if (start > 1000) {
      EXPECT_LT(m->feeder.seq(), start);  // it wrapped
    }
  }
  EXPECT_TRUE(testing::own_segments().empty());
}

TEST(HostFaults, CrashEndsOnlyItsOwnHostBySignal) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer catches the fault and exits with its own status instead of the signal.
  GTEST_SKIP() << "crashes end by signal only in builds without ThreadSanitizer";
#endif
  // AddressSanitizer in the host would do the same; the host started below inherits this.
  ::setenv("ASAN_OPTIONS", "handle_segv=0", 1);
  Vst3Home home;
  const auto crash = home.install("cv_crash");
  const auto gain = home.install("cv_gain");
  HostProcess bad({.exe = CV_EXE});
  HostProcess good({.exe = CV_EXE});
  ASSERT_TRUE(bad.ok() && good.ok());
  auto* b = bad.attach(1);
  auto* g = good.attach(1);
  ASSERT_TRUE(b && g);
  auto rg = good.chain(*g, {.width = 2, .inserts = {vst3_kind(gain)}});
  ASSERT_TRUE(rg);
  bad.send(shm::ToProcess{tp::To{
      b->id,
      shm::ToHost{shm::to_host::Chain{.width = 2, .inserts = {vst3_kind(crash, "CV Crash")}}}}});
  ASSERT_TRUE(bad.wait_for<fh::Loaded>(b->id));
  std::vector<float> z(64, 0.1f);
  std::optional<platform::process::Exit> ended;
  for (int i = 0; i < 400 && !ended; ++i) {
    bad.block(*b, z, z, nullptr, nullptr, 0, 0, 5ms);
    EXPECT_TRUE(good.block(*g, z, z, nullptr, nullptr, rg->epoch, 0) || i < 2);
    if (auto e = bad.child().wait_for(0ms); e && *e) ended = **e;
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->signal, SIGSEGV) << platform::process::describe(*ended);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(good.block(*g, z, z, nullptr, nullptr, rg->epoch, 0));
}

// A host (`o`) whose plug-in `hang` hangs in process: its chunks stop, its pongs go on.
void hang_in_process(const HostOptions& o, const std::string& hang) {
  HostProcess h(o);
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  std::vector<float> z(64, 0.0f);
  // One chunk through the empty chain first, so the lane's chunk count is past zero.
  h.block(*m, z, z, nullptr, nullptr, 0, 0, 0ms);
  ASSERT_TRUE(h.wait_done(*m, 10s));
  std::uint32_t clocked = 1;
  h.send(shm::ToProcess{tp::To{m->id, shm::ToHost{shm::to_host::Chain{
                                          .width = 2, .inserts = {vst3_kind(hang, "CV Hang")}}}}});
  ASSERT_TRUE(h.wait_for<fh::Loaded>(m->id));
  // Loaded is told before the chain reaches the lane, which may run the empty one a while yet.
  // Taking the new chain restarts the count at zero, and a hung chain never counts again.
  const auto& chunks = shm::at(m->seg().chunks);
  bool taken = false;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!taken && std::chrono::steady_clock::now() < end) {
    h.block(*m, z, z, nullptr, nullptr, 0, 0, 0ms);
    ++clocked;
    while (!(taken = chunks.load(std::memory_order_relaxed) == 0) && !h.wait_done(*m, 0ms) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
  }
  ASSERT_TRUE(taken);
  const auto done = m->seg().done[0] + m->seg().done[1];
  for (int i = 0; i < 20; ++i) h.block(*m, z, z, nullptr, nullptr, 0, 0, 5ms);
  EXPECT_EQ(m->seg().done[0] + m->seg().done[1], done);
  EXPECT_EQ(m->seg().seq, clocked + 20);
  EXPECT_TRUE(h.send(shm::ToProcess{tp::Ping{5}}));
  auto p = h.next(2s);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (shm::FromProcess{shm::from_process::Pong{5}}));
}

TEST(HostFaults, HangInProcessStopsDoneWhilePongsContinue) {
  Vst3Home home;
  hang_in_process({.exe = CV_EXE}, home.install("cv_hang"));
}

#ifdef CV_FOREIGN_HOST_FILE
// The aarch64 host takes the host's roles alone: anything else ends with status 2.
TEST(HostRole, ForeignHostTakesOnlyTheHostsRoles) {
  const std::string qemu = testing::emulator();
  ASSERT_FALSE(qemu.empty()) << "qemu-aarch64 is not on the PATH (scripts/install-deps)";
  const std::vector<std::string> lines[] = {
      {},
      {"--engine"},
      {"--web"},
      {"--engine", "--supervise"},
      {"--bench-ipc"},             // the benchmark's parent is the engine's
      {"--bench-ipc", "--child"},  // a child without its segment
      {"--plugin-host"},           // no uid, no word: the host's own refusal
      {"--scan"},
  };
  for (const auto& l : lines) {
    std::vector<std::string> argv{qemu, "-L", "/", CV_FOREIGN_HOST_FILE};
    argv.insert(argv.end(), l.begin(), l.end());
    auto c = platform::process::spawn({.argv = argv,
                                       .in = platform::process::Stream::Null,
                                       .out = platform::process::Stream::Null,
                                       .err = platform::process::Stream::Null});
    ASSERT_TRUE(c) << c.error();
    auto e = c->wait_for(20000ms);
    ASSERT_TRUE(e && *e);
    EXPECT_TRUE((*e)->exited_with(2))
        << ::testing::PrintToString(l) << " gave " << platform::process::describe(**e);
  }
}

// The aarch64 host as the engine starts it, under qemu-aarch64 from the PATH, with the
// bundle built for aarch64 alone: the same as the native host.
TEST(HostFaults, ForeignHostHangInProcessStopsDoneWhilePongsContinue) {
  const std::string qemu = testing::emulator();
  ASSERT_FALSE(qemu.empty()) << "qemu-aarch64 is not on the PATH (scripts/install-deps)";
  Vst3Home home;
  const auto hang = home.folder() / "cv_hang.vst3";
  std::filesystem::copy(std::filesystem::path(CV_VST3_AARCH64_DIR) / "cv_hang.vst3", hang,
                        std::filesystem::copy_options::recursive);
  hang_in_process({.exe = CV_FOREIGN_HOST_FILE, .leading = {qemu, "-L", "/"}}, hang.string());
}
#endif

TEST(HostFaults, SlowPluginsAndBurnMakeLateChunks) {
  Vst3Home home;
  const auto slow = home.install("cv_slow");
  HostProcess h({.exe = CV_EXE});
  auto* a = h.attach(1);
  auto* b = h.attach(1);
  ASSERT_TRUE(a && b);
  // Three plug-ins of half a chunk each on one member, one on another, and a burn of one and
  // a half periods on a third.
  h.send(shm::ToProcess{tp::To{
      a->id, shm::ToHost{shm::to_host::Chain{
                 .width = 2, .inserts = {vst3_kind(slow), vst3_kind(slow), vst3_kind(slow)}}}}});
  h.send(shm::ToProcess{
      tp::To{b->id, shm::ToHost{shm::to_host::Chain{.width = 2, .inserts = {vst3_kind(slow)}}}}});
  auto* c = h.attach(1);
  ASSERT_TRUE(c);
  h.send(shm::ToProcess{tp::To{c->id, shm::ToHost{shm::to_host::Burn{2000}}}});
  ASSERT_TRUE(h.wait_for<fh::Loaded>(b->id, 5s));
  std::vector<float> z(64, 0.1f);
  // Blocks at the engine's pace (1.33 ms), without waiting for the lane.
  for (int i = 0; i < 300; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto* m : {a, b, c}) (void)h.block(*m, z, z, nullptr, nullptr, m == c ? 0 : 1, 0, 0ms);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(1333));
  }
  EXPECT_GT(a->feeder.late() + b->feeder.late() + c->feeder.late(), 0u);
  EXPECT_GT(shm::at(c->seg().busy_max_us).load(), 1333u);
  EXPECT_GT(shm::at(a->seg().busy_max_us).load(), 1333u);
}

TEST(HostFaults, NothingLeftBehind) {
  {
    HostProcess h({.exe = CV_EXE});
    ASSERT_TRUE(h.attach(1));
    ASSERT_TRUE(h.attach(2));
  }
  EXPECT_TRUE(testing::own_segments().empty());
  int st = 0;
  EXPECT_EQ(::waitpid(-1, &st, WNOHANG), -1);  // no child left, zombie or not
}

}  // namespace
}  // namespace plugin_host

namespace plugin_host {
namespace {

// Parameters through a real host: a watch lists them, a set value reaches the audio, a glide
// moves it there without a reload, and the peek probe reports on the link.
TEST(HostParams, WatchSetGlideAndProbeThroughTheProcess) {
  Vst3Home home;
  const auto gain = home.install("cv_gain");
  HostProcess h({.exe = CV_EXE, .block = 32, .env = {"CV_PEEK_PROBE="}});
  ASSERT_TRUE(h.ok());
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  const auto kind = vst3_kind(gain);
  auto r = h.chain(*m, {.width = 2, .inserts = {kind}});
  ASSERT_TRUE(r);
  auto to = [&](shm::ToHost msg) { return h.send(tp::To{m->id, std::move(msg)}); };

  ASSERT_TRUE(to(shm::to_host::WatchParams{0, false}));
  auto list = h.wait_for<fh::Params>(m->id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->params.size(), 1u);
  EXPECT_EQ(list->params[0].title, "Gain");
  EXPECT_EQ(list->params[0].value, 0.5);

  // Runs blocks until the output is `factor` times the input, or 5 s have passed: a glide
  // runs on the clock while the blocks here come as fast as the lane takes them.
  auto reaches = [&](float factor) {
    std::vector<float> in(32, 0.25f), out;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until)
      if (h.block(*m, in, in, &out, nullptr, r->epoch, r->latency) &&
          std::fabs(out[3] - 0.25f * factor) < 1e-4f)
        return true;
    return false;
  };
  EXPECT_TRUE(reaches(1.0f));
  ASSERT_TRUE(to(shm::to_host::SetParam{0, 0, proto::ParamSet{proto::param_set::Normalized{1.0}}}));
  EXPECT_TRUE(reaches(2.0f));
  ASSERT_TRUE(to(shm::to_host::SetParam{0, 0, proto::ParamSet{proto::param_set::Text{"loud"}}}));
  auto refused = h.wait_for<fh::ParamRefused>(m->id);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, "loud");

  // A glide to gain 0.25 (half the input) on the running plug-in: no reload, no new epoch.
  std::vector<std::uint8_t> b(8);
  const float g = 0.25f;
  std::memcpy(b.data(), "CVG1", 4);
  std::memcpy(b.data() + 4, &g, 4);
  ASSERT_TRUE(to(shm::to_host::Chain{
      .width = 2,
      .inserts = {kind},
      .states = {proto::StateBlob{proto::BlobStream::of_bytes(b), proto::BlobStream{}}},
      .glide_ms = 200}));
  auto glided = h.wait_for<fh::Glided>(m->id);
  ASSERT_TRUE(glided);
  EXPECT_EQ(glided->moved, 1u);
  EXPECT_FALSE(glided->why);
  EXPECT_TRUE(reaches(0.5f));

  // The probe's first line: live against restored values, empty suffix.
  std::optional<std::string> probe;
  for (int i = 0; i < 50 && !probe; ++i) {
    auto msg = h.next(200ms);
    if (!msg) continue;
    if (auto* l = std::get_if<shm::from_process::Log>(&*msg); l && l->text.starts_with("peek"))
      probe = l->text;
  }
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->starts_with("peek probe: slot 0 CV Gain: 1 live (")) << *probe;
  EXPECT_TRUE(probe->ends_with(" ms")) << *probe;
  EXPECT_TRUE(h.detach(*m));
}

// A plug-in with 10 000 parameters through a real host: its whole list (2048 parameters, the
// program list's 100 names) crosses the link, and a program the engine sets sends its values
// before the list that follows.
TEST(HostParams, ProgramChangeOfAManyParameterPluginThroughTheProcess) {
  Vst3Home home;
  const auto path = home.install("cv_params");
  HostProcess h({.exe = CV_EXE, .block = 32});
  ASSERT_TRUE(h.ok());
  auto* m = h.attach(1);
  ASSERT_TRUE(m);
  ASSERT_TRUE(h.chain(*m, {.width = 2, .inserts = {vst3_kind(path, "CV Many Params")}}));
  auto to = [&](shm::ToHost msg) { return h.send(tp::To{m->id, std::move(msg)}); };
  auto program = [](const fh::Params& l) -> const proto::ParamInfo* {
    for (const auto& p : l.params)
      if (p.id == static_cast<std::uint32_t>(cvtest::prog::kProgram)) return &p;
    return nullptr;
  };

  ASSERT_TRUE(to(shm::to_host::WatchParams{0, false}));
  const auto list = h.wait_for<fh::Params>(m->id);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->params.size(), 2048u);
  ASSERT_TRUE(program(*list));
  EXPECT_EQ(program(*list)->choices.size(), 100u);
  EXPECT_EQ(program(*list)->text, "Warm Pad");

  const auto mark = h.seen.size();
  ASSERT_TRUE(to(shm::to_host::SetParam{0, cvtest::prog::kProgram,
                                        proto::ParamSet{proto::param_set::Normalized{42 / 99.0}}}));
  const auto relisted = h.wait_for<fh::Params>(m->id);
  ASSERT_TRUE(relisted);
  ASSERT_TRUE(program(*relisted));
  EXPECT_EQ(program(*relisted)->text, "Wide Bass");
  // What the member got since the change: the values (the program and the two it sets), then
  // the list.
  std::vector<std::size_t> values_at, list_at;
  for (std::size_t i = mark; i < h.seen.size(); ++i)
    if (auto* f = std::get_if<shm::from_process::From>(&h.seen[i]); f && f->member == m->id) {
      if (auto* v = std::get_if<fh::ParamValues>(&f->msg)) {
        values_at.push_back(i);
        EXPECT_EQ(v->values.size(), 3u);
      }
      if (std::holds_alternative<fh::Params>(f->msg)) list_at.push_back(i);
    }
  ASSERT_EQ(values_at.size(), 1u);
  ASSERT_EQ(list_at.size(), 1u);
  EXPECT_LT(values_at[0], list_at[0]);
  EXPECT_TRUE(h.detach(*m));
}

}  // namespace
}  // namespace plugin_host
