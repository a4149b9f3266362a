#pragma once
// Tests against a real JACK server: jackd's dummy backend under a private server name, started
// in a temporary folder (its HOME and its log) and ended with the object, all in a /dev/shm of
// the test process's own; a client of the test's own that plays a ramp into one port and
// records what another port brings back; and libjack's metadata database held locked, as a
// JACK process that ended inside it leaves it.

#include <db.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/jack_callback.hpp"
#include "platform/audio/jack_cycle_order.hpp"
#include "platform/audio/jack_host.hpp"
#include "platform/ns/mounts_testing.hpp"

namespace audio_io::test {

// Once per test process: a mount namespace of its own whose /dev/shm is a fresh tmpfs. jackd2
// keeps its servers' registry, sockets and libjack's metadata database there, so each test has
// its own: a server or client killed in another test, or a lock it left in the database,
// cannot reach this one, and nothing of this one outlives the process. A namespace is the
// calling thread's and passes to the threads and processes it starts afterwards, so this is
// called before the test starts any (first thing in SetUp). Needs root.
inline bool private_shm() {
  static const bool ok = platform::ns::testing::private_mounts() &&
                         ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
  return ok;
}

// In the /dev/shm of private_shm(): the socket a JACK server named `name` left when it was
// killed, so that libjack is asked about it (and meets whatever its database holds) although
// no server answers there. False when it cannot be made.
inline bool stale_server_socket(const std::string& name) {
  const std::string path = "/dev/shm/jack_" + name + "_" + std::to_string(::getuid()) + "_0";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::copy(path.begin(), path.end(), addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// The value frame n of a ramp carries: exact in a float, with steps far wider than the error of
// a float gain (a lost or repeated frame shows through a strip too), and below half scale (an
// output's limiter leaves it alone).
inline constexpr std::uint32_t kRampSteps = 1u << 14;
inline float ramp_sample(std::uint64_t n) {
  return static_cast<float>(n % kRampSteps) / static_cast<float>(2 * kRampSteps);
}
inline constexpr double kSineHz = 997, kSineAmplitude = 0.5;

// An asoundrc whose default PCM is ALSA's jack plugin between a "source" and a "sink" client.
inline constexpr const char* kAsoundrc = R"(
pcm.!default {
  type jack
  playback_ports { 0 "sink:in" 1 "sink:in2" }
  capture_ports { 0 "source:out" 1 "source:sine" }
  hint { show on description "JACK through ALSA" }
}
)";

// Asks `ok` every 10 ms until it holds or `within` has passed (a server gives no event when it
// is ready); its last answer.
template <class Ok>
bool eventually(Ok ok, std::chrono::milliseconds within = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

inline jack_client_t* open_test_client(const std::string& client, const std::string& server) {
  // libjack's own complaints about a server that is not up yet would fill the test's output.
  audio_io::quiet_libjack();
  jack_status_t status{};
  return jack_client_open(client.c_str(),
                          static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                          server.c_str());
}

// In the /dev/shm of private_shm(), whose registry is the test's alone: the name only has to be
// the same for every server of the process (jackd2 frees a dead server's entry only when one of
// the same name starts).
class JackServer {
 public:
  // `sync`: the server waits for its clients' cycles (else a late client is left behind).
  explicit JackServer(std::uint32_t period = 64, std::uint16_t capture = 2,
                      std::uint16_t playback = 2, bool sync = true)
      : name_("cvtest-" + std::to_string(::getpid())),
        period_(period),
        capture_(capture),
        playback_(playback),
        sync_(sync) {}
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;
  ~JackServer() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  const std::string& name() const { return name_; }
  // Made by the first start, in the private /dev/shm.
  const std::filesystem::path& dir() const { return dir_; }

  // Starts jackd (no real-time priority: nothing here may need it) and waits until it answers.
  bool start() {
    if (!private_shm()) return false;
    if (dir_.empty()) {
      std::string pattern = "/dev/shm/cv-jack-XXXXXX";
      if (!::mkdtemp(pattern.data())) return false;
      dir_ = pattern;
    }
    if (pid_ > 0) return false;
    const std::string period = std::to_string(period_);
    std::vector<std::string> argv{"/usr/bin/jackd", "--no-realtime",
                                  "-n",           name_,
                                  "-d",           "dummy",
                                  "-r",           "48000",
                                  "-p",           period,
                                  "-C",           std::to_string(capture_),
                                  "-P",           std::to_string(playback_)};
    if (sync_) argv.insert(argv.begin() + 2, "--sync");
    if (!spawn(std::move(argv), &pid_)) return false;
    return eventually([&] {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      jack_client_t* c = open_test_client("cv-test-ready", name_);
      if (!c) return false;
      jack_client_close(c);
      return true;
    }) && pid_ > 0;
  }

  // SIGTERM and reaped: clients see the server shut down.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // One of jackd's own tools against this server; its exit status.
  int tool(std::vector<std::string> argv) {
    pid_t pid = -1;
    if (!spawn(std::move(argv), &pid)) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string log() const {
    std::ifstream in(dir_ / "jackd.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // What a process started against this server finds in its environment.
  std::vector<std::string> env() const {
    return {"HOME=" + dir_.string(), "JACK_DEFAULT_SERVER=" + name_, "JACK_NO_START_SERVER=1",
            "JACK_NO_AUDIO_RESERVATION=1"};
  }

 private:
  // The child ends with the test process, even one killed at a timeout.
  bool spawn(std::vector<std::string> argv, pid_t* pid) {
    std::vector<std::string> env = this->env();
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const std::string log = (dir_ / "jackd.log").string(), dir = dir_.string();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.c_str()) != 0)
        ::_exit(127);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    *pid = child;
    return true;
  }

  std::string name_;
  std::filesystem::path dir_;
  std::uint32_t period_;
  std::uint16_t capture_, playback_;
  bool sync_;
  pid_t pid_ = -1;
};

// libjack's metadata database in this process's /dev/shm (made as libjack makes it), its header
// page locked for writing by a locker of the test's own: what a JACK process killed inside the
// database leaves behind. Every libjack client open in this /dev/shm, this process's or
// another's, then waits until release().
class LockedJackDatabase {
 public:
  LockedJackDatabase() {
    if (!private_shm()) return;  // never the machine's database
    const std::string home = "/dev/shm/jack_db-" + std::to_string(::getuid());
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (db_env_create(&env_, 0) != 0 ||
        env_->open(env_, home.c_str(), DB_CREATE | DB_INIT_LOCK | DB_INIT_MPOOL | DB_THREAD, 0) !=
            0 ||
        db_create(&db_, env_, 0) != 0 ||
        db_->open(db_, nullptr, "metadata.db", nullptr, DB_HASH, DB_CREATE | DB_THREAD, 0666) != 0 ||
        env_->lock_id(env_, &locker_) != 0)
      return;
    DB_LOCK_ILOCK page{};
    page.pgno = 0;
    page.type = DB_PAGE_LOCK;
    db_->get_mpf(db_)->get_fileid(db_->get_mpf(db_), page.fileid);
    DBT object{};
    object.data = &page;
    object.size = sizeof page;
    held_ = env_->lock_get(env_, locker_, 0, &object, DB_LOCK_WRITE, &lock_) == 0;
  }
  LockedJackDatabase(const LockedJackDatabase&) = delete;
  LockedJackDatabase& operator=(const LockedJackDatabase&) = delete;
  ~LockedJackDatabase() {
    release();
    if (locker_) env_->lock_id_free(env_, locker_);
    if (db_) db_->close(db_, 0);
    if (env_) env_->close(env_, 0);
  }
  bool held() const { return held_; }
  void release() {
    if (held_) env_->lock_put(env_, &lock_);
    held_ = false;
  }

 private:
  DB_ENV* env_ = nullptr;
  DB* db_ = nullptr;
  std::uint32_t locker_ = 0;
  DB_LOCK lock_{};
  bool held_ = false;
};

// A client of the test: "<name>:out" plays a ramp from frame 0 and "<name>:sine" a sine;
// "<name>:in" and "<name>:in2" are recorded into buffers made beforehand. Cycles stall for a
// while when asked to.
class RampClient {
 public:
  RampClient(const std::string& server, const std::string& name, std::size_t record_frames)
      : recorded_(record_frames), recorded2_(record_frames) {
    c_ = open_test_client(name, server);
    if (!c_) return;
    out_ = jack_port_register(c_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    sine_ = jack_port_register(c_, "sine", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    in_ = jack_port_register(c_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    in2_ = jack_port_register(c_, "in2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(c_, jack_callback<&RampClient::process>, this);
    if (jack_activate(c_) != 0) {
      jack_client_close(c_);
      c_ = nullptr;
    }
  }
  ~RampClient() {
    if (c_) jack_client_close(c_);
  }
  bool ok() const { return c_ && out_ && sine_ && in_ && in2_; }
  std::string port(const char* which) const {
    return std::string(jack_get_client_name(c_)) + ":" + which;
  }
  bool connect(const std::string& from, const std::string& to) {
    return jack_connect(c_, from.c_str(), to.c_str()) == 0;
  }
  // Frames recorded so far (at most the buffer's size).
  std::size_t frames() const { return std::min(count_.load(), recorded_.size()); }
  std::uint64_t cycles() const { return cycles_.load(); }
  const std::vector<float>& recorded() const { return recorded_; }
  const std::vector<float>& recorded2() const { return recorded2_; }
  // The next `n` cycles each sleep `us` microseconds.
  void stall(std::uint32_t n, std::uint32_t us) {
    stall_us_.store(us);
    stalls_.store(n);
  }
  // The recording starts again at the next cycle.
  void record_afresh() { afresh_.store(true); }
  void wait_cycles(std::uint64_t n) const {
    for (std::uint64_t c = cycles_.load(); c < n; c = cycles_.load()) cycles_.wait(c);
  }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto& self = *static_cast<RampClient*>(arg);
    const JackCycleOrder order;
    auto* out = static_cast<float*>(jack_port_get_buffer(self.out_, n));
    auto* sine = static_cast<float*>(jack_port_get_buffer(self.sine_, n));
    const double w = 2 * M_PI * kSineHz / jack_get_sample_rate(self.c_);
    for (jack_nframes_t f = 0; f < n; ++f) {
      sine[f] = static_cast<float>(kSineAmplitude * std::sin(w * static_cast<double>(self.played_)));
      out[f] = ramp_sample(self.played_++);
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self.in_, n));
    const auto* in2 = static_cast<const float*>(jack_port_get_buffer(self.in2_, n));
    if (self.afresh_.exchange(false)) self.count_.store(0);
    const std::size_t at = self.count_.load(std::memory_order_relaxed);
    for (jack_nframes_t f = 0; f < n && at + f < self.recorded_.size(); ++f) {
      self.recorded_[at + f] = in[f];
      self.recorded2_[at + f] = in2[f];
    }
    self.count_.store(at + n, std::memory_order_release);
    if (self.stalls_.load() > 0) {
      self.stalls_.fetch_sub(1);
      std::this_thread::sleep_for(std::chrono::microseconds(self.stall_us_.load()));
    }
    self.cycles_.fetch_add(1);
    self.cycles_.notify_all();
    return 0;
  }

  jack_client_t* c_ = nullptr;
  jack_port_t* out_ = nullptr;
  jack_port_t* sine_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_port_t* in2_ = nullptr;
  std::uint64_t played_ = 0;
  std::vector<float> recorded_, recorded2_;
  std::atomic<std::size_t> count_{0};
  std::atomic<std::uint64_t> cycles_{0};
  std::atomic<std::uint32_t> stalls_{0}, stall_us_{0};
  std::atomic<bool> afresh_{false};
};

// A recording that holds the ramp times `gain` (within `tolerance`) from its first sounding
// frame on, every frame following the one before it (none lost, repeated or changed): how
// many frames it holds so, or -1 at a break.
inline long ramp_run(const std::vector<float>& got, std::size_t frames, float gain = 1,
                     float tolerance = 0) {
  std::size_t start = 0;
  while (start < frames && got[start] == 0.0f) ++start;
  if (start >= frames) return 0;
  const auto first = static_cast<std::uint64_t>(std::llround(got[start] / gain * 2 * kRampSteps));
  for (std::size_t i = start; i < frames; ++i)
    if (std::abs(got[i] - ramp_sample(first + (i - start)) * gain) > tolerance) return -1;
  return static_cast<long>(frames - start);
}

// As ramp_run, but stretches of silence (two frames or more) may stand between frames that
// follow each other: ALSA's jack plugin plays a silent cycle, late, when its process callback
// finds the application's thread inside the plugin. The frames held, and how many stretches.
struct GappedRun {
  long frames = 0;  // -1 at a break
  std::size_t gaps = 0;
};
inline GappedRun ramp_run_gapped(const std::vector<float>& got, std::size_t frames,
                                 float gain = 1, float tolerance = 0) {
  GappedRun out;
  std::size_t i = 0;
  while (i < frames && got[i] == 0.0f) ++i;
  if (i >= frames) return out;
  std::uint64_t next = static_cast<std::uint64_t>(std::llround(got[i] / gain * 2 * kRampSteps));
  while (i < frames) {
    std::size_t zeros = 0;
    while (i + zeros < frames && got[i + zeros] == 0.0f) ++zeros;
    if (zeros >= 2 && i + zeros < frames) {
      ++out.gaps;
      i += zeros;
      continue;
    }
    if (std::abs(got[i] - ramp_sample(next) * gain) > tolerance) return {-1, out.gaps};
    ++next;
    ++i;
    ++out.frames;
  }
  return out;
}

// The level of frames [from, to) against the test's sine, in dB.
inline double sine_level_db(const std::vector<float>& got, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double{got[i]} * got[i];
  const double rms = std::sqrt(sum / static_cast<double>(to - from));
  return 20 * std::log10(rms / (kSineAmplitude / std::sqrt(2.0)));
}

}  // namespace audio_io::test
