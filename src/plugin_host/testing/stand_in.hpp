#pragma once
// An engine stand-in for tests and benchmarks: makes a host's wake word and member segments
// under the engine's names, starts `corvalune --plugin-host`, speaks the link on its pipes and
// clocks members block by block.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.hpp"
#include "src/shm/exchange.hpp"
#include "src/shm/link.hpp"
#include "src/shm/shm.hpp"

namespace plugin_host::testing {

using namespace std::chrono_literals;

struct HostOptions {
  std::string exe;
  std::vector<std::string> leading;  // before `exe`: an emulator and its own arguments
  std::uint32_t block = 64;
  std::uint32_t rate = 48000;
  std::uint32_t gather = 1;
  std::vector<std::string> extra_args;  // after the usual ones
  std::vector<std::string> env;         // added to (or replacing in) the caller's environment
  bool realtime = false;                // false sets CV_RT=off for the host
};

// One member as the stand-in holds it.
struct MemberFeed {
  std::uint64_t id = 0;
  std::uint32_t gather = 1;
  std::uint32_t block = 64;
  shm::Shm<shm::Segment> segment;
  shm::Feeder feeder;
  shm::Segment& seg() const { return segment.get(); }
};

class HostProcess {
 public:
  explicit HostProcess(HostOptions o);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // False when the process could not be started (see `error`).
  bool ok() const { return child_.has_value(); }
  const std::string& error() const { return error_; }
  platform::process::Child& child() { return *child_; }
  shm::ProcWord& word() { return word_->get(); }
  const std::string& word_name() const { return word_name_; }

  bool send(const shm::ToProcess& m);
  bool send_raw(std::string_view line);  // a line feed is added
  void close_input();
  // The next whole line from the host's standard output, without its line feed.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 5s);
  // The next message that reads; unreadable lines are kept in `junk`.
  std::optional<shm::FromProcess> next(std::chrono::milliseconds timeout = 5s);
  // The next `From` of `member` whose message holds alternative T, skipping others (kept).
  template <class T>
  std::optional<T> wait_for(std::uint64_t member, std::chrono::milliseconds timeout = 5s);
  std::vector<std::string> junk;
  std::vector<shm::FromProcess> seen;  // every message read, in order

  // Creates a segment, attaches it with `gather` and waits for the lane to take it.
  MemberFeed* attach(std::uint32_t gather, std::uint64_t start_seq = 0,
                     std::chrono::milliseconds ready_timeout = 5s);
  // Sends a chain and answers `Running` with `Heard`; gives the `Running`.
  std::optional<shm::from_host::Running> chain(MemberFeed& m, shm::to_host::Chain c,
                                               std::chrono::milliseconds timeout = 10s);
  bool detach(MemberFeed& m);

  // One engine block: reads the output due (into out, when given), writes `in` and commits;
  // at a chunk's end waits up to `wait` for the lane's done word (no wait when zero). Gives
  // whether an output was read.
  bool block(MemberFeed& m, const std::vector<float>& in_left, const std::vector<float>& in_right,
             std::vector<float>* out_left, std::vector<float>* out_right, std::uint32_t epoch,
             std::uint32_t latency, std::chrono::milliseconds wait = 2s);
  // Waits until the done word of the chunk just completed is there.
  bool wait_done(MemberFeed& m, std::chrono::milliseconds wait);

 private:
  std::optional<shm::Shm<shm::ProcWord>> word_;
  std::string word_name_;
  std::optional<platform::process::Child> child_;
  std::string error_;
  std::string buf_;
  HostOptions opts_;
  std::deque<std::unique_ptr<MemberFeed>> members_;
};

// The engine's name prefix for this process: "/cv-<pid>-".
std::string name_prefix();
// Names under /dev/shm that start with "cv-<pid>-" of this process.
std::vector<std::string> own_segments();
// qemu-aarch64 on the PATH, for the aarch64 host; empty when there is none.
std::string emulator();

template <class T>
std::optional<T> HostProcess::wait_for(std::uint64_t member, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    auto m = next(std::max(left, std::chrono::milliseconds(0)));
    if (!m) return std::nullopt;
    if (auto* f = std::get_if<shm::from_process::From>(&*m); f && f->member == member)
      if (auto* t = std::get_if<T>(&f->msg)) return *t;
  }
}

}  // namespace plugin_host::testing
