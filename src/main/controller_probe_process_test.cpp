// The real executable as the controller probe, tried as a person would: in the console's
// namespace of a private bridged network, against a fake unit at 198.18.0.2, commands piped
// into its standard input and its log read from standard error.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "rtpmidi/src/fake_unit_testing.hpp"

namespace {

using namespace std::chrono_literals;
using rtpmidi::testing::Bytes;
using rtpmidi::testing::FakeUnit;
namespace fs = std::filesystem;

// The probe process: its standard input, and everything it wrote on standard error.
class Probe {
 public:
  Probe(const std::string& ns, const std::vector<std::string>& args, const fs::path& home) {
    int in[2], err[2];
    // With close-on-exec the program keeps just the copies that `dup2` makes. If it inherited the
    // write end of its own input, `close_input` would never give it an end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Entered in the child only, so the test process stays in its own namespace.
      if (!rtpmidi::testing::enter(ns)) ::_exit(127);
      ::dup2(in[0], 0);
      ::dup2(err[1], 2);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::setenv("NO_COLOR", "1", 1);
      std::vector<char*> argv = {const_cast<char*>(CV_EXE)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(CV_EXE, argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    in_ = in[1];
    // `read` returns 0 only when no write end is left, which is why the parent closed its copy
    // above. The thread then ends by itself when the probe exits.
    reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        // Locked for the append only, never across the blocking `read`.
        std::lock_guard l(m_);
        text_.append(buf, static_cast<std::size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
    });
  }
  ~Probe() {
    close_input();
    // A process id that has been reaped may be given to another process, so `waited_` guards the
    // kill. The join comes last, since the reader ends only once the probe is gone.
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }
  void type(const std::string& line) {
    const std::string l = line + "\n";
    // A failed assertion here returns from `type` only; the test goes on with the failure
    // recorded.
    ASSERT_EQ(::write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    // Makes a second call harmless, as when the destructor follows a test that closed the input
    // itself.
    in_ = -1;
  }
  // Waits (up to 20 s) for `part` to appear `n` times in the log.
  bool wait(const std::string& part, std::size_t n = 1) {
    std::unique_lock l(m_);
    // Counts over the whole log, so text that arrived before the call satisfies it at once.
    return cv_.wait_for(l, 20s, [&] { return count_locked(part) >= n; });
  }
  std::size_t count(const std::string& part) {
    std::lock_guard l(m_);
    return count_locked(part);
  }
  std::string text() {
    std::lock_guard l(m_);
    return text_;
  }
  int exit_status() {
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    waited_ = true;
    // After the join the log is complete, so a test may search `text()` without waiting. A probe
    // ended by a signal gives -1, as does a second call, because the process is already reaped.
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::size_t count_locked(const std::string& part) const {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (auto at = text_.find(part); at != std::string::npos; at = text_.find(part, at + 1)) ++n;
    return n;
  }
  pid_t pid_ = -1;
  int in_ = -1;
  bool waited_ = false;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
};

// Every MIDI list the unit received, in order.
std::vector<Bytes> midi_of(const std::vector<rtpmidi::testing::Datagram>& got) {
  // Datagrams without MIDI are left out, so session traffic does not shift the positions that
  // `next` counts by.
  std::vector<Bytes> out;
  for (const auto& d : got)
    if (d.port == 'd' && !d.midi().empty()) out.push_back(d.midi());
  return out;
}

class ProbeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = platform::ns::testing::Hub::make("ab");
    if (!h) GTEST_SKIP() << "no private network (needs root and ip)";
    hub_.emplace(std::move(*h));
    // `mkdtemp` writes the chosen name over the X's, so it needs a string it can change.
    std::string pattern = (fs::temp_directory_path() / "cv-probe-XXXXXX").string();
    home_ = ::mkdtemp(pattern.data());
  }
  void TearDown() override {
    hub_.reset();
    // Empty when `SetUp` skipped before making the folder.
    if (!home_.empty()) fs::remove_all(home_);
  }
  // Waits until the unit has received `n` more lists than `from`, and gives those.
  static std::vector<Bytes> next(FakeUnit& unit, std::size_t from, std::size_t n) {
    EXPECT_TRUE(unit.wait([&](const auto& g) { return midi_of(g).size() >= from + n; }));
    auto all = midi_of(unit.got());
    // An empty result makes the caller's comparison fail without reading past the end.
    if (all.size() < from + n) return {};
    return std::vector<Bytes>(all.begin() + static_cast<long>(from),
                              all.begin() + static_cast<long>(from + n));
  }
  std::optional<platform::ns::testing::Hub> hub_;
  fs::path home_;
};

TEST_F(ProbeProcess, DrivesOneUnitByTypedCommands) {
  FakeUnit unit(hub_->ns('b'), "198.18.0.2");
  ASSERT_TRUE(unit.ok());
  Probe probe(hub_->ns('a'), {"--controller-probe", "198.18.0.2"}, home_);
  ASSERT_TRUE(probe.wait("inviting 198.18.0.2:5004\n"
                         "strips are 1-8 or all here; the log's `strip:` counts from 0\n"
                         "  hello                     Device Query to 0x14 and 0x15\n"));
  ASSERT_TRUE(probe.wait("  help, quit\n"));
  ASSERT_TRUE(probe.wait("session up: Connected to Fake X-Touch (198.18.0.2)\n"));
  EXPECT_EQ(probe.count("session down: Inviting 198.18.0.2:5004\n"), 1u);

  // The number of lists already checked. Each step adds what it expects, so an unexpected extra
  // list shows up as a mismatch in a later step.
  std::size_t at = 0;
  probe.type("fader all 20000");
  std::vector<Bytes> faders;
  // 20000 is beyond the 14 bits of a fader position and goes out as the highest, 0x7F * 128 + 0x7F
  // = 16383. The strip is in the low bits of the first byte.
  for (std::uint8_t s = 0; s < 8; ++s) faders.push_back({static_cast<std::uint8_t>(0xE0 + s), 0x7F, 0x7F});
  EXPECT_EQ(next(unit, at, 8), faders);
  at += 8;
  EXPECT_TRUE(probe.wait("out [E7, 7F, 7F]\n"));

  probe.type("led select 8 on");
  // Typed strips count from 1, so strip 8 is index 7 and the note is 0x18 + 7 = 0x1F.
  EXPECT_EQ(next(unit, at++, 1), (std::vector<Bytes>{{0x90, 0x1F, 0x7F}}));
  probe.type("ring 2 15 spread centre");
  // Strip 2 gives controller 0x30 + 1. The value is 0x40 for the centre, 0x30 for spread and 0x0B
  // for the position, 15 being held to 11.
  EXPECT_EQ(next(unit, at++, 1), (std::vector<Bytes>{{0xB0, 0x31, 0x7B}}));
  probe.type("meter 3 200");
  // Index 2 in the high four bits and the level in the low four, where 200 is held to 12: 0x2C.
  EXPECT_EQ(next(unit, at++, 1), (std::vector<Bytes>{{0xD0, 0x2C}}));
  // The id is read as hexadecimal and appears as the byte 0x14 in the lists that follow.
  probe.type("dev 14");
  probe.type("meteron all");
  const auto meters = next(unit, at, 8);
  at += 8;
  ASSERT_EQ(meters.size(), 8u);
  for (std::uint8_t s = 0; s < 8; ++s)
    EXPECT_EQ(meters[s], (Bytes{0xF0, 0x00, 0x00, 0x66, 0x14, 0x20, s, 0x07, 0xF7}));
  EXPECT_TRUE(probe.wait("device id 14\n"));
  probe.type("lcd");
  const auto lcds = next(unit, at, 16);
  at += 16;
  ASSERT_EQ(lcds.size(), 16u);
  // Two rows of eight cells, seven characters each. The last cell starts at 56 + 7 * 7 = 105.
  EXPECT_EQ(lcds[15], (Bytes{0xF0, 0, 0, 0x66, 0x14, 0x12, 105, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 0xF7}));

  // Command words are case-sensitive. This line and the early `reply` send nothing, so `at` stays
  // as it is.
  probe.type("FADER 1 100");
  EXPECT_TRUE(probe.wait("what is \"FADER 1 100\"; try help\n"));
  probe.type("reply");
  EXPECT_TRUE(probe.wait("no Query from the unit yet\n"));

  // The unit's query, logged decoded; the answer computed by hand (see the message tests).
  unit.inject({0xF0, 0x00, 0x00, 0x66, 0x15, 0x01, 1, 2, 3, 4, 5, 6, 7, 0x12, 0x34, 0x56, 0x78, 0xF7});
  EXPECT_TRUE(probe.wait(
      "in [F0, 00, 00, 66, 15, 01, 01, 02, 03, 04, 05, 06, 07, 12, 34, 56, 78, F7] "
      "Some(Query { device: 21, serial: [1, 2, 3, 4, 5, 6, 7], challenge: [18, 52, 86, 120] })\n"));
  probe.type("reply");
  // The answer carries the device id of the query, 0x15, and not the 0x14 set by `dev`.
  EXPECT_EQ(next(unit, at++, 1),
            (std::vector<Bytes>{{0xF0, 0x00, 0x00, 0x66, 0x15, 0x02, 1, 2, 3, 4, 5, 6, 7, 0x58,
                                 0x0F, 0x16, 0x4E, 0xF7}}));
  EXPECT_TRUE(probe.wait("replying to 15, challenge [12, 34, 56, 78]\n"));

  // With echo on, a fader move comes straight back.
  probe.type("echo on");
  // Typed lines and injected lists travel by separate ways, so the fader move has to wait until
  // echo is known to be on.
  ASSERT_TRUE(probe.wait("echo on\n"));
  unit.inject({0xE3, 0x10, 0x20});
  // The low seven bits come first: 0x20 * 128 + 0x10 = 4112.
  EXPECT_TRUE(probe.wait("in [E3, 10, 20] Some(Fader { strip: 3, pos: 4112 })\n"));
  EXPECT_EQ(next(unit, at++, 1), (std::vector<Bytes>{{0xE3, 0x10, 0x20}}));

  probe.type("glide 1 4 0 8 1");
  EXPECT_TRUE(probe.wait("glide: 8 writes, 1 ms apart\n"));
  std::vector<Bytes> glide;
  // Eight writes make seven steps of 4/7, each rounded to the nearest: 4, 3.43, 2.86, 2.29, 1.71,
  // 1.14, 0.57, 0.
  for (std::uint8_t p : {4, 3, 3, 2, 2, 1, 1, 0}) glide.push_back({0xE0, p, 0x00});
  EXPECT_EQ(next(unit, at, 8), glide);
  at += 8;
  EXPECT_TRUE(probe.wait("glide done\n"));
  probe.type("glide all 0 1 10");
  EXPECT_TRUE(probe.wait("glide moves one strip\n"));
  // A refused glide has a message of its own, without the hint that unknown commands get.
  EXPECT_EQ(probe.count("glide moves one strip; try help"), 0u);

  // End of input: a goodbye to the unit's control port, exit status 0.
  const std::size_t byes = unit.count('c', "BY");
  probe.close_input();
  EXPECT_EQ(probe.exit_status(), 0);
  // The probe may have exited before the unit reads the datagram, so this waits. Only a goodbye
  // beyond those counted before the input closed will do.
  EXPECT_TRUE(unit.wait([&](const auto& g) {
    std::size_t n = 0;
    for (const auto& d : g) n += d.port == 'c' && d.is("BY");
    return n > byes;
  }));
}

// The port after the address, when it is a number up to 65535; the role ends at "quit" with a
// carriage return, after a blank line that does nothing.
TEST_F(ProbeProcess, PortArgumentAndQuit) {
  struct Row {
    std::vector<std::string> args;
    const char* line;
  };
  // A port that is out of range or not a number falls back to 5004 without an error, while a plus
  // sign and leading zeros are accepted.
  const std::vector<Row> rows = {
      {{"--controller-probe", "10.0.0.9"}, "inviting 10.0.0.9:5004\n"},
      {{"--controller-probe", "10.0.0.9", "5005"}, "inviting 10.0.0.9:5005\n"},
      {{"--controller-probe", "10.0.0.9", "+06000"}, "inviting 10.0.0.9:6000\n"},
      {{"--controller-probe", "10.0.0.9", "70000"}, "inviting 10.0.0.9:5004\n"},
      {{"--controller-probe", "10.0.0.9", "x"}, "inviting 10.0.0.9:5004\n"},
  };
  for (const Row& r : rows) {
    // No fake unit is started in this test, so `quit` has to work while the invitation is still
    // unanswered.
    Probe probe(hub_->ns('a'), r.args, home_);
    probe.type(" \t ");
    probe.type("quit\r");
    EXPECT_EQ(probe.exit_status(), 0) << r.line;
    EXPECT_NE(probe.text().find(r.line), std::string::npos) << probe.text();
    EXPECT_EQ(probe.text().find("what is"), std::string::npos) << probe.text();
  }
}

TEST_F(ProbeProcess, WithoutAnAddressShowsTheUsage) {
  Probe probe(hub_->ns('a'), {"--controller-probe"}, home_);
  // The input is still open here, so the probe ends because of its arguments and not at an end of
  // file.
  EXPECT_EQ(probe.exit_status(), 2);
  EXPECT_NE(probe.text().find("usage: Corvalune --controller-probe <ip> [port]"), std::string::npos)
      << probe.text();
}

}  // namespace
