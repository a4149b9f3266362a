// Network endpoint records: defaults, the reading rules of the endpoint, its streams, flows
// and subscriptions in both notations, addresses as text, and equality.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace {

using proto::AoipConfig;
using proto::AoipRx;
using proto::AoipTx;
using proto::Ipv4;
using proto::NativeMcast;
using proto::NativeSub;

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// Gives each field except format and rate a value other than its default, so a field lost in
// writing or reading shows up as inequality. One channel name is empty and the second stream has
// none, which must survive as well.
AoipConfig full() {
  AoipConfig e;
  e.id = 7;
  e.name = "Stage rack";
  e.iface = Ipv4::of(192, 168, 1, 20);
  e.receive_ms = 2.5f;
  e.ptp_domain = 3;
  e.receives = {{Ipv4::of(239, 69, 0, 1), 5004, 2, "Mics", {"L", ""}},
                {Ipv4::of(239, 69, 0, 2), 5004, 8, "", {}}};
  e.transmits = {{"Mix", Ipv4::of(239, 69, 1, 1), 5004, 2}};
  e.native_tx = 4;
  e.native_rx = 2;
  e.native_subs = {{1, "Stagebox", "01"}};
  e.native_flows = {{1, {1, 2}, Ipv4::of(239, 255, 1, 1)}};
  e.native_fpp = 16;
  return e;
}

TEST(AoipConfig, RoundTripsInBothNotations) {
  const AoipConfig e = full();
  EXPECT_EQ(serde::from_json<AoipConfig>(serde::to_json(e)).value(), e);
  EXPECT_EQ(serde::from_text<AoipConfig>(*serde::to_text(e)).value(), e);
  // The address is written as a string and the format by its name, with the two fields in record
  // order.
  EXPECT_TRUE(has(serde::to_json(e), R"("iface":"192.168.1.20","format":"Aes67")"));
  // Every field is written, defaults included.
  const std::string text = *serde::to_text(AoipConfig{}, serde::Layout::Compact);
  // The whole text is compared, so adding, renaming or reordering a field of the record changes
  // this expectation.
  EXPECT_EQ(text, R"((id:0,name:"",iface:"0.0.0.0",format:Aes67,receive_ms:None,ptp_domain:0,)"
                  R"(rate:48000,receives:[],transmits:[],native_tx:0,native_rx:0,native_subs:[],)"
                  R"(native_flows:[],native_fpp:None))");
}

TEST(AoipConfig, ReadingRules) {
  // id and iface are the two fields without a default on reading; the rest may be missing and take
  // the values of a fresh AoipConfig.
  const auto minimal = serde::from_json<AoipConfig>(R"({"id":3,"iface":"10.0.0.2"})");
  ASSERT_TRUE(minimal) << minimal.error();
  AoipConfig want;
  want.id = 3;
  want.iface = Ipv4::of(10, 0, 0, 2);
  EXPECT_EQ(*minimal, want);
  // The text notation accepts the type name in front, fields in a different order and an unknown
  // field, which is skipped.
  EXPECT_EQ(
      serde::from_text<AoipConfig>(R"(AoipConfig(iface: "10.0.0.2", id: 3, extra: 1))").value(),
      want);
  EXPECT_TRUE(has(proto::test::json_error<AoipConfig>(R"({"id":3})"), "missing field `iface`"));
  EXPECT_TRUE(
      has(proto::test::text_error<AoipConfig>(R"((iface: "10.0.0.2"))"), "missing field `id`"));
  // The repeated id is an error; the later value does not silently replace the first.
  EXPECT_TRUE(has(proto::test::json_error<AoipConfig>(R"({"id":3,"iface":"1.2.3.4","id":4})"),
                  "duplicate field `id`"));
  EXPECT_TRUE(
      has(proto::test::json_error<AoipConfig>(R"({"id":3,"iface":"1.2.3.4","format":"Dante"})"),
          "`Aes67`, `Native`"));
  // 256 is one more than the 8-bit field holds; it is refused instead of wrapping to 0.
  EXPECT_TRUE(has(
      proto::test::json_error<AoipConfig>(R"({"id":3,"iface":"1.2.3.4","ptp_domain":256})"), "u8"));
}

TEST(AoipConfig, AddressesAreDottedText) {
  // The group is inserted as raw JSON, quotes included, so a case can also pass a bare number.
  const auto base = [](std::string_view group) {
    return std::string(R"({"group":)") + std::string(group) + R"(,"port":5004,"channels":2})";
  };
  EXPECT_EQ(serde::from_json<AoipRx>(base(R"("239.69.0.1")")).value().group,
            Ipv4::of(239, 69, 0, 1));
  // In order: a bare integer, an octet above 255, three octets, five octets, a leading zero, a
  // leading space, a negative octet and an empty string. Reading accepts just the plain dotted
  // form.
  for (const char* bad : {"4024434689", R"("239.69.0.256")", R"("239.69.0")", R"("239.69.0.1.5")",
                          R"("239.069.0.1")", R"(" 239.69.0.1")", R"("239.69.0.-1")", R"("")"}) {
    EXPECT_FALSE(serde::from_json<AoipRx>(base(bad))) << bad;
  }
  EXPECT_TRUE(has(proto::test::json_error<AoipRx>(base(R"("1.2.3.999")")),
                  R"(invalid value: string "1.2.3.999", expected an IPv4 address)"));
  EXPECT_EQ(Ipv4::of(255, 255, 255, 255).text(), "255.255.255.255");
  // Addresses compare from the first octet on: the third octet decides here, although 9 is greater
  // than 0 in the last.
  EXPECT_LT(Ipv4::of(10, 0, 0, 9), Ipv4::of(10, 0, 1, 0));
}

TEST(AoipStreams, ReadingRules) {
  // Port 0 and 0 channels are read without complaint; label and channel_names may be absent and
  // are still written out as empty.
  const auto rx = serde::from_json<AoipRx>(R"({"group":"239.1.2.3","port":0,"channels":0})");
  ASSERT_TRUE(rx) << rx.error();  // no range checks while reading
  EXPECT_TRUE(rx->label.empty());
  EXPECT_TRUE(rx->channel_names.empty());
  EXPECT_TRUE(has(*serde::to_text(*rx, serde::Layout::Compact), R"(label:"",channel_names:[])"));

  // Each row leaves out one field. A transmit stream requires all four, its name too, while a
  // receive stream's label is optional.
  const std::pair<const char*, const char*> missing[] = {
      {R"({"group":"239.1.2.3","port":5004,"channels":2})", "name"},
      {R"({"name":"n","port":5004,"channels":2})", "group"},
      {R"({"name":"n","group":"239.1.2.3","channels":2})", "port"},
      {R"({"name":"n","group":"239.1.2.3","port":5004})", "channels"},
  };
  for (const auto& [json, field] : missing)
    EXPECT_TRUE(
        has(proto::test::json_error<AoipTx>(json), std::string("missing field `") + field + "`"))
        << json;
  EXPECT_TRUE(has(proto::test::text_error<AoipTx>(R"(AoipTx(name: "n", port: 1, channels: 2))"),
                  "missing field `group` in `AoipTx`"));
  // A type name that is not the expected one is refused, and the message names the expected type.
  EXPECT_TRUE(has(proto::test::text_error<AoipTx>(R"(AoipRx(name: "n"))"), "AoipTx"));
  EXPECT_TRUE(has(proto::test::json_error<AoipTx>(
                      R"({"name":"n","group":"239.1.2.3","port":65536,"channels":1})"),
                  "u16"));

  AoipRx a{Ipv4::of(239, 1, 2, 3), 5004, 2, "A", {}};
  AoipRx b = a;
  b.label = "B";
  // Labels are part of equality, though same_stream ignores them.
  EXPECT_NE(a, b);
}

TEST(AoipNative, ReadingRulesAndChannelNumbers) {
  const auto flow =
      serde::from_json<NativeMcast>(R"({"id":1,"channels":[1,2],"group":"239.255.1.1"})");
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(serde::to_json(*flow), R"({"id":1,"channels":[1,2],"group":"239.255.1.1"})");
  // The unknown field "x" is skipped, and the missing channel is what gets reported.
  EXPECT_TRUE(has(proto::test::json_error<NativeSub>(R"({"rx":1,"device":"d","x":[1]})"),
                  "missing field `channel`"));
  EXPECT_TRUE(has(proto::test::json_error<NativeMcast>(R"({"id":1,"channels":[],"group":1})"),
                  "expected IPv4 address"));
  EXPECT_TRUE(has(
      proto::test::json_error<NativeMcast>(R"({"id":1,"channels":[70000],"group":"239.255.1.1"})"),
      "u16"));
  // The channel is stored as text, so "01" and "+7" come back exactly as written; native_channel
  // turns them into numbers.
  const std::vector<NativeSub> subs = {{1, "Stagebox", "01"}, {2, "Wing", "+7"}};
  EXPECT_EQ(serde::from_text<std::vector<NativeSub>>(*serde::to_text(subs)).value(), subs);

  EXPECT_EQ(proto::native_channel("01"), 1);
  EXPECT_EQ(proto::native_channel("+7"), 7);
  EXPECT_EQ(proto::native_channel("65535"), 65535);
  // 65536 is the first value past the range. A sign is accepted just once and as "+", and spaces
  // are not trimmed.
  for (const char* never : {"", "0", "70000", "65536", "word", "-1", " 1", "++1", "1 "})
    EXPECT_FALSE(proto::native_channel(never)) << never;
}

TEST(AoipConfig, DerivedRules) {
  AoipConfig e;
  e.id = 7;
  EXPECT_EQ(e.device_name(), "aoip:7");
  EXPECT_EQ(e.shown_name(), "Network Audio");
  e.rate = 44100;
  // 48000 / 44100 is about 1.088, so the default is about 1.588 ms, and the minimum checked next
  // is 1.09.
  EXPECT_NEAR(e.effective_receive_ms(), 48000.0f / 44100.0f + 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(e.min_receive_ms(), 1.09f);
  e.rate = 96000;
  // Doubling the rate to 96000 does not halve the base of 1 ms: the default stays at 1.5 and the
  // minimum at 1.
  EXPECT_FLOAT_EQ(e.effective_receive_ms(), 1.5f);
  EXPECT_FLOAT_EQ(e.min_receive_ms(), 1.0f);
  e.rate = 0;  // a damaged file's: as 1 Hz, never a division by zero
  EXPECT_FLOAT_EQ(e.effective_receive_ms(), 48000.5f);
  EXPECT_FLOAT_EQ(e.min_receive_ms(), 48000.0f);
  e.rate = 96000;
  e.format = proto::AoipFormat::Native;
  EXPECT_FLOAT_EQ(e.effective_receive_ms(), 0.5f);
  // A latency that is set replaces the format's default of 0.5.
  e.receive_ms = 2.0f;
  EXPECT_FLOAT_EQ(e.effective_receive_ms(), 2.0f);
  EXPECT_EQ(e.frames_per_packet(), 4);
  // A value of 12 counts as 4, the same as an absent one, whereas 32 is used as given.
  e.native_fpp = 12;
  EXPECT_EQ(e.frames_per_packet(), 4);
  e.native_fpp = 32;
  EXPECT_EQ(e.frames_per_packet(), 32);

  std::vector<AoipConfig> list = {full(), full()};
  // The largest 32-bit id, to show that the whole range can be looked up.
  list[1].id = 4294967295u;
  EXPECT_EQ(proto::find_endpoint(list, "aoip:7"), &list[0]);
  // The id is compared as a number, so a leading "+" still finds endpoint 7.
  EXPECT_EQ(proto::find_endpoint(list, "aoip:+7"), &list[0]);
  EXPECT_EQ(proto::find_endpoint(list, "aoip:4294967295"), &list[1]);
  // 4294967303 is 2^32 + 7 and would become 7 if it wrapped in 32 bits; it must find nothing. The
  // others have an unused id, no digits, a minus sign, a trailing letter, a different prefix or a
  // space.
  for (const char* no :
       {"aoip:8", "aoip:", "aoip:4294967303", "aoip:-7", "aoip:7x", "link:7", "aoip: 7"})
    EXPECT_EQ(proto::find_endpoint(list, no), nullptr) << no;
}

TEST(AoipConfig, EqualityIsExact) {
  AoipConfig a = full();
  AoipConfig b = full();
  EXPECT_EQ(a, b);
  // NaN is unequal to itself, so two otherwise identical records differ; cap_labels clears such a
  // latency on load.
  a.receive_ms = std::nanf("");
  b.receive_ms = std::nanf("");
  EXPECT_NE(a, b);
  b = full();
  // The same two streams in the other order make a different record, because the order numbers the
  // device's channels.
  std::swap(b.receives[0], b.receives[1]);
  EXPECT_NE(full(), b);
}

}  // namespace
