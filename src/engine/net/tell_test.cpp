/*
 * Steps a Tell with a hand-driven clock and inspects the raw bytes it sends, so no sockets or real
 * time are involved. Told collects presence messages, heartbeats and log lines in separate
 * vectors; a test changes `info` or `in`, calls step() and looks at what was added. The times
 * matter: the tests rely on the 250 ms check interval and the one-second heartbeat.
 */
#include "src/engine/net/tell.hpp"

#include <gtest/gtest.h>

namespace engine::net {
namespace {

constexpr std::uint64_t MS = 1'000'000;

// Message codes are read big-endian from bytes 26 and 27, sequence numbers from bytes 4 and 5.
std::uint32_t code(const aoip::presence::Bytes& b) {
  return b[26] << 8 | b[27];
}
std::uint32_t seq(const aoip::presence::Bytes& b) {
  return b[4] << 8 | b[5];
}

// The callbacks capture `this`, so a Told must stay where it was built; a copy would still record
// into the original.
struct Told {
  std::vector<aoip::presence::Bytes> presence, beats;
  std::vector<std::string> logs;
  aoip::presence::Info info;
  TellInputs in;
  std::uint64_t now = 0;
  Tell tell;
  explicit Told(char mode)
      : tell(
            mode, [this](const auto& b) { presence.push_back(b); },
            [this](const auto& b) { beats.push_back(b); },
            [this](bool, const std::string& l) { logs.push_back(l); }, 0) {
    info.tx_channels = info.rx_channels = 2;
    in.listed = true;
  }
  // Time moves before the pass, so the first default step runs at 50 ms. The rename flag is
  // cleared afterwards, as pass() leaves that to its caller.
  void step(std::uint64_t dt = 50 * MS) {
    now += dt;
    tell.pass(now, info, in);
    in.rename_to_tell = false;
  }
};

TEST(Tell, Mode) {
  const struct {
    const char* env;
    char mode;
  } cases[] = {
      {"cab", 'c'},
      {"a", 'a'},
      {"c\xc3\xa9", 'c'},
      {"B", 'b'},
      {"d", 'b'},
      {"", 'b'},
      {nullptr, 'b'},
      // Not UTF-8: the default, whatever the first letter.
      {"a\xff", 'b'},
      {"c\xc3", 'b'},
      {"a\xc0\xaf", 'b'},
  };
  for (const auto& c : cases)
    EXPECT_EQ(presence_mode(c.env), c.mode) << (c.env ? c.env : "(unset)");
}

TEST(Tell, PushClockAndRename) {
  Told t('c');
  // The first pass comes at 50 ms, 10 ms after the listing and so inside the push window.
  t.in.listed_at = 40 * MS;
  t.step();
  ASSERT_EQ(t.presence.size(), 8u);  // the push, sequence 0 to 7
  EXPECT_EQ(code(t.presence[0]), 0x0060u);
  EXPECT_EQ(seq(t.presence[7]), 7u);
  t.step();
  EXPECT_EQ(t.presence.size(), 8u);  // once
  // The first listed pass recorded "not locked" silently, so this is a change and gets one
  // message.
  t.info.locked = 1;
  t.step();
  ASSERT_EQ(t.presence.size(), 9u);
  EXPECT_EQ(code(t.presence[8]), 0x0020u);
  EXPECT_EQ(seq(t.presence[8]), 8u);
  EXPECT_EQ(t.presence[8][35], 0x03);
  t.in.rename_to_tell = true;
  t.in.name = "C";
  t.step();
  ASSERT_EQ(t.presence.size(), 11u);
  EXPECT_EQ(code(t.presence[9]), 0x0106u);
  EXPECT_EQ(code(t.presence[10]), 0x0120u);
  EXPECT_EQ(seq(t.presence[10]), 10u);
  EXPECT_EQ(t.logs.back(), "network audio: the rename told name=C");

  Told late('c');
  late.in.listed_at = 0;
  late.step(300 * MS);  // more than 250 ms after listing: no push
  EXPECT_TRUE(late.presence.empty());
  Told b('b');
  b.step();
  EXPECT_TRUE(b.presence.empty());
}

TEST(Tell, NoticesOnlyWhenStable) {
  Told t('a');
  t.in.rx_digest = 1;
  t.in.flows = {{0, 1, 0xEFFF0101, 4321}};
  // Checks fall at 50, 300, 550 and 800 ms: the first makes the values candidates, the second
  // takes them as told.
  for (int k = 0; k < 20; ++k) t.step();
  EXPECT_TRUE(t.presence.empty());  // the first stable state is taken as told
  t.in.rx_digest = 2;
  t.step(250 * MS);
  // Digest 2 was seen at one check only. Digest 1 then becomes stable again, but equals what was
  // last told.
  t.in.rx_digest = 1;  // back before it was told
  t.step(250 * MS);
  t.step(250 * MS);
  EXPECT_TRUE(t.presence.empty());
  t.in.rx_digest = 3;
  t.step(250 * MS);
  EXPECT_TRUE(t.presence.empty());
  t.step(250 * MS);
  ASSERT_EQ(t.presence.size(), 2u);
  EXPECT_EQ(code(t.presence[0]), 0x0102u);
  EXPECT_EQ(t.presence[0][34], 0x10);
  EXPECT_EQ(t.presence[1][34], 0x01);

  // Flow 1 is unchanged, so the mask holds flow 9 alone, as bit 0 of its second byte.
  t.in.flows.push_back({0x0001000200000000, 9, 0x0A000002, 5004});
  t.step(250 * MS);
  t.step(250 * MS);
  ASSERT_EQ(t.presence.size(), 3u);
  EXPECT_EQ(code(t.presence[2]), 0x0104u);
  EXPECT_EQ(t.presence[2].size(), 36u);  // flow 9: two mask bytes
  EXPECT_EQ(t.presence[2][35], 0x01);
  EXPECT_TRUE(t.beats.empty());  // mode a: no heartbeats
}

TEST(Tell, HeartbeatsAndLateness) {
  Told t('b');
  t.in.listed = false;  // no heartbeat before the listing
  t.in.deadline_us = 1000;
  // 59 × 50 ms = 2950 ms; the next step lands on 3 s, which makes the rate 288000 / 3 = 96000
  // bytes per second.
  for (int k = 0; k < 59; ++k) t.step();
  EXPECT_TRUE(t.beats.empty());
  t.in.listed = true;
  t.in.tx_bytes = 288000;
  t.in.worst_latency_us = 400;
  t.step();  // listed 3 s after start: the first heartbeat at once
  ASSERT_EQ(t.beats.size(), 3u);
  EXPECT_EQ(seq(t.beats[0]), 0u);
  EXPECT_EQ(seq(t.beats[2]), 2u);
  EXPECT_EQ(t.beats[1][52] << 24 | t.beats[1][53] << 16 | t.beats[1][54] << 8 | t.beats[1][55],
            96000)
      << "the bytes over the 3 s since the start";
  // Latency 400 µs at 48 kHz: 19.2 frames, rounded up.
  EXPECT_EQ(t.beats[2][56 + 3], 20);
  // With the first heartbeat this makes nine entries of 400 in the lateness window. The 900 that
  // follows passes both tests: 900 + 150 reaches 1000, and 900 is above 400 + 50.
  for (int k = 0; k < 8; ++k) t.step(1000 * MS);
  t.in.worst_latency_us = 900;  // near the 1 ms deadline and well above the typical 400
  t.step(1000 * MS);
  EXPECT_EQ(t.logs.back(),
            "network audio: a native packet near its deadline latency_us=900 deadline_us=1000 "
            "sync_late_us=0 typical_latency_us=400 typical_sync_late_us=0");
  // Each heartbeat is three messages, so index 27 is the first message of the tenth.
  EXPECT_EQ(seq(t.beats[27]), 27u);  // the tenth heartbeat
}

TEST(Tell, QueriesAnsweredAndLoggedOnce) {
  Told t('b');
  // The smallest query used here: FF FF at the start, its length of 28 in byte 3 and the query
  // code 0x0021 in the last two bytes.
  aoip::presence::Bytes q(28, 0);
  q[0] = q[1] = 0xFF;
  q[3] = 28;
  q[24] = 0x07;
  q[25] = 0x3E;
  q[27] = 0x21;
  EXPECT_TRUE(t.tell.query(q, t.info, true));
  EXPECT_TRUE(t.tell.query(q, t.info, true));
  EXPECT_EQ(t.presence.size(), 2u);
  EXPECT_EQ(seq(t.presence[1]), 1u);
  EXPECT_EQ(t.logs, std::vector<std::string>{
                        "network audio: presence query answered query=0021 bytes=224"});
  // An unanswered code returns false with or without sockets, which leaves the datagram to the
  // caller.
  q[27] = 0x22;
  EXPECT_FALSE(t.tell.query(q, t.info, true));
  EXPECT_FALSE(t.tell.query(q, t.info, false));
}

}  // namespace
}  // namespace engine::net
