// One transmitter look-up over a scripted network: the channel record's name, a multicast flow
// found once and shared, a position outside the flow or an unusable flow falling back to
// unicast, the failure texts, and the slow look-up line.

#include "src/engine/net/lookup.hpp"

#include <gtest/gtest.h>

namespace engine::net {
namespace {

// Encodes the strings as TXT record bytes; the result is dereferenced unchecked, so the strings
// must be encodable.
std::vector<std::uint8_t> txt(std::vector<std::string> strings) {
  return *aoip::dnssd::txt_record(strings);
}

// A scripted network that records what was asked of it. The table lives as long as the Net, so a
// flow stored by one look-up is seen by the next. The resolver's functions hold `this`, so they
// must not outlive it.
struct Net {
  std::map<std::string, aoip::dnssd::Resolved> records;
  std::vector<std::string> asked;
  std::vector<std::string> hosts;
  std::vector<std::uint64_t> times{0, 0};
  std::size_t tick = 0;
  std::vector<std::string> lines;
  BundleTable table;

  Resolver resolver() {
    Resolver r;
    r.resolve = [this](const std::string& name, std::string_view)
        -> tl::expected<aoip::dnssd::Resolved, std::string> {
      asked.push_back(name);
      auto it = records.find(name);
      // A name that was not scripted behaves like a record that never answers.
      if (it == records.end()) return tl::unexpected(std::string("timed out"));
      return it->second;
    };
    r.host = [this](const std::string& host, std::uint16_t) -> tl::expected<std::uint32_t, std::string> {
      hosts.push_back(host);
      if (host == "gone.local.") return tl::unexpected(host + ": Name or service not known");
      return 0xC6120009;
    };
    // The first reading gives the first time and later ones stay on the last. look_up reads the
    // clock once at its start and once at its end, so two entries script its duration.
    r.now_ns = [this] { return times[std::min(tick++, times.size() - 1)]; };
    return r;
  }
  Looked ask(std::string device, std::uint16_t channel) {
    // Starts the scripted clock afresh, so every look-up gets the same duration until `times` is
    // changed.
    tick = 0;
    return look_up({std::move(device), channel}, table, resolver(),
                   [this](bool w, const std::string& l) { lines.push_back((w ? "W " : "I ") + l); });
  }
};

// A channel record on port 4455. Leaving `addr` empty forces the unicast path through the host
// resolver.
aoip::dnssd::Resolved chan(std::vector<std::string> strings, std::optional<std::uint32_t> addr,
                           std::string host = "stage.local.") {
  return {std::move(host), txt(std::move(strings)), 4455, addr};
}

TEST(Lookup, UnicastAndMulticast) {
  Net n;
  // Channel numbers are padded to two digits in the record name: 5 becomes "05", while 123 stays
  // as it is.
  n.records["05@Stage-Left"] = chan({"latency_ns=2000000"}, 0xC6120007);
  n.records["123@Stage-Left"] = chan({"b.x=1", "b.2=3"}, std::nullopt);
  // "b.2" has no "=" and is passed over, so "b.2=3" decides: flow 2, position 3.
  n.records["01@Stage-Left"] = chan({"b.2", "b.2=3"}, 0xC6120007);
  n.records["02@Stage-Left"] = chan({"b.2=9"}, 0xC6120007);
  // A rate that can't be read counts as not stated, so "abc" does not make the flow unusable.
  n.records["2@Stage-Left"] = {"stage.local.", txt({"a.0=239.1.2.3", "p.0=4321", "nchan=8", "rate=abc"}), 4321, {}};

  auto a = n.ask("Stage-Left", 5);
  ASSERT_TRUE(a.result) << a.result.error();
  EXPECT_FALSE(a.result->first) << "no flow entry: unicast";
  EXPECT_EQ(a.result->second, (TxAt{0xC6120007, 4455, 2'000'000})) << "the daemon's address";
  EXPECT_TRUE(n.hosts.empty());

  auto b = n.ask("Stage-Left", 123);
  ASSERT_TRUE(b.result);
  EXPECT_FALSE(b.result->first) << "the first b. string with = decides, and it does not parse";
  EXPECT_EQ(n.hosts, std::vector<std::string>{"stage.local."}) << "no daemon address: the resolver";
  EXPECT_EQ(b.result->second->addr, 0xC6120009u);

  auto c = n.ask("Stage-Left", 1);
  ASSERT_TRUE(c.result);
  ASSERT_TRUE(c.result->first);
  EXPECT_EQ(c.result->first->id, 2);
  EXPECT_EQ(c.result->first->position, 3);
  EXPECT_EQ(c.result->first->at.group, 0xEF010203u);
  // An answer through a flow carries no unicast target.
  EXPECT_FALSE(c.result->second);
  // Position 9 of an 8-channel flow: unicast, the flow stays usable and is not resolved again.
  n.asked.clear();
  auto d = n.ask("Stage-Left", 2);
  ASSERT_TRUE(d.result);
  EXPECT_FALSE(d.result->first);
  EXPECT_EQ(n.asked, std::vector<std::string>{"02@Stage-Left"});
  EXPECT_TRUE(n.table.entries.at({"Stage-Left", 2}).has_value());
}

TEST(Lookup, UnusableFlowsAndFailures) {
  Net n;
  n.records["01@Desk"] = chan({"b.4=1"}, 0xC6120007);
  n.records["4@Desk"] = {"desk.local.", txt({"a.0=192.168.1.5", "p.0=4321", "nchan=8"}), 4321, {}};
  n.records["01@Gone"] = chan({}, std::nullopt, "gone.local.");
  auto a = n.ask("Desk", 1);
  ASSERT_TRUE(a.result);
  EXPECT_FALSE(a.result->first);
  EXPECT_FALSE(n.table.entries.at({"Desk", 4}).has_value()) << "marked unusable";
  // The one line is the warning for the refused record; falling back to unicast adds none of its
  // own.
  EXPECT_EQ(n.lines.size(), 1u);
  EXPECT_EQ(n.lines[0].rfind("W network audio: a multicast flow we can't take", 0), 0u);
  n.ask("Desk", 1);
  EXPECT_EQ(n.lines.size(), 1u) << "an unusable flow is not resolved again";

  // A missing channel record fails the look-up with the record's name in front. A missing host,
  // next, passes the resolver's text on unchanged.
  EXPECT_EQ(n.ask("Nobody", 5).result.error(), "05@Nobody not found: timed out");
  EXPECT_EQ(n.ask("Gone", 1).result.error(), "gone.local.: Name or service not known");

  // A look-up of 499 ms logs nothing; one of 500 ms the slow line.
  n.lines.clear();
  // Whole milliseconds are compared, so one nanosecond short of 500 ms truncates to 499.
  n.times = {0, 499'999'999};
  n.ask("Desk", 1);
  EXPECT_TRUE(n.lines.empty());
  n.times = {0, 500'000'000};
  n.ask("Desk", 1);
  ASSERT_EQ(n.lines.size(), 1u);
  // "ok=true via=false" because flow 4 is stored as unusable and the channel was answered as
  // unicast.
  EXPECT_EQ(n.lines[0], "I network audio: a slow lookup (bundle = via a multicast flow) device=Desk "
                        "channel=1 ms=500 ok=true via=false");
}

}  // namespace
}  // namespace engine::net
