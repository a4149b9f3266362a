#include "aoip/src/presence.hpp"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "aoip/src/consts.hpp"
#include "src/serde/big_endian.hpp"

namespace aoip::presence {
namespace {

namespace be = serde::be;

Info stage() {
  Info i;
  i.device = device_id(0xC0A80114, 3);  // 192.168.1.20, endpoint 3
  i.leader = {0x00, 0x1D, 0xC1, 0xFF, 0xFE, 0x12, 0x34, 0x56};
  i.address = 0xC0A80114;
  i.netmask = 0xFFFFFF00;
  i.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  i.tx_channels = 2;
  i.rx_channels = 2;
  return i;
}

Bytes slice(const Bytes& m, std::size_t at, std::size_t n) {
  return Bytes(m.begin() + at, m.begin() + at + n);
}

TEST(Presence, IdentityAndMask) {
  const auto id = device_id(0xC0A80114, 3);
  EXPECT_EQ(id, (DeviceId{0xc0, 0xa8, 0x01, 0x14, 0, 0, 0, 3}));
  EXPECT_EQ(identity_text(id), "c0a80114-0000-0003-0000-000000000003");

  using Ids = std::vector<std::uint16_t>;
  EXPECT_EQ(flow_mask(Ids{1, 9}), (Bytes{0x01, 0x01}));
  EXPECT_EQ(flow_mask(Ids{8}), (Bytes{0x80}));
  EXPECT_EQ(flow_mask(Ids{}), (Bytes{0x00}));
  EXPECT_EQ(flow_mask(Ids{0}), (Bytes{0x00}));
  EXPECT_EQ(flow_mask(Ids{16, 3, 0}), (Bytes{0x04, 0x80}));
}

TEST(Presence, Answers) {
  const auto info = stage();
  // query, total length, answer code
  const std::tuple<std::uint16_t, std::size_t, std::uint16_t> table[] = {
      {0x0013, 96, 0x0011}, {0x0021, 224, 0x0020}, {0x0061, 280, 0x0060}, {0x0081, 52, 0x0080},
      {0x0083, 52, 0x0082}, {0x0085, 76, 0x0084},  {0x00C1, 368, 0x00C0}, {0x1008, 48, 0x1009}};
  for (auto [q, len, code] : table) {
    auto m = answer(q, 0x1234, info);
    ASSERT_TRUE(m) << q;
    EXPECT_EQ(m->size(), len) << q;
    EXPECT_EQ(be::read16(*m, 0), 0xFFFFu) << q;
    EXPECT_EQ(be::read16(*m, 6), 0u) << q;
    EXPECT_EQ(be::read16(*m, 2), len) << q;
    EXPECT_EQ(be::read16(*m, 4), 0x1234u) << q;
    EXPECT_EQ(slice(*m, 8, 8), Bytes(info.device.begin(), info.device.end())) << q;
    EXPECT_EQ(std::string(m->begin() + 16, m->begin() + 24), "Audinate") << q;
    EXPECT_EQ(be::read16(*m, 24), 0x073Cu) << q;
    EXPECT_EQ(be::read16(*m, 26), code) << q;
    EXPECT_EQ(be::read32(*m, 28), 0u) << q;
  }
  EXPECT_FALSE(answer(0x0022, 0, info));

  auto net = *answer(0x0013, 0, info);
  EXPECT_EQ(slice(net, 42, 14),
            (Bytes{0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 192, 168, 1, 20, 255, 255, 255, 0}));
  EXPECT_EQ(slice(net, 65, 3), (Bytes{0x18, 0x00, 0x30}));

  auto ident = *answer(0x0061, 0, info);
  EXPECT_EQ(std::string(ident.begin() + 240, ident.begin() + 276),
            "c0a80114-0000-0003-0000-000000000003");
  EXPECT_EQ(std::string(ident.begin() + 88, ident.begin() + 97), "Corvalune");

  auto names = *answer(0x00C1, 0, info);
  EXPECT_EQ(std::string(names.begin() + 32, names.begin() + 48), "CorvalunCorvalun");
  EXPECT_EQ(std::string(names.begin() + 336, names.begin() + 342), std::string("0.1.0\0", 6));
  Info long_names = info;
  long_names.version = std::string(40, 'v');  // cut to its 32 bytes, never past the end
  EXPECT_EQ(answer(0x00C1, 0, long_names)->size(), 368u);
}

TEST(Presence, ClockStateFollowsLock) {
  auto info = stage();
  info.locked = 0;
  auto unlocked = *answer(0x0021, 0, info);
  info.locked = 1;
  auto locked = *answer(0x0021, 0, info);
  EXPECT_EQ(unlocked[35], 0x01);
  EXPECT_EQ(unlocked[105], 0x04);
  EXPECT_EQ(locked[35], 0x03);
  EXPECT_EQ(locked[105], 0x00);
  const Bytes leader_mac{0x00, 0x1D, 0xC1, 0x12, 0x34, 0x56};
  EXPECT_EQ(slice(locked, 52, 6), leader_mac);
  EXPECT_EQ(slice(locked, 60, 6), leader_mac);
  EXPECT_EQ(slice(locked, 160, 8), Bytes(info.leader.begin(), info.leader.end()));
  EXPECT_EQ(slice(locked, 168, 8), Bytes(info.leader.begin(), info.leader.end()));
  EXPECT_EQ(slice(locked, 152, 8), Bytes(info.device.begin(), info.device.end()));
  // Everything else is the fixed body: the two differ only at 35 and 105.
  std::set<std::size_t> differ;
  for (std::size_t k = 0; k < locked.size(); ++k)
    if (locked[k] != unlocked[k]) differ.insert(k);
  EXPECT_EQ(differ, (std::set<std::size_t>{35, 105}));
}

TEST(Presence, Queries) {
  Bytes q(28, 0);
  q[0] = q[1] = 0xFF;
  q[3] = 28;
  q[24] = 0x07;
  q[25] = 0x3E;
  q[26] = 0x00;
  q[27] = 0x21;
  EXPECT_EQ(query_code(q, true), 0x0021);
  EXPECT_FALSE(query_code(q, false));  // no presence sockets
  auto bad_len = q;
  bad_len[3] = 29;
  EXPECT_FALSE(query_code(bad_len, true));
  auto notice_class = q;
  notice_class[25] = 0x38;
  EXPECT_FALSE(query_code(notice_class, true));
  Bytes short_q(q.begin(), q.begin() + 27);
  short_q[3] = 27;
  EXPECT_FALSE(query_code(short_q, true));
  EXPECT_FALSE(query_code(Bytes{0xFF, 0xFF, 0x00}, true));
}

TEST(Presence, Notices) {
  const auto id = device_id(0x0A000001, 1);
  const std::uint8_t one[] = {0x10};
  auto rx = notice(consts::notice_rx_state, 7, id, one);
  EXPECT_EQ(rx.size(), 35u);
  EXPECT_EQ(be::read16(rx, 2), 35u);
  EXPECT_EQ(be::read16(rx, 24), 0x0738u);
  EXPECT_EQ(be::read16(rx, 26), 0x0102u);
  EXPECT_EQ(be::read16(rx, 32), 1u);
  EXPECT_EQ(rx[34], 0x10);
  auto renamed = notice(consts::notice_rename, 8, id, {});
  EXPECT_EQ(renamed.size(), 32u);
  EXPECT_EQ(be::read16(renamed, 2), 32u);
  const std::uint16_t ids[] = {1, 9};
  auto mask = flow_mask(ids);
  EXPECT_EQ(notice(consts::notice_flows, 9, id, mask).size(), 36u);
}

TEST(Presence, Heartbeats) {
  auto info = stage();
  auto beat = heartbeat({.counter = 0}, info);
  EXPECT_EQ(beat[0].size(), 84u);
  EXPECT_EQ(beat[1].size(), 68u);
  ASSERT_EQ(beat[2].size(), 120u);  // m = 2, P = 4
  for (std::uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(be::read16(beat[k], 0), 0xFFFEu);
    EXPECT_EQ(be::read16(beat[k], 2), beat[k].size());
    EXPECT_EQ(be::read16(beat[k], 4), k);
    EXPECT_EQ(slice(beat[k], 24, 8), (Bytes{0, 8, 0, 1, 0x10, 0, 0, 0}));
  }
  EXPECT_EQ(slice(beat[2], 116, 4), (Bytes{0xFE, 0xFE, 0xFE, 0xFE}));
  EXPECT_EQ(be::read32(beat[0], 68), 2u);  // not locked

  const bool flags[] = {false, true};
  auto tenth = heartbeat({.counter = 9,
                          .flags = flags,
                          .locked = true,
                          .latency_frames = 96,
                          .tx_bytes_per_s = 288000,
                          .rx_bytes_per_s = 144000},
                         info);
  EXPECT_EQ(be::read16(tenth[0], 4), 27u);
  EXPECT_EQ(be::read16(tenth[1], 4), 28u);
  EXPECT_EQ(be::read16(tenth[2], 4), 29u);
  EXPECT_EQ(be::read16(tenth[0], 40), 9u);
  EXPECT_EQ(be::read32(tenth[0], 52), 10u);
  EXPECT_EQ(be::read32(tenth[0], 56), 1u);
  EXPECT_EQ(be::read32(tenth[0], 64), 36u);
  EXPECT_EQ(be::read32(tenth[0], 68), 4u);
  EXPECT_EQ(be::read32(tenth[1], 52), 288000u);
  EXPECT_EQ(be::read32(tenth[1], 56), 144000u);
  const auto& t = tenth[2];
  EXPECT_EQ(be::read16(t, 32), 32u);  // 4m + 24
  EXPECT_EQ(be::read16(t, 38), 20u);
  EXPECT_EQ(be::read16(t, 40), 9u);
  EXPECT_EQ(be::read16(t, 44), 2u);
  EXPECT_EQ(be::read32(t, 56), 96u);
  EXPECT_EQ(be::read16(t, 64), 28u);  // 56 + 4m: 4m + 20
  EXPECT_EQ(be::read16(t, 92), 28u);  // 76 + 8m: P + 24
  EXPECT_EQ(be::read16(t, 104), 2u);  // 88 + 8m: transmit channels
  EXPECT_EQ(be::read16(t, 108), 2u);  // 92 + 8m: receive channels
  EXPECT_EQ(slice(t, 116, 4), (Bytes{0xFE, 0x19, 0xFE, 0xFE}));

  info.tx_channels = info.rx_channels = 64;
  auto big = heartbeat({.counter = 0x6000}, info);
  EXPECT_EQ(big[2].size(), 484u);  // m = 32
  EXPECT_EQ(be::read16(big[2], 44), 32u);
  EXPECT_EQ(be::read16(big[0], 4), (3u * 0x6000) & 0xFFFF);  // wraps
}

}  // namespace
}  // namespace aoip::presence
