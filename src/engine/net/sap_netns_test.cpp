// SAP between two namespaces: the announcer in A, discovery in B, over a private bridge; and
// the datagrams as B hears them, read by GStreamer's SDP parser (python3-gi).

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/net/discover.hpp"
#include "src/engine/net/sap.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

// The announcer on a thread of its own moved into namespace `ns` (network namespaces are per
// thread): endpoint 1 at 198.18.0.1 with stream "Stage" to 239.69.1.2:5004, two channels,
// and 020000fffe000001 as its PTP leader. Announces until end().
struct Announcer {
  std::atomic<std::uint8_t> stop{0};
  // Set from the start, so the thread finds a grandmaster on its first pass and need not wait for
  // one.
  std::atomic<std::uint64_t> master{0x020000FFFE000001ull};
  proto::AoipConfig cfg;
  // Shared with the announcer thread: a test that renames a stream must hold `first` while it
  // writes `second`.
  std::shared_ptr<std::pair<std::mutex, std::vector<std::string>>> names =
      std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
  std::thread thread;

  // The thread captures `this`, and `run_sap` takes `cfg`, `stop` and `master` by reference, so
  // the object must stay in place until the thread is joined. The configuration and names are
  // filled in before the thread starts, because `cfg` has no lock.
  explicit Announcer(const std::string& ns) {
    cfg.id = 1;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 1);
    cfg.transmits = {{"Stage", proto::Ipv4::of(239, 69, 1, 2), 5004, 2}};
    names->second = {"Stage"};
    thread = std::thread([this, ns] {
      // Without the namespace the thread ends having announced nothing, and the test sees that as
      // a wait that times out.
      if (!platform::ns::testing::enter(ns)) return;
      run_sap(cfg, stop, master, names, [](bool, const std::string&) {});
    });
  }
  // A test that has already called `end()` leaves the thread unjoinable; joining it again would
  // throw.
  ~Announcer() {
    if (thread.joinable()) end();
  }
  // Returns once `run_sap` has returned, so whatever it sends at stop has been handed to the
  // socket by then. May be called once.
  void end() {
    stop = 1;
    thread.join();
  }
};

TEST(SapNetwork, AnnouncedInAListedInBWithdrawnAtStop) {
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  const std::string ns_a = hub->ns('a');
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        std::mutex m;
        std::condition_variable cv;
        std::vector<proto::NetworkInfo> infos;
        std::atomic<bool> closed{false};
        // The callbacks capture locals by reference and the second runs on the discovery thread,
        // hence the mutex and the join before this lambda returns.
        auto disc = spawn_discovery([&] { return closed.load(); },
                                    [&](proto::NetworkInfo i) {
                                      std::lock_guard l(m);
                                      infos.push_back(std::move(i));
                                      cv.notify_all();
                                      return true;
                                    },
                                    [](const std::string&) {});
        ok(disc.has_value(), "discovery thread");
        if (!disc) return ok.failures;

        Announcer sap(ns_a);

        // Judges the newest report and not the history, for up to 10 s. Until a first report
        // arrives the predicate is not called, so an empty list cannot pass for "withdrawn".
        auto wait_for = [&](auto pred) {
          std::unique_lock l(m);
          return cv.wait_for(l, std::chrono::seconds(10),
                             [&] { return !infos.empty() && pred(infos.back()); });
        };
        const bool listed = wait_for([](const proto::NetworkInfo& i) {
          return i.streams.size() == 1 && i.streams[0].name == "Stage";
        });
        ok(listed, "A's stream listed in B");
        if (listed) {
          // `s` points into `infos`, which the discovery thread may reallocate with its next
          // `push_back`, so the lock is held while `s` is read.
          std::lock_guard l(m);
          const auto& s = infos.back().streams[0];
          ok(s.origin == proto::Ipv4::of(198, 18, 0, 1), "origin");
          ok(s.group == proto::Ipv4::of(239, 69, 1, 2) && s.port == 5004, "group and port");
          // The leader is the 64-bit `master` as 16 lower-case hex digits, leading zero included.
          ok(s.ptp_leader == "020000fffe000001", "leader " + s.ptp_leader);
          ok(s.channels == 2 && s.rate == 48000 && s.encoding == "L24", "format");
        }
        sap.end();
        ok(wait_for([](const proto::NetworkInfo& i) { return i.streams.empty(); }),
           "withdrawn at stop");
        // Set before the join, which would otherwise wait for a thread that has not been told to
        // end.
        closed = true;
        disc->join();
        return ok.failures;
      },
      hub->ns('b'));
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

// B's listener prints one line a datagram: kind (A announce, D deletion), message hash, origin,
// then the SDP's session id, version, name and media port as GStreamer reads them. A renames its
// stream: the old name is withdrawn, then the new one announced with the next version; at stop
// its deletion comes twice.
TEST(SapNetwork, GStreamerReadsWhatBHearsRenameAndStop) {
  // GStreamer's Python binding is optional on a test machine: if the import fails, the test is
  // skipped and does not fail.
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstSdp', '1.0'); "
                  "from gi.repository import GstSdp\" >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no GstSdp for python3";
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-sap-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // The stream is a temporary, so the script is flushed and closed before it is run. The script
  // skips the 8-byte SAP header, any authentication words and the payload type, if there is one,
  // to reach the SDP. It ends after three deletions (one from the rename, two from the stop) or
  // after 40 s; the 1 s receive timeout lets it check that limit when nothing arrives.
  std::ofstream(dir + "/listen.py") << R"(import socket, struct, sys, time, gi
gi.require_version('GstSdp', '1.0')
from gi.repository import GstSdp
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('0.0.0.0', 9875))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
             socket.inet_aton('239.255.255.255') + socket.inet_aton(sys.argv[1]))
s.settimeout(1)
print('ready', flush=True)
deletions, end = 0, time.time() + 40
while deletions < 3 and time.time() < end:
    try:
        d = s.recv(2048)
    except socket.timeout:
        continue
    flags, auth = d[0], d[1]
    body = d[8 + 4 * auth:]
    if not body.startswith(b'v=0'):
        body = body[body.index(b'\0') + 1:]
    r, m = GstSdp.SDPMessage.new()
    GstSdp.sdp_message_parse_buffer(body, m)
    o = m.get_origin()
    kind = 'D' if flags & 0x04 else 'A'
    deletions += kind == 'D'
    print(kind, struct.unpack('>H', d[2:4])[0], socket.inet_ntoa(d[4:8]), o.sess_id,
          o.sess_version, m.get_session_name(), m.get_media(0).get_port(), sep='|', flush=True)
)";
  const std::string log = dir + "/heard.log";
  const pid_t listener = platform::ns::testing::spawn_in(
      hub->ns('b'), {"/usr/bin/python3", dir + "/listen.py", "198.18.0.2"}, log);
  // Reads the whole log afresh on each call; while the listener runs, the last line may be half
  // written.
  const auto lines = [&] {
    std::ifstream in(log);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  // Polls every 50 ms for up to 15 s, which leaves room for the 2 s a new name has to settle.
  const auto wait_for = [&](auto pred) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(50)))
      if (pred(lines())) return true;
    return false;
  };
  // The callers search for names with their bars: "|Stage|" does not match a line holding "|Stage
  // Two|".
  const auto has = [](const std::vector<std::string>& ls, const std::string& part) {
    return std::any_of(ls.begin(), ls.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  // "ready" is printed after the group is joined. An announcer started earlier could have its
  // first datagram missed, and the repeat comes 30 s later, past the 15 s wait.
  ASSERT_TRUE(wait_for([&](const auto& ls) { return has(ls, "ready"); })) << "listener";

  Announcer sap(hub->ns('a'));
  const bool first = wait_for([&](const auto& ls) { return has(ls, "|Stage|"); });
  {
    // The block releases the lock before the wait below; held longer, it would keep the announcer
    // from reading the new name.
    std::lock_guard g(sap.names->first);
    sap.names->second = {"Stage Two"};
  }
  // The withdrawal carries the old name, so the first line with "|Stage Two|" is the new
  // announcement. If the first wait failed, this one is not started.
  const bool renamed = first && wait_for([&](const auto& ls) { return has(ls, "|Stage Two|"); });
  sap.end();
  bool ended = false;
  // Gives the listener about 5 s to end by itself on the third deletion; `waitpid` with `WNOHANG`
  // returns 0 while it still runs.
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = ::waitpid(listener, nullptr, WNOHANG) == listener;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) platform::ns::testing::stop(listener);
  // Read before the directory that holds the log is removed.
  const auto heard = lines();
  std::filesystem::remove_all(dir);
  // Checked after the thread, the listener and the directory are dealt with, as a failed ASSERT
  // returns at once.
  ASSERT_TRUE(first && renamed) << ::testing::PrintToString(heard);

  // kind, hash, origin, session, version, name, port
  std::vector<std::vector<std::string>> rows;
  for (const auto& l : heard) {
    if (l == "ready") continue;
    std::vector<std::string> f;
    std::stringstream in(l);
    for (std::string x; std::getline(in, x, '|');) f.push_back(x);
    ASSERT_EQ(f.size(), 7u) << l;
    rows.push_back(f);
  }
  // Announcement, withdrawal, new announcement and two deletions. A periodic repeat would add a
  // row, so this relies on the run ending within 30 s of an announcement.
  ASSERT_EQ(rows.size(), 5u) << ::testing::PrintToString(heard);
  const auto& a = rows[0];
  EXPECT_EQ(a[0], "A");
  EXPECT_EQ(a[2], "198.18.0.1");
  EXPECT_EQ(a[5], "Stage");
  EXPECT_EQ(a[6], "5004");
  // The withdrawal repeats the hash, session and version of the announcement it cancels; the new
  // version starts with the next row.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"D", a[1], a[2], a[3], a[4], "Stage", "5004"}))
      << "the old name withdrawn first";
  const std::uint64_t v = std::stoull(a[4]);
  const unsigned h = std::stoul(a[1]);
  // The low five bits count up modulo 32 and the rest stay: 287 (256 + 31) becomes 256, not 288.
  const std::string h2 = std::to_string((h & ~31u) | ((h + 1) & 31u));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"A", h2, a[2], a[3], std::to_string(v + 1),
                                               "Stage Two", "5004"}));
  for (int k : {3, 4})
    EXPECT_EQ(rows[k], (std::vector<std::string>{"D", h2, a[2], a[3], std::to_string(v + 1),
                                                 "Stage Two", "5004"}))
        << "the stop's deletion, twice";
}

}  // namespace
}  // namespace engine::net
