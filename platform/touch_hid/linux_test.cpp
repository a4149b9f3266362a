/*
 * Drives the reader through scripted nodes and checks the text lines that come out of its event
 * callback. Two tests run a real Reader on its thread and wait for a line after the steps that
 * cause one; this keeps the two threads in step, as a device line shows that the node is open and
 * can be sent a report. The third calls is_touch_screen directly on short descriptors.
 */
#include "platform/touch_hid/linux.hpp"

#include <gtest/gtest.h>

#include "fmt/format.h"
#include "platform/touch_hid/nodes_testing.hpp"
#include "platform/touch_hid/seen_testing.hpp"
#include "touch-hid/src/descriptor_testing.hpp"
#include "touch-hid/src/logs_testing.hpp"

namespace touch_hid::linux {
namespace {

using testing::Desc;
using testing::FakeNodes;
using testing::report;
using testing::Seen;

const FakeNodes::Node kPanel{Desc::screen(1, 2).b, "Panel", {0x1234, 0x5678}};
const FakeNodes::Node kSecond{Desc::screen(0, 1, 0).b, "Second", {1, 2}};
// Its first item is usage page 0x01, so the reader opens it, closes it again and announces
// nothing.
const FakeNodes::Node kKeyboard{{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0}, "Keys", {3, 4}};

TEST(Linux, DevicesFramesHotPlugAndOneLogForAnUnreadableNode) {
  testing::Logs logs;
  auto owned = std::make_unique<FakeNodes>();
  // The reader takes over the object, so this reference is good only while the reader lives.
  FakeNodes& nodes = *owned;
  nodes.define("/dev/hidraw0", kKeyboard, true);
  nodes.define("/dev/hidraw1", kPanel, true);
  nodes.define("/dev/hidraw2", {kPanel.descriptor, "Locked", {}, EACCES}, false);
  nodes.define("/dev/hidraw3", kSecond, false);
  Seen seen;
  {
    Reader reader(std::move(owned), seen.events());
    EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
    ASSERT_TRUE(nodes.send("/dev/hidraw1", report(1, 2, {{7, 10, 10}, {8, 20, 20}}, 2)));
    EXPECT_EQ(seen.next(), "frame 7 8");

    nodes.plug("/dev/hidraw2", true);
    // The second attempt fails like the first, but the log checked at the end holds one line for
    // both.
    nodes.plug("/dev/hidraw2", true);
    nodes.plug("/dev/hidraw3", true);
    EXPECT_EQ(seen.next(), "device Second (usage 0d:04) 1:2");
    // Only the screen whose layout is in force is read.
    ASSERT_TRUE(nodes.send("/dev/hidraw1", report(1, 2, {{9, 10, 10}}, 1)));
    // Contact 9 was sent first, so if hidraw1 were read its frame could turn up before this one.
    ASSERT_TRUE(nodes.send("/dev/hidraw3", report(0, 1, {{5, 10, 10}})));
    EXPECT_EQ(seen.next(), "frame 5");

    // The first takes over again when the second goes; its stale report is not replayed.
    nodes.plug("/dev/hidraw3", false);
    EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
    // Sent after the device line, so the emptying of old reports is over and this one is not
    // thrown away with them.
    ASSERT_TRUE(nodes.send("/dev/hidraw1", report(1, 2, {{7, 10, 10}}, 1)));
    EXPECT_EQ(seen.next(), "frame 7");
    // Unplugged while read: the node is dropped, the reader keeps running.
    nodes.plug("/dev/hidraw1", false);
    nodes.plug("/dev/hidraw3", true);
    EXPECT_EQ(seen.next(), "device Second (usage 0d:04) 1:2");
  }
  // Checked after the scope has destroyed the reader: its destructor joins the thread, whose last
  // act in `run` is the second line.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"touch: cannot read /dev/hidraw2: Permission denied",
                                                    "touch: the HID run loop ended"}));
}

TEST(Linux, AFailedWatchIsReportedAndTheStreamGoesOn) {
  auto owned = std::make_unique<FakeNodes>(-EPERM);
  FakeNodes& nodes = *owned;
  nodes.define("/dev/hidraw1", kPanel, true);
  Seen seen;
  Reader reader(std::move(owned), seen.events());
  // The error comes first because `run` reports the result of `start` before it adds a node.
  EXPECT_EQ(seen.next(), fmt::format("error {}", -EPERM));
  EXPECT_EQ(seen.next(), "device Panel (usage 0d:04) 1234:5678");
  ASSERT_TRUE(nodes.send("/dev/hidraw1", report(1, 2, {{3, 10, 10}}, 1)));
  EXPECT_EQ(seen.next(), "frame 3");
}

TEST(Linux, ATouchScreenIsMatchedByItsFirstTwoItems) {
  struct Case {
    std::vector<std::uint8_t> d;
    bool touch;
  } cases[] = {
      {{0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01}, true},
      {{0x06, 0x0D, 0x00, 0x09, 0x04}, true},  // a 2-byte usage page
      {{0x05, 0x0D, 0x09, 0x05}, false},       // a touch pad
      {{0x05, 0x01, 0x09, 0x04}, false},       // a joystick
      {{0x05, 0x0D}, false},
      {{}, false},
  };
  // The index is printed on failure to tell which case it was.
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(is_touch_screen(cases[i].d), cases[i].touch) << i;
}

}  // namespace
}  // namespace touch_hid::linux
