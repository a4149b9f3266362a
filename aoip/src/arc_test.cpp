/*
 * Checks replies byte by byte against offsets and values written out by hand, and the parsers
 * against requests built here. Most tests fill a Dev through dev(), build a request with req() or
 * paged(), and read the answer with be16, be32 and str. Record positions are mostly taken from the
 * reply's own offset table, so the links inside a message are tested along with its fields. The
 * Dev only borrows names and flow lists, so each test keeps the arrays behind them alive until the
 * last answer.
 */
#include "aoip/src/arc.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aoip::arc {
namespace {

using Span = std::span<const std::uint8_t>;

// Uses at(), so a reply that is too short throws and fails the test instead of reading past the
// end.
std::uint32_t be16(const Bytes& m, std::size_t at) {
  return m.at(at) << 8 | m.at(at + 1);
}
std::uint32_t be32(const Bytes& m, std::size_t at) {
  return be16(m, at) << 16 | be16(m, at + 2);
}
// Reads up to the next zero byte, so it also checks that a name is terminated where expected. `at`
// must lie inside the message with a zero byte somewhere after it.
std::string str(const Bytes& m, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(m.data() + at));
}

// A request of `len` bytes: 28 <p1>, the length, transaction 0xBEEF, the opcode.
Bytes req(std::uint16_t opcode, std::size_t len = 8, std::uint8_t p1 = 0x0F) {
  // `len` must be at least 8, as the header bytes are written without a check. Bytes after the
  // opcode stay zero.
  Bytes r(len, 0);
  r[0] = 0x28;
  r[1] = p1;
  r[2] = static_cast<std::uint8_t>(len >> 8);
  r[3] = static_cast<std::uint8_t>(len);
  r[4] = 0xBE;
  r[5] = 0xEF;
  r[6] = static_cast<std::uint8_t>(opcode >> 8);
  r[7] = static_cast<std::uint8_t>(opcode);
  return r;
}
// The shortest request with a start index: 22 bytes, with the index in the last two.
Bytes paged(std::uint16_t opcode, std::uint16_t start) {
  auto r = req(opcode, 22);
  r[20] = static_cast<std::uint8_t>(start >> 8);
  r[21] = static_cast<std::uint8_t>(start);
  return r;
}

Dev dev(std::uint16_t tx, std::uint16_t rx) {
  Dev d;
  d.name = "Stage-Left";
  d.tx_channels = tx;
  d.rx_channels = rx;
  d.latency_ns = 1000000;
  return d;
}

// Covers what answer() ignores, what refuse() can still reply to, and which header bytes come back
// from the request.
TEST(Arc, FramingEchoAndRefusal) {
  const auto d = dev(8, 8);
  Bytes seven = req(0x1000);
  seven.pop_back();
  EXPECT_FALSE(answer(seven, d));
  EXPECT_FALSE(refuse(seven));
  Bytes wrong_len = req(0x1000);
  // Claims 9 bytes but has 8. answer() drops it, while refuse() needs only the 8 bytes and still
  // builds a reply.
  wrong_len[3] = 9;
  EXPECT_FALSE(answer(wrong_len, d));
  EXPECT_EQ(refuse(wrong_len), (Bytes{0x28, 0x0F, 0x00, 0x0A, 0xBE, 0xEF, 0x10, 0x00, 0, 0}));
  Bytes not_arc = req(0x1000);
  not_arc[0] = 0x27;
  EXPECT_FALSE(answer(not_arc, d));

  // An unusual second byte shows that it is echoed and not a constant; 0x2204 below replaces it
  // with 0x01.
  auto r = *answer(req(0x1000, 8, 0xFF), d);
  EXPECT_EQ((Bytes(r.begin(), r.begin() + 2)), (Bytes{0x28, 0xFF}));
  EXPECT_EQ(be16(r, 4), 0xBEEFu);
  EXPECT_EQ(be16(r, 2), r.size());
  auto h = *answer(req(0x2204, 8, 0xFF), d);
  EXPECT_EQ((Bytes(h.begin(), h.begin() + 2)), (Bytes{0x28, 0x01}));
  EXPECT_EQ(be16(h, 4), 0xBEEFu);
  EXPECT_EQ(h.size(), 10u + 2 + 2 * 4);  // h = 8 / 2 = 4

  EXPECT_FALSE(answer(req(0x7777), d));
  // One byte short of holding the start index at 20-21, which this opcode requires.
  EXPECT_FALSE(answer(req(0x2400, 21), d));  // no start index
  EXPECT_EQ(be16(*answer(req(0x2320), d), 8), 0x0031u);
}

// Uses 64 transmit and 2 receive channels, so swapped counts would show.
TEST(Arc, FixedReplies) {
  const auto d = dev(64, 2);
  auto counts = *answer(req(0x1000), d);
  ASSERT_EQ(counts.size(), 96u);
  EXPECT_EQ(be16(counts, 10), 0x1FF9u);
  EXPECT_EQ(be16(counts, 12), 64u);
  EXPECT_EQ(be16(counts, 14), 2u);
  EXPECT_EQ(be16(counts, 20), 64u);  // o
  EXPECT_EQ(be16(counts, 22), 32u);  // t
  // Spans the single bytes set at 29 and 31.
  EXPECT_EQ(be32(counts, 28), 0x00010001u);
  EXPECT_EQ(counts[45], 0x38);
  EXPECT_EQ(be32(counts, 56), 0x14140003u);
  // Offset 86 is the last one filled, so this catches a table that stops early.
  EXPECT_EQ(be16(counts, 86), 64u);

  // The request must match in full: 8 header bytes from req() plus these 54 give the required 62.
  Bytes q = req(0x1100, 62);
  const std::uint8_t body[] = {0x00, 0x00, 0x00, 0x19, 0x02, 0x01, 0x82, 0x04, 0x82, 0x05, 0x02,
                               0x10, 0x02, 0x11, 0x82, 0x18, 0x82, 0x19, 0x83, 0x01, 0x83, 0x02,
                               0x83, 0x06, 0x03, 0x10, 0x03, 0x11, 0x03, 0x03, 0x80, 0x21, 0x00,
                               0xF0, 0x80, 0x60, 0x00, 0x22, 0x00, 0x63, 0x00, 0x64, 0x00, 0x65,
                               0x02, 0x22, 0x02, 0x12, 0x83, 0x21, 0x00, 0x66, 0x02, 0x14};
  std::copy(std::begin(body), std::end(body), q.begin() + 8);
  auto big = *answer(q, d);
  ASSERT_EQ(big.size(), 152u);
  EXPECT_EQ(be16(big, 26), 64u);
  EXPECT_EQ(be16(big, 30), 2u);
  // The latency from dev(), put together again from the two halves reply() writes.
  EXPECT_EQ(be32(big, 112), 1000000u);
  EXPECT_EQ(be32(big, 120), 1000000u);
  EXPECT_EQ(be32(big, 124), 0x1DCD6500u);
  EXPECT_EQ(be32(big, 148), 0x001E8480u);
  // Flipping one bit in the last byte shows that the comparison reaches the end of the request.
  q[61] ^= 1;
  EXPECT_FALSE(answer(q, d));

  auto caps = *answer(req(0x1102), d);
  ASSERT_EQ(caps.size(), 124u);
  EXPECT_EQ(be32(caps, 120), 0x07010003u);
  EXPECT_EQ(answer(req(0x1503), d)->size(), 40u);

  auto many = req(0x2010, 16);
  // Asks for 200 and gets 128, both in the count byte and in the reply's size.
  many[15] = 200;
  EXPECT_EQ(answer(many, d)->size(), 10u + 2 + 8 * 128);
  EXPECT_EQ((*answer(many, d))[10], 128);

  auto h = *answer(req(0x3300), d);  // h = 2
  EXPECT_EQ((Bytes(h.begin() + 10, h.end())),
            (Bytes{0x38, 0x00, 0x38, 0xFD, 0x38, 0xFE, 0x38, 0xFF, 0, 0, 0, 0}));
}

// An overlong name must not push the texts after it: they start at 124 whatever its length.
TEST(Arc, DeviceInformation) {
  auto d = dev(2, 2);
  std::string long_name(80, 'n');
  d.name = long_name;
  auto r = *answer(req(0x1003), d);
  EXPECT_EQ(str(r, 60), std::string(63, 'n'));  // cut to 63, zero-filled to 64
  EXPECT_EQ(str(r, 124), "Corvalune");
  // 124 + 9 characters + a zero byte = 134; then 134 + 5 + 1 = 140 for the version, which ends the
  // message at 146.
  EXPECT_EQ(be16(r, 22), 134u);
  EXPECT_EQ(str(r, 134), "Linux");
  EXPECT_EQ(be16(r, 24), 140u);
  EXPECT_EQ(str(r, 140), "0.1.0");
  EXPECT_EQ(r.size(), 146u);
  EXPECT_EQ(be16(r, 48), 0x280Fu);
}

// Walks the channel list page by page as a controller would, then tries starts outside the range,
// names of three digits and an endpoint without channels.
TEST(Arc, TransmitChannelPages) {
  const auto d = dev(64, 2);
  // start, first channel, channels, result
  const std::tuple<std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t> pages[] = {
      {1, 1, 27, 0x8112}, {28, 28, 27, 0x8112}, {55, 55, 10, 1}, {0, 0, 0, 1}, {65, 0, 0, 1}};
  for (auto [s, first, n, result] : pages) {
    auto r = *answer(paged(0x2400, s), d);
    EXPECT_EQ(be16(r, 8), result) << s;
    EXPECT_EQ(r[16], 32) << s;
    EXPECT_EQ(r[17], n) << s;
    // 100 = 18 bytes before the table, 64 of slots, 2 spare and 16 of format block. Each channel
    // adds 48.
    ASSERT_EQ(r.size(), 100u + 48 * n) << s;
    EXPECT_EQ(be16(r, 84), 0x0000u);
    EXPECT_EQ(be32(r, 84), 0x0000BB80u);
    for (std::uint16_t k = 0; k < n; ++k) {
      const std::size_t rec = be16(r, 18 + 2 * k);
      EXPECT_EQ(rec, 100u + 48 * k + 4);
      EXPECT_EQ(be16(r, rec), 0x1616u);
      EXPECT_EQ(be16(r, rec + 2), first + k);
      // The record must point back at the 4-byte name directly before it.
      EXPECT_EQ(be16(r, rec + 20), rec - 4);
      EXPECT_EQ(be16(r, rec + 22), 84u);
      // Names such as "07" convert to 7, so this checks number and text together.
      EXPECT_EQ(std::stoi(str(r, rec - 4)), first + k);
    }
  }
  auto first = *answer(paged(0x2400, 1), d);
  // Channel 7 is the seventh name, hence 6 * 48 past the first.
  EXPECT_EQ((Bytes(first.begin() + 100 + 6 * 48, first.begin() + 104 + 6 * 48)),
            (Bytes{'0', '7', 0, 0}));
  EXPECT_EQ(str(first, 100 + 11 * 48), "12");
  // Start 1000 of 1000 gives a page with that one channel, and its name is cut to "100".
  auto large = *answer(paged(0x2400, 1000), dev(1000, 0));
  EXPECT_EQ((Bytes(large.begin() + 100, large.begin() + 104)), (Bytes{'1', '0', '0', 0}));
  EXPECT_EQ(be16(large, 8), 1u);
  // No transmit channels: capacity 1, empty page.
  auto none = *answer(paged(0x2400, 1), dev(0, 0));
  EXPECT_EQ(none[16], 1);
  EXPECT_EQ(none[17], 0);
}

// Only channel 2 is subscribed, so one table shows both an empty and a filled record.
TEST(Arc, ReceiveChannelTable) {
  auto d = dev(2, 2);
  const Sub subs[] = {{"abc", "dev", 2, true, true}};
  d.subs = subs;
  auto r = *answer(paged(0x3400, 1), d);
  EXPECT_EQ(r[16], 2);
  EXPECT_EQ(r[17], 2);
  EXPECT_EQ(str(r, 22), "abc");
  EXPECT_EQ(str(r, 26), "dev");
  // Slots end at 22, "abc" takes 22-25 and "dev" 26-29, so the names end at 30 and the block moves
  // to 32. The first record is then at 32 + 16 + 4 = 52 and the second 64 later at 116.
  EXPECT_EQ(be32(r, 32), 0x0000BB80u);  // format block at 30 rounded up
  EXPECT_EQ(be16(r, 18), 52u);
  EXPECT_EQ(be16(r, 20), 116u);
  ASSERT_EQ(r.size(), 48u + 2 * 64);
  EXPECT_EQ(be16(r, 52), 0x161Eu);
  EXPECT_EQ(be16(r, 52 + 14), 0x0006u);
  EXPECT_EQ(be32(r, 52 + 44), 0x06080000u);
  EXPECT_EQ(be32(r, 52 + 48), 0u);  // no names
  EXPECT_EQ(be32(r, 52 + 52), 0u);  // status 0, not receiving
  // The record of channel 2 points at the two names checked above.
  EXPECT_EQ(be16(r, 116 + 48), 22u);
  EXPECT_EQ(be16(r, 116 + 50), 26u);
  EXPECT_EQ(be16(r, 116 + 52), 0x000Au);  // receiving by multicast
  EXPECT_EQ(be16(r, 116 + 54), 0x0101u);
  EXPECT_EQ(be32(r, 116 + 56), 0x02020000u);

  // The two remaining states: subscribed but not receiving, then receiving without multicast.
  const Sub states[] = {{"a", "b", 1, false, false}, {"a", "b", 2, true, false}};
  d.subs = states;
  auto s = *answer(paged(0x3400, 1), d);
  EXPECT_EQ(be16(s, be16(s, 18) + 52), 0x0001u);
  EXPECT_EQ(be16(s, be16(s, 20) + 52), 0x0009u);

  // Without receive channels the empty table answers any request length.
  auto empty = *answer(req(0x3400), dev(2, 0));
  EXPECT_EQ(empty.size(), 50u);
  EXPECT_EQ(empty[16], 0x10);
  EXPECT_EQ(empty[17], 0);
  // The same short request goes unanswered once there are receive channels, since the start index
  // is then needed.
  EXPECT_FALSE(answer(req(0x3400), d));
  // 40 channels do not fit on a page of 16, so more is reported.
  EXPECT_EQ(be16(*answer(paged(0x3400, 1), dev(2, 40)), 8), 0x8112u);
}

// Ids are given as 3, 1, 2 and the start is 2, so flow 1 must be left out and the others sorted.
TEST(Arc, TransmitFlowList) {
  const std::uint16_t chans[] = {1, 2};
  auto d = dev(64, 2);
  std::vector<Sent> flows;
  for (std::uint16_t id : {3, 1, 2}) {
    Sent f;
    f.channels = chans;
    f.id = id;
    f.fpp = 48;
    f.port = 5004;
    f.addr = {239, 1, 2, 3};
    f.latency_ns = 1000000;
    flows.push_back(f);
  }
  d.tx_flows = flows;
  auto r = *answer(paged(0x2600, 2), d);
  EXPECT_EQ(r[16], 16);  // 64 / 2 kept to 16
  ASSERT_EQ(r[17], 2);
  const std::size_t a = be16(r, 18), b = be16(r, 20);
  EXPECT_EQ(be16(r, a + 2), 2u);
  EXPECT_EQ(be16(r, b + 2), 3u);
  EXPECT_EQ(be16(r, 8), 1u);
  // The first record: name, one shared format block, the address item and the closing block.
  EXPECT_EQ(str(r, be16(r, a + 20)), "2");
  EXPECT_EQ(be16(r, a + 22), be16(r, b + 22));
  EXPECT_EQ(be32(r, be16(r, a + 22)), 0x0000BB80u);
  EXPECT_EQ(be16(r, a), 0x1629u + 2);
  EXPECT_EQ(be16(r, a + 14), 0x0002u);
  EXPECT_EQ(be32(r, a + 24), 1000000u);
  EXPECT_EQ(be16(r, a + 66), 0x0101u);
  // Two slots put the address item at 84 + 2 * 2 = 88.
  EXPECT_EQ(be16(r, a + 68), a + 88);
  EXPECT_EQ(be16(r, a + 76), 1u);
  EXPECT_EQ(be16(r, a + 78), 2u);
  EXPECT_EQ(be16(r, a + 84), 48u);
  // 8, 2 and port 5004, which is 0x138C; the address follows in network order.
  EXPECT_EQ(be32(r, a + 88), 0x0802138Cu);
  EXPECT_EQ(be32(r, a + 92), 0xEF010203u);
  const std::size_t l = be16(r, a + 42);
  // The address ends at 96, and without a peer the closing block follows at once.
  EXPECT_EQ(l, a + 96);
  EXPECT_EQ(be32(r, l), 0x03030100u);
  EXPECT_EQ(be16(r, l + 4), l + 6);

  // Half of 4 channels gives 2 slots, so three flows leave one over and the page reports more by
  // count, not by size.
  auto small = dev(4, 2);  // capacity 2
  small.tx_flows = flows;
  auto p = *answer(paged(0x2600, 1), small);
  EXPECT_EQ(p[17], 2);
  EXPECT_EQ(be16(p, 8), 0x8112u);
  EXPECT_EQ(be16(p, be16(p, 18) + 2), 1u);
  EXPECT_EQ(be16(p, be16(p, 20) + 2), 2u);
}

TEST(Arc, ServedFlowsShareThePeerName) {
  // Two unused slots: they count towards the record length, so the address ends at 92 + 2 * 4 =
  // 100.
  const std::uint16_t four[] = {1, 2, 0, 0};
  auto d = dev(8, 2);
  std::vector<Sent> flows(2);
  for (std::uint16_t k = 0; k < 2; ++k) {
    flows[k].channels = four;
    flows[k].id = k + 1;
    flows[k].peer = {{"Peer-B", k == 0 ? "a" : "b"}};
    flows[k].port = 4321;
  }
  d.tx_flows = flows;
  auto r = *answer(req(0x2600), d);  // short request: from 1
  ASSERT_EQ(r[17], 2);
  const std::size_t a = be16(r, 18), b = be16(r, 20);
  EXPECT_EQ(be16(r, a + 14), 0x0011u);
  // Both records hold the same device offset, while the flow names stay separate.
  EXPECT_EQ(be16(r, a + 48), be16(r, b + 48));
  EXPECT_EQ(str(r, be16(r, a + 48)), "Peer-B");
  EXPECT_EQ(str(r, be16(r, a + 50)), "a");
  EXPECT_EQ(str(r, be16(r, b + 50)), "b");
  EXPECT_EQ(be16(r, b + 48), a + 100);  // written once, after the first record's address
  // The closing block and the end of the message stay on multiples of 4 although the names do not
  // fill them.
  EXPECT_EQ(be16(r, a + 42) % 4, 0u);
  EXPECT_EQ(r.size() % 4, 0u);
}

TEST(Arc, FlowPagesStopPastTheirSize) {
  std::vector<std::uint16_t> chans(64, 7);
  auto d = dev(32, 2);
  std::vector<Sent> flows(16);
  std::vector<std::string> peers;
  // Each device name has its own letter, so none is shared and each flow costs its full size. The
  // views are taken in a second loop, after the vector has stopped growing.
  for (std::uint16_t k = 0; k < 16; ++k) peers.push_back(std::string(70, 'a' + k));
  for (std::uint16_t k = 0; k < 16; ++k) {
    flows[k].channels = chans;
    flows[k].id = k + 1;
    flows[k].peer = {{peers[k], peers[k]}};
  }
  d.tx_flows = flows;
  auto r = *answer(req(0x2600), d);
  // 64 channels and two 63-byte names: about 370 bytes a flow, three of them fit.
  EXPECT_EQ(be16(r, 8), 0x8112u);
  EXPECT_GE(r[17], 1);
  EXPECT_LE(r.size() - 10, page_body_max);
  const std::size_t one_flow = [&] {
    auto single = d;
    single.tx_flows = std::span(flows).first(1);
    return answer(req(0x2600), single)->size();
  }();
  // one_flow less the 10-byte header and the 40 bytes of counts and slots is what one flow costs.
  // Adding that to the page must pass the limit, which shows the page was not ended too early.
  EXPECT_GT(r.size() - 10 + (one_flow - 10 - 40), page_body_max);  // one more would not fit
  // A single flow longer than a page is still sent.
  std::vector<std::uint16_t> many(700, 1);
  Sent lone;
  lone.channels = many;
  lone.id = 1;
  auto e = dev(32, 2);
  e.tx_flows = std::span(&lone, 1);
  auto one = *answer(req(0x2600), e);
  EXPECT_EQ(one[17], 1);
  EXPECT_GT(one.size(), page_body_max);
  EXPECT_EQ(be16(one, 8), 1u);
}

TEST(Arc, ReceiveFlowList) {
  auto d = dev(2, 64);
  using Pair = std::pair<std::uint16_t, std::uint16_t>;
  // Channel 4 is missing, which splits the map into the runs 1-3 and 5.
  const Pair gap[] = {{1, 0}, {2, 1}, {3, 2}, {5, 3}};
  // More than the 16 that can be listed.
  std::vector<Recv> flows(20);
  for (auto& f : flows) {
    f.name = "1";
    f.pairs = gap;
    f.slots = 4;
    f.port = 5004;
    f.addr = {10, 0, 0, 2};
  }
  flows[0].active = true;
  d.rx_flows = flows;
  auto r = *answer(req(0x3600), d);
  ASSERT_GE(r[17], 1);
  EXPECT_EQ(r[16], 0x10);
  const std::size_t rec = be16(r, 18);
  EXPECT_EQ(be16(r, rec), 0x1626u);
  EXPECT_EQ(be16(r, rec + 2), 1u);
  EXPECT_EQ(be16(r, rec + 56), 4u);
  EXPECT_EQ(be16(r, rec + 58), rec + 84);
  EXPECT_EQ(be16(r, rec + 70), 0x0101u);
  EXPECT_EQ(be16(r, rec + 72), rec + 76);
  EXPECT_EQ(be32(r, rec + 76), 0x0802138Cu);
  const std::size_t map = rec + 84;
  // First run: channel 1, length 3 rounded to 4, the next run at map + 10, then slots plus one
  // with 0 for channel 4. Second run: channel 5, length 2, no next run, slot 3 written as 4 and a
  // filler zero.
  EXPECT_EQ((Bytes(r.begin() + map, r.begin() + map + 18)),
            (Bytes{0, 1, 0, 4, static_cast<std::uint8_t>((map + 10) >> 8),
                   static_cast<std::uint8_t>(map + 10), 1, 2, 3, 0,  // channel 4 unnamed
                   0, 5, 0, 2, 0, 0, 4, 0}));
  // Only the first flow was set active, so the second shows the other value.
  EXPECT_EQ(be16(r, be16(r, 20) + 70), 0x0100u);
  // About 110 bytes a flow: the page ends before 16, and the next page goes on from there.
  EXPECT_EQ(be16(r, 8), 0x8112u);
  EXPECT_LE(r.size() - 10, page_body_max);
  const std::uint8_t listed = r[17];
  EXPECT_LT(listed, 16);
  // Continuing at the next position must bring exactly the flows the first page left out.
  auto rest = *answer(paged(0x3600, listed + 1), d);
  EXPECT_EQ(be16(rest, be16(rest, 18) + 2), listed + 1u);
  EXPECT_EQ(listed + rest[17], 16);  // only the first 16 flows are ever listed
  EXPECT_EQ(be16(rest, 8), 1u);

  // Flows 17-20 exist, yet a start of 17 gives an empty page that reports done.
  auto later = *answer(paged(0x3600, 17), d);
  EXPECT_EQ(later[17], 0);
  EXPECT_EQ(be16(later, 8), 1u);
  auto second = *answer(paged(0x3600, 2), d);
  EXPECT_EQ(be16(second, be16(second, 18) + 2), 2u);  // keeps its position

  // A flow without channels maps channel 1, length 1 (rounded to 2).
  Recv bare;
  bare.name = "1";
  auto e = dev(2, 2);
  e.rx_flows = std::span(&bare, 1);
  auto b = *answer(req(0x3600), e);
  const std::size_t bm = be16(b, 18) + 84;
  EXPECT_EQ((Bytes(b.begin() + bm, b.begin() + bm + 8)), (Bytes{0, 1, 0, 2, 0, 0, 0, 0}));
}

// 0x3410 with entries (rx, channel name offset, device name offset) and a name area.
Bytes subscribe(std::vector<std::array<std::uint16_t, 3>> entries, const std::string& names) {
  // The name area starts at 20 + 8 per entry: offset 28 with one entry, 36 with two. Callers pass
  // offsets that fit this.
  auto r = req(0x3410, 20 + 8 * entries.size() + names.size());
  r[19] = static_cast<std::uint8_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at = 20 + 8 * i;
    r[at] = entries[i][0] >> 8;
    r[at + 1] = entries[i][0] & 0xFF;
    r[at + 4] = entries[i][1] >> 8;
    r[at + 5] = entries[i][1] & 0xFF;
    r[at + 6] = entries[i][2] >> 8;
    r[at + 7] = entries[i][2] & 0xFF;
  }
  std::copy(names.begin(), names.end(), r.end() - names.size());
  return r;
}

TEST(Arc, Subscriptions) {
  // The explicit length keeps the inner and the final zero byte, which a plain literal would lose.
  const std::string names("01\0Stage\0", 9);  // at 36 and 39 for two entries
  // The second entry has a channel name but device offset 0, so it must read as an unsubscribe of
  // channel 2.
  auto two = subscribe({{{1, 36, 39}}, {{2, 36, 0}}}, names);
  auto w = subscribes(two);
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (std::vector<Write>{{{{"01", "Stage"}}, 1}, {std::nullopt, 2}}));
  auto ack = *answer(two, dev(2, 2));
  // Header, six zeros, two count bytes and two bytes for each of the two entries: 22.
  EXPECT_EQ(ack.size(), 10u + 8 + 4);
  EXPECT_EQ(ack[16], 2);

  // No entries is a valid request with an empty list, not a failed parse.
  EXPECT_EQ(subscribes(subscribe({}, ""))->size(), 0u);
  auto unterminated = subscribe({{{1, 28, 28}}}, "abc");
  EXPECT_FALSE(subscribes(unterminated));
  auto outside = subscribe({{{1, 28, 900}}}, std::string("a\0", 2));
  EXPECT_FALSE(subscribes(outside));
  // 0xC3 needs a continuation byte and 0x28 is not one.
  auto bad_utf8 = subscribe({{{1, 28, 28}}}, std::string("\xC3\x28\0", 3));
  EXPECT_FALSE(subscribes(bad_utf8));
  auto cut = subscribe({{{1, 0, 0}}}, "");
  // The request is 28 bytes and the second entry would need 36.
  cut[19] = 2;  // claims an entry past the end
  EXPECT_FALSE(subscribes(cut));
  EXPECT_FALSE(subscribes(req(0x3400, 20)));
}

// Builds the smallest create request: the record sits right after the 20 bytes that hold its
// offset, with id, kind, count and channels where creates() looks for them.
Bytes create(std::vector<std::uint16_t> chans, std::uint16_t id, std::uint16_t kind = 2) {
  const std::size_t d = 20;
  auto r = req(0x2601, d + 76 + 2 * chans.size());
  r[19] = d;
  r[d + 8] = id >> 8;
  r[d + 9] = id & 0xFF;
  r[d + 15] = static_cast<std::uint8_t>(kind);
  r[d + 75] = static_cast<std::uint8_t>(chans.size());
  for (std::size_t k = 0; k < chans.size(); ++k) {
    r[d + 76 + 2 * k] = chans[k] >> 8;
    r[d + 77 + 2 * k] = chans[k] & 0xFF;
  }
  return r;
}

// The parsers and the replies are checked side by side, since a create or rename is confirmed only
// if the request parses.
TEST(Arc, CreateRenameDelete) {
  EXPECT_EQ(creates(create({3, 4}, 5)), (Create{{3, 4}, 5}));
  auto d = dev(8, 8);
  const std::uint16_t chans[] = {3, 4};
  Sent made;
  made.channels = chans;
  made.id = 5;
  made.fpp = 48;
  made.port = 5004;
  d.tx_flows = std::span(&made, 1);
  auto r = *answer(create({3, 4}, 5), d);
  EXPECT_EQ(be16(r, 8), 1u);
  EXPECT_EQ(be16(r, 16), 0x0101u);
  EXPECT_EQ(str(r, 20), "5");
  EXPECT_EQ(be32(r, 24), 0u);
  EXPECT_EQ(be32(r, 28), 0x18u);
  const std::size_t rec = be16(r, 18);
  // Name "5" at 20 is padded to 24, the 8-byte format block follows, and the record starts at 32.
  EXPECT_EQ(rec, 32u);
  EXPECT_EQ(be16(r, rec + 20), 20u);
  EXPECT_EQ(be16(r, rec + 22), 24u);
  // The closing offset stays zero because a create reply has no closing block.
  EXPECT_EQ(be16(r, rec + 42), 0u);
  EXPECT_EQ(be32(r, rec + 66), 0u);
  // Two slots: the frames-per-packet value is at 84-85 and nothing comes after it.
  EXPECT_EQ(r.size(), rec + 82 + 4);  // ends after the frames-per-packet item
  EXPECT_EQ(be16(r, rec + 84), 48u);

  std::vector<std::uint16_t> sixty_five(65, 1);
  // The first three do not parse: no channels, more than 64, wrong kind. The last two parse but
  // match no flow, one by id and one by channel list. All are refused in the same way.
  for (const auto& bad : {create({}, 5), create(sixty_five, 5), create({3, 4}, 5, 1),
                          create({3, 4}, 6), create({3}, 5)}) {
    auto refused = *answer(bad, d);
    EXPECT_EQ(refused.size(), 10u);
    EXPECT_EQ(be16(refused, 8), 0u);
  }
  EXPECT_FALSE(creates(create({}, 5)));

  auto rename = [](std::string name) {
    auto m = req(0x1001, 10 + name.size());
    std::copy(name.begin(), name.end(), m.begin() + 10);
    return m;
  };
  EXPECT_EQ(renames(rename(std::string("Stage Left #2\0", 14))), "Stage Left #2");
  // In order: an empty name, bytes that are not UTF-8, and a name without a zero at the end.
  EXPECT_FALSE(renames(rename(std::string("\0", 1))));
  EXPECT_FALSE(renames(rename(std::string("\xFF\xFE\0", 3))));
  EXPECT_FALSE(renames(rename("no end")));
  EXPECT_EQ(be16(*answer(rename(std::string("ok\0", 3)), d), 8), 1u);
  // An empty name still gets a reply, with result 0, where other opcodes answer nothing to a bad
  // request.
  EXPECT_EQ(be16(*answer(rename(std::string("\0", 1)), d), 8), 0u);

  auto del = req(0x2602, 24);
  del[21] = 2;
  del[23] = 9;
  EXPECT_EQ(deletes(del), (std::pair<std::uint16_t, std::uint16_t>{2, 9}));
  // One byte short of the second value at 22-23.
  EXPECT_FALSE(deletes(req(0x2602, 23)));
  EXPECT_EQ(be16(*answer(del, d), 8), 1u);
}

}  // namespace
}  // namespace aoip::arc
