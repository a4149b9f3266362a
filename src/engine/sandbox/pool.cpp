#include "src/engine/sandbox/pool.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/rt/role.hpp"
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
  auto c = proc::spawn({.argv = argv, .in = proc::Stream::Pipe, .out = proc::Stream::Pipe});
  if (!c) return tl::unexpected(c.error());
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
  s.send = [ctl](Ctl m) { return ctl->send(std::move(m)); };
  s.close = [ctl] { ctl->close(); };
  s.pongs = [ctl] { return ctl->pings() - (ctl->awaiting_pong() ? 1 : 0); };
  // A pidfd turns readable when the child ends. It is a pidfd of its own, not a dup: the
  // watch makes its descriptor non-blocking, and a dup would share that flag with the child's
  // pidfd, whose blocking reap then fails with EAGAIN and leaves a zombie. The child is ours
  // and not reaped yet, so its pid cannot name another process here.
  if (exited && s.child->handle()) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, s.child->pid(), 0));
    if (fd >= 0) {
      auto watch = std::make_shared<boost::asio::posix::stream_descriptor>(ex, fd);
      watch->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                        [watch, exited](const boost::system::error_code& ec) {
                          if (!ec) exited();
                        });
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

bool MemberCtl::send(shm::ToHost msg) const {
  if (!link || !link->send) return true;
  return !link->send(ctl::To{member, std::move(msg)});
}

std::vector<std::optional<proto::StateBlob>> states_for(
    const proto::Strip& strip,
    const std::map<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>& states) {
  std::vector<std::optional<proto::StateBlob>> out(strip.inserts.size());
  for (std::size_t i = 0; i < strip.inserts.size() && i < 256; ++i) {
    if (!strip.inserts[i]) continue;
    const auto it = states.find({strip.id, static_cast<std::uint8_t>(i)});
    if (it != states.end() && strip.inserts[i]->same(it->second.first)) out[i] = it->second.second;
  }
  return out;
}

Pool::Pool(PoolConfig config) : core_(std::move(config)) {}

Pool::~Pool() {
  for (auto& [strip, sb] : core_.sandboxes) core_.drop(std::move(sb));
  core_.sandboxes.clear();
  for (auto& sb : core_.retired) core_.drop(std::move(sb));
  core_.retired.clear();
  while (!core_.processes.empty()) drop_process(core_.processes.begin()->first);
}

Pool::ProcessList Pool::process_list() const {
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

std::map<proto::StripId, Handle> Pool::handles() const {
  std::map<proto::StripId, Handle> out;
  for (const auto& [strip, sb] : core_.sandboxes) {
    Handle h;
    h.sandbox = sb.rt;
    h.identity = sb.member;
    const auto it = core_.held.find(strip);
    if (it != core_.held.end() && it->second.member == sb.member) {
      h.lane_a = it->second.epoch;
      h.lane_b = it->second.latency;
      h.lane_byte = it->second.feed;
      h.channels = it->second.width;
    } else {
      h.channels = 0;
    }
    out.emplace(strip, std::move(h));
  }
  return out;
}

// ----- placing -----

std::uint32_t Pool::cost_of(proto::StripId strip, const HostSpec& spec) const {
  const auto it = core_.costs.find(strip);
  return chain_cost(it == core_.costs.end() ? std::nullopt : std::optional<Cost>(it->second), spec);
}

Result<std::uint64_t> Pool::start_process(const HostSpec& spec, bool alone, bool intel) {
  HostLauncher launcher = core_.cfg.launcher;
  if (intel) {
    if (!intel_host_) return tl::unexpected(std::string("Intel plugins are off"));
    launcher = HostLauncher{*intel_host_, {}};
  } else if (launcher.path.empty()) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(ec.message());
    launcher.path = self.string();
  }
  const std::uint64_t n = ++next_process_;
  const std::string word_name = fmt::format("/cv-{}-p{}", core_.cfg.pid, n);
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
  p.link->send(ctl::Tempo{tempo_ > 0.0f ? tempo_ : 120.0f});
  if (spec.gather >= 2 && core_.cfg.lanes.stagger) {
    const auto count = members();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> others;
    for (const auto& [m, q] : core_.processes)
      if (count.at(m) > 0 && q.offset && q.spec.gather >= 2)
        others.emplace_back(q.spec.gather, *q.offset);
    p.offset = stagger_offset(spec.gather, others);
  }
  core_.processes.emplace(n, std::move(p));
  return n;
}

Result<Sandbox> Pool::place(proto::StripId strip, const HostSpec& spec, bool own, bool intel) {
  const Instant t = core_.now();
  std::uint32_t cost = cost_of(strip, spec);
  const auto f = core_.faults.find(strip);
  const bool alone =
      own || intel || (f != core_.faults.end() && isolated(f->second, t)) || heavy(cost, spec);
  if (!alone && core_.cfg.lanes.lane_class_applies(spec.gather) && !core_.costs.contains(strip))
    cost = cap(std::uint64_t{cost} * 3);

  std::optional<std::uint64_t> chosen;
  if (!alone) {
    const auto count = members();
    std::vector<ProcessView> views;
    for (const auto& [n, p] : core_.processes) {
      ProcessView v{n, p.spec, p.alone, count.at(n), 0};
      for (const auto& [s, sb] : core_.sandboxes)
        if (sb.process == n) v.load += cost_of(s, sb.spec);
      views.push_back(v);
    }
    chosen = choose_process(views, spec, cost, alone, {sharing_, processes_wanted_});
  }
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
  proc.idle_since.reset();
  if (!proc.link->send(ctl::Attach{member, name, strip.value, spec.gather}))
    return tl::unexpected(std::string("its process is gone"));

  auto rt = std::make_shared<SandboxRt>();
  rt->segment = &segment->get();
  rt->proc_word = &proc.word->get();
  rt->block = std::clamp<std::uint32_t>(spec.block, 1, 1024);
  rt->gather =
      std::clamp<std::uint32_t>(spec.gather, 1, std::max<std::uint32_t>(1, 1024 / rt->block));
  if (proc.offset && rt->gather >= 2) rt->slot_offset = *proc.offset % rt->gather;
  rt->defer_wake = core_.cfg.lanes.wake == LaneWake::End ||
                   (core_.cfg.lanes.wake == LaneWake::Gather && rt->gather >= 2);
  rt->running.store(true, std::memory_order_relaxed);  // served even while the plan finds it silent
  rt->keep_segment = segment;
  rt->keep_word = proc.word;

  Sandbox sb;
  sb.spec = spec;
  sb.started = t;
  sb.rt = std::move(rt);
  sb.shm_name = name;
  sb.ctl = MemberCtl{proc.link, member};
  sb.process = *chosen;
  sb.member = member;
  return sb;
}

void Pool::drop_all() {
  sandbox_log().info("plugin sandboxes: every chain laid out afresh sandboxes={} processes={}",
                     core_.sandboxes.size(), core_.processes.size());
  for (auto& [strip, sb] : core_.sandboxes) core_.drop(std::move(sb));
  core_.sandboxes.clear();
  for (auto& sb : core_.retired) core_.drop(std::move(sb));
  core_.retired.clear();
  while (!core_.processes.empty()) drop_process(core_.processes.begin()->first);
  core_.held.clear();
  switches_.clear();
  core_.handles_changed = true;
}

void Pool::drop_process(std::uint64_t number) {
  const auto it = core_.processes.find(number);
  if (it == core_.processes.end()) return;
  if (it->second.link && it->second.link->close) it->second.link->close();
  if (it->second.unwatch) it->second.unwatch();
  core_.processes.erase(it);  // a child still running is killed and reaped
}

// ----- settings -----

bool Pool::sync_chain(Sandbox& sb, const proto::Strip& strip) {
  const Chain next{width_of(strip), strip.inserts};
  const bool resend =
      std::any_of(sb.to_send.begin(), sb.to_send.end(), [](auto f) { return f == 1; });
  const std::uint32_t glide = resend ? sb.glide : 0;
  sb.glide = 0;
  bool changed = !sb.chain || (resend && glide == 0) || sb.chain->first != next.first ||
                 sb.chain->second.size() != next.second.size();
  if (!changed)
    for (std::size_t i = 0; i < next.second.size(); ++i) {
      const auto& a = sb.chain->second[i];
      const auto& b = next.second[i];
      if (a.has_value() != b.has_value() || (a && !a->same(*b))) changed = true;
    }
  if (sb.chain && *sb.chain == next && !resend) return false;
  const bool first = !sb.chain;
  auto blobs = states_for(strip, states_);
  for (std::size_t i = 0; i < blobs.size(); ++i)
    if (!first && !(i < sb.to_send.size() && sb.to_send[i] == 1)) blobs[i].reset();
  if (first) {
    sb.loading.clear();
    for (std::size_t i = 0; i < next.second.size() && i < 256; ++i)
      if (next.second[i] && next.second[i]->vst3())
        sb.loading.push_back(static_cast<std::uint8_t>(i));
  }
  if (resend) sb.sent = std::exchange(sb.to_send, {});
  shm::to_host::Chain msg{next.first, next.second, std::move(blobs), std::nullopt,
                          glide == 1 ? std::optional<std::uint32_t>(sb.glide_ms) : std::nullopt};
  sb.ctl.send(std::move(msg));
  sb.chain = next;
  return changed;
}

namespace {
std::size_t text_chars(const proto::BlobStream& b) {
  if (const auto bytes = b.bytes()) return (bytes->size() + 2) / 3 * 4;  // base64 with padding
  return b.text().size();
}
// Position by position, no alignment: every missing or extra character is one difference.
std::size_t differing(const std::string& a, const std::string& b) {
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) same += a[i] == b[i];
  return std::max(a.size(), b.size()) - same;
}
}  // namespace

bool blob_too_large(const proto::StateBlob& blob) {
  return text_chars(blob.component) > kMaxBlobText || text_chars(blob.controller) > kMaxBlobText;
}

void Pool::capture_now(proto::StripId strip) {
  if (auto* sb = core_.sandbox(strip)) sb->ctl.send(shm::to_host::Capture{});
}

std::size_t Pool::load_states(const proto::PluginStates& list, bool glide, std::uint32_t glide_ms) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::load_states");
  std::size_t refused = 0;
  for (const auto& e : list) {
    if (blob_too_large(e.blob)) {
      ++refused;
      continue;
    }
    if (auto* sb = core_.sandbox(e.strip)) {
      if (sb->to_send.size() <= e.slot) sb->to_send.resize(e.slot + 1u, 0);
      sb->to_send[e.slot] = 1;
      sb->glide = glide ? 1 : 0;
      sb->glide_ms = glide_ms;
    }
    states_.insert_or_assign(SlotKey{e.strip, e.slot}, std::make_pair(e.kind, e.blob));
  }
  ++core_.changes;
  return refused;
}

void Pool::store_state(proto::StripId strip, std::uint8_t slot, const proto::InsertKind& kind,
                       proto::StateBlob blob) {
  load_states({proto::PluginState{strip, slot, kind, std::move(blob)}}, false, 0);
}

void Pool::settings_reported(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                             const proto::InsertKind& kind, proto::StateBlob blob,
                             std::uint32_t us) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  const auto& sb = core_.sandboxes.at(strip);
  if (slot < sb.sent.size() && sb.sent[slot] == 1) return;  // older than the settings just sent
  const std::size_t bytes = text_chars(blob.component) + text_chars(blob.controller);
  if (blob_too_large(blob)) {
    sandbox_log().warn(
        "plugin settings too large for a session file: not kept strip={} slot={} bytes={}",
        strip.value, slot, bytes);
    return;
  }
  if (captured_.insert({strip, slot}).second || us > 5000)
    sandbox_log().info("plugin settings captured strip={} slot={} bytes={} us={}", strip.value,
                       slot, bytes, us);
  if (const auto g = glide_targets_.find({strip, slot}); g != glide_targets_.end()) {
    const auto& want = g->second;
    if (want.component == blob.component && want.controller == blob.controller) {
      sandbox_log().info("glide landed: blob equal strip={} slot={} plugin={}", strip.value, slot,
                         k->label());
    } else {
      const auto wc = want.component.text(), bc = blob.component.text();
      const auto wk = want.controller.text(), bk = blob.controller.text();
      sandbox_log().info(
          "glide landed: blob differs (base64 chars) strip={} slot={} plugin={} component={} of={} "
          "controller={}",
          strip.value, slot, k->label(), differing(wc, bc), wc.size(), differing(wk, bk));
    }
    glide_targets_.erase(g);
  }
  states_[{strip, slot}] = {*k, std::move(blob)};
  ++core_.changes;
}

void Pool::settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                         const std::string& text) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin settings: {} strip={} slot={}", text, strip.value, slot);
  core_.budget.notices.push_back(
      fmt::format("{} › {}: {}", core_.name_of(strips, strip), k->label(), text));
}

void Pool::glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                        std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                        std::uint64_t moved, const std::optional<std::string>& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  const std::string name = core_.name_of(strips, strip);
  if (why) {
    // A reload keeps the slot awaiting until its chain reports loaded.
    sandbox_log().info("recall: reloads ({}) strip={} slot={} plugin={}", *why, name, slot,
                       k->label());
    return;
  }
  sandbox_log().info("recall: glides strip={} slot={} plugin={} moved={}", name, slot, k->label(),
                     moved);
  // Nothing moved: the next capture has nothing to be compared with.
  if (const auto it = states_.find({strip, slot}); it != states_.end() && moved != 0)
    glide_targets_[{strip, slot}] = it->second.second;
  else
    glide_targets_.erase({strip, slot});
  auto& sb = core_.sandboxes.at(strip);
  if (slot < sb.sent.size()) sb.sent[slot] = 0;
}

proto::SlotStates Pool::states_of(proto::StripId strip) const {
  proto::SlotStates out;
  for (auto it = states_.lower_bound({strip, 0}); it != states_.end() && it->first.first == strip;
       ++it)
    out.emplace_back(it->first.second, it->second.first, it->second.second);
  return out;
}

proto::PluginStates Pool::plugin_states() const {
  proto::PluginStates out;
  for (const auto& [key, entry] : states_)
    out.push_back({key.first, key.second, entry.first, entry.second});
  return out;
}

std::optional<proto::InsertKind> Pool::sent_kind(proto::StripId strip, std::uint64_t member,
                                                 std::uint8_t slot,
                                                 const proto::InsertKind& kind) const {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end() || it->second.member != member || !it->second.chain)
    return std::nullopt;
  const auto& ins = it->second.chain->second;
  if (slot >= ins.size() || !ins[slot] || !ins[slot]->same(kind)) return std::nullopt;
  return ins[slot];
}

void Pool::loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                  const proto::InsertKind& kind, const LoadResult& result) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::loaded");
  if (const auto sb = core_.sandboxes.find(strip);
      sb != core_.sandboxes.end() && sb->second.member == member)
    switches_.supersede(strip, member);  // the held chain is being rebuilt
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  auto& sb = core_.sandboxes.at(strip);
  std::erase(sb.loading, slot);
  // The host reports a load before anything of the plug-in it loaded: what it reports of the
  // slot from here is newer than the settings sent, even while the chain is not adopted yet. A
  // report dropped here would be lost: the host tells an unchanged value only once.
  if (slot < sb.sent.size()) sb.sent[slot] = 0;
  if (result)
    sandbox_log().info("plugin loaded strip={} slot={} name={} latency={}", strip.value, slot,
                       result->name, result->latency);
  else
    sandbox_log().warn("plugin not loaded: {} strip={} slot={}", result.error(), strip.value, slot);
  loaded_.insert_or_assign(SlotKey{strip, slot}, std::make_pair(*k, result));
}

// ----- faults -----

bool Pool::retire(proto::StripId strip) {
  const auto it = core_.sandboxes.find(strip);
  if (it == core_.sandboxes.end()) return false;
  Sandbox sb = std::move(it->second);
  core_.sandboxes.erase(it);
  core_.handles_changed = true;
  for (const auto& [slot, editor] : sb.editors) {
    sb.ctl.send(shm::to_host::Place{slot, std::nullopt});
    sb.ctl.send(shm::to_host::CloseEditor{slot});
  }
  sb.idle_since = core_.now();
  core_.retired.push_back(std::move(sb));
  return true;
}

void Pool::crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
                   std::uint8_t kind) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::crashed");
  sandbox_log().warn("sandbox crashed: {} strip={}", reason, strip.value);
  core_.events.push_back({strip, kind, 0});
  intel_cache_.erase(strip);
  std::optional<std::uint8_t> loading;
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    if (!it->second.loading.empty()) loading = it->second.loading.front();
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;  // a crashed chain plays no more: it is not retired
  }
  auto& f = core_.faults[strip];
  core_.budget.notices.push_back(
      record_crash(f, core_.now(), loading, core_.name_of(state.strips, strip), reason));
}

void Pool::restart(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (core_.sandboxes.contains(strip) && core_.cfg.exe_replaced && core_.cfg.exe_replaced()) {
    core_.budget.notices.push_back(
        fmt::format("{}: Corvalune was updated: restart the engine instead (Settings › Engine)",
                    core_.name_of(strips, strip)));
    return;
  }
  intel_cache_.erase(strip);
  if (retire(strip)) {
    sandbox_log().info("sandbox restarted by the user strip={}", strip.value);
    core_.events.push_back({strip, 3, 0});
    core_.budget.notices.push_back(fmt::format("{}: inserts restarting: muted until they run again",
                                               core_.name_of(strips, strip)));
  }
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) it->second.hold_editors = false;
}

void Pool::reenable(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (auto it = core_.faults.find(strip); it != core_.faults.end()) {
    const auto r = sandbox::reenable(it->second);
    loads_.forget(strip);
    if (r.slot && states_.erase({strip, *r.slot}) > 0) {
      ++core_.changes;
      if (r.crashed)
        core_.budget.notices.push_back(fmt::format(
            "{}: insert {} crashed while loading its saved settings: it comes back at its defaults",
            core_.name_of(strips, strip), *r.slot + 1));
    }
  }
  if (auto* sb = core_.sandbox(strip)) {
    sb->rt->late.exchange(0, std::memory_order_relaxed);
    sb->rt->running.store(true, std::memory_order_relaxed);
    if (sb->running_since) sb->running_since = core_.now(), sb->window = {};
  }
  sandbox_log().info("insert re-enabled strip={}", strip.value);
}

// ----- chain reports, settings refused, tempo and burn -----

void Pool::running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                   const shm::from_host::Running& report) {
  CV_EXPECT_ROLE(rt::Role::Owner, "sandbox::Pool::running");
  switches_.running(state, strip, member, report);
}

void Pool::refeed_failed(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                         const std::string& why) {
  switches_.refeed_failed(state, strip, member, why);
}

void Pool::settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                            const std::string& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin refused its saved settings: {} strip={} slot={}", why, strip.value,
                     slot);
  auto& f = core_.faults[strip];
  f.mute = Mute::Refused;
  f.mute_slot = slot;
  f.mute_kind = *k;
  core_.budget.notices.push_back(
      fmt::format("{}: insert {} didn't accept its saved settings ({}): muted until re-enabled "
                  "(then at its defaults)",
                  core_.name_of(strips, strip), slot + 1, why));
  // The strip plays dry from now: its chain goes at once, not at the next layout pass.
  if (const auto it = core_.sandboxes.find(strip); it != core_.sandboxes.end()) {
    core_.drop(std::move(it->second));
    core_.sandboxes.erase(it);
    core_.handles_changed = true;
  }
}

void Pool::set_tempo(float tempo) {
  if (tempo == tempo_) return;
  tempo_ = tempo;
  for (auto& [n, p] : core_.processes) p.link->send(ctl::Tempo{tempo});
}

void Pool::burn(proto::StripId strip, std::uint32_t us) {
  if (auto* sb = core_.sandbox(strip)) {
    // Two plug-in periods at most.
    const auto limit = cap(std::uint64_t{sb->spec.block} * sb->spec.gather * 2000000 /
                           std::max<std::uint32_t>(sb->spec.rate, 1));
    sb->ctl.send(shm::to_host::Burn{std::min(us, limit)});
  }
}

}  // namespace engine::sandbox
