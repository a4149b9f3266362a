// The control task against a real child: the stand-in host, started as the pool starts hosts.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>

#include "platform/process/process.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/sandbox/control.hpp"
#include "src/engine/sandbox/place.hpp"
#include "src/shm/segment.hpp"
#include "src/shm/shm.hpp"

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;
namespace proc = platform::process;

// Counts the hosts started in this process; with the process id it gives each its own segment
// name, so two can live side by side.
int& serial() {
  static int n = 0;
  return n;
}

// A host process with its control link, its segment and a capture of the log. Each has its own
// `io`, so its control task moves only while `settle` or `until` runs on that same object.
struct Host {
  boost::asio::io_context io;
  std::optional<proc::Child> child;
  std::shared_ptr<Control> ctl;
  std::vector<std::string> gone;
  std::ostringstream log;
  // Declared after `log`, which it writes to, so that it is destroyed first.
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink =
      std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  std::string seg_name = "/cv-" + std::to_string(::getpid()) + "-t" + std::to_string(++serial());
  std::optional<shm::Shm<shm::Segment>> seg;

  explicit Host(const std::string& fault, int status = 0, ControlLimits limits = {}) {
    spdlog::default_logger()->sinks().push_back(sink);
    HostSpec spec{"dev", 48000, 64, 0, 1};
    const HostLauncher launcher{CV_FAKEHOST,
                                {"--fault", fault, "--status", std::to_string(status)}};
    // Under a sanitizer the host's own crash must stay a crash, not the sanitizer's exit; the
    // run's other options stay, so a report of the host's still fails the test.
    std::vector<std::string> env;
    // Both variables are left out of the copy because they are added again below with the extra
    // option; otherwise each would stand in the environment twice.
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("TSAN_OPTIONS=") &&
          !std::string_view(*e).starts_with("ASAN_OPTIONS="))
        env.emplace_back(*e);
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS"})
      env.push_back(std::string(name) + "=" +
                    platform::testing::sanitizer_options_with(name, "handle_segv=0"));
    auto c = proc::spawn({.argv = launcher.argv(host_args(spec, "/cv-w", {}, false)),
                          .in = proc::Stream::Pipe,
                          .out = proc::Stream::Pipe,
                          .env = env});
    EXPECT_TRUE(c) << c.error();
    child.emplace(std::move(*c));
    HostEvents ev;
    ev.gone = [this](std::uint32_t, std::uint64_t, const std::string& r) { gone.push_back(r); };
    CtlClock::advance(0s);
    // The link works on duplicates, and the child's own ends are closed right after. This process
    // then holds no spare end that would keep a pipe open and hide its closing from the other
    // side.
    ctl = Control::start(io.get_executor(), ::dup(child->in_fd()), ::dup(child->out_fd()),
                         std::move(ev), limits);
    child->close_in();
    child->close_out();
    auto s = shm::Shm<shm::Segment>::open(seg_name, true);
    EXPECT_TRUE(s) << s.error();
    seg.emplace(std::move(*s));
  }
  // The default logger outlives this object, so the sink must leave it before `log` is destroyed,
  // or later lines would be written to a dead stream.
  ~Host() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
  }
  // Runs the task until `done`, bounded against a hang only.
  void settle() {
    // Runs up to 100 ms with no condition to wait for, for a step that leaves nothing to observe.
    for (int i = 0; i < 20; ++i) {
      io.run_for(5ms);
      // A context that ran out of work stays stopped, and the next `run_for` would return at once
      // without this.
      io.restart();
    }
  }
  template <class F>
  void until(F done) {
    // At most 2000 turns of 5 ms, about 10 s. Running out is not reported here; the expectations
    // after the call fail instead.
    for (int i = 0; i < 2000 && !done(); ++i) {
      io.run_for(5ms);
      io.restart();
    }
  }
};

TEST(HostProcess, TheHostGetsItsArgumentsAndOnlyTheStandardDescriptors) {
  Host h("none");
  h.ctl->send(ctl::Attach{1, h.seg_name, 3, 1});
  h.until([&] { return h.log.str().find("argv:") != std::string::npos; });
  // The whole line is compared, so a change to what `host_args` writes, the protocol and segment
  // values included, has to be made here too. The descriptor list shows that the child inherited
  // nothing beyond 0, 1 and 2.
  EXPECT_NE(h.log.str().find("argv: --fault none --status 0 --plugin-host --uid dev --word /cv-w "
                             "--block 64 --rate 48000 --gather 1 --proto 223 --segment 229752; "
                             "fds: 0,1,2"),
            std::string::npos)
      << h.log.str();
}

// Each case runs a host with one fault and checks the link's reason, the host's own end and the
// cleanup. "garbage" is the case where the link must survive, so it expects no reason.
TEST(HostProcess, EachFaultEndsTheLinkWithItsReason) {
  struct Case {
    std::string fault;
    int status = 0;
    std::optional<std::string> reason;
    std::optional<std::string> exit;  // how the host ended by itself, if it did
  };
  const std::vector<Case> cases{
      {"exit", 3, "control pipe closed", "exit status: 3"},
      {"segv", 0, "control pipe closed", "signal: 11 (SIGSEGV)"},
      {"close-stdout", 0, "control pipe closed", std::nullopt},
      {"no-pong", 0, "no answer to a ping", std::nullopt},
      {"stop-reading", 0, "its control pipe is full", std::nullopt},
      {"sigstop", 0, "no answer to a ping", std::nullopt},
      {"garbage", 0, std::nullopt, std::nullopt},
  };
  Host bystander("none");  // another host, which no fault may touch
  bystander.ctl->send(ctl::Attach{1, bystander.seg_name, 9, 1});
  for (const Case& c : cases) {
    ControlLimits limits;
    if (c.fault == "stop-reading") limits.ping_wait = std::chrono::hours(1);  // the write's turn
    // A stopped process cannot be had from a fault argument here: the host starts healthy and is
    // stopped from outside, once its "argv:" line shows that it is running.
    Host h(c.fault == "sigstop" ? "none" : c.fault, c.status, limits);
    const pid_t pid = h.child->pid();
    h.ctl->send(ctl::Attach{1, h.seg_name, 3, 1});
    h.until([&] { return h.log.str().find("argv:") != std::string::npos; });
    const auto ended = [&] { return h.ctl->ended(); };
    if (c.fault == "stop-reading") {
      // One line larger than the pipe: its write cannot finish while the host does not read.
      h.ctl->send(ctl::To{
          1, shm::to_host::Chain{
                 2,
                 {proto::InsertKind{proto::insert::Vst3{.path = std::string(1u << 20, 'a')}}},
                 {},
                 {},
                 {}}});
      // Lets the write begin and fill the pipe before the clock jumps, so that the 2 s count
      // against a write already under way.
      h.settle();
      CtlClock::advance(2s);
      h.until(ended);
    } else {
      if (c.fault == "sigstop") {
        ASSERT_TRUE(h.child->handle().signal(SIGSTOP));
      }
      CtlClock::advance(1s);  // the first ping: the fault acts
      h.until([&] { return h.ctl->pings() >= 1; });
      // These hosts close the pipe by themselves once the ping arrives, so the clock need not move
      // again.
      if (c.exit || c.fault == "close-stdout") {
        h.until(ended);
      } else if (c.fault == "garbage") {
        // The first pong has to arrive before the clock moves, or the 2 s would count as a missing
        // answer. A second ping then shows that the link goes on after the garbage.
        h.until([&] { return !h.ctl->awaiting_pong(); });
        CtlClock::advance(2s);
        h.until([&] { return h.ctl->pings() >= 2; });
      } else {
        // The ping is out and unanswered; moving the clock 2 s uses up the wait for its pong.
        CtlClock::advance(2s);
        h.until(ended);
      }
    }
    EXPECT_EQ(h.ctl->reason(), c.reason) << c.fault;
    if (c.reason) {
      EXPECT_EQ(h.gone, std::vector<std::string>{*c.reason}) << c.fault;
    }
    if (c.exit) {
      // Has to come before the record is dropped, which kills the host: only here is the exit
      // still the host's own. Just the start of the description is compared, so words that follow
      // the signal's name do not matter.
      auto e = h.child->wait_for(5s);
      ASSERT_TRUE(e && *e) << c.fault;
      EXPECT_EQ(proc::describe(**e).substr(0, c.exit->size()), *c.exit) << c.fault;
    }
    // Dropping the record kills and reaps the host: no zombie, no segment left.
    h.child.reset();
    // An unreaped child would keep its entry in /proc, so this checks the reaping as well as the
    // kill.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << c.fault;
    h.seg.reset();
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + h.seg_name)) << c.fault;
  }
  // The bystander still answers its pings.
  const auto before = bystander.ctl->pings();
  CtlClock::advance(1s);
  bystander.until(
      [&] { return bystander.ctl->pings() > before && !bystander.ctl->awaiting_pong(); });
  EXPECT_FALSE(bystander.ctl->ended());
  EXPECT_FALSE(bystander.ctl->awaiting_pong());
}

}  // namespace
}  // namespace engine::sandbox
