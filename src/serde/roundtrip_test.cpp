// Every kind of value written in each notation reads back equal.

#include <gtest/gtest.h>

#include "src/serde/test_random.hpp"
#include "src/serde/test_types.hpp"

namespace {

// One value that puts integer limits, escapes, non-ASCII text and nested containers through a
// single round trip.
toy::Kitchen full() {
  toy::Kitchen k;
  k.i8 = -5;
  k.i16 = -32768;
  k.i32 = 2147483647;
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
  k.i64 = -9223372036854775807 - 1;
  k.u8 = 255;
  k.u16 = 65535;
  k.u32 = 4294967295u;
  k.u64 = 18446744073709551615u;
  k.f32 = -0.25f;
  k.f64 = 6.02214076e23;
  k.flag = true;
  k.letter = U'🎹';
  // The NUL is added as a separate string, since building from a char pointer stops at the first
  // one.
  k.text = std::string("tab\t nl\n quote\" apos' back\\ nul") + std::string(1, '\0') +
           " é \xCC\x81 \xE2\x80\xA8 \xEE\x80\x80 \xC2\xA0";
  k.bands = {1.5f, -2.0f, 0.0f};
  k.triple = {7, true, "three"};
  k.by_name = {{"a b", -1}, {"é", 2}};
  k.by_id = {{0, "zero"}, {4294967295u, "max"}};
  k.keyed = {{{12}, toy::Mode::Manual}, {{12}, toy::Mode::Off}, {{0}, toy::Mode::Auto}};
  k.block = std::nullopt;
  k.gain = {3.0f};
  k.shared = std::make_shared<const toy::Window>(toy::Window{-4, 9});
  k.float_ = true;
  k.tempo = 99.5f;
  k.follows = true;
  return k;
}

// Covers variants with and without payload, and a Batch that holds another, empty Batch, so that
// recursion and empty lists are both exercised.
std::vector<toy::Msg> messages() {
  using namespace toy::msg;
  return {
      toy::Msg{Stop{}},
      toy::Msg{Removed{{42}}},
      toy::Msg{Limit{255, {1, 2}}},
      toy::Msg{Slot{65535, 0, toy::StripId{0}}},
      toy::Msg{Offer{"", {}, std::string("then")}},
      toy::Msg{Batch{{toy::Msg{Batch{}}, toy::Msg{Offer{"x", {{1, 2.5f}}, std::nullopt}}}}},
  };
}

// Needs T to have == and relies on it for the verdict, so a NaN inside v would fail even if it
// were read back correctly.
template <class T>
void round_trip(const T& v) {
  const auto j = serde::from_json<T>(serde::to_json(v));
  // A failed ASSERT leaves only this function; the calling test goes on with its next value.
  ASSERT_TRUE(j) << j.error() << "\n" << serde::to_json(v);
  EXPECT_EQ(*j, v);
  // Both layouts must read back to the same value, so spacing cannot carry meaning.
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    const auto text = serde::to_text(v, layout);
    ASSERT_TRUE(text);
    const auto t = serde::from_text<T>(*text);
    ASSERT_TRUE(t) << t.error() << "\n" << *text;
    EXPECT_EQ(*t, v);
  }
}

TEST(RoundTrip, EveryKindOfValue) {
  round_trip(full());
  round_trip(toy::Kitchen{});
  for (const auto& m : messages()) round_trip(m);
  round_trip(toy::Route{toy::route::Port{"dev:1", 65535}});
  round_trip(toy::Route{toy::route::Bus{3, false, std::uint8_t{4}}});
  round_trip(toy::Route{toy::route::Win{{-1, 1}}});
  round_trip(toy::Route{toy::route::Off{}});
}

TEST(RoundTrip, RandomValues) {
  // Seeded with a constant, so each run sees the same values. Random makes finite floats unless
  // told otherwise, which the equality check depends on.
  serde::testing::Random random(11);
  for (int i = 0; i < 300; ++i) {
    round_trip(random.make<toy::Kitchen>());
    round_trip(random.make<toy::Msg>());
    round_trip(random.make<toy::Example>());
  }
}

TEST(RoundTrip, FieldOrderDoesNotMatter) {
  // Reversing the fields of the wire form gives the same value.
  const toy::Window w{5, 6};
  // The fields stand in the opposite order to w's initialiser, so a reader that went by position
  // instead of name would swap 5 and 6.
  EXPECT_EQ(serde::from_json<toy::Window>(R"({"y":6,"x":5})").value(), w);
  EXPECT_EQ(serde::from_text<toy::Window>("(y: 6, x: 5)").value(), w);
}

}  // namespace
