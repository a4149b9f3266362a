/*
 * Runs subscription writes and controller names through the real functions and compares the
 * resulting list, the look-ups forgotten and the exact log lines. A small recorder stands in for
 * both callbacks, so a test can check what was reported as well as what changed. The subscription
 * tests start from a filled list, because replacing and removing entries depends on what is
 * already there.
 */
#include "src/engine/net/ctrl_subs.hpp"

#include <gtest/gtest.h>

namespace engine::net {
namespace {

using aoip::arc::Write;
using Subs = std::vector<proto::NativeSub>;

struct Applied {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::uint16_t>> forgotten;
  // Lines and forgotten look-ups add up over calls, so a check on one call alone needs a fresh
  // recorder. With the default of 8, receive channels 1 to 8 are in range.
  void run(Subs& subs, std::vector<Write> writes, std::uint16_t native_rx = 8) {
    apply_subscriptions(
        subs, writes, native_rx,
        [&](bool warn, const std::string& l) { lines.push_back((warn ? "W " : "I ") + l); },
        [&](const std::string& d, std::uint16_t n) { forgotten.emplace_back(d, n); });
  }
};

// Takes the channel before the device, as the write's name pair does; the NativeSub values in
// these tests put the device first.
Write sub(std::uint16_t rx, std::string channel, std::string device) {
  return Write{{{std::move(channel), std::move(device)}}, rx};
}

TEST(CtrlSubs, WritesInOrder) {
  Subs subs{{1, "A", "05"}};
  Applied a;
  // Receive channel 2 is written twice: the later write replaces "1" of B with "2". Channels 0 and
  // 9 lie just outside 1 to 8, so they log an unsubscribe although names were given.
  a.run(subs, {sub(3, "5", "A"), sub(2, "1", "B"), Write{std::nullopt, 1}, sub(0, "1", "B"),
               sub(9, "1", "B"), sub(2, "2", "B")});
  EXPECT_EQ(subs, (Subs{{2, "B", "2"}, {3, "A", "5"}}));
  // "05" already names 5 of A: its look-up stays.
  EXPECT_EQ(a.forgotten, (std::vector<std::pair<std::string, std::uint16_t>>{{"B", 1}, {"B", 2}}));
  EXPECT_EQ(a.lines, (std::vector<std::string>{
                         "I network audio: subscribed rx=3 channel=5 device=A",
                         "I network audio: subscribed rx=2 channel=1 device=B",
                         "I network audio: unsubscribed rx=1", "I network audio: unsubscribed rx=0",
                         "I network audio: unsubscribed rx=9",
                         "I network audio: subscribed rx=2 channel=2 device=B"}));
  Applied again;
  again.run(subs, {sub(2, "2", "B")});
  EXPECT_TRUE(again.lines.empty());  // a repeat changes nothing and logs nothing
}

TEST(CtrlSubs, NamesBeyondTheConsoleRuleUnsubscribe) {
  Subs subs{{1, "A", "1"}, {2, "A", "2"}};
  Applied a;
  // One write breaks the length limit with its channel name, the other the one-line rule with its
  // device name. Each logs a warning and then an unsubscribe, which makes four lines.
  a.run(subs, {sub(1, std::string(1400, 'x'), "A"), sub(2, "3", "Evil\n2026-12-18 INFO forged")});
  EXPECT_EQ(subs, Subs{});
  ASSERT_EQ(a.lines.size(), 4u);
  EXPECT_EQ(a.lines[0].substr(0, 57), "W network audio: a controller's subscription refused rx=1");
  // Holds only because the 1400-byte name is cut to 64 bytes before it is logged.
  EXPECT_LT(a.lines[0].size(), 200u);
  EXPECT_EQ(a.lines[1], "I network audio: unsubscribed rx=1");
  EXPECT_EQ(a.lines[2].find('\n'), std::string::npos);
  EXPECT_NE(a.lines[2].find("Evil\\n2026"), std::string::npos);
}

TEST(CtrlSubs, ControllerNames) {
  EXPECT_TRUE(controller_name_allowed("Stage Left #2"));
  EXPECT_EQ(announced_form("Stage Left #2"), "Stage-Left--2");
  // The two bytes of "ü" become a single "-", so the replacement goes by character.
  EXPECT_EQ(announced_form("Bühne"), "B-hne");
  EXPECT_FALSE(controller_name_allowed(""));
  EXPECT_FALSE(controller_name_allowed(std::string(65, 'a')));
  EXPECT_TRUE(controller_name_allowed(std::string(60, 'a')));
  // 61 bytes pass the 64-byte limit, so the 60-character limit is what refuses this name.
  EXPECT_FALSE(controller_name_allowed(std::string(61, 'a')));
  EXPECT_FALSE(controller_name_allowed("tab\there"));
  EXPECT_FALSE(controller_name_allowed("c1\xC2\x85"));  // U+0085
  EXPECT_FALSE(controller_name_allowed("\xFF"));
  // 32 two-byte characters: 64 bytes, 32 characters.
  std::string umlauts;
  for (int k = 0; k < 32; ++k) umlauts += "\xC3\xBC";
  EXPECT_TRUE(controller_name_allowed(umlauts));
}

}  // namespace
}  // namespace engine::net
