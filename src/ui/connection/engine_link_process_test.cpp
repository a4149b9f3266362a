// The engine link against the real executable in its engine role, over the real port. The
// test process runs in a network namespace of its own (so the fixed port is free and nothing
// leaves the machine); each engine gets a temporary HOME. The UI side runs on a real loop in
// bounded turns; nothing here asserts on timing.

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "api/src/client/mtime.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/slowdown.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/supervise/shut_down.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/connection/real_loop.hpp"

extern "C" char** environ;

namespace ui::connection {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::platform::ns::testing::private_net;

// The state as a fresh client gets it now.
std::optional<proto::MixerState> engine_state() {
  engine::test::LineClient c(wire::kEnginePort, {.retry = 5s});
  if (!c.connected()) return std::nullopt;
  auto hello = c.line();
  auto snap = c.line(10s);
  if (!hello || !snap) return std::nullopt;
  auto m = proto::read_to_ui(*snap);
  if (!m) return std::nullopt;
  auto* s = std::get_if<proto::to_ui::Snapshot>(&*m);
  if (!s) return std::nullopt;
  return *s->state;
}

class EngineLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    rx::bind_ui_thread();
    task::set_loop(&loop_);
    std::string pattern = (fs::temp_directory_path() / "cv-ui-link-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }

  void TearDown() override {
    root_.reset();
    engine_.reset();
    loop_.run_for(10ms);
    task::set_loop(nullptr);
    for (pid_t p : engines_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Starts `corvalune --engine` with the temporary HOME and the test's sanitizer options; its
  // standard error goes to a file.
  pid_t start_engine() {
    std::vector<std::string> env_text =
        ::platform::testing::with_sanitizer_env({"HOME=" + home_.string(), "PATH=/usr/bin:/bin"});
    std::vector<char*> envp = ::platform::testing::envp_of(env_text);
    std::string exe = CV_EXE, role = "--engine";
    char* argv[] = {exe.data(), role.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err =
        (home_ / ("engine" + std::to_string(engines_.size()) + ".stderr")).string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    engines_.push_back(pid);
    return pid;
  }

  // The link, starting an engine of this test whenever it asks for one.
  void make_link(bool spawn_engines = true) {
    root_ = std::make_unique<rx::Scope>();
    LinkOptions o;
    // The engine's executable is the one this UI would start: not stale.
    o.own_mtime = api::client::mtime_of(CV_EXE);
    o.spawn = [this, spawn_engines] {
      ++spawn_calls_;
      if (spawn_engines) start_engine();
    };
    engine_ = make_engine(*root_, notices::Notices{}, alert::AlertStore(*root_), std::move(o));
    // Every state the link passes through, in order.
    rx::effect(*root_, [this] {
      const Link& l = engine_->link.get();
      if (links_.empty() || links_.back() != l) links_.push_back(l);
    });
  }

  bool connected() const { return std::holds_alternative<link::Connected>(engine_->link.peek()); }
  std::uint32_t link_pid() const { return std::get<link::Connected>(engine_->link.peek()).pid; }

  // Waits until the mirror equals what a fresh client of the engine gets.
  bool mirrors_engine() {
    for (int i = 0; i < 5; ++i) {
      auto want = engine_state();
      if (!want) return false;
      if (loop_.run_until([&] { return engine_->state.peek() && *engine_->state.peek() == *want; },
                          3s))
        return true;
    }
    return false;
  }

  bool has_notice(const std::string& text) const {
    for (const auto& n : engine_->notices.list().peek())
      if (n.text == text) return true;
    return false;
  }

  int exit_of(pid_t pid, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(engines_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > until) return -2;
      loop_.run_for(10ms);
    }
  }

  // The engine the link is connected to, one this test started. An engine slower to listen than
  // the link's pause between starts (a loaded machine) gets another start beside it (the pause
  // itself is held on the manual clock in link_test): every engine but the serving one ends by
  // itself with 3, the port being taken.
  pid_t serving() {
    const auto pid = static_cast<pid_t>(link_pid());
    EXPECT_NE(std::find(engines_.begin(), engines_.end(), pid), engines_.end()) << pid;
    for (const pid_t other : std::vector<pid_t>(engines_)) {
      if (other != pid) {
        EXPECT_EQ(exit_of(other, 20s), 3) << "engine " << other;
      }
    }
    EXPECT_EQ(engines_, std::vector<pid_t>{pid});
    return pid;
  }

  testing::RealLoop loop_;
  fs::path home_;
  std::vector<pid_t> engines_;
  std::unique_ptr<rx::Scope> root_;
  std::optional<Engine> engine_;
  std::vector<Link> links_;
  int spawn_calls_ = 0;
};

TEST_F(EngineLink, MirrorEqualsTheEngineAfterAnotherClientsCommands) {
  make_link();
  // No engine yet: the link starts one and connects to it.
  ASSERT_TRUE(loop_.run_until([&] { return connected(); }, 20s));
  serving();
  ASSERT_TRUE(mirrors_engine());

  engine::test::LineClient other(wire::kEnginePort, {.retry = 5s});
  ASSERT_TRUE(other.line() && other.line());  // hello, snapshot
  const std::vector<std::string> commands = {R"({"AddChannel":"Mono"})", R"({"AddStrip":"Stereo"})",
                                             R"("AddLayer")", R"({"SetTempo":120.5})",
                                             R"({"RenameLayer":{"layer":1,"name":"Band"}})"};
  for (const auto& c : commands) ASSERT_TRUE(other.send(c + "\n"));
  // One connection's commands are done in order: once the last one's delta is back, all are.
  for (;;) {
    auto l = other.line(10s);
    ASSERT_TRUE(l);
    if (l->find("Band") != std::string::npos) break;
  }
  ASSERT_TRUE(mirrors_engine());
  EXPECT_EQ(engine_->state.peek()->tempo_bpm, 120.5f);
  // The UI's own validated command travels the same road.
  ASSERT_TRUE(engine_->send_with(proto::cmd::SetTempo{98.0f}, true));
  ASSERT_TRUE(loop_.run_until([&] { return engine_->state.peek()->tempo_bpm == 98.0f; }, 10s));
  ASSERT_TRUE(mirrors_engine());
  EXPECT_EQ(engine_->state.peek()->tempo_bpm, 98.0f);
  EXPECT_EQ(engine_->state.peek()->strips.size(), 2u);
}

TEST_F(EngineLink, RefusalsReachTheUserAsNotices) {
  make_link();
  ASSERT_TRUE(loop_.run_until([&] { return connected() && engine_->state.peek(); }, 20s));
  // Judged on the mirror: refused here, never sent, told with the check's own text.
  EXPECT_FALSE(engine_->send_with(proto::cmd::SaveSession{}, false));
  EXPECT_TRUE(has_notice("this session has no name yet: use Save As"));
  // Sent unchecked, the engine refuses it and its notice comes back.
  ASSERT_TRUE(engine_->queue(req::Send{proto::cmd::SaveSession{}}));
  EXPECT_TRUE(loop_.run_until(
      [&] { return has_notice("Not done: this session has no name yet: use Save As"); }, 10s));
}

TEST_F(EngineLink, KilledEngineIsReplacedAndTheMirrorResyncs) {
  make_link();
  ASSERT_TRUE(loop_.run_until([&] { return connected() && engine_->state.peek(); }, 20s));
  const pid_t first = serving();
  ASSERT_TRUE(engine_->send_with(proto::cmd::SetTempo{77.0f}, false));
  ASSERT_TRUE(loop_.run_until([&] { return engine_->state.peek()->tempo_bpm == 77.0f; }, 10s));

  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  std::erase(engines_, first);
  ASSERT_TRUE(loop_.run_until(
      [&] { return std::holds_alternative<link::Connecting>(engine_->link.peek()); }, 10s));
  // The last mirror stays while the engine is lost.
  EXPECT_EQ(link_text(engine_->link.peek(), engine_->state.peek().has_value()),
            "Engine lost: reconnecting…");
  EXPECT_EQ(engine_->state.peek()->tempo_bpm, 77.0f);

  // After its pause the link starts a new engine and takes its snapshot whole.
  ASSERT_TRUE(loop_.run_until([&] { return connected(); }, 30s));
  const pid_t second = serving();
  EXPECT_NE(second, first);
  ASSERT_TRUE(mirrors_engine());
  ASSERT_GE(links_.size(), 4u);
  EXPECT_EQ(links_[links_.size() - 3],
            Link(link::Connected{static_cast<std::uint32_t>(first), false, false}));
  EXPECT_EQ(links_[links_.size() - 2], Link(link::Connecting{}));
  EXPECT_EQ(links_.back(), Link(link::Connected{static_cast<std::uint32_t>(second), false, false}));
}

TEST_F(EngineLink, StopAndWaitShutsTheEngineDown) {
  make_link();
  ASSERT_TRUE(loop_.run_until([&] { return connected() && engine_->state.peek(); }, 20s));
  const pid_t pid = serving();
  const int starts = spawn_calls_;
  bool acknowledged = false;
  task::spawn(*root_, [](task::OnceReceiver<Ack> r, bool* out) -> task::Task<void> {
    *out = (co_await r.recv()).has_value();
  }(engine_->stop_and_wait(), &acknowledged));
  EXPECT_TRUE(engine_->stopping.peek());
  ASSERT_TRUE(loop_.run_until([&] { return acknowledged; }, 15s));
  EXPECT_EQ(exit_of(pid, 10s), 0);
  ASSERT_TRUE(loop_.run_until(
      [&] { return std::holds_alternative<link::Stopped>(engine_->link.peek()); }, 5s));
  // Stopped: no engine is started while nobody asks.
  loop_.run_for(4s);
  EXPECT_EQ(spawn_calls_, starts);
  EXPECT_TRUE(engines_.empty());
}

TEST_F(EngineLink, BlockingShutDownStopsTheEngine) {
  shut_down_blocking();  // nothing listens: returns without a word
  const pid_t pid = start_engine();
  ASSERT_TRUE(engine_state());  // listening
  shut_down_blocking();
  EXPECT_EQ(exit_of(pid, 10s), 0);
}

// A stand-in engine on the port that greets and then sends one line longer than 64 MiB.
TEST_F(EngineLink, LineOverTheLimitMakesTheLinkIncompatible) {
  const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  const int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(wire::kEnginePort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(lfd, 4), 0);
  std::atomic<bool> finish{false};
  std::thread server([&] {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) return;
    std::string hello;
    proto::append_line(hello, proto::ToUi{proto::to_ui::Hello{{proto::kProtocol, 0, 4242}}});
    std::string big(wire::kMaxLine, 'x');
    big += "\n";
    // Lines after the bad one are never read as messages.
    std::string after;
    proto::append_line(
        after, proto::ToUi{proto::to_ui::Snapshot{std::make_shared<const proto::MixerState>()}});
    for (const std::string* part : {&hello, &big, &after}) {
      std::size_t done = 0;
      while (done < part->size()) {
        const ssize_t n = ::send(fd, part->data() + done, part->size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    }
    while (!finish) std::this_thread::sleep_for(10ms);
    ::close(fd);
  });

  make_link(false);
  const bool incompatible = loop_.run_until(
      [&] { return std::holds_alternative<link::Incompatible>(engine_->link.peek()); },
      rt::testing::sanitizer_scaled(30s));  // 64 MiB read and scanned
  EXPECT_TRUE(incompatible);
  if (incompatible) {
    EXPECT_EQ(engine_->link.peek(), Link(link::Incompatible{"a line over 64 MiB", false}));
  }
  loop_.run_for(200ms);
  EXPECT_FALSE(engine_->state.peek());  // the snapshot after it was never taken
  // The stand-in hangs up: the link looks for an engine again.
  finish = true;
  server.join();
  ::close(lfd);
  EXPECT_TRUE(loop_.run_until(
      [&] { return std::holds_alternative<link::Connecting>(engine_->link.peek()); }, 10s));
}

}  // namespace
}  // namespace ui::connection
