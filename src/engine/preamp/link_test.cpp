#include "src/engine/preamp/link.hpp"
#include "src/engine/preamp/testing/logs.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>

namespace engine::preamp {
namespace {

using testing::Logs;

using native::Bytes;
using std::chrono::milliseconds;

// A link over a socket pair; `console` is the console's end.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    console = fds[1];
    auto l = Link::adopt(fds[0], Instant{});
    EXPECT_TRUE(l) << l.error();
    link.emplace(std::move(*l));
    EXPECT_EQ(take(), (Bytes{0xDF, 0xD1}));  // the channel selection comes first
  }
  ~Pair() {
    if (console >= 0) ::close(console);
  }
  void put(const Bytes& b) const {
    ASSERT_EQ(::send(console, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  Bytes take() const {
    Bytes b(70000);
    const auto n = ::recv(console, b.data(), b.size(), MSG_DONTWAIT);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return b;
  }
  bool receive(Instant now = Instant{}) { return link->receive(tree, said, "S1", now); }

  int console = -1;
  std::optional<Link> link;
  Tree tree;
  Said said;
};

Bytes value_of(std::uint32_t node, const Bytes& value) {
  Bytes b{0xD7, static_cast<std::uint8_t>(node >> 24), static_cast<std::uint8_t>(node >> 16),
          static_cast<std::uint8_t>(node >> 8), static_cast<std::uint8_t>(node)};
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

void known(Tree& t, std::uint32_t h, native::Kind k, std::uint32_t parent = 0) {
  t.kinds[h] = k;
  t.parents[h] = parent;
}

Bytes def(std::uint32_t parent, std::uint32_t hash, std::uint16_t index, const std::string& name) {
  Bytes body;
  for (const auto v : {parent, hash})
    for (int s = 24; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(v >> s));
  body.push_back(static_cast<std::uint8_t>(index >> 8));
  body.push_back(static_cast<std::uint8_t>(index));
  body.push_back(static_cast<std::uint8_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  body.insert(body.end(), {0, 0x00, 0x40, 0, 0, 0, 0, 0, 0, 0, 100});  // Int 0..100
  Bytes b{0xDF, 0xDE, 0, static_cast<std::uint8_t>(body.size())};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

TEST(PreampLink, SendsAtMostTwentyARollingSecond) {
  Pair p;
  const auto t0 = Instant{milliseconds(5000)};
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(p.link->send({0x01}, t0 + milliseconds(i * 10))) << i;
  EXPECT_FALSE(p.link->send({0x02}, t0 + milliseconds(999)));
  EXPECT_EQ(p.take(), Bytes(20, 0x01));  // the refused one was not written
  EXPECT_TRUE(p.link->send({0x03}, t0 + milliseconds(1000)));
  EXPECT_FALSE(p.link->send({0x04}, t0 + milliseconds(1000)));
  EXPECT_EQ(p.link->sent, 22u);  // the selection and 21 messages
}

TEST(PreampLink, AFailedWriteStopsEverySend) {
  Pair p;
  ::close(p.console);
  p.console = -1;
  EXPECT_FALSE(p.link->send({0x01}, Instant{}));
  ASSERT_TRUE(p.link->failure);
  EXPECT_EQ(p.link->failure->rfind("a write failed: ", 0), 0u) << *p.link->failure;
  const auto failed = *p.link->failure;
  EXPECT_FALSE(p.link->send({0x01}, Instant{milliseconds(5000)}));
  EXPECT_EQ(*p.link->failure, failed);
}

TEST(PreampLink, AClosedConnectionAppliesNothing) {
  Pair p;
  known(p.tree, 7, native::kind::Int{0, 100});
  // A whole buffer holding a value, then the end: both come in the same call.
  auto full = value_of(7, {0x05});
  full.resize(Link::kBuffer, 0x40);
  int big = 1 << 20;
  ASSERT_EQ(::setsockopt(p.console, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big), 0);
  p.put(full);
  ::shutdown(p.console, SHUT_WR);
  EXPECT_TRUE(p.receive());
  EXPECT_EQ(p.link->failure, "the console closed the connection");
  EXPECT_TRUE(p.link->values.empty());
}

TEST(PreampLink, ABadTokenFailsTheLink) {
  Pair p;
  known(p.tree, 7, native::kind::Int{0, 100});
  p.put(value_of(7, {0x05, 0xE7}));
  EXPECT_TRUE(p.receive());
  EXPECT_EQ(p.link->failure, "the console sent an unknown token 0xe7");
  EXPECT_TRUE(p.link->values.empty());
}

TEST(PreampLink, AFloodIsReadFourBuffersACall) {
  Pair p;
  int big = 1 << 20;
  ASSERT_EQ(::setsockopt(p.console, SOL_SOCKET, SO_SNDBUFFORCE, &big, sizeof big), 0);
  p.put(Bytes(300000, 0x40));  // skips
  EXPECT_FALSE(p.receive());   // nothing the session cares about
  int left = 0;
  ASSERT_EQ(::ioctl(p.link->fd(), FIONREAD, &left), 0);
  EXPECT_EQ(left, 300000 - 4 * 65536);
  p.receive();
  ASSERT_EQ(::ioctl(p.link->fd(), FIONREAD, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_FALSE(p.link->failure);
}

TEST(PreampLink, ValuesAnswersAndTypes) {
  Logs logs;
  Pair p;
  known(p.tree, 0x10, native::kind::Node{});
  known(p.tree, 0x11, native::kind::Int{0, 100}, 0x10);
  known(p.tree, 0x12, native::kind::Float{-3, 45.5, 0}, 0x10);

  // A value for an unknown node is not stored and changes nothing the session sees, but still
  // answers an open request for it.
  p.link->asked = {{0x99, Instant{milliseconds(100)}}};
  p.put(value_of(0x99, {0x05}));
  EXPECT_FALSE(p.receive(Instant{milliseconds(130)}));
  EXPECT_FALSE(p.link->asked);
  EXPECT_TRUE(p.link->answered);
  EXPECT_EQ(p.link->answered_node, 0x99u);
  EXPECT_EQ(p.link->slowest, milliseconds(30));
  EXPECT_TRUE(p.link->values.empty());

  // A child's value answers the parent's request; `slowest` only grows.
  p.link->asked = {{0x10, Instant{milliseconds(200)}}};
  p.link->misses = 3;
  p.put(value_of(0x11, {0x05}));
  EXPECT_TRUE(p.receive(Instant{milliseconds(210)}));
  EXPECT_EQ(p.link->answered_node, 0x10u);
  EXPECT_EQ(p.link->misses, 0u);
  EXPECT_EQ(p.link->slowest, milliseconds(30));
  EXPECT_EQ(p.link->values.at(0x11).first, native::Value{5});

  // A float for an Int node: refused, warned once.
  p.put(value_of(0x11, {0xD5, 0x3F, 0xC0, 0, 0}));
  EXPECT_TRUE(p.receive());
  p.put(value_of(0x11, {0xD5, 0x3F, 0xC0, 0, 0}));
  EXPECT_TRUE(p.receive());
  EXPECT_EQ(logs.count("preamp: S1: 00000011: Float(1.5) for a Int { min: 0, max: 100 }: not taken"), 1);
  EXPECT_EQ(p.link->values.at(0x11).first, native::Value{5});

  // Inside the answer to a request, a value that differs from the cache is a change the
  // console did not push, unless a write of ours is landing there.
  p.put(value_of(0x11, {0x06}));
  EXPECT_TRUE(p.receive());
  EXPECT_EQ(logs.count("preamp: S1: 00000011 was Int(5), reads Int(6): a change the console didn't push"), 1);
  p.link->landings.push_back({.node = 0x11});
  p.put(value_of(0x11, {0x07}));
  EXPECT_TRUE(p.receive());
  EXPECT_EQ(logs.count("reads Int(7)"), 0);
  // After End, values are pushes, not answers.
  p.link->landings.clear();
  p.put({0xDE});
  p.receive();
  EXPECT_FALSE(p.link->answered);
  p.put(value_of(0x11, {0x08}));
  p.receive();
  EXPECT_EQ(logs.count("reads Int(8)"), 0);
  EXPECT_EQ(p.link->values.at(0x11).first, native::Value{8});
}

TEST(PreampLink, AConsoleStringCannotForgeALogLine) {
  Logs logs;
  Pair p;
  known(p.tree, 0x12, native::kind::Float{-3, 45.5, 0});
  p.put(value_of(0x12, {0x82, 'a', '\n', 'b'}));
  p.receive();
  const auto t = logs.text();
  EXPECT_NE(t.find("Str(\"a\\nb\") for a Float"), std::string::npos) << t;
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 1) << t;
}

TEST(PreampLink, Definitions) {
  Logs logs;
  Pair p;
  // No listing open: ignored.
  p.put(def(0, 0x20, 0, "io"));
  EXPECT_FALSE(p.receive());
  EXPECT_TRUE(p.tree.names.empty());

  // The root's listing.
  p.link->listing = "";
  p.put(def(0, 0x20, 0, "io"));
  p.put(def(0, 0x21, 1, "a/b"));  // refused, but counts as heard
  p.link->misses = 2;
  EXPECT_TRUE(p.receive(Instant{milliseconds(40)}));
  EXPECT_EQ(p.link->misses, 0u);
  EXPECT_EQ(p.link->last_definition, Instant{milliseconds(40)});
  ASSERT_EQ(p.tree.names.size(), 1u);
  EXPECT_EQ(p.tree.names.at("/io").first, 0x20u);
  EXPECT_EQ(p.tree.parents.at(0x20), 0u);
  p.put({0xDE});
  EXPECT_TRUE(p.receive());
  EXPECT_FALSE(p.link->listing);
  EXPECT_TRUE(p.tree.done.contains(""));
  EXPECT_EQ(logs.count("preamp: S1: a definitions reply ends with de"), 1);

  // "/io": a foreign parent is ignored, an empty name takes the index.
  p.link->listing = "/io";
  p.link->listing_node = 0x20;
  p.link->listed = 0;
  p.put({0xDE});  // End before any definition leaves the listing open
  p.receive();
  EXPECT_EQ(p.link->listing, "/io");
  p.put(def(0x55, 0x30, 0, "x"));
  p.put(def(0x20, 0x31, 4, ""));
  p.put(def(0x20, 0x32, 5, "bad\x7f"));
  p.receive();
  EXPECT_FALSE(p.tree.names.contains("/io/x"));
  ASSERT_TRUE(p.tree.names.contains("/io/4"));
  EXPECT_EQ(p.tree.parents.at(0x31), 0x20u);
  EXPECT_EQ(p.tree.names.size(), 2u);
  // Heard again under a new hash: the old hash is forgotten.
  p.put(def(0x20, 0x33, 4, ""));
  p.receive();
  EXPECT_FALSE(p.tree.kinds.contains(0x31));
  EXPECT_EQ(p.tree.names.at("/io/4").first, 0x33u);
}

TEST(PreampLink, TheChannelIsLoggedOnce) {
  Logs logs;
  Pair p;
  p.put({0xDF, 0xD1, 0x01});
  p.receive();
  p.put({0xDF, 0xD1, 0x01});
  p.receive();
  EXPECT_EQ(logs.count("preamp: S1: the console's bytes are on channel 1"), 1);
}

TEST(PreampLink, OpenRefusedSaysWhere) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1);  // nothing listens on loopback port 1
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto l = Link::open("S1", a, Instant{});
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().rfind("no connection to 127.0.0.1:1: ", 0), 0u) << l.error();
}

TEST(PreampSaid, HoldsAtMost4096Keys) {
  Said s;
  for (int i = 0; i < 5000; ++i) s.first(std::to_string(i));
  EXPECT_EQ(s.size(), Said::kMax);
  EXPECT_FALSE(s.first("new"));
  EXPECT_FALSE(s.first("1"));
}

}  // namespace
}  // namespace engine::preamp
