// The owner with its services: the real recorder thread on a temporary folder, and a scan
// start the test records. Commands reach the services and their reports reach the state.

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tl/expected.hpp>

#include "src/engine/owner/owner.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/check/check.hpp"
#include "src/engine/owner/req.hpp"

namespace engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cv-services-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    owner_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void make(bool scan_starts = true) {
    Ports ports;
    ports.recorder = [this](record::ReportSink sink) {
      return spawn_recorder(dir_, std::move(sink));
    };
    ports.scan = [this, scan_starts](bool rescan,
                                     const scan::IntelHost&) -> tl::expected<void, std::string> {
      scans_.push_back(rescan);
      if (!scan_starts) return tl::make_unexpected(std::string("no threads left"));
      return {};
    };
    owner_.emplace(inbox_, deltas_, [this] { return now_; }, proto::run_command, nullptr,
                   DeviceSetup{}, std::move(ports));
    // The recorder thread's start-up (its folder, the first disk report) is over before the
    // test goes on, so that nothing writes in the folder once it is removed.
    ASSERT_TRUE(until([](const proto::MixerState& s) { return s.disk_free.has_value(); }));
  }

  void command(proto::Command c) {
    ASSERT_TRUE(inbox_.sender().post(req::Command{std::move(c)}));
    while (inbox_.ready()) owner_->turn(0);
  }

  // Inbox turns until `ok` holds of the state, for at most 5 s of the service threads' work.
  template <class Ok>
  bool until(Ok ok) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!ok(owner_->state())) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (inbox_.ready())
        owner_->turn(0);
      else
        std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  fs::path dir_;
  asio::io_context io_;
  InboxReceiver<Req> inbox_{io_.get_executor()};
  Broadcast deltas_{1024};
  Clock::time_point now_{};
  std::vector<bool> scans_;
  std::optional<Owner> owner_;
};

TEST_F(Services, RecorderCommandsAndReportsGoThroughTheInbox) {
  make();
  // The recorder thread's first idle disk report always comes (make waits for it).
  EXPECT_TRUE(fs::is_directory(dir_ / "recordings"));

  command(proto::cmd::NewTakeFolder{"Shows/Sunday"});
  ASSERT_TRUE(until([](const proto::MixerState& s) {
    return std::any_of(s.takes.begin(), s.takes.end(),
                       [](const proto::TakeInfo& t) { return t.name == "Shows/Sunday"; });
  }));
  EXPECT_TRUE(fs::is_directory(dir_ / "recordings" / "Shows" / "Sunday"));

  // Without an open device a start is refused by the checks and nothing is recorded.
  command(proto::cmd::StartRecording{""});
  EXPECT_TRUE(std::holds_alternative<proto::recorder::Idle>(owner_->state().recorder));
}

TEST_F(Services, ScanStartsOnceAtATimeAndRescanWaitsForTheEnd) {
  make();
  EXPECT_EQ(scans_, std::vector<bool>{false});
  EXPECT_TRUE(owner_->state().plugin_list.scanning);

  // A Rescan during the scan does nothing.
  command(proto::cmd::Rescan{});
  EXPECT_EQ(scans_, std::vector<bool>{false});

  proto::ScannedBundle bundle;
  bundle.path = "/home/u/.vst3/A.vst3";
  ASSERT_TRUE(inbox_.sender().post(req::ScanResult{scan::Report{.scanning = false,
                                                                 .bundles = {bundle}}}));
  while (inbox_.ready()) owner_->turn(0);
  EXPECT_FALSE(owner_->state().plugin_list.scanning);
  ASSERT_EQ(owner_->state().plugin_list.bundles.size(), 1u);

  command(proto::cmd::Rescan{});
  EXPECT_EQ(scans_, (std::vector<bool>{false, true}));
  EXPECT_TRUE(owner_->state().plugin_list.scanning);
  // A scan that failed on its thread keeps the list it had.
  ASSERT_TRUE(inbox_.sender().post(req::ScanResult{scan::Report{.failed = true}}));
  while (inbox_.ready()) owner_->turn(0);
  EXPECT_FALSE(owner_->state().plugin_list.scanning);
  EXPECT_EQ(owner_->state().plugin_list.bundles.size(), 1u);
}

TEST_F(Services, AScanThatCannotStartLeavesRescanOpen) {
  make(false);
  EXPECT_FALSE(owner_->state().plugin_list.scanning);
  command(proto::cmd::Rescan{});
  EXPECT_EQ(scans_, (std::vector<bool>{false, true}));
  EXPECT_FALSE(owner_->state().plugin_list.scanning);
}

}  // namespace
}  // namespace engine
