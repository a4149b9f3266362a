/*
 * Checks the native messages in both directions: built messages are parsed back or compared byte
 * by byte, and damaged ones must be refused. The refusal cases start from a valid request and
 * spoil one field each, so a failure points at a single check. Messages with no builder, such as
 * slot changes, hellos and queries, are written out by hand.
 */
#include "aoip/src/native.hpp"

#include <gtest/gtest.h>

#include "src/serde/big_endian.hpp"

namespace aoip::native {
namespace {

namespace be = serde::be;

constexpr Endpoint kTo{0x0A010203, 5004};  // 10.1.2.3:5004

// Sends a request through the builder and the parser, and checks the offsets in between, because a
// round trip alone would miss a layout mistake made alike on both sides.
TEST(Native, RequestWrittenIsRead) {
  const std::uint16_t slots[] = {5, 6};
  auto b = request(77, "Stage-Left", slots, 16, "3", kTo);
  EXPECT_EQ(b.size(), be::read16(b, 2));
  EXPECT_EQ(be::read16(b, 10), 72u);
  EXPECT_EQ(be::read16(b, 22), 4u);
  const std::size_t a = be::read16(b, 24);
  EXPECT_EQ(a % 4, 0u);
  // The address block is eight bytes and closes the message.
  EXPECT_EQ(a + 8, b.size());
  auto m = parse(b);
  ASSERT_TRUE(m);
  const auto& r = std::get<Request>(*m);
  EXPECT_EQ(r.sequence, 77);
  EXPECT_EQ(r.receiver, "Stage-Left");
  EXPECT_EQ(r.rate, 48000u);
  EXPECT_EQ(r.depth, 24u);
  EXPECT_EQ(r.slots, (std::vector<std::uint16_t>{5, 6, 0, 0}));
  EXPECT_EQ(r.to, kTo);
  EXPECT_EQ(r.flow_name, "3");
  EXPECT_EQ(r.channel, 3);
  EXPECT_EQ(r.word40, 16);
}

TEST(Native, RequestRefusals) {
  const std::uint16_t five[] = {5};
  const std::uint16_t none[] = {0, 0};
  struct Case {
    const char* what;
    Bytes msg;
    // The channel expected from parse; nullopt means the whole message must be refused.
    std::optional<std::uint16_t> channel;
  };
  auto with = [&](std::string_view flow, std::span<const std::uint16_t> slots) {
    return request(1, "B", slots, 16, flow, kTo);
  };
  // Builds a valid request and lets f damage it. The length field is not recomputed, so an edit
  // must keep the size unless the length itself is under test.
  auto edit = [&](auto f) {
    auto b = with("1", five);
    f(b);
    return b;
  };
  const Case cases[] = {
      {"plus sign", with("+7", five), 7},
      {"minus sign falls back to the first slot", with("-7", five), 5},
      {"overflow falls back", with("70000", five), 5},
      {"text and no slot", with("x", none), std::nullopt},
      {"channel 0", with("0", five), std::nullopt},
      {"empty flow name and no slot", with("", none), std::nullopt},
      {"address marker", edit([](Bytes& b) { b[be::read16(b, 24)] = 0x09; }), std::nullopt},
      {"port 0", edit([](Bytes& b) { be::write16(b, be::read16(b, 24) + 2, 0); }), std::nullopt},
      {"address past the end", edit([](Bytes& b) { be::write16(b, 24, b.size() - 4); }), std::nullopt},
      {"slots past the end", edit([](Bytes& b) { be::write16(b, 22, 64); }), std::nullopt},
      {"length field", edit([](Bytes& b) { be::write16(b, 2, b.size() + 1); }), std::nullopt},
      {"name not UTF-8", edit([](Bytes& b) { b[72] = 0xFF; }), std::nullopt},
      {"name without end", edit([](Bytes& b) {
         // Points the receiver name at the last byte and makes that byte non-zero, so the search
         // for the terminator runs off the end.
         be::write16(b, 10, b.size() - 1);
         b.back() = 1;
       }),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = parse(c.msg);
    EXPECT_EQ(m.has_value(), c.channel.has_value()) << c.what;
    if (m && c.channel) {
      EXPECT_EQ(std::get<Request>(*m).channel, *c.channel) << c.what;
    }
  }
  // A request listing 64 slots reads them over the fixed fields.
  Bytes wide(26 + 128 + 8, 0);
  wide[0] = 0x12;
  be::write16(wide, 2, wide.size());
  be::write16(wide, 6, kRequest);
  // Claims 200 slots in a message with room for 64, which passes only because the count is cut
  // before the size test.
  be::write16(wide, 22, 200);
  // Slot 0 must be the non-zero one found first: the flow name offset written at 42 is also slot
  // (42 - 26) / 2 = 8 and reads as 61.
  be::write16(wide, 26, 9);
  be::write16(wide, 24, 26 + 128);
  wide[26 + 128] = 0x08;
  wide[27 + 128] = 0x02;
  be::write16(wide, 28 + 128, 5004);
  be::write16(wide, 10, 60);  // an empty name: the zero slot bytes there
  be::write16(wide, 42, 61);  // and an empty flow name: the first non-zero slot
  auto w = parse(wide);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::get<Request>(*w).slots.size(), 64u);
  EXPECT_EQ(std::get<Request>(*w).channel, 9);
}

TEST(Native, StopsSlotsAndAnswers) {
  // The address ends in 2.3, giving 0x0203, and port 5004 is 0x138C.
  EXPECT_EQ(handle(kTo), 0x0203138Cu);
  EXPECT_TRUE(handle_from(0x0203138C, 0xC0A80203));
  EXPECT_FALSE(handle_from(0x0203138C, 0x0A010204));

  auto s = stop(9, 0x0203138C);
  EXPECT_EQ(s, (Bytes{0x12, 0, 0, 16, 0, 9, 1, 1, 0, 0, 0, 1, 2, 3, 0x13, 0x8C}));
  EXPECT_EQ(parse(s), (FlowMsg{Stop{9, 0x0203138C}}));
  // The length field still says 16 while 15 bytes remain, so framing refuses it.
  EXPECT_FALSE(parse(Bytes(s.begin(), s.end() - 1)));

  Bytes slots{0x12, 0, 0, 22, 0, 4, 1, 2, 0, 0, 0, 0, 2, 3, 0x13, 0x8C, 0, 2, 0, 7, 0, 0};
  // The zero slot is kept, since its position in the list carries meaning only if nothing is
  // dropped.
  EXPECT_EQ(parse(slots), (FlowMsg{Slots{4, 0x0203138C, {7, 0}}}));
  slots.resize(20);
  // The length field is corrected to 20 as well, so framing passes and the slot count check has to
  // refuse it.
  slots[3] = 20;  // claims 2 slots in 20 bytes
  EXPECT_FALSE(parse(slots));

  EXPECT_EQ(grant(0xABCD, 0x0203138C), (Bytes{0x12, 0, 0,    24,   0xAB, 0xCD, 1, 0, 0, 1, 0, 1,
                                              2,    3, 0x13, 0x8C, 0,    1,    0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(ack(5, kSlots), (Bytes{0x12, 0, 0, 10, 0, 5, 1, 2, 0, 1}));
  EXPECT_EQ(keepalive().size(), 10u);
  EXPECT_EQ(keepalive().back(), 0);
}

TEST(Native, Monitoring) {
  const std::array<std::uint8_t, 8> dev{0xC0, 0xA8, 0x01, 0x14, 0, 0, 0, 7};
  Bytes hello(20, 0);
  hello[0] = 0x12;
  hello[3] = 20;
  hello[4] = 0xAB;
  hello[5] = 0xCD;
  hello[6] = 0x10;
  hello[7] = 0x01;
  EXPECT_EQ(cmc_reply(hello, dev, 0xC0A80114),
            (Bytes{0x12, 0x00, 0x00, 0x20, 0xAB, 0xCD, 0x10, 0x01, 0x00, 0x01, 0x00,
                   0x00, 0xC0, 0xA8, 0x01, 0x14, 0x00, 0x00, 0x00, 0x07, 0x00, 0x01,
                   0x00, 0x00, 0xC0, 0xA8, 0x01, 0x14, 0x70, 0x80, 0x00, 0x00}));
  // The length field grows along with the message, so it is the exact 20-byte size of a hello that
  // refuses this one, not the framing.
  auto long_hello = hello;
  long_hello.push_back(0);
  long_hello[3] = 21;
  EXPECT_FALSE(cmc_reply(long_hello, dev, 0));
  // Too short to hold a length field, so these must be refused before it is read.
  EXPECT_FALSE(cmc_reply(Bytes{0x12, 0x00}, dev, 0));
  EXPECT_FALSE(cmc_reply(Bytes{0x12, 0x00, 0x03}, dev, 0));

  // Filled with 0x55 so that bytes the reply should leave alone can be told from bytes it sets.
  Bytes query(28, 0x55);
  query[0] = 0x12;
  query[1] = 0;
  query[2] = 0;
  query[3] = 28;
  query[6] = 0x30;
  query[7] = 0x10;
  auto q = *cmc_reply(query, dev, 0);
  ASSERT_EQ(q.size(), 28u);
  EXPECT_EQ(be::read16(q, 8), 1u);
  EXPECT_EQ(q[10], 0x55);
  EXPECT_EQ(Bytes(q.begin() + 12, q.begin() + 20), Bytes(dev.begin(), dev.end()));
  // Offsets 24 and 25 are the fourth and third bytes from the end of 28; the last two keep their
  // filling.
  EXPECT_EQ(be::read16(q, 24), 0u);
  EXPECT_EQ(q[26], 0x55);
}

}  // namespace
}  // namespace aoip::native
