// The console's first start as a new user meets it: `corvalune` under a display of the test's
// own, in a private network namespace with a temporary HOME and no engine running. The window
// must start exactly one engine under one supervisor and know it for its own build; without
// the engine's executable beside it, it warns and starts nothing. Processes are counted from
// /proc by their parent chain below this test.
//
// Waits are on events (a log line, a process appearing or ending); the bounds only stop a
// broken run. The one stretch of time the test holds is the minute of watching the counts
// stay put, since a runaway shows only over time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/process/process.hpp"
#include "platform/testing/children.hpp"
#include "platform/x11/x11.hpp"
#include "platform/x11/xvfb_testing.hpp"
#include "src/engine/supervise/shut_down.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/process_tree.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::test::cmdline;
using engine::test::read_text;
using engine::test::wait_for;

constexpr std::uint16_t kEnginePort = 27420;

bool has(const std::vector<std::string>& args, std::string_view flag) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

// The console's processes below this test, by what they are.
struct Counts {
  std::vector<pid_t> windows, supervisors, engines, webkit;
  std::string text() const {
    return std::to_string(windows.size()) + " windows, " + std::to_string(supervisors.size()) +
           " supervisors, " + std::to_string(engines.size()) + " engines, " +
           std::to_string(webkit.size()) + " web views";
  }
};

Counts count() {
  Counts c;
  const auto below = engine::test::descendants_of(::getpid());
  // Read after the descendants, so that a child forked meanwhile still finds its parent.
  std::map<pid_t, pid_t> parent;
  for (const auto& e : engine::test::proc_entries()) parent[e.pid] = e.ppid;
  for (const pid_t p : below) {
    std::error_code ec;
    const auto exe =
        fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec).filename().string();
    const auto args = cmdline(p);
    // A child between its fork and its exec still carries its parent's command line: it is
    // the next process on its way (the supervisor's engine), not a second of its parent.
    if (const auto up = parent.find(p); up != parent.end() && cmdline(up->second) == args) continue;
    if (exe.starts_with("corvalune-desktop")) {
      c.windows.push_back(p);
    } else if (exe.starts_with("WebKit")) {
      c.webkit.push_back(p);
    } else if (has(args, "--engine")) {
      (has(args, "--supervise") ? c.supervisors : c.engines).push_back(p);
    }
  }
  return c;
}

// The first line an engine on the port says (its hello); empty when none answers.
std::string first_line_from_engine() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kEnginePort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval t{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::string line;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
    char ch;
    while (::recv(fd, &ch, 1, 0) == 1 && ch != '\n') line += ch;
  }
  ::close(fd);
  return line;
}

std::size_t occurrences(const std::string& all, std::string_view text) {
  std::size_t n = 0;
  for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// A window of the console (`exe` with no role: the UI), its standard error in the HOME.
class ConsoleWindow {
 public:
  ConsoleWindow(const fs::path& exe, const fs::path& home) : home_(home) {
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "PATH=/usr/bin:/bin",
                                    "CV_RT=off",
                                    "LANG=C.UTF-8",
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    std::string("DISPLAY=") + std::getenv("DISPLAY")};
    // A sanitizer build's settings (its suppressions of the system libraries' reports) stay;
    // without them the window ends with the sanitizer's status over WebKit's own threads.
    env = ::platform::testing::with_sanitizer_env(std::move(env));
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    std::vector<char*> envp = ::platform::testing::envp_of(env);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home / "window.stderr").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (::posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~ConsoleWindow() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ConsoleWindow(const ConsoleWindow&) = delete;
  ConsoleWindow& operator=(const ConsoleWindow&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return read_text(home_ / "window.stderr"); }
  std::size_t logged(std::string_view text) const { return occurrences(log(), text); }

  // The exit status once it has ended within `within`; none while it runs.
  std::optional<int> ended(std::chrono::milliseconds within) {
    int status = 0;
    const bool done = wait_for([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, within);
    if (!done) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  fs::path home_;
  pid_t pid_ = -1;
};

// A window manager, so the window and its alerts are mapped, framed and focused as on a
// desktop; ready once it has announced itself on the root window.
std::optional<platform::process::Child> start_window_manager(::Display* dpy) {
  namespace pp = platform::process;
  auto wm = pp::spawn({.argv = {"openbox", "--sm-disable"},
                       .in = pp::Stream::Null,
                       .out = pp::Stream::Null,
                       .err = pp::Stream::Null});
  if (!wm) return std::nullopt;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  const bool ready = wait_for(
      [&] {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        const bool set =
            XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType,
                               &type, &format, &n, &after, &data) == Success &&
            data;
        if (data) XFree(data);
        return set;
      },
      20s);
  if (!ready) return std::nullopt;
  return std::move(*wm);
}

// The managed client windows of process `pid`, oldest first.
std::vector<::Window> clients_of(::Display* dpy, pid_t pid) {
  std::vector<::Window> out;
  const Atom list = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  const Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), list, 0, 1024, False, XA_WINDOW, &type,
                         &format, &n, &after, &data) != Success ||
      !data)
    return out;
  const auto* ids = reinterpret_cast<const ::Window*>(data);
  for (unsigned long i = 0; i < n; ++i) {
    unsigned char* p = nullptr;
    unsigned long pn = 0;
    if (XGetWindowProperty(dpy, ids[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &pn,
                           &after, &p) == Success &&
        p && pn == 1 && static_cast<pid_t>(*reinterpret_cast<const unsigned long*>(p)) == pid)
      out.push_back(ids[i]);
    if (p) XFree(p);
  }
  XFree(data);
  return out;
}

// What a close button does: the window manager's delete request to the client.
void request_close(::Display* dpy, ::Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, w, False, NoEventMask, &e);
  XFlush(dpy);
}

// Focus to `w` as a pager would ask the window manager for it, then Return as a key press.
void press_return_in(::Display* dpy, ::Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XSync(dpy, False);
  std::this_thread::sleep_for(200ms);
  platform::x11::fake_key(dpy, XK_Return, true);
  platform::x11::fake_key(dpy, XK_Return, false);
  XSync(dpy, False);
}

fs::path temp_home(std::string_view tag) {
  std::string pattern =
      (fs::temp_directory_path() / ("cv-" + std::string(tag) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
}

// `from` under `dir`: a hard link where it can be (the executable's own folder is where it looks
// for the engine), else a copy.
fs::path place(const fs::path& from, const fs::path& dir) {
  const auto to = dir / from.filename();
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, ec);
  return to;
}

class FirstStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private network first, so the X server's socket is the one in its namespace: the
    // socket file in /tmp/.X11-unix, all a client in another namespace can reach, is removed by
    // another test's server ending on the same display number at the moment this one starts.
    if (!::platform::ns::testing::private_net())
      GTEST_SKIP() << "needs a private network namespace (root)";
    // The X server before this process is a subreaper: it is nobody's child here, and the
    // reaper of one test does not end it under the next.
    const auto& x = platform::x11::testing::Xvfb::shared();
    if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed";
    reaper_.emplace();
    if (!reaper_->ok()) GTEST_SKIP() << "cannot become a subreaper";
    // The process's one connection, kept to the end: the server ends with its last client.
    auto conn = platform::x11::Conn::get();
    ASSERT_TRUE(conn) << conn.error();
    dpy_ = (*conn)->dpy();
    wm_ = start_window_manager(dpy_);
    ASSERT_TRUE(wm_) << "openbox did not start";
    home_ = temp_home("first-start");
    ASSERT_FALSE(home_.empty());
  }
  void TearDown() override {
    // The engine this test left running is asked to stop as a user's menu would; the reaper
    // then ends whatever is left.
    ui::connection::shut_down_blocking();
    wm_.reset();
    reaper_.reset();
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }

  std::optional<engine::test::Reaper> reaper_;
  ::Display* dpy_ = nullptr;
  std::optional<platform::process::Child> wm_;
  fs::path home_;
};

TEST_F(FirstStart, OneWindowStartsOneEngineKnowsItsBuildAndLeavesItRunning) {
  ASSERT_EQ(count().text(), Counts{}.text()) << "processes of the console before the start";
  const auto started = std::chrono::steady_clock::now();
  ConsoleWindow window(CV_EXE, home_);
  ASSERT_GT(window.pid(), 0);

  // Never more than one of each, while it comes up and for a minute after.
  std::string worst;
  const auto at_most_one = [&](const Counts& c) {
    if (c.windows.size() > 1 || c.supervisors.size() > 1 || c.engines.size() > 1) worst = c.text();
    return worst.empty();
  };
  pid_t engine_pid = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        const auto c = count();
        if (!at_most_one(c)) return true;
        if (c.windows.size() != 1 || c.supervisors.size() != 1 || c.engines.size() != 1)
          return false;
        engine_pid = c.engines[0];
        return window.logged("connected to engine pid " + std::to_string(engine_pid) + "\n") == 1;
      },
      120s, 50ms))
      << count().text() << "\n"
      << window.log();
  ASSERT_EQ(worst, "") << "a second console process came up\n" << window.log();
  std::printf("window, supervisor and engine up and connected after %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  EXPECT_EQ(count().windows[0], window.pid()) << "the window is the process `corvalune` became";
  EXPECT_EQ(window.logged("no engine helper in this build: starting the engine as a child"), 1u);
  EXPECT_EQ(window.logged("started engine supervisor, pid"), 1u);

  const auto steady_until = std::chrono::steady_clock::now() + 60s;
  const Counts first = count();
  while (std::chrono::steady_clock::now() < steady_until) {
    const Counts c = count();
    ASSERT_EQ(c.windows, first.windows) << c.text() << "\n" << window.log();
    ASSERT_EQ(c.supervisors, first.supervisors) << c.text();
    ASSERT_EQ(c.engines, first.engines) << c.text();
    std::this_thread::sleep_for(250ms);
  }
  const std::string log = window.log();
  EXPECT_EQ(occurrences(log, "connected to engine pid"), 1u) << log;
  EXPECT_EQ(occurrences(log, "older build"), 0u) << log;
  EXPECT_EQ(occurrences(log, "the engine runs another build"), 0u) << log;
  EXPECT_EQ(occurrences(log, "engine connection"), 0u) << "the link never dropped\n" << log;

  // The connected window as the user sees it.
  fs::create_directories(CV_SCREENSHOT_DIR);
  const auto png = fs::path(CV_SCREENSHOT_DIR) / "first-start.png";
  fs::remove(png);
  const platform::x11::Rect whole{0, 0, DisplayWidth(dpy_, 0), DisplayHeight(dpy_, 0)};
  EXPECT_TRUE(platform::x11::screenshot_png(dpy_, whole, png.string()));

  // Closed as a user closes it: "Quit Corvalune" comes up over it and Return takes its first
  // button, "Leave Running".
  const auto clients = clients_of(dpy_, window.pid());
  ASSERT_FALSE(clients.empty()) << "the window is not mapped";
  const ::Window main = clients.front();
  request_close(dpy_, main);
  ::Window question = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const ::Window w : clients_of(dpy_, window.pid()))
          if (w != main) question = w;
        return question != 0;
      },
      30s))
      << "no question came up over the window\n"
      << window.log();
  std::optional<int> status;
  for (int press = 0; press < 5 && !status; ++press) {
    press_return_in(dpy_, question);
    status = window.ended(5s);
  }
  ASSERT_TRUE(status) << "the window did not close\n" << window.log();
  EXPECT_EQ(*status, 0)
      << "the window's end (a sanitizer ends a program it reported on with 66 or 1)\n"
      << window.log();
  EXPECT_TRUE(wait_for([] { return count().webkit.empty(); }, 30s))
      << "the window's web views outlived it: " << count().text();
  const Counts after = count();
  EXPECT_EQ(after.supervisors, first.supervisors) << after.text();
  EXPECT_EQ(after.engines, first.engines) << after.text();
  const std::string hello = first_line_from_engine();
  EXPECT_NE(hello.find("\"pid\":" + std::to_string(engine_pid)), std::string::npos)
      << "the engine went with the window: " << hello;
}

TEST_F(FirstStart, AnEngineOfAnOlderBuildIsOfferedARestartOnce) {
  // An engine of the build under test, started by hand; the window beside an engine program
  // touched an hour newer, as a window of the next build would find it.
  engine::test::EngineProcess engine("first-start-engine");
  ASSERT_TRUE(engine.spawn(CV_EXE, {"CV_RT=off"}));
  ASSERT_TRUE(wait_for([] { return !first_line_from_engine().empty(); }, 60s)) << engine.log();

  const fs::path dir = home_ / "newer";
  fs::create_directories(dir);
  const auto desktop = place(CV_DESKTOP_EXE, dir);
  {
    std::ofstream f(dir / "corvalune");
    f << "#!/bin/sh\nexit 1\n";
  }
  fs::permissions(dir / "corvalune", fs::perms::owner_all);
  fs::last_write_time(dir / "corvalune", fs::last_write_time(CV_EXE) + 1h);

  ConsoleWindow window(desktop, home_);
  ASSERT_GT(window.pid(), 0);
  const std::string asked =
      "the engine runs another build: asking \"The engine is an older build\"";
  ASSERT_TRUE(wait_for([&] { return window.logged(asked) > 0; }, 120s)) << window.log();
  EXPECT_EQ(
      window.logged("connected to engine pid " + std::to_string(engine.pid()) + " (older build)"),
      1u)
      << window.log();
  // Once per engine process: nothing asks again while it runs.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(window.logged(asked), 1u) << window.log();
  EXPECT_EQ(window.logged("This window is an older build"), 0u) << window.log();
  EXPECT_TRUE(count().supervisors.empty()) << "an engine answered: nothing is started";
}

TEST_F(FirstStart, WithoutTheEngineProgramBesideItTheWindowWarnsAndStartsNothing) {
  const fs::path dir = home_ / "alone";
  fs::create_directories(dir);
  const auto desktop = place(CV_DESKTOP_EXE, dir);
  ConsoleWindow window(desktop, home_);
  ASSERT_GT(window.pid(), 0);
  const std::string warning =
      "cannot find the app binary to start the engine: " + (dir / "corvalune").string();
  bool started_any = false;
  // The loop tries again after its pause: a second warning shows it is still connecting.
  ASSERT_TRUE(wait_for(
      [&] {
        const auto c = count();
        started_any = started_any || !c.supervisors.empty() || !c.engines.empty();
        return window.logged(warning) >= 2;
      },
      120s, 50ms))
      << window.log();
  EXPECT_FALSE(started_any) << count().text();
  EXPECT_EQ(window.logged("started engine supervisor"), 0u) << window.log();
  EXPECT_EQ(window.logged("connected to engine"), 0u) << window.log();
  EXPECT_EQ(count().windows.size(), 1u) << "the window does not start itself";
}

// The window refuses the engine's roles outright, so no launcher can make it a window factory.
TEST(DesktopExecutable, RefusesEveryEngineRoleWithStatusTwo) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--engine", "--supervise"},
                                                                {"--engine"},
                                                                {"--web", "--child"},
                                                                {"--scan"},
                                                                {"--plugin-host"},
                                                                {"--controller-probe", "x"}}) {
    std::vector<std::string> argv{CV_DESKTOP_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = platform::process::run_capture(argv);
    ASSERT_TRUE(run) << args[0];
    EXPECT_TRUE(run->exit.exited_with(2))
        << args[0] << ": " << platform::process::describe(run->exit);
    EXPECT_NE(run->err.find("corvalune-desktop: the window takes no "), std::string::npos)
        << run->err;
    EXPECT_TRUE(count().windows.empty()) << "no window came up for " << args[0];
  }
}

}  // namespace
