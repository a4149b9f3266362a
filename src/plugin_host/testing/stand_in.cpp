/*
 * Starts a plug-in host as a child process and plays the engine's side of its pipes and shared
 * memory for tests. The constructor creates the process word and spawns the child; attach then
 * creates a member's segment and waits until the child marks it ready, after which chain, block
 * and detach work on the returned feed. Commands go out as lines through send_raw, and replies
 * come back through line and next, which keeps what it decoded in seen and the rest in junk. If
 * construction fails, error_ is set and child_ stays empty, so later sends return false.
 */
#include "src/plugin_host/testing/stand_in.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

extern char** environ;

namespace plugin_host::testing {

namespace {
// Shared by all HostProcess objects in this process, so each one gets a word name of its own; the
// first ends in "p1".
std::atomic<std::uint64_t>& process_counter() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}
// Counts across all hosts, because the id is also part of the segment's name and two hosts must
// not share one.
std::atomic<std::uint64_t>& member_counter() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}
// Builds the child's environment from this process's own, with the options' entries taking the
// place of inherited ones of the same name.
std::vector<std::string> child_env(const HostOptions& o) {
  std::vector<std::string> env;
  std::vector<std::string> add = o.env;
  if (!o.realtime) add.push_back("CV_RT=off");
  // The part before the first '=', so "A=b=c" gives "A"; an entry without '=' is compared whole.
  auto key = [](const std::string& kv) { return kv.substr(0, kv.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    for (const auto& a : add) replaced |= key(a) == key(kv);
    if (!replaced) env.push_back(kv);
  }
  for (const auto& a : add) env.push_back(a);
  return env;
}
}  // namespace

// The process id keeps test programs that run at the same time apart: process 412 uses names
// starting with "/cv-412-".
std::string name_prefix() {
  return "/cv-" + std::to_string(::getpid()) + "-";
}

std::vector<std::string> own_segments() {
  std::vector<std::string> out;
  // Files in /dev/shm are listed without the leading slash. The closing dash of the prefix keeps
  // process 41 from matching names of process 412.
  const auto prefix = name_prefix().substr(1);
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
    const auto f = e.path().filename().string();
    if (f.starts_with(prefix)) out.push_back(f);
  }
  return out;
}

// Ignoring SIGPIPE holds for the whole test process: writing to a child that has ended then fails
// in send_raw instead of killing the tests.
HostProcess::HostProcess(HostOptions o) : opts_(std::move(o)) {
  ::signal(SIGPIPE, SIG_IGN);
  word_name_ = name_prefix() + "p" + std::to_string(++process_counter());
  auto w = shm::Shm<shm::ProcWord>::open(word_name_, true);
  if (!w) {
    error_ = w.error();
    return;
  }
  word_.emplace(std::move(*w));
  platform::process::Options po;
  po.argv = {opts_.exe,   "--plugin-host",
             "--uid",     "test-device",
             "--word",    word_name_,
             "--block",   std::to_string(opts_.block),
             "--rate",    std::to_string(opts_.rate),
             "--gather",  std::to_string(opts_.gather),
             "--proto",   "223",
             "--segment", "229752"};
  for (const auto& a : opts_.extra_args) po.argv.push_back(a);
  // Leading words go in front of the executable, so the first of them becomes the program that is
  // run and the host its argument.
  po.argv.insert(po.argv.begin(), opts_.leading.begin(), opts_.leading.end());
  po.in = platform::process::Stream::Pipe;
  po.out = platform::process::Stream::Pipe;
  po.env = child_env(opts_);
  auto c = platform::process::spawn(po);
  if (!c) {
    error_ = c.error();
    return;
  }
  child_.emplace(std::move(*c));
}

HostProcess::~HostProcess() {
  if (child_) {
    // Closing its input makes the child's reading loop end and the process quit. One that is still
    // there after 2000 ms is killed, and the last wait collects it either way.
    child_->close_in();
    if (auto r = child_->wait_for(2000ms); !r || !*r) (void)child_->handle().kill();
    (void)child_->wait();
  }
}

bool HostProcess::send_raw(std::string_view line) {
  if (!child_ || child_->in_fd() < 0) return false;
  std::string l(line);
  l += '\n';
  std::string_view rest = l;
  // A pipe may take only part of the text at once, so the loop goes on with what is left.
  while (!rest.empty()) {
    const ssize_t n = ::write(child_->in_fd(), rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HostProcess::send(const shm::ToProcess& m) {
  return send_raw(serde::to_json(m));
}

void HostProcess::close_input() {
  if (child_) child_->close_in();
}

std::optional<std::string> HostProcess::line(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines, so buffered ones are served first, without polling.
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    if (!child_ || child_->out_fd() < 0) return std::nullopt;
    // A negative timeout would make poll wait forever, so time that has run out counts as 0. The
    // end is fixed once, so partial lines do not extend the wait.
    const auto left =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
    pollfd p{child_->out_fd(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = ::read(child_->out_fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Lines that do not decode are set aside and the search goes on towards the same deadline, so a
// stream of them cannot prolong the wait.
std::optional<shm::FromProcess> HostProcess::next(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    auto l = line(std::max(left, std::chrono::milliseconds(0)));
    if (!l) return std::nullopt;
    auto m = shm::read_from_process(*l);
    if (!m) {
      junk.push_back(*l);
      continue;
    }
    seen.push_back(*m);
    return std::move(*m);
  }
}

MemberFeed* HostProcess::attach(std::uint32_t gather, std::uint64_t start_seq,
                                std::chrono::milliseconds ready_timeout) {
  const std::uint64_t id = ++member_counter();
  const std::string name = name_prefix() + std::to_string(id);
  auto s = shm::Shm<shm::Segment>::open(name, true);
  if (!s) {
    error_ = s.error();
    return nullptr;
  }
  // Repeats the limit the host applies: at block 64, a gather of 32 becomes 16. The message below
  // still carries the requested value, so both sides must reach the same result or their chunks
  // would not line up.
  const std::uint32_t g = std::max<std::uint32_t>(
      1, std::min<std::uint32_t>(gather, 1024 / std::max<std::uint32_t>(opts_.block, 1)));
  // Taken before s is moved and used by the Feeder afterwards, so this relies on the move leaving
  // the mapping where it is.
  auto& seg = s->get();
  auto m = std::unique_ptr<MemberFeed>(new MemberFeed{
      id, g, opts_.block, std::move(*s), shm::Feeder(seg, g, opts_.block, start_seq, &word())});
  if (!send(shm::ToProcess{shm::to_process::Attach{id, name, gather}})) return nullptr;
  const auto end = std::chrono::steady_clock::now() + ready_timeout;
  // The acquire load makes what the child wrote before setting ready visible here.
  while (shm::at(m->seg().ready).load(std::memory_order_acquire) != 1) {
    if (std::chrono::steady_clock::now() > end) return nullptr;
    std::this_thread::sleep_for(1ms);
  }
  members_.push_back(std::move(m));
  // The vector holds unique pointers, so this address stays valid when later attaches make it
  // grow.
  return members_.back().get();
}

std::optional<shm::from_host::Running> HostProcess::chain(MemberFeed& m, shm::to_host::Chain c,
                                                          std::chrono::milliseconds timeout) {
  if (!send(shm::ToProcess{shm::to_process::To{m.id, shm::ToHost{std::move(c)}}}))
    return std::nullopt;
  // The lane only adopts and counts chains while chunks arrive.
  const auto end = std::chrono::steady_clock::now() + timeout;
  std::vector<float> z(m.block, 0.0f);
  while (std::chrono::steady_clock::now() < end) {
    // One full chunk of silence per round: with gather 4, four blocks are written and the last one
    // completes the chunk.
    for (std::uint32_t i = 0; i < m.gather; ++i) block(m, z, z, nullptr, nullptr, 0, 0, 200ms);
    if (auto r = wait_for<shm::from_host::Running>(m.id, 1ms)) {
      // The epoch is sent back as Heard, which tells the host that its Running message arrived.
      send(shm::ToProcess{shm::to_process::To{m.id, shm::ToHost{shm::to_host::Heard{r->epoch}}}});
      return r;
    }
  }
  return std::nullopt;
}

// Only sends the message; the feed stays in members_, so references to it remain valid.
bool HostProcess::detach(MemberFeed& m) {
  return send(shm::ToProcess{shm::to_process::Detach{m.id}});
}

bool HostProcess::wait_done(MemberFeed& m, std::chrono::milliseconds wait) {
  // The last completed chunk: position 12 with gather 4 gives chunk 2, which uses done slot 0. At
  // least one chunk must be complete, or the subtraction wraps around.
  const std::uint64_t chunk = m.feeder.position() / m.gather - 1;
  const std::uint32_t want = m.feeder.done_of(chunk);
  const auto end = std::chrono::steady_clock::now() + wait;
  auto& done = m.seg().done[chunk % 2];
  while (shm::at(done).load(std::memory_order_acquire) != want) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Reads before it writes, so the output comes from chunks committed earlier, not from this input.
// The result tells only whether that read succeeded; without it the outputs are filled with zeros,
// and a wait that times out is not reported.
bool HostProcess::block(MemberFeed& m, const std::vector<float>& in_left,
                        const std::vector<float>& in_right, std::vector<float>* out_left,
                        std::vector<float>* out_right, std::uint32_t epoch, std::uint32_t latency,
                        std::chrono::milliseconds wait) {
  std::vector<float> l(m.block), r(m.block);
  const bool got = m.feeder.read(epoch, latency, l, r);
  if (out_left) *out_left = got ? l : std::vector<float>(m.block, 0.0f);
  if (out_right) *out_right = got ? r : std::vector<float>(m.block, 0.0f);
  m.feeder.write(in_left, in_right);
  // Only the block that completes a chunk makes commit true, so the others return without waiting;
  // a wait of 0 never waits.
  if (m.feeder.commit(shm::now_ns()) && wait.count() > 0) wait_done(m, wait);
  return got;
}

// Looks through PATH in order and gives the first executable match, or an empty string. Empty
// entries are skipped: "/a::/b" tries only /a and /b.
std::string emulator() {
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : "";;) {
    const auto colon = rest.find(':');
    // Without a further colon the length is npos, so the last entry is taken whole before the loop
    // ends.
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/qemu-aarch64").c_str(), X_OK) == 0)
      return dir + "/qemu-aarch64";
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace plugin_host::testing
