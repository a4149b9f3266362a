/*
 * Builds PTP version 1 and version 2 messages byte by byte and checks the fields that Msg::parse
 * reads from them. The builders v2 and v1 return well-formed messages whose fields hold
 * recognisable values, and the tests then change a few bytes or the length. Two outcomes are kept
 * apart: a message that is refused outright, and one that is accepted with has_time false because
 * its timestamp is cut off or out of range.
 */
#include "aoip/src/ptp.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace aoip::ptp {
namespace {

// A PTPv2 message of `len` bytes as a grandmaster sends it.
std::vector<std::uint8_t> v2(std::uint8_t type, std::size_t len = 44) {
  std::vector<std::uint8_t> m(len, 0);
  m[0] = type;
  m[1] = 0x02;
  // The length is big-endian but its high byte stays 0, so len must be below 256.
  m[2] = 0, m[3] = static_cast<std::uint8_t>(len);
  m[4] = 0;     // domain
  m[6] = 0x02;  // two-step
  const std::uint8_t clock[8] = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x0A, 0x0B, 0x0C};
  std::memcpy(m.data() + 20, clock, 8);
  m[29] = 1;                   // port 1
  m[30] = 0x12, m[31] = 0x34;  // seq
  // Byte 33 ends the 34-byte header; the guard lets a 33-byte message be built without writing
  // past it.
  if (len > 33) m[33] = 0xFD;  // log interval -3
  if (len >= 44) {
    m[38] = 0x01, m[39] = 0x02;                              // 258 s
    m[40] = 0x3B, m[41] = 0x9A, m[42] = 0xC9, m[43] = 0xFF;  // 999 999 999 ns
  }
  return m;
}

TEST(Ptp, Version2Golden) {
  const auto sync = Msg::parse(v2(0x00));
  ASSERT_TRUE(sync);
  EXPECT_EQ(sync->version, 2);
  EXPECT_EQ(sync->kind, ptp::sync);
  EXPECT_TRUE(sync->two_step);
  EXPECT_EQ(sync->domain, 0);
  EXPECT_EQ(sync->port, 1);
  EXPECT_EQ(sync->seq, 0x1234);
  EXPECT_EQ(sync->log_interval, -3);
  EXPECT_TRUE(sync->has_time);
  EXPECT_EQ(sync->time, 258'999'999'999u);
  EXPECT_EQ(clock_number(sync->clock), 0x001DC1FFFE0A0B0Cu);

  struct Case {
    std::uint8_t type;
    std::uint8_t kind;
  };
  // 0xD8 gives follow_up like 0x08: the kind comes from the low four bits.
  for (const Case c : {Case{0x08, follow_up}, Case{0x01, delay_req}, Case{0x09, delay_resp},
                       Case{0x0B, announce}, Case{0x0C, other}, Case{0xD8, follow_up}}) {
    const auto m = Msg::parse(v2(c.type));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, c.kind) << int(c.type);
  }
}

TEST(Ptp, Version2Corrections) {
  struct Case {
    std::uint64_t field;
    std::int64_t ns;
  };
  // The field counts nanoseconds times 65536 and is rounded down, not toward zero: 0x18000 is 1.5
  // and gives 1, its negative is -1.5 and gives -2.
  for (const Case c : {Case{0x18000, 1}, Case{0x10000, 1}, Case{0xFFFF, 0},
                       Case{0xFFFFFFFFFFFE8000u, -2}, Case{0xFFFFFFFFFFFF0000u, -1}}) {
    auto m = v2(0x00);
    for (int i = 0; i < 8; ++i) m[8 + i] = static_cast<std::uint8_t>(c.field >> (56 - 8 * i));
    EXPECT_EQ(Msg::parse(m)->correction, c.ns) << std::hex << c.field;
  }
}

TEST(Ptp, Version2LengthsAndHeaderBits) {
  auto transport = v2(0x00);
  transport[1] = 0x12;  // transport-specific bits set
  ASSERT_TRUE(Msg::parse(transport));
  EXPECT_EQ(Msg::parse(transport)->version, 2);

  EXPECT_FALSE(Msg::parse(v2(0x00, 33)));
  const auto header_only = Msg::parse(v2(0x00, 34));
  ASSERT_TRUE(header_only);
  EXPECT_FALSE(header_only->has_time);

  auto huge = v2(0x00);
  for (int i = 34; i < 40; ++i) huge[i] = 0xFF;  // 2^48 − 1 s: past 2^64 ns
  ASSERT_TRUE(Msg::parse(huge));
  EXPECT_FALSE(Msg::parse(huge)->has_time);
}

// PTPv1: subdomain name, widened UUID, control field and its timestamps.
std::vector<std::uint8_t> v1(std::uint8_t control, const char* subdomain, std::size_t len = 84) {
  // Filled at full size and cut at the end, so the writes below need no length checks.
  std::vector<std::uint8_t> m(84, 0);
  m[1] = 1;
  std::memcpy(m.data() + 4, subdomain, std::strlen(subdomain));
  const std::uint8_t uuid[6] = {0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
  std::memcpy(m.data() + 22, uuid, 6);
  m[29] = 1;
  m[31] = 7;
  m[32] = control;
  m[35] = 0x08;
  m[40] = 0, m[43] = 10;                          // 10 s (Sync)
  m[44] = 0, m[45] = 0, m[46] = 0x01, m[47] = 0;  // 256 ns
  m[42] = 0, m[43] = 10;                          // Follow_Up: associated seq overlaps seconds
  m[83] = 0xFF;                                   // log interval -1
  m.resize(len);
  return m;
}

TEST(Ptp, Version1) {
  struct Dom {
    const char* name;
    std::uint8_t domain;
  };
  // The whole name must match: _DFLTX is not taken for _DFLT, and unknown names give 255.
  for (const Dom d : {Dom{"_DFLT", 0}, Dom{"_ALT1", 1}, Dom{"_ALT2", 2}, Dom{"_ALT3", 3},
                      Dom{"_ALT4", 255}, Dom{"_DFLTX", 255}, Dom{"OTHER", 255}}) {
    const auto m = Msg::parse(v1(0, d.name));
    ASSERT_TRUE(m) << d.name;
    EXPECT_EQ(m->domain, d.domain) << d.name;
  }
  const auto sync = Msg::parse(v1(0, "_DFLT"));
  EXPECT_EQ(sync->version, 1);
  EXPECT_EQ(sync->kind, ptp::sync);
  EXPECT_EQ(clock_number(sync->clock), 0x001DC1FFFE0A0B0Cu);
  EXPECT_EQ(sync->port, 1);
  EXPECT_EQ(sync->seq, 7);
  EXPECT_TRUE(sync->two_step);
  EXPECT_EQ(sync->correction, 0);
  EXPECT_TRUE(sync->has_time);
  EXPECT_EQ(sync->time, 10'000'000'256u);
  EXPECT_EQ(sync->log_interval, -1);
  // One byte short loses the log interval, which then reads as 0.
  EXPECT_EQ(Msg::parse(v1(0, "_DFLT", 83))->log_interval, 0);

  auto bad_ns = v1(0, "_DFLT");
  bad_ns[44] = 0x3B, bad_ns[45] = 0x9A, bad_ns[46] = 0xCA, bad_ns[47] = 0x00;  // 10^9
  EXPECT_FALSE(Msg::parse(bad_ns)->has_time);

  const auto follow = Msg::parse(v1(2, "_DFLT"));
  ASSERT_TRUE(follow);
  EXPECT_EQ(follow->kind, ptp::follow_up);
  // This is the associated sequence from bytes 42 and 43, not the message's own 7 in byte 31.
  EXPECT_EQ(follow->seq, 10);
  // 43 bytes cut through the associated sequence, so the message is refused; 51 cut only the
  // timestamp, so it is kept without a time.
  EXPECT_FALSE(Msg::parse(v1(2, "_DFLT", 43)));
  EXPECT_FALSE(Msg::parse(v1(2, "_DFLT", 51))->has_time);
  EXPECT_EQ(Msg::parse(v1(9, "_DFLT"))->kind, ptp::other);
  EXPECT_FALSE(Msg::parse(v1(0, "_DFLT", 39)));
}

}  // namespace
}  // namespace aoip::ptp
