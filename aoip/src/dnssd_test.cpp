/*
 * Checks the TXT encoder, the key lookup and the state text on fixed input, with no daemon or
 * network.
 */
#include "aoip/src/dnssd.hpp"

#include <gtest/gtest.h>

namespace aoip::dnssd {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Txt, Record) {
  const std::vector<std::string> abc{"a", "", "bc"};
  // An empty string keeps its place as a lone zero length byte.
  EXPECT_EQ(txt_record(abc), (Bytes{1, 'a', 0, 2, 'b', 'c'}));
  EXPECT_EQ(txt_record({}), Bytes{});
  const std::vector<std::string> edge{std::string(255, 'x')};
  EXPECT_EQ(txt_record(edge)->size(), 256u);
  const std::vector<std::string> over{std::string(256, 'x')};
  EXPECT_EQ(txt_record(over).error(), "a TXT string over 255 bytes");
  // Each string takes its length plus one: 257 of 254 bytes are exactly 65535, one more is over.
  std::vector<std::string> fits(257, std::string(254, 'y'));
  EXPECT_EQ(txt_record(fits)->size(), 65535u);
  fits.push_back("z");
  // "z" adds two bytes, its length and itself, which makes 65537.
  EXPECT_EQ(txt_record(fits).error(), "the TXT record over 64 KB");
}

Bytes txt(std::vector<std::string> s) {
  return *txt_record(s);
}

TEST(Txt, Get) {
  const auto rec = txt({"txtvers=1", "p.0x=1", "p.0", "p.0=4321", "p.0=9"});
  // "p.0x" is another key and the bare "p.0" has no value, so both are passed over; of the two
  // left, the first wins.
  EXPECT_EQ(txt_get(rec, "p.0"), "4321");
  EXPECT_EQ(txt_get(txt({"p.0"}), "p.0"), std::nullopt);
  EXPECT_EQ(txt_get(txt({"p.0x=1"}), "p.0"), std::nullopt);
  EXPECT_EQ(txt_get(txt({"p.0="}), "p.0"), "");
  EXPECT_EQ(txt_get(txt({"P.0=1"}), "p.0"), std::nullopt);  // case matters
  // A string that is not UTF-8 ahead of the key leaves the lookup without a result.
  EXPECT_EQ(txt_get(txt({"\xFF\xFE", "p.0=1"}), "p.0"), std::nullopt);
  // A length byte past the end is cut at the end.
  Bytes cut{20, 'p', '.', '0', '=', '4', '3'};
  // The length says 20 but six bytes follow, so "p.0=43" is what gets read.
  EXPECT_EQ(txt_get(cut, "p.0"), "43");
  EXPECT_EQ(txt_get(Bytes{}, "p.0"), std::nullopt);
}

TEST(Txt, StateText) {
  EXPECT_EQ(state_text(kPending), "Pending");
  EXPECT_EQ(state_text(0), "Registered");
  EXPECT_EQ(state_text(kNameConflict), "Failed(-65548)");
}

}  // namespace
}  // namespace aoip::dnssd
