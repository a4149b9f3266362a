// The real executable in its engine role, talked to over its real port. Each test process
// runs in its own network namespace (so the fixed port is free and nothing leaves the
// machine) with a temporary HOME.

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern "C" char** environ;

using platform::ns::testing::private_net;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The engine's line client on its fixed port, given time to start listening.
class Client : public engine::test::LineClient {
 public:
  // `receive_buffer`, when given, caps the socket's receive buffer (set before connecting).
  explicit Client(int receive_buffer = 0)
      : LineClient(27420, {.receive_buffer = receive_buffer, .retry = 10s}) {}

  // Reads Hello and Snapshot.
  void greeted() {
    auto hello = line();
    ASSERT_TRUE(hello);
    ASSERT_TRUE(hello->starts_with(R"({"Hello":)")) << *hello;
    auto snapshot = line();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(snapshot->starts_with(R"({"Snapshot":)")) << snapshot->substr(0, 80);
  }
};

class EngineProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    std::string pattern = (fs::temp_directory_path() / "cv-engine-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
    engine_ = start("first");
    scan_done();
  }

  // The start-up plug-in scan ends with a delta of its own: the tests' deltas come after it.
  void scan_done() {
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      Client c;
      (void)c.line();
      const auto snapshot = c.line();
      if (snapshot && snapshot->find(R"("plugin_list":{"scanning":false)") != std::string::npos)
        break;
    }
  }

  void TearDown() override {
    if (engine_ > 0) {
      ::kill(engine_, SIGKILL);
      ::waitpid(engine_, nullptr, 0);
    }
    if (!home_.empty()) fs::remove_all(home_);
  }

  // Starts `corvalune --engine` with the temporary HOME, or with `env` in its place, and the
  // test's sanitizer options; its standard error goes to a file.
  pid_t start(const std::string& name, std::vector<std::string> env = {}) {
    std::vector<std::string> env_text =
        env.empty() ? std::vector<std::string>{"HOME=" + home_.string()} : std::move(env);
    env_text.push_back("PATH=/usr/bin:/bin");
    env_text = ::platform::testing::with_sanitizer_env(std::move(env_text));
    std::vector<char*> envp = ::platform::testing::envp_of(env_text);
    std::string exe = CV_EXE, role = "--engine";
    char* argv[] = {exe.data(), role.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (home_ / (name + ".stderr")).string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  std::string stderr_of(const std::string& name) { return slurp(home_ / (name + ".stderr")); }

  // The exit status, or -1 when the process did not end in time (or ended by a signal).
  int wait_exit(pid_t pid, std::chrono::milliseconds wait = 10000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        if (pid == engine_) engine_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > until) return -1;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Waits until the engine's standard error holds `text`.
  bool logged(const std::string& text, std::chrono::milliseconds wait = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (stderr_of("first").find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  fs::path home_;
  pid_t engine_ = -1;
};

// Refused in a fresh session: it has never been saved under a name.
constexpr std::string_view kSave = "\"SaveSession\"\n";
constexpr std::string_view kNoName =
    R"({"Delta":{"Notice":"Not done: this session has no name yet: use Save As"}})";

TEST_F(EngineProcess, GreetsWithHelloThenSnapshotAndLogsToItsDailyFile) {
  Client c;
  ASSERT_TRUE(c.connected());
  auto hello_line = c.line();
  ASSERT_TRUE(hello_line);
  auto hello = proto::read_to_ui(*hello_line);
  ASSERT_TRUE(hello) << hello.error();
  const auto* h = std::get_if<proto::to_ui::Hello>(&*hello);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hello.version, 223u);
  EXPECT_EQ(h->hello.pid, static_cast<std::uint32_t>(engine_));
  struct stat st {};
  ASSERT_EQ(::stat(CV_EXE, &st), 0);
  EXPECT_EQ(h->hello.exe_mtime, static_cast<std::uint64_t>(st.st_mtim.tv_sec));

  auto snapshot_line = c.line();
  ASSERT_TRUE(snapshot_line);
  auto snapshot = proto::read_to_ui(*snapshot_line);
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_TRUE(std::holds_alternative<proto::to_ui::Snapshot>(*snapshot));

  // The log: a daily file in the configuration folder, every line also on standard error.
  const fs::path logs = home_ / ".local/share/io.corvalune.corvalune/logs";
  ASSERT_TRUE(logged("UI connected from 127.0.0.1:"));
  std::string file;
  for (auto& e : fs::directory_iterator(logs)) {
    EXPECT_TRUE(e.path().filename().string().starts_with("corvalune-engine.")) << e.path();
    file = slurp(e.path());
  }
  EXPECT_NE(file.find(" INFO corvalune::engine: engine listening on 127.0.0.1:27420"),
            std::string::npos)
      << file;
  EXPECT_NE(stderr_of("first").find("engine listening on 127.0.0.1:27420"), std::string::npos);
}

TEST_F(EngineProcess, ACommandReachesEveryClientAsTheSameDelta) {
  Client a, b;
  a.greeted();
  b.greeted();
  ASSERT_TRUE(a.send(kSave));
  // Every client hears the same refusal notice.
  auto da = a.delta(), db = b.delta();
  ASSERT_TRUE(da && db);
  EXPECT_EQ(*da, kNoName);
  EXPECT_EQ(*db, *da);
  EXPECT_TRUE(logged("WARN corvalune::engine: refused SaveSession"));
  // A command the checks accept reaches both clients as the same delta.
  ASSERT_TRUE(a.send("\"AddLayer\"\n"));
  auto la = a.delta(), lb = b.delta();
  ASSERT_TRUE(la && lb);
  EXPECT_NE(la->find("LayerAdded"), std::string::npos) << *la;
  EXPECT_EQ(*lb, *la);
}

TEST_F(EngineProcess, ABadLineClosesOnlyItsOwnConnection) {
  Client good;
  good.greeted();

  std::string exact = R"("SaveSession")";
  exact.resize(1048575, ' ');
  exact += '\n';
  std::string over = exact;
  over.insert(0, " ");
  // Deep nesting in a field the reader skips: only the nesting budget stops it.
  std::string deep =
      R"({"SetLevels":{"strip":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}}\n";

  struct Case {
    std::string name;
    std::string line;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"over 1 MiB", over, "dropped: line too long"},
      {"not a command", "{\"NoSuchCommand\":1}\n", "dropped: unknown variant `NoSuchCommand`"},
      {"200 deep", deep, "dropped: recursion limit exceeded"},
      {"not UTF-8", "\"Clear\xff\"\n", "dropped: stream did not contain valid UTF-8"},
      {"cut off at the end", R"("ClearSolos")", "dropped: line too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client bad;
    bad.greeted();
    ASSERT_TRUE(bad.send(c.line));
    if (c.name == "cut off at the end") bad.stop_sending();
    EXPECT_TRUE(bad.closed_by_engine());
    EXPECT_TRUE(logged(c.logged)) << stderr_of("first");
  }

  // A line of exactly 1 MiB, line feed included, is a command; the good client still hears.
  Client edge;
  edge.greeted();
  ASSERT_TRUE(edge.send(exact));
  auto heard = good.delta();
  ASSERT_TRUE(heard);
  EXPECT_EQ(*heard, kNoName);
}

// Writes a sysctl of this test's own network namespace and puts it back when done.
class NetSetting {
 public:
  NetSetting(fs::path path, const std::string& value) : path_(std::move(path)) {
    old_ = slurp(path_);
    std::ofstream(path_) << value;
  }
  ~NetSetting() { std::ofstream(path_) << old_; }

 private:
  fs::path path_;
  std::string old_;
};

TEST_F(EngineProcess, AClientThatStopsReadingLagsAndGetsAFreshSnapshot) {
  // Small socket buffers, so a client that stops reading falls behind after a few hundred
  // lines rather than after megabytes.
  NetSetting send_buffers("/proc/sys/net/ipv4/tcp_wmem", "4096 16384 16384");
  Client fast, slow(4096);
  fast.greeted();
  slow.greeted();

  constexpr int kLayers = 4000;
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += "\"AddLayer\"\n";
  for (int sent = 0; sent < kLayers; sent += 100) {
    ASSERT_TRUE(fast.send(batch));
    for (int i = 0; i < 100; ++i) {
      auto l = fast.delta();
      ASSERT_TRUE(l) << sent + i;
      ASSERT_EQ(*l, R"({"Delta":"LayerAdded"})");
    }
  }

  // The stalled client reads on: the deltas that were already on their way, then a fresh
  // snapshot (one each time it fell behind again while catching up) and the deltas after
  // it; in the end it holds every layer.
  constexpr std::string_view kAdded = R"({"Delta":"LayerAdded"})";
  int before = 0, snapshots = 0;
  std::size_t layers = 0;
  while (auto l = slow.delta(2000ms)) {
    if (*l == kAdded) {
      if (snapshots == 0)
        ++before;
      else
        ++layers;
      continue;
    }
    ASSERT_TRUE(l->starts_with(R"({"Snapshot":)")) << l->substr(0, 80);
    auto snapshot = proto::read_to_ui(*l);
    ASSERT_TRUE(snapshot) << snapshot.error();
    layers = std::get<proto::to_ui::Snapshot>(*snapshot).state->layers.size();
    ++snapshots;
  }
  ASSERT_GE(snapshots, 1);
  EXPECT_LT(before, kLayers - 1024);
  EXPECT_EQ(layers, kLayers + 1u);
  EXPECT_TRUE(logged("UI lagged "));
  EXPECT_TRUE(logged(" deltas, resending the snapshot"));

  ASSERT_TRUE(fast.send("\"AddLayer\"\n"));
  auto next = slow.delta();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, kAdded);
}

TEST_F(EngineProcess, ASecondEngineFindsThePortTakenAndEndsWithStatus3) {
  Client c;
  c.greeted();
  const pid_t second = start("second");
  EXPECT_EQ(wait_exit(second), 3);
  EXPECT_NE(stderr_of("second").find("127.0.0.1:27420 is taken by another engine, exiting"),
            std::string::npos)
      << stderr_of("second");
}

// Without a configuration folder the engine keeps its files in a folder of this user's own
// (mode 0700), never under the one shared name in the temporary folder; when another user
// holds this user's name there, the run gets a fresh folder.
TEST_F(EngineProcess, WithoutAConfigFolderItsFilesGoToAFolderOfItsOwn) {
  ::kill(engine_, SIGKILL);
  ::waitpid(engine_, nullptr, 0);
  engine_ = -1;
  const fs::path tmp = home_ / "tmp";
  const fs::path own = tmp / ("corvalune-" + std::to_string(::geteuid()));
  fs::create_directory(tmp);
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "its name taken by another user" : "its own name");
    if (taken) {
      fs::remove_all(own);
      fs::create_directory(own);
      fs::permissions(own, fs::perms::all);
      ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    }
    // A HOME where no folder can be made, and no XDG_RUNTIME_DIR.
    engine_ = start(taken ? "taken" : "own", {"HOME=/proc/cv-no-home", "TMPDIR=" + tmp.string()});
    Client c;
    c.greeted();
    // Standard error has a writer of its own: the line may come just after the greeting.
    std::string log;
    auto at = std::string::npos;
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         at == std::string::npos && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(10ms)) {
      log = stderr_of(taken ? "taken" : "own");
      at = log.find("no config folder: sessions go to ");
    }
    ASSERT_NE(at, std::string::npos) << log;
    const std::string rest = log.substr(at + 33);
    const fs::path used = rest.substr(0, rest.find('\n'));
    EXPECT_EQ(used.parent_path(), tmp);
    if (taken) {
      EXPECT_NE(used, own);
      EXPECT_TRUE(used.filename().string().starts_with("corvalune-")) << used;
      EXPECT_TRUE(fs::is_empty(own));
    } else {
      EXPECT_EQ(used, own);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(fs::exists(tmp / "corvalune"));
    ::kill(engine_, SIGKILL);
    ::waitpid(engine_, nullptr, 0);
    engine_ = -1;
  }
}

TEST_F(EngineProcess, SigtermAndShutdownEndWithStatus0AndClientsSeeStopping) {
  struct Case {
    const char* name;
    bool by_signal;
  };
  for (const Case how : {Case{"SIGTERM", true}, Case{"Shutdown", false}}) {
    SCOPED_TRACE(how.name);
    if (engine_ < 0) {
      engine_ = start("first");
      scan_done();
    }
    Client a, b;
    a.greeted();
    b.greeted();
    if (how.by_signal)
      ::kill(engine_, SIGTERM);
    else
      ASSERT_TRUE(b.send("\"Shutdown\"\n"));
    for (Client* c : {&a, &b}) {
      auto stopping = c->line();
      ASSERT_TRUE(stopping);
      EXPECT_EQ(*stopping, R"({"Delta":"Stopping"})");
      EXPECT_TRUE(c->closed_by_engine());
    }
    EXPECT_EQ(wait_exit(engine_), 0);
    const std::string log = stderr_of("first");
    if (how.by_signal) {
      EXPECT_NE(log.find("stop signal: shutting down"), std::string::npos);
    }
    const auto requested = log.find("shutdown requested");
    EXPECT_NE(requested, std::string::npos);
    EXPECT_NE(log.find("engine shut down", requested), std::string::npos);
  }
}

// The sessions tree as people leave it on disk, listed by the engine to every client: folders
// depth first with their contents, then files, each in case-insensitive order; hidden files,
// other extensions (in any letter case) and folders nine levels down left out. Then the folder
// commands through the port change the disk and the list together.
TEST_F(EngineProcess, TheSessionsTreeIsListedInItsOrderAndItsCommandsMoveTheFiles) {
  const fs::path tree = home_ / ".local/share/io.corvalune.corvalune/sessions";
  const auto touch = [&](const fs::path& rel) {
    fs::create_directories((tree / rel).parent_path());
    std::ofstream(tree / rel) << "// Corvalune protocol 223\n";
  };
  for (const char* f : {"b.cvsession", "A.cvsession", "z/x.cvsession", ".hidden.cvsession",
                        "W.CVSESSION", "notes.txt", "Old/.DS_Store", "Both.cvsession"})
    touch(f);
  fs::create_directories(tree / "C");
  fs::create_directories(tree / "Both");
  fs::path deep;
  for (int i = 1; i <= 9; ++i) deep /= "d" + std::to_string(i);
  touch(deep.parent_path() / "s.cvsession");  // eight folders down: listed
  touch(deep / "t.cvsession");                // nine: neither walked nor listed

  using E = proto::SessionEntry;
  // Listed again by each command that touches the tree; `then` is what it must show.
  struct Step {
    const char* what;
    std::string command;
    std::vector<E> then;
  };
  std::vector<E> chain;
  std::string at;
  for (int i = 1; i <= 8; ++i) {
    at += (i > 1 ? "/d" : "d") + std::to_string(i);
    chain.push_back({at, true});
  }
  chain.push_back({at + "/s", false});
  const auto with = [&](std::vector<E> head, std::vector<E> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<E> folders_before_d = {{"Both", true}, {"C", true}};
  const Step steps[] = {
      {"a new folder", R"({"NewFolder":"New"})",
       with(with(folders_before_d, chain), {{"New", true},
                                            {"Old", true},
                                            {"z", true},
                                            {"z/x", false},
                                            {"A", false},
                                            {"b", false},
                                            {"Both", false}})},
      {"a rename that changes only letter case", R"({"RenameSession":{"from":"A","to":"a"}})",
       with(with(folders_before_d, chain), {{"New", true},
                                            {"Old", true},
                                            {"z", true},
                                            {"z/x", false},
                                            {"a", false},
                                            {"b", false},
                                            {"Both", false}})},
      {"a folder holding only a system file deleted", R"({"DeleteSession":"Old"})",
       with(with(folders_before_d, chain), {{"New", true},
                                            {"z", true},
                                            {"z/x", false},
                                            {"a", false},
                                            {"b", false},
                                            {"Both", false}})},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(engine::test::send_line(step.command));
    std::optional<proto::MixerState> s;
    EXPECT_TRUE(engine::test::wait_for([&] {
      s = engine::test::snapshot();
      return s && s->sessions == step.then;
    }));
    ASSERT_TRUE(s);
    for (const E& e : s->sessions) std::printf("  %s%s\n", e.path.c_str(), e.folder ? "/" : "");
  }
  EXPECT_TRUE(fs::is_regular_file(tree / "a.cvsession"));
  EXPECT_FALSE(fs::exists(tree / "Old"));

  // Refused, with the disk and the list as they were: a file and a folder sharing a name.
  ASSERT_TRUE(engine::test::send_line(R"({"DeleteSession":"Both"})"));
  EXPECT_TRUE(logged("a file and a folder are both named Both: rename one of them first"))
      << stderr_of("first");
  EXPECT_TRUE(fs::is_regular_file(tree / "Both.cvsession"));
  EXPECT_TRUE(fs::is_directory(tree / "Both"));
}

}  // namespace
