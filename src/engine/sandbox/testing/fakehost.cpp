// A stand-in plug-in host for the pool's tests: it speaks the control protocol on its standard
// streams, plays each member's chunks, and misbehaves on request. Arguments before the host's
// own:
//   --fault F    none | exit | segv | no-pong | stop-reading | close-stdout | garbage
//                | never-ready | stall | nan | writes-seq
//   --status N   the exit status for `exit`
//   --gain G     chunks come back multiplied by G (1: an echo)
//   --latency N  the latency its chains report, samples
// It reports its arguments and open descriptors in a Log line at the first Attach, and acts
// on its link faults at the first Ping after that (`stop-reading` right after that Attach).
// Audio: a member is ready at its Attach (not with `never-ready`); a `Chain` is answered with
// `Loaded` for each plug-in and `Running`; a lane thread plays every chunk the engine has
// committed (none with `stall`; NaN samples with `nan`; `writes-seq` scribbles on `seq`).

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/serde/api.hpp"
#include "src/shm/link.hpp"
#include "src/shm/segment.hpp"
#include "src/shm/shm.hpp"

namespace {

void say(const shm::FromProcess& m) {
  std::string line;
  serde::append_json(line, m);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string open_fds() {
  std::string out;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    std::vector<int> fds;
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != own) fds.push_back(std::atoi(e->d_name));
    ::closedir(d);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  }
  return out;
}

constexpr std::uint32_t kScribble = 0x7fffffffu;  // what `writes-seq` leaves in `seq`

// One member as the lane plays it.
struct Member {
  std::unique_ptr<shm::Shm<shm::Segment>> seg;
  std::uint32_t gather = 1;
  std::uint32_t block = 64;
  std::atomic<std::uint32_t> epoch{0};  // 0: no chain yet
  std::atomic<std::uint32_t> feed{0};
  std::uint64_t next = 0;  // the next chunk to play
};

struct Lane {
  std::mutex mu;  // a stand-in, not a real-time lane: the reader and the lane share the map
  std::map<std::uint64_t, std::shared_ptr<Member>> members;
  std::atomic<bool> stop{false};
  float gain = 1.0f;
  std::uint32_t latency = 0;
  std::string fault;

  void play(Member& m) {
    shm::Segment& s = m.seg->get();
    const std::uint64_t modulus = shm::seq_modulus(m.gather);
    const std::uint64_t seq = shm::at(s.seq).load(std::memory_order_acquire);
    const std::uint32_t epoch = m.epoch.load(std::memory_order_acquire);
    if (epoch == 0 || fault == "stall") return;
    if (fault == "writes-seq" && seq == kScribble)
      return;  // its own scribble, not the engine's count
    // Chunks whose last block is committed (no wrap in tests).
    while ((m.next + 1) * m.gather <= seq) {
      const std::size_t p = m.next % 2;
      const std::uint32_t frames = m.gather * s.block_frames;
      const auto& in = s.input[p][m.feed.load() ? 1 : 0];
      auto& out = s.output[p][0];
      for (int ch = 0; ch < 2; ++ch)
        for (std::uint32_t i = 0; i < frames && i < shm::kMaxFrames; ++i)
          out.ch[ch][i] =
              fault == "nan" ? std::numeric_limits<float>::quiet_NaN() : in.ch[ch][i] * gain;
      shm::at(s.out_epoch[p][0]).store(epoch, std::memory_order_relaxed);
      shm::at(s.out_latency[p][0]).store(latency, std::memory_order_relaxed);
      shm::at(s.chunk_frames[p]).store(frames, std::memory_order_relaxed);
      // Scribbled before the chunk is marked done, so the engine's next commit overwrites it.
      if (fault == "writes-seq") shm::at(s.seq).store(kScribble, std::memory_order_relaxed);
      shm::at(s.done[p]).store(
          static_cast<std::uint32_t>((std::uint64_t{m.gather} * (m.next + 1)) % modulus),
          std::memory_order_release);
      ++m.next;
    }
  }
  void run() {
    while (!stop.load()) {
      {
        std::lock_guard lock(mu);
        for (auto& [id, m] : members) play(*m);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string fault = "none";
  int status = 0;
  Lane lane;
  std::string args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    args += (args.empty() ? "" : " ") + a;
    if ((a == "--fault" || a == "--status" || a == "--gain" || a == "--latency") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--fault")
        fault = v;
      else if (a == "--status")
        status = std::atoi(v.c_str());
      else if (a == "--gain")
        lane.gain = std::strtof(v.c_str(), nullptr);
      else
        lane.latency = static_cast<std::uint32_t>(std::atol(v.c_str()));
      args += " " + v;
    }
  }
  lane.fault = fault;
  std::thread lane_thread([&] { lane.run(); });
  std::uint32_t epochs = 0;
  bool attached = false;
  for (std::string line; std::getline(std::cin, line);) {
    auto msg = shm::read_to_process(line);
    if (!msg) continue;
    if (auto* at = std::get_if<shm::to_process::Attach>(&*msg)) {
      if (auto s = shm::Shm<shm::Segment>::open(at->shm, false)) {
        auto m = std::make_shared<Member>();
        m->seg = std::make_unique<shm::Shm<shm::Segment>>(std::move(*s));
        m->gather = std::max<std::uint32_t>(at->gather, 1);
        if (fault != "never-ready")
          shm::at(m->seg->get().ready).store(1, std::memory_order_release);
        std::lock_guard lock(lane.mu);
        lane.members[at->member] = std::move(m);
      }
      if (!attached) say(shm::from_process::Log{"argv: " + args + "; fds: " + open_fds()});
      attached = true;
      if (fault == "stop-reading") ::pause();
    } else if (auto* ping = std::get_if<shm::to_process::Ping>(&*msg)) {
      if (attached) {
        if (fault == "exit") std::_Exit(status);  // the lane thread goes with the process
        if (fault == "segv") ::raise(SIGSEGV);
        if (fault == "close-stdout") {
          std::fclose(stdout);
          ::pause();
        }
        if (fault == "garbage") {
          std::fputs("garbage {\n[1,2\n", stdout);
          std::fflush(stdout);
        }
        if (fault == "no-pong") continue;
      }
      say(shm::from_process::Pong{ping->n});
    } else if (auto* d = std::get_if<shm::to_process::Detach>(&*msg)) {
      std::lock_guard lock(lane.mu);
      lane.members.erase(d->member);
    } else if (auto* to = std::get_if<shm::to_process::To>(&*msg)) {
      const auto* chain = std::get_if<shm::to_host::Chain>(&to->msg);
      std::shared_ptr<Member> m;
      {
        std::lock_guard lock(lane.mu);
        if (const auto it = lane.members.find(to->member); it != lane.members.end()) m = it->second;
      }
      if (!chain || !m) continue;
      for (std::size_t i = 0; i < chain->inserts.size(); ++i)
        if (chain->inserts[i] && chain->inserts[i]->vst3())
          say(shm::from_process::From{
              to->member, shm::FromHost{shm::from_host::Loaded{
                              static_cast<std::uint8_t>(i), *chain->inserts[i],
                              shm::LoadResult{shm::load_result::Ok{chain->inserts[i]->label(),
                                                                   lane.latency}}}}});
      const std::uint32_t epoch = ++epochs;
      m->feed.store(chain->refeed.value_or(0) ? 1 : 0);
      m->epoch.store(epoch, std::memory_order_release);
      say(shm::from_process::From{
          to->member,
          shm::FromHost{shm::from_host::Running{
              epoch, lane.latency, chain->width, {}, static_cast<std::uint8_t>(m->feed.load())}}});
    }
  }
  lane.stop = true;
  lane_thread.join();
  return 0;  // standard input closed: the engine let go of us
}
