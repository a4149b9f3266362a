/*
 * Tests the load and save paths of the settings file and the saver thread. The load tests point
 * the environment at a temporary folder, put a missing, unreadable or broken file there, and check
 * both the returned record and the log line. The saver tests run a private SaverThread against a
 * recorder that can hold a write open, so what queues behind that write is under the test's
 * control. The last two use the real file: one through the process-wide saver, one by killing a
 * child process while it saves.
 */
#include "src/settings/saver.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "api/src/client/product.hpp"
#include "api/src/client/test_env.hpp"
#include "src/engine/testing/log_capture.hpp"
#include "src/uikit/rx/to_spdlog.hpp"

namespace {

using namespace std::chrono_literals;
using settings::Settings;
namespace fs = std::filesystem;

// The settings' lines reach the log as in the desktop process.
[[maybe_unused]] const bool routed = (ui::rx::set_log_sink(ui::rx::to_spdlog), true);

// A missing file and an empty one both come back as an empty string, so a test that must tell them
// apart needs another check.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary configuration folder for one test.
struct ConfigHome {
  api::client::test::TempFolder tmp;
  // Declared after the folder, so it is destroyed first, while the folder still exists.
  api::client::test::EnvGuard env;
  ConfigHome() {
    env.set("HOME", tmp.path().string());
    env.set("XDG_DATA_HOME", (tmp.path() / "data").string());
  }
  fs::path file() const { return *Settings::file(); }
};

// Goes through the faults that load meets before it parses anything: no folder, no file, a
// directory at the path, and bytes that are not UTF-8.
TEST(SettingsLoad, FaultsGiveTheDefaultsWithTheirLogLine) {
  engine::test::LogCapture log;
  {
    api::client::test::EnvGuard env;
    env.set("HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    if (!api::client::home_dir()) {  // a password entry may still name a home
      EXPECT_EQ(Settings::load(), Settings{});
      EXPECT_TRUE(log.logged("no config dir, using default settings"));
    }
  }
  ConfigHome home;
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_TRUE(log.logged("no settings found, using defaults"));
  // A missing file returns from load before the step that makes the copy, so no copy may appear.
  EXPECT_FALSE(fs::exists(home.file().string() + ".bad"));

  fs::create_directories(home.file());  // a folder where the file should be
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_TRUE(log.logged("settings unreadable, using defaults: "));
  // Takes the empty folder away so that a regular file can be created at the same path.
  fs::remove(home.file());

  // The byte 0xff can occur nowhere in UTF-8, so this is refused while reading, before the parser
  // runs.
  std::ofstream(home.file()) << "(layer: \xff)";
  EXPECT_EQ(Settings::load(), Settings{});
  EXPECT_TRUE(log.logged("settings unreadable, using defaults: stream did not contain valid"));
}

TEST(SettingsLoad, AnUnparsableFileIsSetAsideAndReplacedByTheNextSave) {
  engine::test::LogCapture log;
  ConfigHome home;
  const fs::path bad = home.file().string() + ".bad";
  // 70000 does not fit the 16-bit layer, whose largest value is 65535; an empty text is refused
  // because the record needs its parentheses.
  for (const char* broken : {"(layer: 70000)", ""}) {  // the second replaces the first copy
    std::ofstream(home.file()) << broken;
    EXPECT_EQ(Settings::load(), Settings{});
    // In the second round an empty result proves the overwrite, as the copy from the first round
    // held text.
    EXPECT_EQ(slurp(bad), broken);
    EXPECT_TRUE(log.logged("; kept as " + bad.string() + ", using defaults"));
  }
  Settings{}.save();
  EXPECT_EQ(settings::from_text(slurp(home.file())), Settings{});
}

// Saving applies no cap, so all nine units reach the file and the load does the trimming. Hosts
// end in 0 to 8, and the last one kept, at index 7, ends in 7.
TEST(SettingsLoad, KeepsTheFirstEightControllers) {
  engine::test::LogCapture log;
  ConfigHome home;
  Settings nine;
  for (int i = 0; i < 9; ++i) nine.controllers.push_back({.host = "10.0.0." + std::to_string(i)});
  nine.save();
  const Settings loaded = Settings::load();
  EXPECT_TRUE(log.logged("settings loaded"));
  EXPECT_TRUE(log.logged("settings: 9 controllers, keeping the first 8"));
  ASSERT_EQ(loaded.controllers.size(), 8u);
  EXPECT_EQ(loaded.controllers[7].host, "10.0.0.7");
}

// A saver whose writes are recorded and can be held at a gate.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::uint16_t> layers;  // the record written, by its layer
  bool hold = false;
  bool in_write = false;

  // Announces itself before it waits at the gate, and the wait lets go of the mutex so that
  // release can take it. The layer is recorded only once the gate is open.
  void write(const Settings& s) {
    std::unique_lock lock(mutex);
    in_write = true;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
    layers.push_back(s.layer);
    in_write = false;
  }
  // Call this only while hold is set: a write that is not held may finish and clear in_write
  // before the waiter looks, and the wait would then go on until another write.
  void wait_in_write() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return in_write; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    cv.notify_all();
  }
};

// The layer serves as a tag by which a test recognises the record that was written.
Settings at_layer(std::uint16_t layer) {
  Settings s;
  s.layer = layer;
  return s;
}

TEST(SettingsSaver, ABurstWritesOnlyItsNewestRecordOnce) {
  Recorder rec;
  // Needs no lock, because the saver thread does not exist yet. The recorder is declared before
  // the saver, so it outlives the thread that writes into it.
  rec.hold = true;
  settings::detail::SaverThread saver([&](const Settings& s) { rec.write(s); }, 0ms);
  ASSERT_TRUE(saver.send(settings::save::Snapshot{at_layer(1)}));
  rec.wait_in_write();  // the first batch is writing; the rest queue behind it
  for (std::uint16_t i = 2; i <= 20; ++i) saver.send(settings::save::Snapshot{at_layer(i)});
  // Copies of a reply share one state, so the copy inside the message answers this one.
  settings::FlushReply reply;
  saver.send(settings::save::Flush{reply});
  EXPECT_FALSE(reply.wait_for(20ms));  // answered only after the write it queued behind
  rec.release();
  ASSERT_TRUE(reply.wait_for(10s));
  std::lock_guard lock(rec.mutex);
  // Of the 20 records sent, layer 1 was already being written, and 2 to 19 gave way to 20.
  EXPECT_EQ(rec.layers, (std::vector<std::uint16_t>{1, 20}));
}

TEST(SettingsSaver, FlushesAreAnsweredWithOrWithoutAWrite) {
  Recorder rec;
  int failing_writes = 0;
  settings::detail::SaverThread saver(
      [&](const Settings& s) {
        rec.write(s);
        ++failing_writes;  // stands for a write that failed and logged
      },
      0ms);
  // Nothing is pending here, so this flush has to be answered without any write.
  settings::FlushReply idle;
  saver.send(settings::save::Flush{idle});
  EXPECT_TRUE(idle.wait_for(10s));
  {
    // A requester that gave up: its reply is answered into nothing.
    settings::FlushReply gone;
    saver.send(settings::save::Flush{gone});
  }
  saver.send(settings::save::Snapshot{at_layer(7)});
  settings::FlushReply after;
  // Sent after the snapshot on the same channel, so its answer also means that layer 7 has been
  // written and the count can be read.
  saver.send(settings::save::Flush{after});
  EXPECT_TRUE(after.wait_for(10s));
  // One snapshot gives one write; none of the three flushes adds another.
  EXPECT_EQ(failing_writes, 1);
}

TEST(SettingsSaver, TheProcessSaverStartsOnAFlushAndWritesTheFile) {
  ConfigHome home;
  EXPECT_TRUE(settings::flush(10s));
  settings::save_soon(at_layer(3));
  // Waits for the write made on the other thread, so the file is complete before it is read and
  // before the temporary folder goes.
  EXPECT_TRUE(settings::flush(10s));
  auto s = settings::from_text(slurp(home.file()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->layer, 3);
}

TEST(SettingsSaver, AKilledSaverNeverLeavesATornFile) {
  ConfigHome home;
  Settings big;
  // Eight hosts of 4000 characters make a record of over 32,000 bytes, which gives a kill more
  // chance to land inside a write.
  for (int i = 0; i < 8; ++i) big.controllers.push_back({.host = std::string(4000, 'a' + i)});
  // Puts a whole file in place first, so the check holds even if a child dies before its first
  // save.
  big.save();
  std::mt19937 rng(12345);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Settings s = big;
      // Has no end of its own: the counter wraps from 65535 to 0 and only the kill stops the
      // child.
      for (std::uint16_t i = 0;; ++i) {
        s.layer = i;
        s.save();
      }
    }
    usleep(std::uniform_int_distribution<int>(200, 5000)(rng));
    kill(child, SIGKILL);
    // Reaps the child, so nothing is still writing when the file is read.
    waitpid(child, nullptr, 0);
    auto s = settings::from_text(slurp(home.file()));
    ASSERT_TRUE(s) << "round " << round << ": " << s.error();
    // The layer depends on when the kill landed, so only the part common to all the saves is
    // compared.
    EXPECT_EQ(s->controllers, big.controllers);
  }
}

}  // namespace
