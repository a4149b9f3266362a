#include "src/engine/plan/hw_key.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {

std::array<std::byte, 64> counting_bytes() {
  std::array<std::byte, 64> b{};
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::byte>(i);
  return b;
}

// Published SipHash-1-3 outputs for zero keys over the bytes 0, 1, 2, ... of each length.
TEST(SipHash13, PublishedVectors) {
  struct Case {
    std::size_t len;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0xd1fba762150c532cull},  {1, 0x68a914128e01e473ull},  {2, 0x010bac45c41e3669ull},
      {3, 0x4d4c9a4a8ef6e0adull},  {7, 0x2f098ab0c751325aull},  {8, 0xead411e67ebe2eeaull},
      {9, 0x75927f9d95124362ull},  {15, 0xf30eb725bb91c9eaull}, {16, 0x8972188433a5c5b7ull},
      {17, 0x4883c49a2c009c1dull}, {19, 0x091f4a3329f87d19ull}, {32, 0x31ef8061c910629bull},
      {63, 0x385d3e39e5f37359ull},
  };
  const auto bytes = counting_bytes();
  for (const Case& c : cases) {
    EXPECT_EQ(siphash13(0, 0, std::span(bytes.data(), c.len)), c.hash) << c.len;
    // Fed in pieces of every size, the hash is the same.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      SipHash13 h;
      for (std::size_t at = 0; at < c.len; at += piece)
        h.write(std::span(bytes.data() + at, std::min(piece, c.len - at)));
      ASSERT_EQ(h.finish(), c.hash) << c.len << " in pieces of " << piece;
    }
  }
}

TEST(HwKey, NameHashAboveTheChannel) {
  const std::uint64_t k0 = hw_key("alsa:hw:1", 0);
  EXPECT_EQ(hw_key("alsa:hw:1", 1), k0 + 1);
  EXPECT_EQ(hw_key("alsa:hw:1", 65535), k0 + 65535);
  EXPECT_EQ(hw_channel(hw_key("alsa:hw:1", 7)), 7);
  EXPECT_EQ(hw_device_bits(hw_key("alsa:hw:1", 7)), k0);
  EXPECT_NE(hw_device_bits(hw_key("alsa:hw:2", 0)), k0);

  // The key is the zero-keyed hash of the name and a 0xFF byte, shifted up by 16 bits: fixed
  // across runs and builds.
  SipHash13 h;
  h.write(std::string_view("alsa:hw:1"));
  h.write_u8(0xFF);
  EXPECT_EQ(k0, h.finish() << 16);
  // The empty name: the published one-byte vector's input would be 0x00, so check the byte
  // sequence directly.
  const std::byte ff[] = {std::byte{0xFF}};
  EXPECT_EQ(hw_key("", 3), (siphash13(0, 0, ff) << 16) | 3);
  // The oscillators' pseudo-device, a name no real device can carry.
  const std::string osc("\0osc", 4);
  EXPECT_NE(hw_device_bits(hw_key(osc, 0)), hw_device_bits(hw_key("osc", 0)));
}

// An oscillator's key: ids below 65536 are their channel of the reserved name, as they always
// were; ids that share their lower 16 bits, or differ only in one byte of the upper ones, stay
// apart, and none takes a small id's key.
TEST(HwKey, EveryOscillatorIdHasAKeyOfItsOwn) {
  std::set<std::uint64_t> small;
  std::size_t moved = 0;
  for (std::uint32_t id = 0; id < 65536; ++id) {
    small.insert(osc_key(id));
    if (osc_key(id) != hw_key(kOscDevice, static_cast<std::uint16_t>(id))) ++moved;
  }
  EXPECT_EQ(moved, 0u) << "ids below 65536 are their channel of the reserved name";
  EXPECT_EQ(small.size(), 65536u);
  const std::uint32_t ids[] = {0,          1,          3,           0xFFFF,      0x10000,
                               0x10001,    0x10003,    0x1FFFF,     0x20000,     0x100'0000,
                               0x200'0000, 0x101'0000, 0xFFFF'0000, 0xFFFF'0003, 0xFFFF'FFFF};
  std::map<std::uint64_t, std::uint32_t> seen;
  for (const std::uint32_t id : ids) {
    const auto [at, fresh] = seen.emplace(osc_key(id), id);
    EXPECT_TRUE(fresh) << id << " has the key of " << at->second;
  }
  for (const std::uint32_t id : ids)
    if (id >= 65536) {
      EXPECT_FALSE(small.contains(osc_key(id))) << id << " has a small id's key";
    }
}

}  // namespace
}  // namespace engine::plan
