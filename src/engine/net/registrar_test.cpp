#include "src/engine/net/registrar.hpp"

#include <gtest/gtest.h>

#include <map>

namespace engine::net {
namespace {

constexpr std::uint64_t S = 1'000'000'000;

// A daemon in the test's hands: each record's cell is set by the test.
struct FakeRecords final : Records {
  struct Live final : LiveRecord {
    std::int32_t* cell;
    explicit Live(std::int32_t* c) : cell(c) {}
    std::int32_t poll() override { return *cell; }
    aoip::dnssd::Result<void> update_txt(std::span<const std::string>) override { return {}; }
  };
  std::map<std::string, std::int32_t> cells;  // by "type name"
  std::map<std::string, aoip::dnssd::Error> refuse;
  std::vector<std::string> added;
  aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(const RecordSpec& s) override {
    const std::string key = s.type + " " + s.name;
    if (auto it = refuse.find(key); it != refuse.end()) return tl::unexpected(it->second);
    added.push_back(key);
    cells[key] = aoip::dnssd::kPending;
    return std::make_unique<Live>(&cells[key]);
  }
  void confirm_all() {
    for (auto& [k, c] : cells) c = 0;
  }
};

std::vector<RecordSpec> specs(const std::string& name) {
  return {{name, "_netaudio-arc._udp", 4440, {}},
          {name, "_netaudio-dbc._udp", 4455, {}},
          {name, "_netaudio-cmc._udp", 28800, {}},
          {"01@" + name, "_netaudio-chan._udp", 4455, {}}};
}

struct Ctrl {
  FakeRecords daemon;
  std::vector<std::string> logs;
  Registrar reg{daemon,
                specs,
                [this](bool w, const std::string& l) { logs.push_back((w ? "W " : "I ") + l); },
                1,
                16,
                1000};
  std::uint64_t now = 0;
  void step(const std::string& name, std::uint64_t dt = S / 5, bool leader = true) {
    now += dt;
    reg.pass(now, true, leader, name);
  }
  bool logged(const std::string& part) const {
    return std::any_of(logs.begin(), logs.end(),
                       [&](auto& l) { return l.find(part) != std::string::npos; });
  }
};

TEST(Registrar, ListedOnceConfirmed) {
  Ctrl c;
  c.step("Stage-Left", S, false);
  EXPECT_FALSE(c.reg.has_records());  // no PTP leader: nothing registered
  c.step("Stage-Left");
  ASSERT_EQ(c.daemon.added.size(), 4u);
  EXPECT_EQ(c.logs.back(),
            "I network audio: registering for native receivers name=Stage-Left records=4 fpp=16 "
            "send_us=1000");
  c.step("Stage-Left");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Off);
  c.daemon.confirm_all();
  c.step("Stage-Left");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);
  EXPECT_EQ(c.logs.back(),
            "I network audio: listed for native receivers name=Stage-Left "
            "channels=1 ms=400");
}

TEST(Registrar, UnconfirmedWarnsOnceAfter10s) {
  Ctrl c;
  c.step("A");
  c.daemon.cells["_netaudio-arc._udp A"] = 0;
  for (int k = 0; k < 49; ++k) c.step("A");
  EXPECT_FALSE(c.logged("hasn't confirmed"));
  c.step("A");  // 10 s after registering
  EXPECT_EQ(c.logs.back(),
            "W network audio: the daemon hasn't confirmed the records name=A registered=1 of=4 "
            "states=[Registered, Pending, Pending, Pending]");
  for (int k = 0; k < 20; ++k) c.step("A");
  EXPECT_EQ(std::count_if(c.logs.begin(), c.logs.end(),
                          [](auto& l) { return l.find("hasn't") != std::string::npos; }),
            1);
  EXPECT_EQ(c.reg.status(), proto::NativeState::Off);
}

TEST(Registrar, RenamesSettleTwoSecondsControllerAtOnce) {
  Ctrl c;
  c.step("A");
  c.daemon.confirm_all();
  c.step("A");
  c.step("B", S);
  c.step("C", S);  // 1 s later: only C counts
  c.step("C", S);
  EXPECT_EQ(c.reg.registered_name(), "A");
  c.step("C", S);  // 2 s after C first appeared
  EXPECT_EQ(c.reg.registered_name(), "C");
  EXPECT_TRUE(c.logged("I network audio: the device renamed from=A to=C"));
  EXPECT_FALSE(c.logged("to=B"));
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);  // unchanged while re-registering
  EXPECT_TRUE(c.reg.take_rename_to_tell());
  EXPECT_FALSE(c.reg.take_rename_to_tell());

  c.daemon.confirm_all();
  c.step("C");
  c.reg.set_controller_name("Stage-Left--2");
  c.step("Stage-Left--2");  // seen
  c.step("Stage-Left--2");  // and taken in the next pass
  EXPECT_EQ(c.reg.registered_name(), "Stage-Left--2");
}

TEST(Registrar, NamesTakenAndRetries) {
  Ctrl c;
  c.daemon.refuse["_netaudio-cmc._udp A"] = {aoip::dnssd::ErrKind::AddrInUse, ""};
  c.step("A");
  EXPECT_EQ(c.logs.back(), "W network audio: the name A is already on the network");
  EXPECT_EQ(c.reg.status(), proto::NativeState::NameTaken);
  const auto tries = c.daemon.added.size();
  for (int k = 0; k < 50; ++k) c.step("A");
  EXPECT_EQ(c.daemon.added.size(), tries);  // no retry until the name changes

  c.daemon.refuse["_netaudio-chan._udp 01@B"] = {aoip::dnssd::ErrKind::AddrInUse, ""};
  c.step("B");
  EXPECT_EQ(c.logs.back(),
            "W network audio: can't list B (retried in 5 s): a record's name in "
            "use: address in use");
  c.daemon.refuse.clear();
  for (int k = 0; k < 24; ++k) c.step("B");
  EXPECT_FALSE(c.reg.has_records());
  c.step("B");  // 5 s later
  EXPECT_TRUE(c.reg.has_records());

  // The daemon reports a clash after registering: taken, withdrawn.
  c.daemon.cells["_netaudio-arc._udp B"] = aoip::dnssd::kNameConflict;
  c.step("B");
  EXPECT_EQ(c.logs.back(), "W network audio: the name B was taken on the network");
  EXPECT_FALSE(c.reg.has_records());
  EXPECT_EQ(c.reg.status(), proto::NativeState::NameTaken);
  for (int k = 0; k < 30; ++k) c.step("B");
  EXPECT_FALSE(c.reg.has_records());

  // A record the daemon fails for its own reason (it went away) takes no name: withdrawn, and
  // the same name is tried again 5 s later.
  c.daemon.cells.clear();
  c.step("C");
  c.daemon.confirm_all();
  c.step("C");
  ASSERT_EQ(c.reg.status(), proto::NativeState::Listed);
  c.daemon.cells["_netaudio-dbc._udp C"] = -23;
  c.step("C");
  EXPECT_EQ(c.logs.back(),
            "W network audio: can't list C (retried in 5 s): the DNS-SD daemon reported "
            "Failed(-23)");
  EXPECT_FALSE(c.reg.has_records());
  EXPECT_EQ(c.reg.status(), proto::NativeState::Off);
  for (int k = 0; k < 24; ++k) c.step("C");
  EXPECT_FALSE(c.reg.has_records());
  c.step("C");  // 5 s later
  EXPECT_TRUE(c.reg.has_records());
  EXPECT_EQ(c.reg.registered_name(), "C");
}

// The daemon takes a new host name (set by hand, or after a clash on the network) and lists
// every record again naming it: the records read Pending until it confirms them, and the
// endpoint is not listed meanwhile. A record added to a listed set is pending as any new one
// and unlists nothing.
TEST(Registrar, RecordsTheDaemonListsAgainAreNotListedUntilConfirmedAgain) {
  Ctrl c;
  c.step("A");
  c.daemon.confirm_all();
  c.step("A");
  ASSERT_EQ(c.reg.status(), proto::NativeState::Listed);
  ASSERT_TRUE(c.reg.add({"3@A", "_netaudio-bund._udp", 4321, {}}));
  c.step("A");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);
  EXPECT_TRUE(c.reg.listed());
  c.daemon.confirm_all();
  c.step("A");

  for (auto& [key, cell] : c.daemon.cells) cell = aoip::dnssd::kPending;
  c.step("A");
  EXPECT_EQ(c.logs.back(),
            "I network audio: the DNS-SD daemon lists the records again for its new host name "
            "name=A");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);  // as after a rename
  EXPECT_FALSE(c.reg.listed());
  c.daemon.confirm_all();
  c.step("A");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);
  EXPECT_EQ(c.logs.back(), "I network audio: listed for native receivers name=A channels=1 ms=200");

  // Never confirmed again: the one warning after 10 s, with the records' states.
  for (auto& [key, cell] : c.daemon.cells) cell = aoip::dnssd::kPending;
  c.daemon.cells["_netaudio-arc._udp A"] = 0;
  for (int k = 0; k < 50; ++k) c.step("A");
  EXPECT_FALSE(c.logged("hasn't confirmed"));
  c.step("A");  // 10 s after they went
  EXPECT_EQ(c.logs.back(),
            "W network audio: the daemon hasn't confirmed the records name=A registered=1 of=5 "
            "states=[Registered, Pending, Pending, Pending, Pending]");
  EXPECT_EQ(c.reg.status(), proto::NativeState::Listed);
  EXPECT_TRUE(c.reg.listed());  // presence goes on, as at registration
  EXPECT_EQ(c.reg.count(), 5u);
}

// Connections to a daemon in the test's hands: the k-th one made takes registrations or not
// as `running[k]` says, and never changes its mind; its records are confirmed at once.
struct FakeDaemon {
  struct Live final : LiveRecord {
    std::int32_t poll() override { return 0; }
    aoip::dnssd::Result<void> update_txt(std::span<const std::string>) override { return {}; }
  };
  struct Client final : DaemonClient {
    bool up;
    explicit Client(bool u) : up(u) {}
    void iterate() override {}
    bool running() const override { return up; }
    bool failed() const override { return false; }
    aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(std::uint32_t,
                                                         const RecordSpec&) override {
      return std::make_unique<Live>();
    }
  };
  std::vector<bool> running;
  std::size_t made = 0;
  DaemonConnect connect() {
    return [this]() -> aoip::dnssd::Result<std::unique_ptr<DaemonClient>> {
      const bool up = made < running.size() && running[made];
      ++made;
      return std::make_unique<Client>(up);
    };
  }
};

// A client made while the daemon was still starting may never see it running: the next
// attempt replaces it and registers on the new one at once; a new client that is not running
// either waits for the attempt after.
TEST(Registrar, AClientLeftBehindByTheDaemonIsReplacedAtTheNextAttempt) {
  const struct {
    const char* what;
    std::vector<bool> running;
    bool listed;  // after the second attempt
  } cases[] = {
      {"the daemon up by the second attempt", {false, true}, true},
      {"the daemon still starting", {false, false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDaemon daemon{c.running};
    const auto records = daemon_records(proto::Ipv4::of(127, 0, 0, 1), daemon.connect());
    std::vector<std::string> logs;
    Registrar reg(
        *records, specs, [&](bool, const std::string& l) { logs.push_back(l); }, 1, 16, 1000);
    reg.pass(S, true, true, "A");
    ASSERT_FALSE(reg.has_records());
    EXPECT_EQ(logs.back(),
              "network audio: can't list A (retried in 5 s): the DNS-SD daemon is not running yet");
    EXPECT_EQ(daemon.made, 1u);
    reg.pass(S + Registrar::kRetryNs, true, true, "A");
    EXPECT_EQ(daemon.made, 2u);
    EXPECT_EQ(reg.status() == proto::NativeState::Listed, c.listed) << logs.back();
    EXPECT_EQ(reg.has_records(), c.listed);
  }
}

// A daemon whose state the test moves: every connection sees it, but a connection's records
// hear its answer only when that connection is read.
struct SharedDaemon {
  bool up = true;
  std::int32_t answer = aoip::dnssd::kPending;
  std::size_t made = 0;
  struct Live final : LiveRecord {
    std::shared_ptr<std::int32_t> cell = std::make_shared<std::int32_t>(aoip::dnssd::kPending);
    std::int32_t poll() override { return *cell; }
    aoip::dnssd::Result<void> update_txt(std::span<const std::string>) override { return {}; }
  };
  struct Client final : DaemonClient {
    SharedDaemon& d;
    std::vector<std::weak_ptr<std::int32_t>> cells;
    explicit Client(SharedDaemon& daemon) : d(daemon) {}
    void iterate() override {
      for (auto& w : cells)
        if (auto c = w.lock()) *c = d.answer;
    }
    bool running() const override { return d.up; }
    bool failed() const override { return false; }
    aoip::dnssd::Result<std::unique_ptr<LiveRecord>> add(std::uint32_t,
                                                         const RecordSpec&) override {
      auto r = std::make_unique<Live>();
      cells.push_back(r->cell);
      return r;
    }
  };
  DaemonConnect connect() {
    return [this]() -> aoip::dnssd::Result<std::unique_ptr<DaemonClient>> {
      ++made;
      return std::make_unique<Client>(*this);
    };
  }
};

// A record added while the daemon re-registers its host name (its connection up but not taking
// registrations) leaves the listed records on the connection they were made on, and that one
// is still read: a clash the daemon reports afterwards reaches them.
TEST(Registrar, RecordsListedBeforeTheDaemonWentBusyStillHearIt) {
  SharedDaemon daemon;
  const auto records = daemon_records(proto::Ipv4::of(127, 0, 0, 1), daemon.connect());
  std::vector<std::string> logs;
  Registrar reg(
      *records, specs, [&](bool, const std::string& l) { logs.push_back(l); }, 1, 16, 1000);
  reg.pass(S, true, true, "A");
  ASSERT_TRUE(reg.has_records());
  daemon.answer = 0;
  reg.pass(S + S / 5, true, true, "A");
  ASSERT_EQ(reg.status(), proto::NativeState::Listed);

  daemon.up = false;
  const auto flow = reg.add({"3@A", "_netaudio-bund._udp", 4321, {}});
  ASSERT_FALSE(flow);
  EXPECT_EQ(flow.error().text, "the DNS-SD daemon is not running yet");
  daemon.up = true;
  daemon.answer = aoip::dnssd::kNameConflict;
  reg.pass(S + 2 * S / 5, true, true, "A");
  EXPECT_EQ(logs.back(), "network audio: the name A was taken on the network");
  EXPECT_EQ(reg.status(), proto::NativeState::NameTaken);
  EXPECT_EQ(daemon.made, 1u);
}

// The records go and the new ones cannot be made at once: a rename that settles while the
// daemon re-registers its host name (it answers "not running yet"), or while no PTP leader is
// followed, or records dropped while the daemon is busy. Nothing is listed, so presence pauses,
// until the records made afterwards are confirmed; a rename is told then, once, under its new
// name. `told` is what presence reads each pass.
TEST(Registrar, NotListedWhileTheRecordsAreGone) {
  const struct {
    const char* what;
    const char* name;  // the name the records are made under again
    bool busy;         // the daemon does not take registrations meanwhile
    bool leader;       // a PTP leader is followed meanwhile
    bool drop;         // the records are dropped rather than renamed
    std::vector<std::string> told;
  } cases[] = {
      {"a rename in the daemon's busy spell", "B", true, true, false, {"B"}},
      {"a rename without a PTP leader", "B", false, false, false, {"B"}},
      {"records dropped in the daemon's busy spell", "A", true, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedDaemon daemon;
    const auto records = daemon_records(proto::Ipv4::of(127, 0, 0, 1), daemon.connect());
    std::vector<std::string> logs;
    Registrar reg(
        *records, specs, [&](bool, const std::string& l) { logs.push_back(l); }, 1, 16, 1000);
    std::vector<std::string> told;
    std::uint64_t now = S;
    const auto pass = [&](const std::string& name, bool leader = true) {
      reg.pass(now, true, leader, name);
      if (reg.listed() && reg.status() == proto::NativeState::Listed && reg.take_rename_to_tell())
        told.push_back(reg.registered_name());
      now += S / 5;
    };
    pass("A");
    daemon.answer = 0;
    pass("A");
    ASSERT_TRUE(reg.listed());
    if (!c.drop) pass(c.name);  // seen; settles 2 s later
    daemon.up = !c.busy;
    daemon.answer = aoip::dnssd::kPending;
    if (c.drop) reg.drop();
    now += Registrar::kSettleNs;
    int gone = 0, listed = 0;
    for (int k = 0; k < 25; ++k) {  // past a retry
      pass(c.name, c.leader);
      gone += !reg.has_records();
      listed += reg.listed();
    }
    EXPECT_EQ(gone, 25);
    EXPECT_EQ(listed, 0) << "passes listed without a record";
    EXPECT_EQ(reg.status(), proto::NativeState::Listed) << "a rename leaves the status";
    EXPECT_TRUE(told.empty()) << told.front();
    daemon.up = true;
    for (int k = 0; k < 25 && !reg.has_records(); ++k) pass(c.name);
    ASSERT_TRUE(reg.has_records());
    EXPECT_EQ(reg.registered_name(), c.name);
    pass(c.name);
    EXPECT_FALSE(reg.listed()) << "the new records not confirmed yet";
    daemon.answer = 0;
    pass(c.name);
    pass(c.name);
    EXPECT_TRUE(reg.listed());
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace
}  // namespace engine::net
