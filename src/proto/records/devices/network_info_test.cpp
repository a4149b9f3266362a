// Network information, announced streams and the network-audio meters: the empty record's
// forms, the reading rules and equality.

#include <gtest/gtest.h>

#include <string>

#include "src/proto/records/devices/network_info.hpp"
#include "src/proto/records/devices/network_meter.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace {

using proto::Ipv4;
using proto::NetIface;
using proto::NetStream;
using proto::NetworkInfo;

bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// The float is 0.125, which binary stores exactly, so a trip through text compares equal.
NetStream stream() {
  return {"Stage",
          "Desk 1",
          Ipv4::of(192, 168, 1, 9),
          Ipv4::of(239, 69, 0, 1),
          5004,
          8,
          "L24",
          48000,
          0.125f,
          "001dc1fffe123456",
          0};
}

TEST(NetworkInfo, EmptyRecordInBothNotations) {
  // Fields at their defaults are still written out.
  EXPECT_EQ(
      serde::to_json(NetworkInfo{}),
      R"({"ifaces":[],"streams":[],"rxpoll":"Unknown","rxpoll_error":"","rxpoll_ifaces":[],"host":""})");
  EXPECT_EQ(*serde::to_text(NetworkInfo{}, serde::Layout::Compact),
            R"((ifaces:[],streams:[],rxpoll:Unknown,rxpoll_error:"",rxpoll_ifaces:[],host:""))");
  // All fields of this record have defaults, so an empty object is a complete input.
  EXPECT_EQ(serde::from_json<NetworkInfo>("{}").value(), NetworkInfo{});
  const auto on = serde::from_json<NetworkInfo>(R"({"rxpoll":"On"})").value();
  EXPECT_EQ(on.rxpoll, proto::RxPoll::On);
  EXPECT_TRUE(on.ifaces.empty() && on.streams.empty() && on.rxpoll_error.empty());
}

TEST(NetworkInfo, ReadingRules) {
  const auto iface = serde::from_json<NetIface>(R"({"name":"en0","addr":"10.0.0.2"})");
  ASSERT_TRUE(iface) << iface.error();
  // An interface may leave out wifi, which then reads as false, but not name or addr.
  EXPECT_FALSE(iface->wifi);
  EXPECT_TRUE(
      has(proto::test::json_error<NetIface>(R"({"addr":"10.0.0.2"})"), "missing field `name`"));
  EXPECT_TRUE(has(proto::test::json_error<NetIface>(R"({"name":"en0"})"), "missing field `addr`"));
  // A repeated key is an error even for a field that has a default.
  EXPECT_TRUE(has(proto::test::json_error<NetIface>(
                      R"({"name":"a","addr":"1.2.3.4","wifi":true,"wifi":false})"),
                  "duplicate field `wifi`"));
  EXPECT_TRUE(has(proto::test::json_error<NetworkInfo>(R"({"rxpoll_error":"","rxpoll_error":""})"),
                  "duplicate field `rxpoll_error`"));
  // Enum names are case-sensitive, and the error lists the accepted ones.
  EXPECT_TRUE(has(proto::test::json_error<NetworkInfo>(R"({"rxpoll":"on"})"),
                  "`Unknown`, `On`, `OffUntilReboot`, `Off`"));
  // The unknown key's nested value has to be skipped as a whole for the reader to reach rxpoll.
  EXPECT_TRUE(serde::from_json<NetworkInfo>(R"({"later":{"a":[1]},"rxpoll":"Off"})"));
  EXPECT_TRUE(has(proto::test::json_error<NetworkInfo>("[1]"), "expected"));
}

TEST(NetworkInfo, RoundTripsAndEquality) {
  NetworkInfo info;
  info.ifaces = {{"en0", Ipv4::of(10, 0, 0, 2), false}, {"en1", Ipv4::of(192, 168, 1, 20), true}};
  info.streams = {stream()};
  info.rxpoll = proto::RxPoll::OffUntilReboot;
  info.rxpoll_error = "cancelled";
  info.rxpoll_ifaces = {"en0"};
  EXPECT_EQ(serde::from_json<NetworkInfo>(serde::to_json(info)).value(), info);
  EXPECT_EQ(serde::from_text<NetworkInfo>(*serde::to_text(info)).value(), info);

  NetworkInfo swapped = info;
  // Order counts: the same two interfaces swapped make a different record.
  std::swap(swapped.ifaces[0], swapped.ifaces[1]);
  EXPECT_NE(swapped, info);
  NetworkInfo other_error = info;
  other_error.rxpoll_error.clear();
  EXPECT_NE(other_error, info);
  NetworkInfo other_info = info;
  // The change sits inside a stream, so equality must compare the elements' own fields.
  other_info.streams[0].info = "Desk 2";
  EXPECT_NE(other_info, info);
}

TEST(NetStream, ReadingRules) {
  const std::string json = serde::to_json(stream());
  EXPECT_TRUE(has(json, R"("origin":"192.168.1.9","group":"239.69.0.1")"));
  std::string without_offset = json;
  // media_offset is the last key, so the cut runs to the end of the text and takes the closing
  // brace, which the next line puts back.
  without_offset.erase(without_offset.find(R"(,"media_offset")"));
  without_offset += "}";
  EXPECT_EQ(serde::from_json<NetStream>(without_offset).value().media_offset, 0u);
  std::string without_leader = json;
  const auto at = without_leader.find(R"(,"ptp_leader")");
  // Erases from one key's comma up to the next key's comma, which leaves valid JSON with
  // ptp_leader gone. The order of the two keys matters here, since the length is the distance
  // between them.
  without_leader.erase(at, without_leader.find(R"(,"media_offset")") - at);
  EXPECT_TRUE(
      has(proto::test::json_error<NetStream>(without_leader), "missing field `ptp_leader`"));
}

TEST(NetworkMeters, ReadingRules) {
  proto::NetCounters c;
  c.concealed = {3, 1700000000};
  c.missed = {1, 2};
  const std::string json = serde::to_json(c);
  EXPECT_EQ(serde::from_json<proto::NetCounters>(json).value(), c);
  // The missed key comes last, so everything from its comma on is dropped and the brace restored.
  // Input without the key must read as an empty Count.
  std::string old = json.substr(0, json.find(R"(,"missed")")) + "}";
  EXPECT_EQ(serde::from_json<proto::NetCounters>(old).value().missed, proto::Count{});
  std::string no_stalls = json;
  const auto at = no_stalls.find(R"(,"stalls")");
  // The same cut between two commas takes stalls out and leaves missed in place.
  no_stalls.erase(at, no_stalls.find(R"(,"missed")") - at);
  EXPECT_TRUE(
      has(proto::test::json_error<proto::NetCounters>(no_stalls), "missing field `stalls`"));

  // The floats are all exact in binary, so the expected text needs no rounding. The unset margin
  // is written as null, and the shorter input below, without the key, must read back equal to this
  // record.
  const proto::NetTiming t{"3", 1.5f, 0.25f, std::nullopt, 900, 20, 35, 1, -0.5f};
  EXPECT_EQ(serde::to_json(t),
            R"({"id":"3","rx_mbps":1.5,"tx_mbps":0.25,"margin_min_us":null,"gap_max_us":900,)"
            R"("pace_late_us":20,"pace_busy_us":35,"ptp":1,"ppm":-0.5})");
  const auto no_margin = serde::from_json<proto::NetTiming>(
      R"({"id":"3","rx_mbps":1.5,"tx_mbps":0.25,"gap_max_us":900,"pace_late_us":20,)"
      R"("pace_busy_us":35,"ptp":1,"ppm":-0.5})");
  ASSERT_TRUE(no_margin) << no_margin.error();
  EXPECT_EQ(*no_margin, t);

  EXPECT_EQ(serde::from_json<proto::NativeState>(R"("Listed")").value(),
            proto::NativeState::Listed);
  // Lower case is refused for this enum too.
  EXPECT_FALSE(serde::from_json<proto::NativeState>(R"("listed")"));
  const proto::FlowMeter f{12, 1, -40};
  EXPECT_EQ(serde::from_json<proto::FlowMeter>(serde::to_json(f)).value(), f);
  // Here margin_min_us is required, while NetTiming accepts its absence.
  EXPECT_TRUE(has(proto::test::json_error<proto::FlowMeter>(R"({"packets":1,"concealed":0})"),
                  "missing field `margin_min_us`"));
}

}  // namespace
