// The pool's hosts: spawning a host with its control task, placing a member on a process,
// dropping processes, and the supervision steps of the 500 ms tick.

#include "src/engine/sandbox/hosts.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "src/engine/sandbox/log.hpp"
#include "src/engine/sandbox/pool_helpers.hpp"

namespace engine::sandbox {

using namespace pooled;

namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;

Result<Spawned> spawn_default(const boost::asio::any_io_executor& ex, const HostEvents& events,
                              const ControlLimits& limits, const std::function<void()>& exited,
                              const std::vector<std::string>& argv) {
  // Both standard streams are pipes, because the control channel to the host runs over them.
  auto c = proc::spawn({.argv = argv, .in = proc::Stream::Pipe, .out = proc::Stream::Pipe});
  if (!c) return tl::unexpected(c.error());
  // The control task gets duplicates and the child's own ends are closed at once, so the pipes no
  // longer hang on the child object, which is moved into the result below. If only one dup
  // succeeds, that one is closed before the error is returned.
  const int in = ::dup(c->in_fd()), out = ::dup(c->out_fd());
  c->close_in();
  c->close_out();
  if (in < 0 || out < 0) {
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return tl::unexpected(std::string("dup: ") + std::strerror(errno));
  }
  auto ctl = Control::start(ex, in, out, events, limits);
  Spawned s;
  s.child.emplace(std::move(*c));
  // The closures capture ctl by value, so the control task can be reached for as long as the
  // caller keeps them, without the Spawned struct knowing its type.
  s.send = [ctl](Ctl m) { return ctl->send(std::move(m)); };
  s.close = [ctl] { ctl->close(); };
  // A ping still waiting for its answer is not counted: after 5 pings with the last one open this
  // gives 4.
  s.pongs = [ctl] { return ctl->pings() - (ctl->awaiting_pong() ? 1 : 0); };
  // A pidfd turns readable when the child ends. It is a pidfd of its own, not a dup: the
  // watch makes its descriptor non-blocking, and a dup would share that flag with the child's
  // pidfd, whose blocking reap then fails with EAGAIN and leaves a zombie. The child is ours
  // and not reaped yet, so its pid cannot name another process here.
  if (exited && s.child->handle()) {
    // If no pidfd can be had, the spawn still succeeds and unwatch stays empty. The end of the
    // child is then noticed by the poll in find_lost.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, s.child->pid(), 0));
    if (fd >= 0) {
      // The pending wait's handler holds the shared pointer, so the descriptor lives until the
      // wait completes or is cancelled.
      auto watch = std::make_shared<boost::asio::posix::stream_descriptor>(ex, fd);
      watch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [watch, exited](const boost::system::error_code& ec) {
                          if (!ec) exited();
                        });
      // Only a weak reference, so that this closure does not prolong the watch once it has fired.
      // Closing cancels the wait, whose handler then sees an error code and does not call exited.
      s.unwatch = [weak = std::weak_ptr(watch)] {
        if (auto w = weak.lock()) {
          boost::system::error_code ec;
          w->close(ec);
        }
      };
    }
  }
  return s;
}

}  // namespace

Spawner default_spawner(boost::asio::any_io_executor executor, HostEvents events,
                        ControlLimits limits, std::function<void()> exited) {
  return [ex = std::move(executor), ev = std::move(events), limits,
          exited = std::move(exited)](const std::vector<std::string>& argv) {
    return spawn_default(ex, ev, limits, exited, argv);
  };
}

std::uint32_t Hosts::cost_of(proto::StripId strip, const HostSpec& spec) const {
  // A strip without a measured cost passes nullopt, which leaves the figure to be derived from the
  // spec alone.
  const auto it = core_.costs.find(strip);
  return chain_cost(it == core_.costs.end() ? std::nullopt : std::optional<Cost>(it->second), spec);
}

// Opens the process word, spawns the host with its name and files the Process under a new number,
// which is returned. An error leaves no entry in core_.processes.
Result<std::uint64_t> Hosts::start_process(const HostSpec& spec, bool alone, bool intel) {
  HostLauncher launcher = core_.cfg.launcher;
  if (intel) {
    if (!intel_host_) return tl::unexpected(std::string("aarch64 plugins are off"));
    launcher = *intel_host_;
  } else if (launcher.path.empty()) {
    // Without a configured launcher path the host is this very executable, started again with the
    // host arguments.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(ec.message());
    launcher.path = self.string();
  }
  // Numbers start at 1 and are not reused: a start that fails further down still uses its number
  // up, so a later shared memory name cannot collide with an earlier one of this pool.
  const std::uint64_t n = ++next_process_;
  const std::string word_name = fmt::format("/cv-{}-p{}", core_.cfg.pid, n);
  // The word must exist before the spawn, since its name goes into the host's arguments.
  auto word = shm::Shm<shm::ProcWord>::open(word_name, true);
  if (!word) return tl::unexpected(std::move(word.error()));
  auto spawned =
      core_.cfg.spawner(launcher.argv(host_args(spec, word_name, core_.cfg.lanes, alone)));
  if (!spawned) return tl::unexpected(std::move(spawned.error()));

  Process p;
  p.child = std::move(spawned->child);
  p.spec = spec;
  p.link = std::make_shared<Link>(Link{std::move(spawned->send), std::move(spawned->close)});
  p.unwatch = std::move(spawned->unwatch);
  p.word = std::make_shared<shm::Shm<shm::ProcWord>>(std::move(*word));
  p.word_name = word_name;
  p.alone = alone;
  p.intel = intel;
  // tempo_ is 0 until set_tempo is first called with another value, so a host started before that
  // is told 120. Later changes reach it through set_tempo.
  p.link->send(ctl::Tempo{tempo_ > 0.0f ? tempo_ : 120.0f});
  // Gathering processes are spread so that their chunks do not all fall due on the same block.
  // Only processes with members, an offset and a gather of at least 2 are weighed; the new one is
  // not in the map yet and so does not count itself.
  if (spec.gather >= 2 && core_.cfg.lanes.stagger) {
    const auto count = core_.members();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> others;
    for (const auto& [m, q] : core_.processes)
      if (count.at(m) > 0 && q.offset && q.spec.gather >= 2)
        others.emplace_back(q.spec.gather, *q.offset);
    p.offset = stagger_offset(spec.gather, others);
  }
  core_.processes.emplace(n, std::move(p));
  return n;
}

// Picks or starts a process, creates the member's segment, tells the host to attach, then builds
// the Sandbox. The result is only returned, not entered in core_.sandboxes, so the caller has to
// file it. If a step after start_process fails, the new process stays in the map without members
// until drop_idle takes it.
Result<Sandbox> Hosts::place(proto::StripId strip, const HostSpec& spec, bool own, bool intel) {
  const Instant t = core_.now();
  std::uint32_t cost = cost_of(strip, spec);
  const auto f = core_.faults.find(strip);
  // Four things rule out sharing: the caller's wish, the Intel host, recent faults that isolate
  // the strip, and a chain too heavy for company.
  const bool alone =
      own || intel || (f != core_.faults.end() && isolated(f->second, t)) || heavy(cost, spec);
  // A chain not measured yet is entered at three times its estimate, so that it does not crowd a
  // process on a guess. The product is formed in 64 bits and then capped to 32. The heavy test
  // above has already used the plain figure.
  if (!alone && core_.cfg.lanes.lane_class_applies(spec.gather) && !core_.costs.contains(strip))
    cost = cap(std::uint64_t{cost} * 3);

  std::optional<std::uint64_t> chosen;
  if (!alone) {
    const auto count = core_.members();
    std::vector<ProcessView> views;
    for (const auto& [n, p] : core_.processes) {
      // The load starts at 0 and the loop adds the cost of each chain placed on that process,
      // measured or estimated.
      ProcessView v{n, p.spec, p.alone, count.at(n), 0};
      for (const auto& [s, sb] : core_.sandboxes)
        if (sb.process == n) v.load += cost_of(s, sb.spec);
      views.push_back(v);
    }
    chosen = choose_process(views, spec, cost, alone, {sharing_, wanted_});
  }
  // Reached with nothing chosen either because the chain must be alone or because no running
  // process fits.
  if (!chosen) {
    auto n = start_process(spec, alone, intel);
    if (!n) return tl::unexpected(std::move(n.error()));
    chosen = *n;
  }

  const std::uint64_t member = ++next_member_;
  const std::string name = fmt::format("/cv-{}-{}", core_.cfg.pid, member);
  auto seg = shm::Shm<shm::Segment>::open(name, true);
  if (!seg) return tl::unexpected(std::move(seg.error()));
  auto segment = std::make_shared<shm::Shm<shm::Segment>>(std::move(*seg));
  const auto pit = core_.processes.find(*chosen);
  if (pit == core_.processes.end()) return tl::unexpected(std::string("no such process"));
  Process& proc = pit->second;
  // A process that was counting down its idle second is in use again; without this an old start
  // time could linger on it.
  proc.idle_since.reset();
  // The segment was created above, before this message, because the host opens it by the name sent
  // here.
  if (!proc.link->send(ctl::Attach{member, name, strip.value, spec.gather}))
    return tl::unexpected(std::string("its process is gone"));

  auto rt = std::make_shared<SandboxRt>();
  rt->segment = &segment->get();
  rt->proc_word = &proc.word->get();
  // Block and gather are clamped together so that one chunk holds at most 1024 frames: a block of
  // 256 allows a gather of up to 4, a block of 1000 only 1.
  rt->block = std::clamp<std::uint32_t>(spec.block, 1, 1024);
  rt->gather =
      std::clamp<std::uint32_t>(spec.gather, 1, std::max<std::uint32_t>(1, 1024 / rt->block));
  // The process offset was worked out for the gather of the spec that started it, so it is folded
  // into this chain's range: offset 5 with gather 4 becomes slot 1.
  if (proc.offset && rt->gather >= 2) rt->slot_offset = *proc.offset % rt->gather;
  rt->defer_wake = core_.cfg.lanes.wake == LaneWake::End ||
                   (core_.cfg.lanes.wake == LaneWake::Gather && rt->gather >= 2);
  rt->running.store(true, std::memory_order_relaxed);  // served even while the plan finds it silent
  // segment and proc_word above are raw pointers into these mappings. Holding the owners here
  // keeps them valid while the runtime part lives, even after drop_process has erased the process.
  rt->keep_segment = segment;
  rt->keep_word = proc.word;

  Sandbox sb;
  sb.spec = spec;
  sb.started = t;
  sb.rt = std::move(rt);
  sb.shm_name = name;
  // The link is shared with the Process and outlives its entry in the map, so a member can still
  // hold it after the process was dropped.
  sb.ctl = MemberCtl{proc.link, member};
  sb.process = *chosen;
  sb.member = member;
  return sb;
}

void Hosts::drop_process(std::uint64_t number) {
  const auto it = core_.processes.find(number);
  if (it == core_.processes.end()) return;
  // The control task is closed and the watch cancelled before the erase, so that the kill it
  // causes is not reported as an unexpected exit.
  if (it->second.link && it->second.link->close) it->second.link->close();
  if (it->second.unwatch) it->second.unwatch();
  core_.processes.erase(it);  // a child still running is killed and reaped
}

Hosts::ProcessList Hosts::process_list() const {
  ProcessList out;
  for (const auto& [n, p] : core_.processes) {
    if (!p.child) continue;
    std::vector<proto::StripId> strips;
    for (const auto& [strip, sb] : core_.sandboxes)
      if (sb.process == n) strips.push_back(strip);
    std::sort(strips.begin(), strips.end());
    out.emplace_back(static_cast<std::uint32_t>(p.child->pid()), std::move(strips));
  }
  return out;
}

void Hosts::set_tempo(float tempo) {
  // Nothing is sent for an unchanged tempo, so callers may pass it as often as they like.
  if (tempo == tempo_) return;
  tempo_ = tempo;
  for (auto& [n, p] : core_.processes) p.link->send(ctl::Tempo{tempo});
}

// ----- the tick's steps -----

void Hosts::drop_all() {
  while (!core_.processes.empty()) drop_process(core_.processes.begin()->first);
}

void Hosts::play_out_retired(Instant t) {
  auto& retired = core_.retired;
  for (auto it = retired.begin(); it != retired.end();) {
    // A retired chain without an idle_since is dropped at once; one with it stays until a full
    // second has passed, so 400 ms keeps it and 1 s does not.
    if (it->idle_since && age(t, *it->idle_since) < 1s) {
      ++it;
    } else {
      core_.drop(std::move(*it));
      it = retired.erase(it);
    }
  }
}

// First collects dead processes with a reason, from exits and then from stalls, and after that
// turns them into one entry per strip. It drops nothing itself: the caller tells the strips and
// then drops the processes put in gone.
Hosts::Lost Hosts::find_lost(Instant t, std::vector<std::uint64_t>& gone) {
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> dead;
  for (auto& [n, p] : core_.processes) {
    if (!p.child) continue;
    // The exit status is kept, because a child can be reaped only once; a process still in the map
    // at the next tick is reported from the stored value.
    if (!p.exit) {
      auto r = p.child->wait_for(std::chrono::milliseconds(0));
      // A failed wait counts as a crash, with the error text as the reason.
      if (!r) {
        dead[n] = {r.error(), 1};
        continue;
      }
      // An empty result means the child is still running.
      if (!*r) continue;
      p.exit = **r;
    }
    if (p.intel && p.exit->exited_with(3))
      dead[n] = {"the aarch64 host is another build of Corvalune: rebuild or reinstall it", 1};
    else
      dead[n] = {"exited, " + platform::process::describe(*p.exit), 1};
  }
  for (auto& [id, sb] : core_.sandboxes) {
    auto& seg = sb.rt->segment;
    if (!seg || shm::at(seg->ready).load(std::memory_order_acquire) == 0) continue;
    const std::uint32_t p = shm::at(seg->done[0]).load(std::memory_order_acquire) +
                            shm::at(seg->done[1]).load(std::memory_order_acquire);
    const std::uint32_t q = shm::at(seg->seq).load(std::memory_order_acquire);
    // The clock restarts when blocks were finished or when no new ones were asked for, so a silent
    // engine does not look like a hang. Example with exact 500 ms ticks: seq keeps rising while
    // done stays at 8; at the fifth tick the age is 2 s, which is not enough, and the sixth, at
    // 2.5 s, reports it.
    if (!sb.stalled_since || p != sb.progress || q == sb.last_seq) {
      sb.progress = p;
      sb.last_seq = q;
      sb.stalled_since = t;
    } else {
      sb.last_seq = q;
      // An exit found above keeps its own reason. One stalled member condemns the whole process,
      // and so all strips on it.
      if (age(t, *sb.stalled_since) > 2s && !dead.contains(sb.process))
        dead[sb.process] = {"stopped processing for 2 s", 2};
    }
  }
  Lost calls;
  // Every strip of a dead process is told, also those that made progress themselves. A member late
  // in its setup is reported alone: its process is not added to gone for that.
  for (const auto& [id, sb] : core_.sandboxes) {
    if (const auto d = dead.find(sb.process); d != dead.end())
      calls.emplace_back(id, d->second.first, d->second.second);
    else if (sb.rt->segment &&
             shm::at(sb.rt->segment->ready).load(std::memory_order_acquire) == 0 &&
             age(t, sb.started) > 5s)
      calls.emplace_back(id, "not set up after 5 s", 2);
  }
  for (const auto& [n, d] : dead) gone.push_back(n);
  return calls;
}

void Hosts::drop_idle(Instant t) {
  std::set<std::uint64_t> busy;
  // Retired chains are no longer members but still play out on their process, so it must not go
  // before them.
  for (const auto& sb : core_.retired) busy.insert(sb.process);
  const auto count = core_.members();
  std::vector<std::uint64_t> idle;
  for (auto& [n, p] : core_.processes) {
    if (count.at(n) > 0 || busy.contains(n)) {
      p.idle_since.reset();
      continue;
    }
    // The first tick without members only starts the clock, so the age is 0 then and the process
    // goes a second later at the earliest.
    if (!p.idle_since) p.idle_since = t;
    if (age(t, *p.idle_since) >= 1s) idle.push_back(n);
  }
  // Dropped after the loop, because drop_process erases from the map being walked there.
  for (const auto n : idle) drop_process(n);
}

void Hosts::tell_ready(Instant t) {
  for (auto& [id, sb] : core_.sandboxes) {
    auto* seg = sb.rt->segment;
    // told_rt makes this happen once per member; until the host reports ready the names must stay,
    // since it opens the memory by them.
    if (sb.told_rt || !seg || shm::at(seg->ready).load(std::memory_order_acquire) != 1) continue;
    sb.told_rt = true;
    // The host has both open: the names can go now, so that no crash of ours leaves them.
    ::shm_unlink(sb.shm_name.c_str());
    // Members sharing a process each come through here; for the later ones the name is already
    // gone, and the failed unlink is ignored.
    if (const auto p = core_.processes.find(sb.process); p != core_.processes.end())
      ::shm_unlink(p->second.word_name.c_str());
    const auto status = shm::at(seg->thread_mode).load(std::memory_order_acquire);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(age(t, sb.started)).count();
    if (status == 0)
      sandbox_log().info(
          "sandbox running at real-time priority strip={} spawned_ms={} appkit_ms={} rt_ms={} "
          "ready_ms={}",
          id.value, ms, seg->open_us / 1000, seg->adopt_us / 1000, seg->ready_us / 1000);
    else if (status == 2)
      sandbox_log().info("sandbox lane in the efficiency class strip={}", id.value);
    else
      sandbox_log().warn("sandbox not at real-time priority (refused) strip={}", id.value);
  }
}
}  // namespace engine::sandbox
