// The packet layer against the byte tables: control packets built and read, clock answers,
// the session clock, data packet headers, the MIDI walk of received packets and the command
// lists built from raw bytes; and a round trip of random bytes through build, wrap and walk.

#include "rtpmidi/src/packets.hpp"

#include <gtest/gtest.h>

#include <random>

namespace rtpmidi {
namespace {

using B = Bytes;

B concat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<B> walk(Counters& c, const B& packet) {
  std::vector<B> got;
  // The span may point at deliver's local buffers, so each message is copied before the callback
  // returns.
  deliver(c, [&](std::span<const std::uint8_t> m) { got.emplace_back(m.begin(), m.end()); }, packet);
  return got;
}

// A data packet with the given header byte(s) and list, version 2, payload type 97.
B data_packet(const B& header_and_list, std::uint8_t flags = 0x80) {
  // Sequence number 1, timestamp 0 and SSRC 01020304 are fixed; `flags` replaces the first byte,
  // so a row can vary the version and the CSRC count.
  return concat({{flags, 0x61, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}, header_and_list});
}

TEST(SessionPackets, BuiltAsTheTable) {
  const B token = {0x11, 0x22, 0x33, 0x44}, ssrc = {0xA1, 0xB2, 0xC3, 0xD4};
  const B in = session_packet(kIn, 0x11223344, 0xA1B2C3D4, std::string("Corvalune"));
  EXPECT_EQ(in, concat({{0xFF, 0xFF, 0x49, 0x4E, 0, 0, 0, 2}, token, ssrc,
                        {'C', 'o', 'r', 'v', 'a', 'l', 'u', 'n', 'e', 0}}));
  // 16 fixed bytes, 9 for the name and 1 for the closing zero.
  EXPECT_EQ(in.size(), 26u);
  // The same first 16 bytes with only the command letters changed: without a name the packet stops
  // after the SSRC.
  B no = B(in.begin(), in.begin() + 16);
  no[2] = 0x4E, no[3] = 0x4F;
  EXPECT_EQ(session_packet(kNo, 0x11223344, 0xA1B2C3D4, std::nullopt), no);
  // An empty name differs from no name: the zero byte is still written, so the size is 17, not 16.
  EXPECT_EQ(session_packet(kOk, 1, 2, std::string()).size(), 17u);
  EXPECT_EQ(clock_packet(0xA1B2C3D4, 2, 1, 0x0102030405060708, 3),
            concat({{0xFF, 0xFF, 'C', 'K'}, ssrc, {2, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 1},
                    {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 3}}));
}

TEST(SessionPackets, ParsedByLengthAndCommand) {
  const B head = {0xFF, 0xFF};
  // Exactly 16 bytes, the shortest packet read as Accept; it ends at the SSRC, so the name comes
  // back empty.
  const B ok16 = concat({head, {'O', 'K', 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}});
  const auto ok = parse_ctl(ok16);
  ASSERT_TRUE(ok && std::holds_alternative<ctl::Accept>(*ok));
  EXPECT_EQ(std::get<ctl::Accept>(*ok).token, 7u);
  EXPECT_EQ(std::get<ctl::Accept>(*ok).ssrc, 9u);
  EXPECT_EQ(std::get<ctl::Accept>(*ok).name, "");
  // One byte less turns it into Other, not into nothing, because the signature and command are
  // still there.
  EXPECT_TRUE(std::holds_alternative<ctl::Other>(*parse_ctl(B(ok16.begin(), ok16.end() - 1))));
  // A goodbye is recognised by its command alone; token and SSRC are not needed.
  EXPECT_TRUE(std::holds_alternative<ctl::Bye>(*parse_ctl(B{0xFF, 0xFF, 'B', 'Y'})));
  EXPECT_TRUE(std::holds_alternative<ctl::Decline>(
      *parse_ctl(B{0xFF, 0xFF, 'N', 'O', 0, 0, 0, 2, 0, 0, 0, 5})));
  B ck = clock_packet(1, 1, 2, 3, 4);
  const auto c = parse_ctl(ck);
  ASSERT_TRUE(c && std::holds_alternative<ctl::Clock>(*c));
  EXPECT_EQ(std::get<ctl::Clock>(*c).count, 1);
  EXPECT_EQ(std::get<ctl::Clock>(*c).ts1, 2u);
  EXPECT_EQ(std::get<ctl::Clock>(*c).ts2, 3u);
  EXPECT_EQ(std::get<ctl::Clock>(*c).ts3, 4u);
  // 35 bytes no longer hold the third timestamp, so the packet is Other and no partial clock is
  // returned.
  ck.pop_back();
  EXPECT_TRUE(std::holds_alternative<ctl::Other>(*parse_ctl(ck)));
  // Three bytes are too few to hold a command; in the next case the second signature byte is
  // wrong. Both give nothing at all.
  EXPECT_FALSE(parse_ctl(B{0xFF, 0xFF, 'B'}));
  EXPECT_FALSE(parse_ctl(B{0xFF, 0xFE, 'B', 'Y'}));
  EXPECT_TRUE(std::holds_alternative<ctl::Other>(*parse_ctl(B{0xFF, 0xFF, 'Z', 'Z'})));
}

TEST(SessionPackets, NamesFromTheNetwork) {
  // The 16 bytes in front are complete, so `tail` starts exactly where the name does.
  const auto name_of = [](const B& tail) {
    const auto c = parse_ctl(concat({{0xFF, 0xFF, 'I', 'N', 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2}, tail}));
    return std::get<ctl::Invite>(*c).name;
  };
  EXPECT_EQ(name_of({'a', 'b'}), "ab");  // no terminating zero: to the end
  EXPECT_EQ(name_of({'a', 0, 'b'}), "a");
  // C3 wants a continuation byte and 'b' is none, so only C3 is replaced and 'b' survives. The
  // literal is split because \xBD would otherwise take the b as another hex digit.
  EXPECT_EQ(name_of({'a', 0xC3, 'b'}), "a\xEF\xBF\xBD" "b");
  // Control characters become U+FFFD, and the name stops at 64 characters.
  B evil = {'x', '\n', 0x7F, 0xE2, 0x80, 0xA8, 0xC2, 0x85};
  // Markup has no control characters, so clean_name passes it through unchanged; a display that
  // reads markup has to escape it itself.
  const std::string img = "<img src=x onerror=alert(1)>";
  evil.insert(evil.end(), img.begin(), img.end());
  while (evil.size() < 500) evil.insert(evil.end(), {0xC3, 0xA9});  // é, two bytes each
  const std::string got = name_of(evil);
  const std::string r = "\xEF\xBF\xBD";
  // After the x come four replacements of three bytes each, for the newline, DEL, U+2028 and
  // U+0085.
  EXPECT_EQ(got.substr(0, 1 + 4 * 3 + img.size()), "x" + r + r + r + r + img);
  std::size_t chars = 0;
  // Counts each byte that is not a UTF-8 continuation byte, which gives characters instead of
  // bytes.
  for (unsigned char ch : got) chars += (ch & 0xC0) != 0x80;
  EXPECT_EQ(chars, kMaxName);
  // The last character is whole, so the cut at 64 fell between characters.
  EXPECT_EQ(got.substr(got.size() - 2), "\xC3\xA9");
}

TEST(SessionPackets, ClockAnswers) {
  std::uint8_t extra = 0;
  // With no follow-ups left, count 0 gets a single answer: the peer's first timestamp is echoed
  // and our time 500 goes second.
  auto r = clock_replies(9, 500, 0, 77, 0, extra);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], clock_packet(9, 1, 77, 500, 0));
  r = clock_replies(9, 500, 1, 77, 88, extra);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], clock_packet(9, 2, 77, 88, 500));
  extra = 3;
  r = clock_replies(9, 500, 1, 77, 88, extra);
  ASSERT_EQ(r.size(), 2u);
  // The follow-up opens a new exchange: count 0, our time first and the other two stamps zero.
  EXPECT_EQ(r[1], clock_packet(9, 0, 500, 0, 0));
  EXPECT_EQ(extra, 2);
  // Count 2 ends an exchange and 7 belongs to none, so neither is answered.
  EXPECT_TRUE(clock_replies(9, 500, 2, 77, 88, extra).empty());
  EXPECT_TRUE(clock_replies(9, 500, 7, 77, 88, extra).empty());

  const auto t0 = std::chrono::steady_clock::now();
  // 2500 ms are 2,500,000 microseconds, or 25,000 units of 100; the next case shows that 199
  // microseconds round down to 1.
  EXPECT_EQ(clock_at(t0, t0 + std::chrono::milliseconds(2500)), 25000u);
  EXPECT_EQ(clock_at(t0, t0 + std::chrono::microseconds(199)), 1u);
  EXPECT_EQ(clock_at(t0, t0 - std::chrono::seconds(1)), 0u);
}

TEST(DataPackets, HeaderBySizeAndSequenceWraps) {
  struct Row {
    std::size_t len;
    B header;
  };
  // The edges of both header forms: 15 is the last one-byte length, 16 the first two-byte one, and
  // 4095 fills all 12 bits.
  for (const Row& row : {Row{1, {0x01}}, Row{15, {0x0F}}, Row{16, {0x80, 0x10}},
                         Row{4095, {0x8F, 0xFF}}}) {
    Counters c;
    c.ssrc = 0x01020304;
    c.seq = 0xFFFF;
    const B list(row.len, 0x7F);
    // The clock needs 33 bits here; the header keeps the low 32, which are 5.
    const B p = rtp(c, list, 0x1'0000'0005);
    EXPECT_EQ(c.seq, 0);
    EXPECT_EQ(B(p.begin(), p.begin() + 12),
              (B{0x80, 0x61, 0x00, 0x00, 0, 0, 0, 5, 1, 2, 3, 4}));
    EXPECT_EQ(B(p.begin() + 12, p.begin() + 12 + static_cast<long>(row.header.size())), row.header)
        << row.len;
    EXPECT_EQ(p.size(), 12 + row.header.size() + row.len);
  }
}

TEST(DataPackets, Deliver) {
  // The running status is given before and checked after, since it is what one packet hands on to
  // the next.
  struct Row {
    const char* what;
    B packet;
    std::uint8_t running_before;
    std::vector<B> want;
    std::uint8_t running_after;
  };
  // The first list byte is the header: 0x25 is flag 0x20 with length 5, and 0x80 0x03 is the long
  // form with length 3. An empty `want` means nothing was delivered, and running_after then tells
  // whether the old status was kept or forgotten.
  const std::vector<Row> rows = {
      {"running status", data_packet({0x06, 0x90, 0x3C, 0x7F, 0x00, 0x3E, 0x40}), 0,
       {{0x90, 0x3C, 0x7F}, {0x90, 0x3E, 0x40}}, 0x90},
      {"continues the last packet's status", data_packet({0x02, 0x3C, 0x00}), 0x90,
       {{0x90, 0x3C, 0x00}}, 0x90},
      {"data first, no status", data_packet({0x02, 0x3C, 0x00}), 0, {}, 0},
      {"sysex", data_packet({0x04, 0xF0, 0x01, 0x02, 0xF7}), 0, {{0xF0, 0x01, 0x02, 0xF7}}, 0},
      {"sysex with a status inside", data_packet({0x05, 0xF0, 0x01, 0xF8, 0x02, 0xF7}), 0, {}, 0},
      {"first segment, then the walk goes on",
       data_packet({0x08, 0xF0, 0x01, 0x02, 0xF0, 0x00, 0xC0, 0x05, 0x00}), 0, {{0xC0, 0x05}}, 0xC0},
      {"continued and cancelled segments", data_packet({0x07, 0xF7, 0x01, 0xF7, 0x00, 0xF0, 0x01, 0xF4}),
       0x90, {}, 0},
      {"unfinished sysex", data_packet({0x03, 0xF0, 0x01, 0x02}), 0x90, {}, 0x90},
      {"status among data", data_packet({0x06, 0x90, 0x3C, 0xC0, 0x00, 0x90, 0x3C}), 0x80, {}, 0},
      {"real time keeps the status", data_packet({0x06, 0x90, 0x3C, 0x7F, 0x00, 0xF8, 0x00}), 0,
       {{0x90, 0x3C, 0x7F}, {0xF8}}, 0x90},
      {"list ends after a delta time", data_packet({0x04, 0x90, 0x3C, 0x7F, 0x00}), 0,
       {{0x90, 0x3C, 0x7F}}, 0x90},
      {"flag Z: delta time first", data_packet({0x25, 0x81, 0x00, 0xC0, 0x05, 0x00}), 0,
       {{0xC0, 0x05}}, 0xC0},
      {"four-byte delta", data_packet({0x26, 0x81, 0x82, 0x83, 0x84, 0xC0, 0x05}), 0,
       {{0xC0, 0x05}}, 0xC0},
      {"system common", data_packet({0x07, 0xF2, 0x01, 0x02, 0x00, 0xF6, 0x00, 0xF1}), 0x90,
       {{0xF2, 0x01, 0x02}, {0xF6}}, 0},
      {"short message at the end", data_packet({0x02, 0x90, 0x3C}), 0, {}, 0},
      {"length past the packet", concat({data_packet({0x0A}), B(9, 0x01)}), 0x90, {}, 0x90},
      {"payload type 96", concat({{0x80, 0x60, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}, {0x01, 0xF8}}), 0, {}, 0},
      {"marker set", concat({{0x80, 0xE1, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}, {0x01, 0xF8}}), 0, {{0xF8}}, 0},
      {"version 1", data_packet({0x01, 0xF8}, 0x40), 0, {}, 0},
      {"two CSRC words", concat({data_packet({1, 2, 3, 4, 5, 6, 7, 8}, 0x82), {0x01, 0xF8}}), 0,
       {{0xF8}}, 0},
      {"CSRC count past the end", data_packet({0x01, 0xF8}, 0x8F), 0, {}, 0},
      {"long header", concat({data_packet({0x80, 0x03}), {0xC0, 0x05, 0x00}}), 0, {{0xC0, 0x05}}, 0xC0},
      {"long header cut", data_packet({0x80}), 0, {}, 0},
      {"empty list", data_packet({0x00}), 0x90, {}, 0x90},
      {"too short", B{0x80, 0x61, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4}, 0, {}, 0},
  };
  for (const Row& row : rows) {
    Counters c;
    c.running = row.running_before;
    EXPECT_EQ(walk(c, row.packet), row.want) << row.what;
    EXPECT_EQ(c.running, row.running_after) << row.what;
  }
}

TEST(CommandLists, Built) {
  struct Row {
    B in, want;
  };
  // In `want`, a 00 before a status byte is a delta time and elsewhere it is data: the first row's
  // fourth byte separates two messages, while its last one is the second note's velocity.
  const std::vector<Row> rows = {
      {{0x90, 0x3C, 0x7F, 0x3E, 0x00}, {0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3E, 0x00}},
      {{0xF8}, {0xF8}},
      {{0x90, 0x3C, 0xF8, 0x7F}, {0xF8, 0x00, 0x90, 0x3C, 0x7F}},
      {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x90, 0x3C, 0x7F},
       {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x00, 0x90, 0x3C, 0x7F}},
      {{0xF0, 0x01, 0x90, 0x3C, 0x7F}, {0x90, 0x3C, 0x7F}},
      {{0x3C, 0x7F}, {}},
      {{0xC0, 0x05, 0x06}, {0xC0, 0x05, 0x00, 0xC0, 0x06}},
      {{0xF6}, {0xF6}},
      {{0xF2, 0x01}, {}},
      {{0x90, 0x3C, 0x90, 0x3D, 0x7F}, {0x90, 0x3D, 0x7F}},
      {{0xF3, 0x01, 0x02}, {0xF3, 0x01}},
      {{0xF0, 0x01, 0xF8, 0x02, 0xF7}, {0xF8, 0x00, 0xF0, 0x01, 0x02, 0xF7}},
      // A stray end of System Exclusive is no message: sent, the receiver would take it for a
      // continued segment and drop what follows.
      {{0xF7}, {}},
      {{0x90, 0x3C, 0x7F, 0xF7, 0x90, 0x3D, 0x7F}, {0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3D, 0x7F}},
      {{0x90, 0x3C, 0xF7, 0x7F}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(build_list(row.in), row.want) << hex_list(row.in);
  EXPECT_EQ(hex_list(B{0x90, 0x3C}), "[90, 3C]");
  EXPECT_EQ(hex_list(B{}), "[]");
}

// Random bytes: the walk of the wrapped list gives back exactly the messages the builder put
// in, in order. The builder's messages are read from its own list by its known layout
// (first message, then a zero delta and the next).
TEST(CommandLists, RoundTripOfRandomBytes) {
  // A fixed seed repeats the same 3000 inputs on each run with the same library, so a failure can
  // be reproduced.
  std::mt19937 gen(86);
  for (int round = 0; round < 3000; ++round) {
    std::uniform_int_distribution<int> len(0, 40), byte(0, 255), kind(0, 9);
    B in(static_cast<std::size_t>(len(gen)));
    // Mostly data bytes, so that messages complete.
    for (auto& b : in) b = static_cast<std::uint8_t>(kind(gen) < 7 ? byte(gen) & 0x7F : byte(gen) | 0x80);
    const B list = build_list(in);
    // Needed because the cutting below would put one empty message into `want`, while the walk
    // delivers none.
    if (list.empty()) continue;
    // Every message the builder emitted, cut out of the list: a message ends where the next
    // zero delta and a status byte follow.
    std::vector<B> want;
    B cur;
    for (std::size_t i = 0; i < list.size(); ++i) {
      // A zero is a delta only before a status byte: in 90 3C 00 00 90 the first zero is data and
      // the second a delta. Inside System Exclusive a zero may stand right before F7, so the cut
      // there waits until F7 has been taken.
      if (list[i] == 0x00 && i + 1 < list.size() && list[i + 1] >= 0x80 && !cur.empty() &&
          (cur[0] != 0xF0 || cur.back() == 0xF7)) {
        want.push_back(cur);
        cur.clear();
        continue;
      }
      cur.push_back(list[i]);
    }
    // No delta follows the last message, so the loop leaves it in `cur`.
    want.push_back(cur);
    Counters c;
    // With no earlier status to lean on, a message written without its own status byte would be
    // lost and the comparison would fail.
    c.running = 0;
    EXPECT_EQ(walk(c, rtp(c, list, 0)), want) << hex_list(in);
  }
}

}  // namespace
}  // namespace rtpmidi
