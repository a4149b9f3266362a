/*
 * Checks descriptor parsing and frame assembly on raw bytes built with Desc and report. Most tests
 * turn a descriptor into a Frames object with frames_of and feed it reports one after another;
 * their order matters, because a frame depends on the fingers the previous one left down. The last
 * test drives the same path through Sink.
 */
#include "touch-hid/src/frames.hpp"

#include <gtest/gtest.h>

#include "touch-hid/src/descriptor_testing.hpp"
#include "touch-hid/src/logs_testing.hpp"
#include "touch-hid/src/touch_hid.hpp"

namespace touch_hid::frames {
namespace {

using testing::Desc;
using testing::report;
using testing::Touch;

Frames frames_of(const Desc& d) {
  auto l = parse_descriptor(d.b);
  EXPECT_TRUE(l.has_value());
  return Frames(l.value_or(Layout{}));
}

std::vector<std::pair<std::uint32_t, bool>> ids(const Frame& f) {
  std::vector<std::pair<std::uint32_t, bool>> out;
  for (auto& c : f.contacts) out.emplace_back(c.id, c.down);
  return out;
}

TEST(Descriptor, TheReportIdWithMostFingersWinsTheHighestOnATie) {
  Desc d;
  d.page(0x0D).usage(0x04).collection(1).report_id(2).finger().finger().contact_count();
  d.report_id(3).finger().finger().contact_count().end();
  Frames f = frames_of(d);
  EXPECT_EQ(f.layout().report_id, 3);
  ASSERT_EQ(f.layout().fingers.size(), 2u);
  // Tip, confidence and 6 pad bits, then the 8-bit id, come to 16. With one shared offset X would
  // sit at 120, after the 104 bits of report 2.
  EXPECT_EQ(f.layout().fingers[0].x->offset, 16u);  // offsets count per report ID
  EXPECT_FALSE(f.decode(report(2, 2, {{7, 100, 100}}, 1)));
  auto frame = f.decode(report(3, 2, {{7, 4095, 0}}, 1));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->contacts, (std::vector<Contact>{{7, 1.0f, 0.0f, true}}));
}

// With ID 0 no byte is stripped, so the tip bit is in byte 0 and Y in bytes 4 and 5.
TEST(Descriptor, WithoutReportIdsTheReportIsReadFromItsFirstByte) {
  Frames f = frames_of(Desc::screen(0, 1));
  EXPECT_EQ(f.layout().report_id, 0);
  auto frame = f.decode(report(0, 1, {{9, 0, 4095}}, 1));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->contacts, (std::vector<Contact>{{9, 0.0f, 1.0f, true}}));
}

// Unit 0x11 gives 1220 / 100 * 10 = 122 mm, unit 0x13 gives 480 / 100 * 25.4 = 121.92 mm, and 0x12
// has no conversion. The descriptor has no contact count, so a single report completes the frame.
TEST(Descriptor, PhysicalExtentByUnit) {
  struct Case {
    int unit;
    std::int64_t max;
    std::optional<float> mm;
  } cases[] = {{0x11, 1220, 122.0f}, {0x13, 480, 121.92f}, {0x12, 1220, std::nullopt}};
  for (auto& c : cases) {
    Desc d;
    d.page(0x0D).usage(0x04).collection(1).finger(true, 4095, c.unit, c.max, c.max).end();
    Frames f = frames_of(d);
    auto frame = f.decode(report(0, 1, {{1, 5, 5}}));
    ASSERT_TRUE(frame);
    if (c.mm) {
      ASSERT_TRUE(frame->size_mm) << c.unit;
      EXPECT_FLOAT_EQ(frame->size_mm->first, *c.mm);
      EXPECT_FLOAT_EQ(frame->size_mm->second, *c.mm);
    } else {
      EXPECT_FALSE(frame->size_mm) << c.unit;
    }
  }
}

TEST(Descriptor, RejectedOrFingerlessDescriptorsGiveNoLayout) {
  // Cutting two bytes from this removes the End Collection and the last Input's data byte, leaving
  // an 0x81 that promises one byte more than there is.
  const auto good = Desc::screen(1, 1).b;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"data past the end", {good.begin(), good.end() - 2}},
      {"long item without its length", [&] { auto b = good; b.push_back(0xFE); return b; }()},
      {"report count above 1024", [] { Desc d = Desc::screen(1, 1); d.count(1025, 2).bits(1).input(); return d.b; }()},
      {"report size above 32", [] { Desc d = Desc::screen(1, 1); d.count(1).bits(33).input(); return d.b; }()},
      {"a finger without X", [] {
         Desc d;
         d.page(0x0D).usage(0x22).collection(2).usage(0x42).bits(1).count(1).input();
         d.usage(0x51).bits(8).input().page(0x01).usage(0x31).bits(16).input().end();
         return d.b;
       }()},
  };
  for (auto& c : cases) EXPECT_FALSE(parse_descriptor(c.bytes)) << c.what;

  Desc long_item;
  long_item.page(0x0D).usage(0x04).collection(1).raw({0xFE, 2, 0x10, 0xAA, 0xBB});
  long_item.finger().end();
  EXPECT_TRUE(parse_descriptor(long_item.b)) << "a long item is skipped";
}

// A range of 100..200 puts raw 50 at -0.5 and raw 300 at 2.0 before the clamp. If a maximum of -1
// were not widened to 65535, raw 32767 would clamp to 1.
TEST(Descriptor, NormalisationOverTheLogicalRange) {
  struct Case {
    std::int64_t min, max;
    std::uint32_t raw;
    float want;
  } cases[] = {
      {0, -1, 32767, 32767.0f / 65535.0f},  // 0..0xFFFF written in 2 bytes
      {0, 1, 1, 1.0f},                      // a range below 2 divides by 1
      {0, 1, 0, 0.0f},
      {100, 200, 50, 0.0f},  // clamped
      {100, 200, 300, 1.0f},
  };
  for (auto& c : cases) {
    Desc d;
    d.page(0x0D).usage(0x22).collection(2).usage(0x42).lmin(0).lmax(1).bits(1).count(1).input();
    // One tip bit and 7 pad bits fill byte 0, so r below has the id in byte 1 and X in bytes 2 and
    // 3. Without a confidence field the tip alone makes the finger down.
    d.bits(7).input(3).usage(0x51).bits(8).input();
    d.page(0x01).usage(0x30).lmin(c.min, 2).lmax(c.max, 2).bits(16).input().usage(0x31).input().end();
    Frames f = frames_of(d);
    std::vector<std::uint8_t> r = {1, 4, static_cast<std::uint8_t>(c.raw), static_cast<std::uint8_t>(c.raw >> 8), 0, 0};
    auto frame = f.decode(r);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->contacts.size(), 1u);
    EXPECT_FLOAT_EQ(frame->contacts[0].x, c.want) << c.min << ".." << c.max << " raw " << c.raw;
  }
  EXPECT_NEAR(32767.0f / 65535.0f, 0.5f, 1e-4);
}

TEST(Frames, HybridReportsAssembleOneFrameAndAFreshCountDiscards) {
  Frames f = frames_of(Desc::screen(1, 2));
  EXPECT_FALSE(f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 5)));
  EXPECT_FALSE(f.decode(report(1, 2, {{3, 3, 3}, {4, 4, 4}}, 0)));
  auto frame = f.decode(report(1, 2, {{5, 5, 5}}, 0));
  ASSERT_TRUE(frame);
  EXPECT_EQ(ids(*frame), (std::vector<std::pair<std::uint32_t, bool>>{
                             {1, true}, {2, true}, {3, true}, {4, true}, {5, true}}));

  // A new count in the middle of a frame starts over: the first half is gone.
  EXPECT_FALSE(f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 3)));
  // previous_ still holds 1 to 5 from the completed frame, so 3, 4 and 5 lift. The discarded half
  // must not add a second 1 and 2.
  frame = f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 2));
  ASSERT_TRUE(frame);
  EXPECT_EQ(ids(*frame), (std::vector<std::pair<std::uint32_t, bool>>{
                             {1, true}, {2, true}, {3, false}, {4, false}, {5, false}}));
}

TEST(Frames, EveryFingerLiftsExactlyOnce) {
  Frames f = frames_of(Desc::screen(1, 2));
  ASSERT_TRUE(f.decode(report(1, 2, {{1, 100, 200}, {2, 300, 400}}, 2)));
  // 2 vanishes without a lift; 9 lifts without having been down; 1 lifts twice.
  auto frame = f.decode(report(1, 2, {{1, 110, 210, false}, {1, 110, 210, false}}, 2));
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->contacts.size(), 2u);
  // The first lift keeps its own reported position; the repeat is dropped because the ID is
  // already listed as lifted.
  EXPECT_EQ(frame->contacts[0], (Contact{1, 110 / 4095.0f, 210 / 4095.0f, false}));
  EXPECT_EQ(frame->contacts[1], (Contact{2, 300 / 4095.0f, 400 / 4095.0f, false}))
      << "a vanished finger lifts at its last position";
  frame = f.decode(report(1, 2, {{9, 1, 1, false}}, 1));
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->contacts.empty()) << "nothing was down: no lifts";
}

// An unconfident tip does not count as down. With a count it is pended as a lift, and finger 4 was
// down, so it lifts; without one the slot is skipped.
TEST(Frames, APalmLiftsWithACountAndIsLeftOutWithout) {
  Frames counted = frames_of(Desc::screen(1, 1));
  ASSERT_TRUE(counted.decode(report(1, 1, {{4, 1, 1}}, 1)));
  auto frame = counted.decode(report(1, 1, {{4, 1, 1, true, false}}, 1));
  ASSERT_TRUE(frame);
  EXPECT_EQ(ids(*frame), (std::vector<std::pair<std::uint32_t, bool>>{{4, false}}));

  Frames plain = frames_of(Desc::screen(1, 2, 0));
  frame = plain.decode(report(1, 2, {{4, 1, 1, true, false}, {5, 1, 1}}));
  ASSERT_TRUE(frame);
  EXPECT_EQ(ids(*frame), (std::vector<std::pair<std::uint32_t, bool>>{{5, true}}));
}

TEST(Frames, AHugeContactCountCannotGrowMemory) {
  testing::Logs logs;
  Frames f = frames_of(Desc::screen(1, 2, 32));
  // The count is rejected before any slot is read, so nothing is pending and the zero counts below
  // continue no frame.
  EXPECT_FALSE(f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 0xFFFFFFFF, 4)));
  for (int i = 0; i < 10000; ++i) {
    // With no frame open a count-0 report is an empty frame.
    auto empty = f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 0, 4));
    ASSERT_TRUE(empty && empty->contacts.empty());
    ASSERT_LE(f.pending(), kMaxContacts);
  }
  // 64 still assembles.
  EXPECT_FALSE(f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 64, 4)));
  std::optional<Frame> frame;
  // The opening report leaves 62 of 64 contacts, which 31 reports of two use up.
  for (int i = 0; i < 31; ++i) frame = f.decode(report(1, 2, {{1, 1, 1}, {2, 2, 2}}, 0, 4));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->contacts.size(), 64u);
  auto lines = logs.lines();
  EXPECT_EQ(lines, std::vector<std::string>{"touch: the contact count is above 64: the report and its frame are dropped"});
}

TEST(Sink, OpenErrorsFramesAndALayoutThatStays) {
  std::vector<Item> got;
  Sink sink([&](Item i) { got.push_back(std::move(i)); });
  EXPECT_FALSE(sink(Opened{0}));
  EXPECT_FALSE(sink(Report{1, report(1, 1, {{1, 1, 1}}, 1)})) << "no layout yet";
  EXPECT_FALSE(sink(Opened{-13}));
  EXPECT_TRUE(sink(Device{"panel", Desc::screen(1, 1).b, 1, 2}));
  // This sets page 0x01 and usage 0x06 but opens no collection, so parse_descriptor finds no
  // finger. The panel's layout has to survive it for the report below to give a frame.
  EXPECT_FALSE(sink(Device{"keyboard", {0x05, 0x01, 0x09, 0x06}, 3, 4}));
  EXPECT_FALSE(sink(Ignored{}));
  EXPECT_FALSE(sink(Report{0, {}}));
  sink(Report{1, report(1, 1, {{1, 1, 1}}, 1)});
  // Of all the calls only the failed open and the completed frame reach the callback.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(std::get<std::int32_t>(got[0]), -13);
  EXPECT_EQ(std::get<Frame>(got[1]).contacts.size(), 1u);
}

}  // namespace
}  // namespace touch_hid::frames
