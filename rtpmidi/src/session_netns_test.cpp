// The session task against a fake unit on a private bridged network (console 198.18.0.1,
// units .2 and .3), with the unit driver's timings: inviting, refusals, goodbyes, clock
// exchanges, silence, sending from other threads and the listening mode on a manual clock.

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <sstream>

#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/stall_probe.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"
#include "rtpmidi/src/session.hpp"
#include "src/engine/preamp/testing/logs.hpp"

namespace rtpmidi {
namespace {

using namespace std::chrono_literals;
using testing::Datagram;
using testing::FakeUnit;
using Answer = FakeUnit::Answer;
using Logs = engine::preamp::testing::Logs;  // header only: the default logger as text

// Every status call of one session, in order.
class Statuses {
 public:
  void add(bool up, std::string text) {
    {
      std::lock_guard l(m_);
      all_.push_back({up, std::move(text), Clock::now()});
    }
    cv_.notify_all();
  }
  struct Entry {
    bool up;
    std::string text;
    Clock::time_point at;
  };
  std::vector<Entry> all() {
    std::lock_guard l(m_);
    return all_;
  }
  std::size_t count(const std::string& text) {
    std::size_t n = 0;
    for (const auto& e : all()) n += e.text == text;
    return n;
  }
  bool wait_count(const std::string& text, std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 20s, [&] {
      std::size_t k = 0;
      for (const auto& e : all_) k += e.text == text;
      return k >= n;
    });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Entry> all_;
};

class Midi {
 public:
  void add(std::span<const std::uint8_t> m) {
    {
      std::lock_guard l(mu_);
      all_.emplace_back(m.begin(), m.end());
    }
    cv_.notify_all();
  }
  bool wait_size(std::size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 20s, [&] { return all_.size() >= n; });
  }
  std::vector<Bytes> all() {
    std::lock_guard l(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> all_;
};

// The console: an io_context whose one thread lives in the console's namespace, so every
// socket the task opens is there. Declared after what its hooks write to.
class Console {
 public:
  explicit Console(const std::string& ns) : work_(asio::make_work_guard(ioc_)) {
    std::promise<bool> entered;
    auto f = entered.get_future();
    thread_ = std::thread([this, ns, &entered] {
      entered.set_value(testing::enter(ns));
      ioc_.run();
    });
    ok_ = f.get();
  }
  ~Console() {
    for (const auto& s : sessions_) s.stop().cancel();
    work_.reset();
    thread_.join();  // the tasks end at their stop tokens
  }
  bool ok() const { return ok_; }
  Session start(Hooks h, Target t, Statuses& st, Midi* midi = nullptr) {
    h.on_status = [&st](bool up, std::string text) { st.add(up, std::move(text)); };
    if (midi) h.on_midi = [midi](std::span<const std::uint8_t> m) { midi->add(m); };
    sessions_.push_back(Session::spawn(asio::make_strand(ioc_), std::move(h), std::move(t)));
    return sessions_.back();
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  bool ok_ = false;
  std::vector<Session> sessions_;
};

Hooks unit_hooks() {
  Hooks h;
  h.name = "Corvalune";
  h.tick = 500ms;
  h.silence = 2s;
  h.invite_every = 250ms;
  h.retry = 250ms;
  h.bye_first = true;
  return h;
}

class Net : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (auto h = platform::ns::testing::Hub::make("abc")) hub_.emplace(std::move(*h));
  }
  static void TearDownTestSuite() { hub_.reset(); }
  void SetUp() override {
    if (!hub_) GTEST_SKIP() << "no private network (needs root and ip)";
  }
  static std::string ns(char m) { return hub_->ns(m); }
  static inline std::optional<platform::ns::testing::Hub> hub_;
};

const std::string kUnit = "198.18.0.2";
const std::string kInviting = "Inviting 198.18.0.2:5004";
const std::string kNoAnswer = "No answer from 198.18.0.2:5004";

// Least spacings between the unit's receive stamps. The kernel stamps a datagram when its
// network soft-interrupt work reaches it, which a starved machine holds back and then does for
// several at once; a shortfall no longer than a probe thread was held up in the same window is
// the machine's, not the session's.
class Spacings {
 public:
  void need(std::string what, std::chrono::nanoseconds got, std::chrono::nanoseconds least) {
    all_.push_back({std::move(what), got, least});
  }
  // The skip text when every shortfall is within the probe's stall, else empty.
  std::string starved(std::uint64_t late_us) const {
    std::chrono::nanoseconds worst{0};
    std::string seen;
    for (const auto& s : all_)
      if (s.got < s.least && s.least - s.got > worst) {
        worst = s.least - s.got;
        seen = s.what + " " + std::to_string(s.got.count() / 1000) + " us apart";
      }
    const auto bound_us = static_cast<std::uint64_t>(worst.count() / 1000);
    if (worst.count() == 0 || late_us < bound_us) return {};
    return rt::testing::not_in_time(late_us, bound_us, "receive stamps", seen);
  }
  void expect() const {
    for (const auto& s : all_) EXPECT_GE(s.got, s.least) << s.what;
  }

 private:
  struct Need {
    std::string what;
    std::chrono::nanoseconds got, least;
  };
  std::vector<Need> all_;
};

std::vector<Datagram> only(const std::vector<Datagram>& all, char port, const char* cmd) {
  std::vector<Datagram> out;
  for (const auto& d : all)
    if (d.port == port && d.is(cmd)) out.push_back(d);
  return out;
}

TEST_F(Net, SwitchedOffUnitIsInvitedAgainAndAgain) {
  FakeUnit unit(ns('b'), kUnit);
  ASSERT_TRUE(unit.ok());
  unit.ctl_answer = Answer::Silent;
  Statuses st;
  Console console(ns('a'));
  ASSERT_TRUE(console.ok());
  rt::testing::StallProbe probe;
  const Session s = console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
  ASSERT_TRUE(st.wait_count(kNoAnswer, 2));
  const std::uint64_t late_us = probe.stop();
  EXPECT_FALSE(s.send(Bytes{0x90, 0x3C, 0x7F}));
  const auto all = st.all();
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_FALSE(all[i].up);
    EXPECT_EQ(all[i].text, i % 2 == 0 ? kInviting : kNoAnswer) << i;
  }
  // Each attempt: a BY to both ports, 50 ms later five INs a quarter second apart, all with the
  // attempt's own token; nothing reaches the data port but the BY.
  const auto got = unit.got();
  const auto ins = only(got, 'c', "IN");
  ASSERT_GE(ins.size(), 10u);
  Spacings gaps;
  for (std::size_t a = 0; a < 2; ++a) {
    const std::uint32_t token = ins[5 * a].token();
    const auto byes_c = only(got, 'c', "BY"), byes_d = only(got, 'd', "BY");
    std::size_t bc = 0, bd = 0;
    std::chrono::nanoseconds bye_at{};
    for (const auto& d : byes_c)
      if (d.token() == token) ++bc, bye_at = d.sent;
    for (const auto& d : byes_d) bd += d.token() == token;
    EXPECT_EQ(bc, 1u);
    EXPECT_EQ(bd, 1u);
    const std::string attempt = "attempt " + std::to_string(a) + ": ";
    gaps.need(attempt + "BY to IN", ins[5 * a].sent - bye_at, 48ms);  // less delivery jitter
    for (std::size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(ins[5 * a + k].token(), token);
      if (k > 0)
        gaps.need(attempt + "IN " + std::to_string(k), ins[5 * a + k].sent - ins[5 * a + k - 1].sent,
                  245ms);
    }
  }
  EXPECT_NE(ins[0].token(), ins[5].token());
  EXPECT_EQ(only(got, 'd', "IN").size(), 0u);
  if (const std::string why = gaps.starved(late_us); !why.empty()) GTEST_SKIP() << why;
  gaps.expect();
}

// An OK with another token, or from .3, is ignored and does not shorten the wait; one from
// the unit's own address at another port is taken.
TEST_F(Net, OnlyOurTokenFromTheUnitsAddressCounts) {
  FakeUnit third(ns('c'), "198.18.0.3");
  std::string starved;
  for (const Answer how : {Answer::WrongToken, Answer::FromOther}) {
    FakeUnit unit(ns('b'), kUnit);
    ASSERT_TRUE(unit.ok() && third.ok());
    unit.ctl_answer = how;
    unit.other = &third;
    Statuses st;
    Console console(ns('a'));
    rt::testing::StallProbe probe;
    console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
    ASSERT_TRUE(st.wait_count(kNoAnswer, 1));
    const std::uint64_t late_us = probe.stop();
    const auto ins = only(unit.got(), 'c', "IN");
    ASSERT_GE(ins.size(), 5u);
    Spacings gaps;
    for (std::size_t k = 1; k < 5; ++k)
      gaps.need("IN " + std::to_string(k), ins[k].sent - ins[k - 1].sent, 245ms);
    EXPECT_EQ(only(unit.got(), 'd', "IN").size(), 0u);
    if (std::string why = gaps.starved(late_us); !why.empty())
      starved = std::move(why);
    else
      gaps.expect();
  }
  FakeUnit unit(ns('b'), kUnit);
  unit.ctl_answer = Answer::OtherPort;
  Statuses st;
  Console console(ns('a'));
  const Session s = console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
  ASSERT_TRUE(st.wait_count("Connected to Fake X-Touch (198.18.0.2)", 1));
  EXPECT_TRUE(s.connected());
  if (!starved.empty()) GTEST_SKIP() << starved;
}

TEST_F(Net, DeclinedInvitationEndsTheAttempt) {
  FakeUnit unit(ns('b'), kUnit);
  unit.ctl_answer = Answer::No;
  Statuses st;
  Console console(ns('a'));
  console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
  ASSERT_TRUE(st.wait_count("198.18.0.2:5004 declined the invitation", 2));
  const auto got = unit.got();
  EXPECT_EQ(only(got, 'd', "IN").size(), 0u);
  // One IN an attempt: the refusal ends it at once.
  const auto ins = only(got, 'c', "IN");
  ASSERT_GE(ins.size(), 2u);
  for (std::size_t i = 1; i < ins.size(); ++i) EXPECT_NE(ins[i].token(), ins[i - 1].token());
}

TEST_F(Net, ClockExchangesThenOneATick) {
  FakeUnit unit(ns('b'), kUnit);
  Statuses st;
  Console console(ns('a'));
  const Session s = console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
  ASSERT_TRUE(st.wait_count("Connected to Fake X-Touch (198.18.0.2)", 1));
  EXPECT_TRUE(st.all().back().up);
  // The first exchange, five more at once, then two more ticks.
  ASSERT_TRUE(unit.wait([](const auto& g) { return only(g, 'd', "CK").size() >= 16; }));
  const auto cks = only(unit.got(), 'd', "CK");
  EXPECT_EQ(cks[0].ck_count(), 0);
  std::vector<std::uint64_t> ck2_ts3;
  std::size_t follow_ups = 0, ck2 = 0;
  std::vector<std::chrono::nanoseconds> tick_ck0;
  for (const auto& d : cks) {
    if (d.ck_count() == 2) {
      ++ck2;
      ck2_ts3.push_back(serde::be::read64(d.bytes, 28));
      EXPECT_EQ(serde::be::read64(d.bytes, 20), 42u);  // our CK1's timestamp 2, echoed
    } else if (d.ck_count() == 0) {
      // A follow-up CK0 carries the same clock reading as the CK2 just before it.
      const std::uint64_t ts1 = serde::be::read64(d.bytes, 12);
      if (!ck2_ts3.empty() && ck2_ts3.back() == ts1)
        ++follow_ups;
      else
        tick_ck0.push_back(d.sent);
    } else {
      ADD_FAILURE() << "CK" << d.ck_count() << " from the console";
    }
  }
  EXPECT_EQ(follow_ups, 5u);
  ASSERT_GE(tick_ck0.size(), 2u);
  for (std::size_t i = 1; i < tick_ck0.size(); ++i) EXPECT_GE(tick_ck0[i] - tick_ck0[i - 1], 495ms);
  EXPECT_GE(ck2, 7u);
  (void)s;
}

TEST_F(Net, SilenceAndGoodbyeEndTheSession) {
  FakeUnit unit(ns('b'), kUnit);
  Statuses st;
  Console console(ns('a'));
  const Session s = console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
  const std::string up = "Connected to Fake X-Touch (198.18.0.2)";
  ASSERT_TRUE(st.wait_count(up, 1));
  const std::uint32_t token = only(unit.got(), 'c', "IN").back().token();
  const auto quiet_from = Clock::now();
  unit.silent = true;
  ASSERT_TRUE(st.wait_count("Fake X-Touch stopped answering", 1));
  EXPECT_FALSE(s.connected());
  EXPECT_TRUE(unit.wait([&](const auto& g) {
    for (const auto& d : only(g, 'c', "BY"))
      if (d.token() == token && d.at > quiet_from) return true;
    return false;
  }));

  // Answering again, the unit is invited and connected anew; then its BY ends that session.
  unit.silent = false;
  ASSERT_TRUE(st.wait_count(up, 2));
  unit.bye();
  ASSERT_TRUE(st.wait_count("Fake X-Touch ended the session", 1));
}

TEST_F(Net, MidiBothWaysAndGoodbyeAtOnce) {
  FakeUnit unit(ns('b'), kUnit);
  Statuses st;
  Midi midi;
  Console console(ns('a'));
  Hooks h = unit_hooks();
  h.bye_first = false;
  const Session s = console.start(h, target::Connect{kUnit, 5004, {}}, st, &midi);
  // Before the session is up a goodbye sends nothing.
  s.bye_now();
  ASSERT_TRUE(st.wait_count("Connected to Fake X-Touch (198.18.0.2)", 1));
  EXPECT_EQ(unit.count('c', "BY"), 0u);

  unit.inject({0xE0, 0x7F, 0x7F, 0x00, 0x01, 0x02});
  unit.inject({0x90, 0x68, 0x7F});
  unit.inject({0xF0, 0x00, 0x00, 0x66, 0x15, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xF7});
  ASSERT_TRUE(midi.wait_size(4));
  EXPECT_EQ(midi.all(), (std::vector<Bytes>{{0xE0, 0x7F, 0x7F},
                                            {0xE0, 0x01, 0x02},
                                            {0x90, 0x68, 0x7F},
                                            {0xF0, 0x00, 0x00, 0x66, 0x15, 0x03, 1, 2, 3, 4, 5, 6, 7, 0xF7}}));

  // Three threads send while the task runs, and two say goodbye at the same time.
  std::atomic<int> sent{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i)
        sent += s.send(Bytes{0x90, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i)});
    });
  for (int t = 0; t < 2; ++t) ts.emplace_back([&] { s.bye_now(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(sent.load(), 300);
  ASSERT_TRUE(unit.wait([](const auto& g) {
    std::size_t n = 0;
    for (const auto& d : g) n += d.port == 'd' && !d.midi().empty();
    return n >= 300;
  }));
  std::vector<int> next(3, 0);
  for (const auto& d : unit.got()) {
    const Bytes m = d.midi();
    if (d.port != 'd' || m.empty()) continue;
    ASSERT_EQ(m.size(), 3u);
    ASSERT_LT(m[1], 3);
    EXPECT_EQ(m[2], next[m[1]]++) << "per thread in order";
  }
  EXPECT_EQ(unit.count('c', "BY"), 1u);
  s.bye_now();
  EXPECT_EQ(unit.count('c', "BY"), 1u);
}

TEST(SessionSend, Refusals) {
  Logs logs;
  auto wake = std::make_shared<Wake>();
  const Session s(Stop(wake), std::make_shared<Queue>(wake), std::make_shared<std::atomic<bool>>(false),
                  std::make_shared<ByeSlot>());
  EXPECT_FALSE(s.send(Bytes(2001, 0xF8)));
  EXPECT_FALSE(s.send(Bytes{0x3C, 0x7F}));
  EXPECT_FALSE(s.send(Bytes{0x90, 0x3C, 0x7F}));
  EXPECT_EQ(logs.text(),
            "midi: 2001 byte message too long for RTP-MIDI, not sent\n"
            "midi: no complete MIDI message in [3C, 7F], not sent\n");
  s.bye_now();  // an empty slot: nothing
}

TEST_F(Net, HostWithOnlyIpv6Addresses) {
  Statuses st;
  Console console(ns('a'));
  target::Connect c{"unit.local", 5004, [](const std::string&, std::uint16_t) -> Resolved {
                      return std::vector<asio::ip::address>{asio::ip::make_address("fd00::2"),
                                                            asio::ip::make_address("::1")};
                    }};
  console.start(unit_hooks(), c, st);
  ASSERT_TRUE(st.wait_count("unit.local: no IPv4 address", 2));
  EXPECT_EQ(st.all()[0].text, "Inviting unit.local:5004");
}

// A unit's name holds a line feed, DEL, a line separator and markup, 500 bytes in all: the
// status shows the controls replaced and the name cut at 64 characters; a listening
// console's log takes it as one line.
TEST_F(Net, PeerNamesAreMadeSafe) {
  std::string evil = "A\nB\x7F" "C\xE2\x80\xA8" "D<img src=x onerror=alert(1)>";
  while (evil.size() < 500) evil += "\xC3\xA9";
  const std::string r = "\xEF\xBF\xBD";
  std::string want = "A" + r + "B" + r + "C" + r + "D<img src=x onerror=alert(1)>";
  for (std::size_t chars = 6 + 29; chars < 64; ++chars) want += "\xC3\xA9";
  {
    FakeUnit unit(ns('b'), kUnit);
    unit.set_name(evil);
    Statuses st;
    Console console(ns('a'));
    console.start(unit_hooks(), target::Connect{kUnit, 5004, {}}, st);
    ASSERT_TRUE(st.wait_count("Connected to " + want + " (198.18.0.2)", 1));
  }
  Logs logs;
  FakeUnit inviter(ns('b'), kUnit);
  inviter.set_name(evil);
  Statuses st;
  Console console(ns('a'));
  console.start(unit_hooks(), target::Listen{5004, {}}, st);
  ASSERT_TRUE(st.wait_count("Waiting for invitation on port 5004", 1));
  inviter.invite("198.18.0.1", 7, false);
  ASSERT_TRUE(inviter.wait([](const auto& g) { return !only(g, 'c', "OK").empty(); }));
  // The line may be written after the OK is out.
  ASSERT_TRUE(logs.wait_for("midi: invitation from "));
  EXPECT_EQ(logs.text(), "midi: invitation from " + want + " (198.18.0.2:5004)\n");
}

// The listening mode on a manual clock: one peer at a time, refusals within 30 s of its last
// word, replacement after, the silent text after 60 s.
TEST_F(Net, ListeningServesOnePeerAtATime) {
  Logs logs;
  FakeUnit a(ns('b'), kUnit), c(ns('c'), "198.18.0.3");
  a.set_name("Unit A");
  c.set_name("Unit C");
  ASSERT_TRUE(a.ok() && c.ok());
  std::atomic<std::int64_t> offset_s{0};
  ListenClock clock;
  clock.now = [&offset_s] { return Clock::now() + std::chrono::seconds(offset_s.load()); };
  clock.tick = 50ms;
  Statuses st;
  Console console(ns('a'));
  const Session s = console.start(unit_hooks(), target::Listen{5004, clock}, st);
  const std::string waiting = "Waiting for invitation on port 5004";
  ASSERT_TRUE(st.wait_count(waiting, 1));
  EXPECT_FALSE(st.all()[0].up);

  // A invites the control port: OK, logged, not yet connected; MIDI is refused.
  a.invite("198.18.0.1", 0xA, false);
  ASSERT_TRUE(a.wait([](const auto& g) { return !only(g, 'c', "OK").empty(); }));
  EXPECT_EQ(only(a.got(), 'c', "OK")[0].token(), 0xAu);
  EXPECT_FALSE(s.connected());
  EXPECT_FALSE(s.send(Bytes{0x90, 0x3C, 0x7F}));
  // Then the data port: connected, a CK0 at once, and five follow-up exchanges.
  a.invite("198.18.0.1", 0xA, true);
  ASSERT_TRUE(st.wait_count("Connected to Unit A", 1));
  ASSERT_TRUE(a.wait([](const auto& g) { return only(g, 'd', "CK").size() >= 12; }));
  EXPECT_TRUE(s.connected());
  const auto cks = only(a.got(), 'd', "CK");
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(cks[i].ck_count(), i % 2 == 0 ? 0 : 2) << i;

  // Ten seconds later C is refused, and A's session goes on.
  offset_s = 10;
  c.invite("198.18.0.1", 0xC, false);
  ASSERT_TRUE(c.wait([](const auto& g) { return !only(g, 'c', "NO").empty(); }));
  EXPECT_EQ(only(c.got(), 'c', "NO")[0].token(), 0xCu);
  EXPECT_TRUE(s.send(Bytes{0x90, 0x3C, 0x7F}));
  ASSERT_TRUE(a.wait([](const auto& g) {
    for (const auto& d : g)
      if (d.port == 'd' && d.midi() == Bytes{0x90, 0x3C, 0x7F}) return true;
    return false;
  }));

  // Forty seconds after A was last heard C replaces it, without a BY to A.
  offset_s = 40;
  c.invite("198.18.0.1", 0xC1, false);
  ASSERT_TRUE(c.wait([](const auto& g) { return !only(g, 'c', "OK").empty(); }));
  EXPECT_FALSE(s.connected());
  c.invite("198.18.0.1", 0xC1, true);
  ASSERT_TRUE(st.wait_count("Connected to Unit C", 1));
  EXPECT_EQ(a.count('c', "BY"), 0u);
  EXPECT_EQ(logs.text(),
            "midi: invitation from Unit A (198.18.0.2:5004)\n"
            "midi: invitation from Unit C (198.18.0.3:5004) declined, session in use\n"
            "midi: invitation from Unit C (198.18.0.3:5004)\n");

  // Silent for 61 s: the silent text at a tick; heard again, connected at the next tick.
  ASSERT_TRUE(c.wait([](const auto& g) { return only(g, 'd', "CK").size() >= 12; }));
  offset_s = 40 + 61;
  ASSERT_TRUE(st.wait_count("Unit C silent", 1));
  c.inject({0xF8});
  const std::size_t before = st.count("Connected to Unit C");
  ASSERT_TRUE(st.wait_count("Connected to Unit C", before + 1));

  // C's goodbye: the waiting text, and a new invitation is taken at once.
  c.bye();
  ASSERT_TRUE(st.wait_count(waiting, 2));
  EXPECT_FALSE(s.connected());
  a.invite("198.18.0.1", 0xA2, false);
  ASSERT_TRUE(a.wait([](const auto& g) { return only(g, 'c', "OK").size() >= 2; }));
}

}  // namespace
}  // namespace rtpmidi
