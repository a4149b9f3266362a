// The owner's side of the scan: when scans start and what the owner publishes.
#include "src/engine/scan/scanner.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace engine::scan {
namespace {

const IntelHost kOff =
    std::string("Intel only: turn on Intel Plugins (Settings › General › Engine)");
const IntelHost kHost =
    HostCommand{{"/usr/bin/qemu-aarch64", "-L", "/", "/opt/cv/corvalune-foreign-host"}};

proto::ScannedBundle ok(std::string path) {
  return {std::move(path), proto::scan_result::Ok{{{"P", "EQ"}}}, false};
}

// The owner around a Scanner: it keeps the published list as its state does, and the fake
// start records every scan asked for and may refuse.
struct Rig {
  struct Started {
    bool rescan;
    IntelHost intel;
    bool operator==(const Started&) const = default;
  };
  std::vector<Started> started;
  bool refuse = false;
  proto::PluginList list;
  std::vector<proto::PluginList> published;
  Scanner scanner{[this](bool rescan, const IntelHost& intel) -> tl::expected<void, std::string> {
    started.push_back({rescan, intel});
    if (refuse) return tl::make_unexpected(std::string("Resource temporarily unavailable"));
    return {};
  }};

  void publish(std::optional<proto::PluginList> l) {
    if (!l) return;
    list = *l;
    published.push_back(std::move(*l));
  }
  void rescan(const IntelHost& intel = kOff) { publish(scanner.rescan(list, intel)); }
  void intel(const IntelHost& intel) { publish(scanner.intel_changed(list, intel)); }
  void report(bool scanning, std::vector<proto::ScannedBundle> b, const IntelHost& intel = kOff,
              bool failed = false) {
    publish(scanner.on_report(list, {scanning, std::move(b), failed}, intel));
  }
  // "scanning A B" or "idle A B" for each published list since the last call.
  std::vector<std::string> seen() {
    std::vector<std::string> out;
    for (const auto& l : published) {
      std::string s = l.scanning ? "scanning" : "idle";
      for (const auto& b : l.bundles) s += " " + b.path;
      out.push_back(s);
    }
    published.clear();
    return out;
  }
};

TEST(Scanner, StartUpRescanAndReports) {
  Rig r;
  r.list = r.scanner.start_up({}, kOff);
  EXPECT_TRUE(r.list.scanning);
  EXPECT_EQ(r.started, (std::vector<Rig::Started>{{false, kOff}}));

  r.rescan();  // during the scan: nothing
  r.report(true, {ok("A")});
  r.rescan();
  r.report(false, {ok("A"), ok("B")});
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"scanning A", "idle A B"}));
  EXPECT_EQ(r.started.size(), 1u);

  // Once it has ended, Rescan republishes the list as scanning and asks every bundle again.
  r.rescan(kHost);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"scanning A B"}));
  EXPECT_EQ(r.started.back(), (Rig::Started{true, kHost}));
  r.report(false, {ok("B")});
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"idle B"}));
}

TEST(Scanner, AnIntelChangeDuringAScanIsQueuedOnce) {
  Rig r;
  r.list = r.scanner.start_up({}, kOff);
  r.intel(kHost);
  r.intel(kOff);
  EXPECT_TRUE(r.scanner.queued());
  EXPECT_TRUE(r.seen().empty());
  // The final report keeps the list scanning and starts the queued scan with the choice the
  // owner holds now.
  r.report(false, {ok("A")}, kHost);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"scanning A"}));
  EXPECT_EQ(r.started, (std::vector<Rig::Started>{{false, kOff}, {false, kHost}}));
  EXPECT_FALSE(r.scanner.queued());
  r.report(false, {ok("A"), ok("X")}, kHost);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"idle A X"}));

  // While idle the change scans at once, with the file.
  r.intel(kOff);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"scanning A X"}));
  EXPECT_EQ(r.started.back(), (Rig::Started{false, kOff}));
}

TEST(Scanner, AScanThatCannotStartLeavesTheListIdleSoRescanStillWorks) {
  Rig r;
  r.refuse = true;
  r.list = r.scanner.start_up({false, {ok("Old")}}, kOff);
  EXPECT_FALSE(r.list.scanning);
  r.rescan();
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"idle Old"}));
  r.refuse = false;
  r.rescan();
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"scanning Old"}));
  EXPECT_EQ(r.started.size(), 3u);

  // A queued scan that cannot start ends the scanning too.
  r.intel(kHost);
  r.refuse = true;
  r.report(false, {ok("New")}, kHost);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"idle New"}));
  EXPECT_EQ(r.started.size(), 4u);
}

TEST(Scanner, AFailedScanKeepsTheListItHad) {
  Rig r;
  r.list = r.scanner.start_up({false, {ok("Old")}}, kOff);
  r.report(false, {}, kOff, /*failed=*/true);
  EXPECT_EQ(r.seen(), (std::vector<std::string>{"idle Old"}));
}

}  // namespace
}  // namespace engine::scan
