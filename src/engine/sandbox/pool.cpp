#include "src/engine/sandbox/pool.hpp"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/sandbox/log.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine::sandbox {

namespace {

namespace proc = platform::process;
using namespace std::chrono_literals;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t cap(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, kU32Max));
}

bool has_inserts(const proto::Strip& s) {
  return std::any_of(s.inserts.begin(), s.inserts.end(),
                     [](const auto& i) { return i.has_value(); });
}

const proto::Strip* strip_of(const std::vector<proto::Strip>& strips, proto::StripId id) {
  return proto::find_strip(std::span<const proto::Strip>(strips), id);
}

std::uint8_t width_of(const proto::Strip& s) {
  return s.width == proto::Width::Stereo ? 2 : 1;
}

// Age of `t` at `now`; an instant in the future is age 0.
Instant::duration age(Instant now, Instant t) {
  return now > t ? now - t : Instant::duration{0};
}
std::int64_t whole_seconds(Instant now, Instant t) {
  return std::chrono::floor<std::chrono::seconds>(age(now, t)).count();
}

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

Pool::Pool(PoolConfig config) : cfg_(std::move(config)) {
  if (!cfg_.clock) cfg_.clock = &rt::MonotonicClock::instance();
  if (cfg_.pid == 0) cfg_.pid = ::getpid();
  if (!cfg_.spawner)
    cfg_.spawner = default_spawner(cfg_.executor, cfg_.events, cfg_.limits, cfg_.host_exited);
  // A reused pid must never meet the segments of an engine that was killed.
  if (cfg_.sweep_stale) shm::sweep_stale();
}

Pool::~Pool() {
  for (auto& [strip, sb] : sandboxes_) drop(std::move(sb));
  sandboxes_.clear();
  for (auto& sb : retired_) drop(std::move(sb));
  retired_.clear();
  while (!processes_.empty()) drop_process(processes_.begin()->first);
}

Instant Pool::now() const {
  return Instant{std::chrono::nanoseconds(cfg_.clock->now_ns())};
}

const Faults* Pool::faults(proto::StripId strip) const {
  const auto it = faults_.find(strip);
  return it == faults_.end() ? nullptr : &it->second;
}

const LoadWatch* Pool::load_watch(proto::StripId strip) const {
  const auto it = watch_.find(strip);
  return it == watch_.end() ? nullptr : &it->second;
}

Sandbox* Pool::sandbox(proto::StripId strip) {
  const auto it = sandboxes_.find(strip);
  return it == sandboxes_.end() ? nullptr : &it->second;
}

bool Pool::muted(proto::StripId strip) const {
  const auto* f = faults(strip);
  return f && f->mute.has_value();
}

std::string Pool::name_of(const std::vector<proto::Strip>& strips, proto::StripId strip) const {
  if (const auto* s = strip_of(strips, strip)) return s->name;
  return fmt::format("Strip {}", strip.value);
}

std::map<std::uint64_t, std::uint32_t> Pool::members() const {
  std::map<std::uint64_t, std::uint32_t> m;
  for (const auto& [n, p] : processes_) m[n] = 0;
  for (const auto& [strip, sb] : sandboxes_) ++m[sb.process];
  return m;
}

Pool::ProcessList Pool::process_list() const {
  ProcessList out;
  for (const auto& [n, p] : processes_) {
    if (!p.child) continue;
    std::vector<proto::StripId> strips;
    for (const auto& [strip, sb] : sandboxes_)
      if (sb.process == n) strips.push_back(strip);
    std::sort(strips.begin(), strips.end());
    out.emplace_back(static_cast<std::uint32_t>(p.child->pid()), std::move(strips));
  }
  return out;
}

std::map<proto::StripId, Handle> Pool::handles() const {
  std::map<proto::StripId, Handle> out;
  for (const auto& [strip, sb] : sandboxes_) {
    Handle h;
    h.sandbox = sb.rt;
    h.identity = sb.member;
    const auto it = held_.find(strip);
    if (it != held_.end() && it->second.member == sb.member) {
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
  const auto it = costs_.find(strip);
  return chain_cost(it == costs_.end() ? std::nullopt : std::optional<Cost>(it->second), spec);
}

Result<std::uint64_t> Pool::start_process(const HostSpec& spec, bool alone, bool intel) {
  HostLauncher launcher = cfg_.launcher;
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
  const std::string word_name = fmt::format("/cv-{}-p{}", cfg_.pid, n);
  auto word = shm::Shm<shm::ProcWord>::open(word_name, true);
  if (!word) return tl::unexpected(std::move(word.error()));
  auto spawned = cfg_.spawner(launcher.argv(host_args(spec, word_name, cfg_.lanes, alone)));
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
  if (spec.gather >= 2 && cfg_.lanes.stagger) {
    const auto count = members();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> others;
    for (const auto& [m, q] : processes_)
      if (count.at(m) > 0 && q.offset && q.spec.gather >= 2)
        others.emplace_back(q.spec.gather, *q.offset);
    p.offset = stagger_offset(spec.gather, others);
  }
  processes_.emplace(n, std::move(p));
  return n;
}

Result<Sandbox> Pool::place(proto::StripId strip, const HostSpec& spec, bool own, bool intel) {
  const Instant t = now();
  std::uint32_t cost = cost_of(strip, spec);
  const auto f = faults_.find(strip);
  const bool alone =
      own || intel || (f != faults_.end() && isolated(f->second, t)) || heavy(cost, spec);
  if (!alone && cfg_.lanes.lane_class_applies(spec.gather) && !costs_.contains(strip))
    cost = cap(std::uint64_t{cost} * 3);

  std::optional<std::uint64_t> chosen;
  if (!alone) {
    const auto count = members();
    std::vector<ProcessView> views;
    for (const auto& [n, p] : processes_) {
      ProcessView v{n, p.spec, p.alone, count.at(n), 0};
      for (const auto& [s, sb] : sandboxes_)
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
  const std::string name = fmt::format("/cv-{}-{}", cfg_.pid, member);
  auto seg = shm::Shm<shm::Segment>::open(name, true);
  if (!seg) return tl::unexpected(std::move(seg.error()));
  auto segment = std::make_shared<shm::Shm<shm::Segment>>(std::move(*seg));
  const auto pit = processes_.find(*chosen);
  if (pit == processes_.end()) return tl::unexpected(std::string("no such process"));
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
  rt->defer_wake =
      cfg_.lanes.wake == LaneWake::End || (cfg_.lanes.wake == LaneWake::Gather && rt->gather >= 2);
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

void Pool::drop(Sandbox&& sb) {
  if (sb.ctl.link && sb.ctl.link->send) sb.ctl.link->send(ctl::Detach{sb.member});
  // A plan may still hold the record: it waits until the audio side has moved past it.
  parking_.park(std::move(sb.rt), generation_);
}

void Pool::drop_all() {
  sandbox_log().info("plugin sandboxes: every chain laid out afresh sandboxes={} processes={}",
                     sandboxes_.size(), processes_.size());
  for (auto& [strip, sb] : sandboxes_) drop(std::move(sb));
  sandboxes_.clear();
  for (auto& sb : retired_) drop(std::move(sb));
  retired_.clear();
  while (!processes_.empty()) drop_process(processes_.begin()->first);
  held_.clear();
  holding_.clear();
  refeeds_.clear();
  hold_since_.reset();
  handles_changed_ = true;
}

void Pool::drop_process(std::uint64_t number) {
  const auto it = processes_.find(number);
  if (it == processes_.end()) return;
  if (it->second.link && it->second.link->close) it->second.link->close();
  if (it->second.unwatch) it->second.unwatch();
  processes_.erase(it);  // a child still running is killed and reaped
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
  if (auto* sb = sandbox(strip)) sb->ctl.send(shm::to_host::Capture{});
}

std::size_t Pool::load_states(const proto::PluginStates& list, bool glide, std::uint32_t glide_ms) {
  std::size_t refused = 0;
  for (const auto& e : list) {
    if (blob_too_large(e.blob)) {
      ++refused;
      continue;
    }
    if (auto* sb = sandbox(e.strip)) {
      if (sb->to_send.size() <= e.slot) sb->to_send.resize(e.slot + 1u, 0);
      sb->to_send[e.slot] = 1;
      sb->glide = glide ? 1 : 0;
      sb->glide_ms = glide_ms;
    }
    states_.insert_or_assign(SlotKey{e.strip, e.slot}, std::make_pair(e.kind, e.blob));
  }
  ++changes_;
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
  const auto& sb = sandboxes_.at(strip);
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
  ++changes_;
}

void Pool::settings_note(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                         const std::string& text) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin settings: {} strip={} slot={}", text, strip.value, slot);
  budget_.notices.push_back(fmt::format("{} › {}: {}", name_of(strips, strip), k->label(), text));
}

void Pool::glide_landed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                        std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                        std::uint64_t moved, const std::optional<std::string>& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  const std::string name = name_of(strips, strip);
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
  auto& sb = sandboxes_.at(strip);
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
  const auto it = sandboxes_.find(strip);
  if (it == sandboxes_.end() || it->second.member != member || !it->second.chain)
    return std::nullopt;
  const auto& ins = it->second.chain->second;
  if (slot >= ins.size() || !ins[slot] || !ins[slot]->same(kind)) return std::nullopt;
  return ins[slot];
}

void Pool::loaded(proto::StripId strip, std::uint64_t member, std::uint8_t slot,
                  const proto::InsertKind& kind, const LoadResult& result) {
  if (const auto sb = sandboxes_.find(strip); sb != sandboxes_.end() && sb->second.member == member)
    if (const auto h = holding_.find(strip); h != holding_.end() && h->second.member == member)
      h->second.superseded = true;  // the held chain is being rebuilt
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  auto& sb = sandboxes_.at(strip);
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

// ----- chain reports and upstream latency switches -----

namespace {
constexpr std::size_t kMaxRefeeds = 32;
}

proto::ChainList Pool::chains() const {
  proto::ChainList out;
  for (const auto& [strip, h] : held_)
    out.emplace_back(strip, proto::ChainInfo{h.latency, h.after, h.host});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

void Pool::running(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                   const shm::from_host::Running& r) {
  const auto it = sandboxes_.find(strip);
  if (it == sandboxes_.end() || it->second.member != member) return;
  Sandbox& sb = it->second;
  sb.loading.clear();
  Held h;
  h.latency = r.latency;
  for (std::size_t i = 0; i < r.after.size() && i < 5; ++i)
    h.after.push_back(std::min(r.after[i], r.latency));
  h.host = cap(std::uint64_t{sb.spec.block} * (2 * std::max<std::uint32_t>(sb.spec.gather, 1) - 1));
  h.member = member;
  h.epoch = r.epoch;
  h.width = r.width;
  h.feed = r.feed != 0 ? 1 : 0;
  const auto cur = held_.find(strip);
  const bool has_cur = cur != held_.end() && cur->second.member == member;
  const auto rf = refeeds_.find(strip);
  h.refeed = rf != refeeds_.end() && !rf->second.failed && has_cur && h.feed != cur->second.feed;
  std::vector<proto::StripId> downstream;
  if (!h.refeed) {
    if (!has_cur || state.session.loading) {
      adopt(strip, h);
      return;
    }
    downstream = moved_arrivals(state, std::make_pair(strip, h));
    if (downstream.empty()) {
      const bool removed = holding_.erase(strip) > 0;
      adopt(strip, h);
      if (removed) try_switch(state);
      return;
    }
  }
  sandbox_log().info(
      "chain running, held for the strips downstream strip={} epoch={} latency={} feed={} "
      "refeed={}",
      strip.value, h.epoch, h.latency, h.feed, h.refeed);
  if (!hold_since_) hold_since_ = now();
  const bool first = holding_.empty() && !h.refeed;
  holding_[strip] = h;
  ask_refeeds(state.strips, first ? downstream : moved_arrivals(state, std::nullopt));
  try_switch(state);
}

void Pool::adopt(proto::StripId strip, const Held& report) {
  const auto it = sandboxes_.find(strip);
  if (it == sandboxes_.end() || it->second.member != report.member) return;
  Sandbox& sb = it->second;
  sb.sent.clear();
  sb.running_since = now();
  sb.window = {};
  if (report.after.empty() && sb.idle_since) sb.idle_since = now();
  sandbox_log().info("chain running strip={} epoch={} latency={} host={} width={} feed={}",
                     strip.value, report.epoch, report.latency, report.host, report.width,
                     report.feed);
  Held adopted = report;
  adopted.refeed = false;
  adopted.superseded = false;
  held_[strip] = std::move(adopted);
  handles_changed_ = true;
  sb.ctl.send(shm::to_host::Heard{report.epoch});
}

std::vector<proto::StripId> Pool::moved_arrivals(
    const proto::MixerState& state,
    const std::optional<std::pair<proto::StripId, Held>>& one) const {
  const auto current = chains();
  auto proposed = current;
  const auto put = [&](proto::StripId strip, const Held& h) {
    const proto::ChainInfo info{h.latency, h.after, h.host};
    const auto at = std::find_if(proposed.begin(), proposed.end(),
                                 [&](const auto& e) { return e.first == strip; });
    if (at != proposed.end())
      at->second = info;
    else
      proposed.emplace_back(strip, info);
  };
  if (one)
    put(one->first, one->second);
  else
    for (const auto& [strip, h] : holding_) put(strip, h);
  std::sort(proposed.begin(), proposed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (proposed == current) return {};
  const auto* open = proto::open_of(state.device_state);
  if (!open || open->block < 1 || open->block > 1024) return {};
  const auto before = proto::latency_with_chains(state, current);
  const auto after = proto::latency_with_chains(state, proposed);
  std::vector<proto::StripId> out;
  for (const auto& s : state.strips) {
    if (one && s.id == one->first) continue;
    if (!has_inserts(s)) continue;
    const auto sb = sandboxes_.find(s.id);
    const auto h = held_.find(s.id);
    if (sb == sandboxes_.end() || h == held_.end() || h->second.member != sb->second.member)
      continue;
    const auto a = before.arrival.find(s.id);
    const auto b = after.arrival.find(s.id);
    const bool differ = (a == before.arrival.end()) != (b == after.arrival.end()) ||
                        (a != before.arrival.end() && a->second != b->second);
    if (differ) out.push_back(s.id);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Pool::ask_refeeds(const std::vector<proto::Strip>& strips,
                       const std::vector<proto::StripId>& ids) {
  bool asked = false;
  std::size_t over = 0;
  for (const auto g : ids) {
    const auto* s = strip_of(strips, g);
    const auto sb = sandboxes_.find(g);
    if (refeeds_.contains(g) || !s || sb == sandboxes_.end()) continue;
    const auto in_flight = static_cast<std::size_t>(std::count_if(
        refeeds_.begin(), refeeds_.end(), [](const auto& e) { return !e.second.failed; }));
    if (in_flight >= kMaxRefeeds) {
      ++over;
      refeeds_[g] = Refeed{now(), sb->second.member, true};
      continue;
    }
    sandbox_log().info("duplicating inserts for an upstream change strip={}", g.value);
    const auto h = held_.find(g);
    const std::uint8_t other = (h == held_.end() || h->second.feed == 0) ? 1 : 0;
    sb->second.ctl.send(shm::to_host::Chain{width_of(*s), s->inserts, {}, other, std::nullopt});
    if (const auto hold = holding_.find(g); hold != holding_.end()) hold->second.superseded = true;
    refeeds_[g] = Refeed{now(), sb->second.member, false};
    asked = true;
  }
  if (over > 0) {
    sandbox_log().warn("more strips downstream than duplicates over={}", over);
    budget_.notices.push_back(
        fmt::format("{} strips downstream of a latency change play a dry moment: more than {} to "
                    "duplicate at once",
                    over, kMaxRefeeds));
  }
  return asked;
}

bool Pool::refeed_lost(proto::StripId strip, const std::string& reason) {
  const auto it = refeeds_.find(strip);
  if (it == refeeds_.end() || it->second.failed) return false;
  it->second.failed = true;
  if (const auto h = holding_.find(strip); h != holding_.end() && !h->second.refeed)
    h->second.superseded = false;
  sandbox_log().warn("inserts not duplicated: {} strip={}", reason, strip.value);
  return true;
}

void Pool::tell_lost(const std::vector<proto::Strip>& strips,
                     const std::vector<proto::StripId>& lost, const std::string& reason) {
  if (lost.empty()) return;
  std::string names, upstream;
  for (const auto id : lost) names += (names.empty() ? "" : ", ") + name_of(strips, id);
  std::vector<proto::StripId> up;
  for (const auto& [id, h] : holding_)
    if (!h.refeed && std::find(lost.begin(), lost.end(), id) == lost.end()) up.push_back(id);
  std::sort(up.begin(), up.end());
  for (const auto id : up) upstream += (upstream.empty() ? "" : ", ") + name_of(strips, id);
  budget_.notices.push_back(
      fmt::format("{}: inserts not duplicated for the latency change on {} ({}): a dry moment",
                  names, upstream.empty() ? "a strip upstream" : upstream, reason));
}

void Pool::refeed_failed(const proto::MixerState& state, proto::StripId strip, std::uint64_t member,
                         const std::string& why) {
  const auto it = refeeds_.find(strip);
  if (it == refeeds_.end() || it->second.member != member) return;
  if (refeed_lost(strip, why)) {
    tell_lost(state.strips, {strip}, why);
    try_switch(state);
  }
}

void Pool::try_switch(const proto::MixerState& state) {
  for (const auto& [strip, rf] : refeeds_) {
    if (rf.failed) continue;
    if (holding_.empty()) return;
    const auto h = holding_.find(strip);
    if (h == holding_.end() || !h->second.refeed || h->second.superseded) return;
  }
  for (const auto& [strip, h] : holding_)
    if (h.superseded) return;
  if (!holding_.empty() && ask_refeeds(state.strips, moved_arrivals(state, std::nullopt))) return;
  switch_now();
}

void Pool::switch_now() {
  auto taken = std::exchange(holding_, {});
  if (!taken.empty()) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, h] : taken) ids.push_back(id.value);
    std::sort(ids.begin(), ids.end());
    const auto failed = std::count_if(refeeds_.begin(), refeeds_.end(),
                                      [](const auto& e) { return e.second.failed; });
    sandbox_log().info("upstream change: switching strips=[{}] failed={}", fmt::join(ids, ","),
                       failed);
  }
  refeeds_.clear();
  hold_since_.reset();
  for (const auto& [strip, h] : taken)
    if (!h.superseded) adopt(strip, h);
}

void Pool::prune_hold(const proto::MixerState& state) {
  const auto stale = [&](proto::StripId strip, std::uint64_t member) {
    const auto sb = sandboxes_.find(strip);
    return !strip_of(state.strips, strip) || sb == sandboxes_.end() || sb->second.member != member;
  };
  std::erase_if(holding_, [&](const auto& e) { return stale(e.first, e.second.member); });
  std::erase_if(refeeds_, [&](const auto& e) { return stale(e.first, e.second.member); });
  if (!holding_.empty() || !refeeds_.empty())
    try_switch(state);
  else
    hold_since_.reset();
}

void Pool::refeeds_timed_out(const proto::MixerState& state) {
  const Instant t = now();
  const bool too_long = hold_since_ && t >= *hold_since_ && whole_seconds(t, *hold_since_) > 14;
  std::vector<proto::StripId> timed_out;
  for (const auto& [strip, rf] : refeeds_) {
    const auto h = holding_.find(strip);
    if (h != holding_.end() && h->second.refeed && !h->second.superseded) continue;
    if (too_long || whole_seconds(t, rf.asked) > 14) timed_out.push_back(strip);
  }
  std::sort(timed_out.begin(), timed_out.end());
  std::vector<proto::StripId> lost;
  for (const auto strip : timed_out)
    if (refeed_lost(strip, "it took too long")) lost.push_back(strip);
  tell_lost(state.strips, lost, "it took too long");
  if (too_long) {
    sandbox_log().warn("an upstream latency change held too long: switching");
    switch_now();
  } else if (!lost.empty()) {
    try_switch(state);
  }
}

bool Pool::all_chains_running(const proto::MixerState& state) const {
  const auto* open = proto::open_of(state.device_state);
  if (!open) return false;
  if (state.strips.empty() || open->block < 1 || open->block > 1024) return true;
  const auto flagged = [](const std::vector<std::uint8_t>& v) {
    return std::any_of(v.begin(), v.end(), [](auto f) { return f == 1; });
  };
  for (const auto& s : state.strips) {
    if (!has_inserts(s) || s.edits || muted(s.id)) continue;
    const auto sb = sandboxes_.find(s.id);
    if (sb == sandboxes_.end() || flagged(sb->second.to_send) || flagged(sb->second.sent))
      return false;
    const auto h = held_.find(s.id);
    if (h == held_.end() || h->second.member != sb->second.member) return false;
  }
  return true;
}

void Pool::settings_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                            std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
                            const std::string& why) {
  const auto k = sent_kind(strip, member, slot, kind);
  if (!k) return;
  sandbox_log().warn("plugin refused its saved settings: {} strip={} slot={}", why, strip.value,
                     slot);
  auto& f = faults_[strip];
  f.mute = Mute::Refused;
  f.mute_slot = slot;
  f.mute_kind = *k;
  budget_.notices.push_back(
      fmt::format("{}: insert {} didn't accept its saved settings ({}): muted until re-enabled "
                  "(then at its defaults)",
                  name_of(strips, strip), slot + 1, why));
  // The strip plays dry from now: its chain goes at once, not at the next layout pass.
  if (const auto it = sandboxes_.find(strip); it != sandboxes_.end()) {
    drop(std::move(it->second));
    sandboxes_.erase(it);
    handles_changed_ = true;
  }
}

void Pool::set_tempo(float tempo) {
  if (tempo == tempo_) return;
  tempo_ = tempo;
  for (auto& [n, p] : processes_) p.link->send(ctl::Tempo{tempo});
}

void Pool::burn(proto::StripId strip, std::uint32_t us) {
  if (auto* sb = sandbox(strip)) {
    // Two plug-in periods at most.
    const auto limit = cap(std::uint64_t{sb->spec.block} * sb->spec.gather * 2000000 /
                           std::max<std::uint32_t>(sb->spec.rate, 1));
    sb->ctl.send(shm::to_host::Burn{std::min(us, limit)});
  }
}

// ----- editors, parameters, match gain -----

namespace {
bool finite_within(float v) {
  return std::isfinite(v) && std::abs(v) <= 1000000.0f;
}
}  // namespace

bool Pool::holds_editors(proto::StripId strip) const {
  const auto* f = faults(strip);
  return f && f->hold_editors;
}

std::optional<std::string> Pool::open_editor(const std::vector<proto::Strip>& strips,
                                             proto::StripId strip, std::uint8_t slot) {
  auto* sb = sandbox(strip);
  if (!sb) return "its inserts have no process (the device is closed, or muted after a fault)";
  if (auto it = faults_.find(strip); it != faults_.end()) it->second.hold_editors = false;
  const auto* s = strip_of(strips, strip);
  if (!s) return "no such strip";
  const std::string label =
      slot < s->inserts.size() && s->inserts[slot] ? s->inserts[slot]->label() : "";
  if (sb->ctl.send(shm::to_host::OpenEditor{slot, fmt::format("{} — {}", s->name, label)}))
    return "its process is gone";
  return std::nullopt;
}

void Pool::close_editor(proto::StripId strip, std::uint8_t slot) {
  if (auto* sb = sandbox(strip)) sb->ctl.send(shm::to_host::CloseEditor{slot});
}

void Pool::place_editor(proto::StripId strip, std::uint8_t slot,
                        const std::optional<proto::Placement>& place) {
  auto* sb = sandbox(strip);
  if (!sb) return;
  if (place) {
    // An editor whose process crashed is not put back into the console window by itself.
    if (holds_editors(strip)) return;
    const auto& r = place->rect;
    if (!finite_within(r.x) || !finite_within(r.y) || !finite_within(r.w) || !finite_within(r.h))
      return;
  }
  sb->ctl.send(shm::to_host::Place{slot, place});
}

void Pool::touch_editor(proto::StripId strip, std::uint8_t slot,
                        const std::vector<proto::TouchContact>& contacts) {
  auto* sb = sandbox(strip);
  if (!sb || contacts.size() > 10 || holds_editors(strip)) return;
  for (const auto& c : contacts)
    if (!finite_within(c.x) || !finite_within(c.y) || (c.clicks != 1 && c.clicks != 2)) return;
  sb->ctl.send(shm::to_host::Touch{slot, contacts});
}

void Pool::menu_pick(proto::StripId strip, std::uint8_t slot, std::uint32_t token,
                     std::optional<std::vector<std::uint16_t>> path) {
  if (path && (path->empty() || path->size() > 4)) path.reset();
  if (auto* sb = sandbox(strip)) sb->ctl.send(shm::to_host::MenuPick{slot, token, std::move(path)});
}

void Pool::watch_params(proto::StripId strip, std::uint8_t slot) {
  auto* sb = sandbox(strip);
  if (!sb) return;
  const bool fresh = !watched_.contains({strip, slot});
  watched_[{strip, slot}] = now();
  sb->ctl.send(shm::to_host::WatchParams{slot, fresh});
}

std::vector<SlotKey> Pool::lapse_param_watches() {
  const Instant t = now();
  std::vector<SlotKey> out;
  for (auto it = watched_.begin(); it != watched_.end();) {
    if (t - it->second > std::chrono::seconds(3)) {
      out.push_back(it->first);
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

void Pool::set_param(proto::StripId strip, std::uint8_t slot, std::uint32_t id,
                     const proto::ParamSet& value) {
  if (auto* sb = sandbox(strip)) sb->ctl.send(shm::to_host::SetParam{slot, id, value});
}

void Pool::match_gain(proto::StripId strip, std::uint8_t slot) {
  const auto l = loaded_.find({strip, slot});
  auto* sb = sandbox(strip);
  if (l == loaded_.end() || !l->second.second || !sb ||
      !sb->rt->count_late.load(std::memory_order_relaxed)) {
    matched_.push_back({strip, slot, tl::unexpected(std::string("the plugin isn't running"))});
    return;
  }
  const std::size_t point = std::min<std::size_t>(slot, 4);
  const auto& seg = *sb->rt->segment;
  Matching m;
  m.slot = slot;
  m.kind = l->second.first;
  m.started = now();
  m.rate = sb->spec.rate;
  m.base_a = m.last_a =
      std::atomic_ref<const double>(seg.dry_energy[point]).load(std::memory_order_acquire);
  m.base_b = m.last_b =
      std::atomic_ref<const double>(seg.wet_energy[point]).load(std::memory_order_acquire);
  m.base_count = m.last_count = shm::at(const_cast<std::uint32_t&>(seg.measured_frames[point]))
                                    .load(std::memory_order_acquire);
  matching_[strip] = m;
}

void Pool::finish_matches(const proto::MixerState& state) {
  const Instant t = now();
  for (auto it = matching_.begin(); it != matching_.end();) {
    const auto strip = it->first;
    Matching& m = it->second;
    const auto* s = strip_of(state.strips, strip);
    const bool same =
        s && m.slot < s->inserts.size() && s->inserts[m.slot] && s->inserts[m.slot]->same(m.kind);
    double a = m.last_a, b = m.last_b;
    std::uint32_t count = m.last_count;
    if (const auto* sb = sandbox(strip)) {
      const auto& seg = *sb->rt->segment;
      const std::size_t point = std::min<std::size_t>(m.slot, 4);
      a = std::atomic_ref<const double>(seg.dry_energy[point]).load(std::memory_order_acquire);
      b = std::atomic_ref<const double>(seg.wet_energy[point]).load(std::memory_order_acquire);
      count = shm::at(const_cast<std::uint32_t&>(seg.measured_frames[point]))
                  .load(std::memory_order_acquire);
    }
    if (a < m.last_a || b < m.last_b || count < m.last_count) {
      // The chain started afresh: a new baseline, the same start.
      m.base_a = a, m.base_b = b, m.base_count = count;
    }
    m.last_a = a, m.last_b = b, m.last_count = count;
    std::optional<tl::expected<float, std::string>> result;
    if (std::uint64_t{count} - m.base_count < std::uint64_t{3} * m.rate) {
      if (whole_seconds(t, m.started) >= 10)
        result = tl::unexpected(
            std::string(same ? "no signal above −60 dBFS to match" : "its plugin changed"));
      else if (!same)
        result = tl::unexpected(std::string("its plugin changed"));
    } else {
      const double da = a - m.base_a, db = b - m.base_b;
      if (!(da > 0) || !(db > 0))
        result = tl::unexpected(std::string(same ? "it put out silence" : "its plugin changed"));
      else if (!same)
        result = tl::unexpected(std::string("its plugin changed"));
      else
        result = static_cast<float>(std::clamp(10.0 * std::log10(da / db), -24.0, 24.0));
    }
    if (result) {
      matched_.push_back({strip, m.slot, std::move(*result)});
      it = matching_.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {
// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}
double unit(double v) {
  return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0);
}
}  // namespace

std::optional<std::vector<proto::ParamInfo>> Pool::params_reported(
    proto::StripId strip, std::uint64_t member, std::uint8_t slot, const proto::InsertKind& kind,
    std::vector<proto::ParamInfo> params, std::uint32_t us) {
  if (!sent_kind(strip, member, slot, kind) || !watched_.contains({strip, slot}))
    return std::nullopt;
  if (params.size() > 2048) params.resize(2048);
  for (auto& p : params) {
    p.title = first_chars(p.title, 64);
    p.units = first_chars(p.units, 16);
    p.text = first_chars(p.text, 32);
    if (p.choices.size() > 129) p.choices.resize(129);
    for (auto& c : p.choices) c = first_chars(c, 32);
    p.default_ = unit(p.default_);
    p.value = unit(p.value);
  }
  if (params_logged_.insert({strip, slot}).second || us > 5000)
    sandbox_log().info("plugin parameter list strip={} slot={} count={} us={}", strip.value, slot,
                       params.size(), us);
  return params;
}

// These two address a strip that is gone by no name at all.
void Pool::param_refused(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint8_t slot, const std::string& text) {
  const auto* s = strip_of(strips, strip);
  std::string told = fmt::format("{}: insert {} didn't understand \"{}\"", s ? s->name : "",
                                 slot + 1, first_chars(text, 128));
  sandbox_log().warn("{}", told);
  budget_.notices.push_back(std::move(told));
}

void Pool::editor_failed(const std::vector<proto::Strip>& strips, proto::StripId strip,
                         std::uint8_t slot, const std::string& why) {
  sandbox_log().warn("editor not opened: {} strip={} slot={}", why, strip.value, slot);
  const auto* s = strip_of(strips, strip);
  budget_.notices.push_back(
      fmt::format("{}: no editor for insert {}: {}", s ? s->name : "", slot + 1, why));
}

void Pool::set_template(std::uint32_t id, proto::StripFile file) {
  templates_.insert_or_assign(id, std::move(file));
  ++changes_;
}

void Pool::set_templates(std::vector<std::pair<std::uint32_t, proto::StripFile>> list) {
  templates_.clear();
  for (auto& [id, file] : list)
    templates_.insert_or_assign(id, std::move(file));  // a later duplicate wins
  ++changes_;
}

void Pool::editors_reported(proto::StripId strip, std::uint64_t member,
                            std::vector<std::pair<std::uint8_t, proto::EditorState>> editors) {
  if (auto* sb = sandbox(strip); sb && sb->member == member) sb->editors = std::move(editors);
}

proto::PluginSlots Pool::plugins() const {
  proto::PluginSlots out;
  for (const auto& [key, entry] : loaded_) {
    proto::PluginSlot p;
    p.strip = key.first;
    p.slot = key.second;
    if (entry.second) {
      proto::PluginInfo info = *entry.second;
      info.editor =
          holds_editors(key.first) ? proto::EditorState::HeldBack : proto::EditorState::None;
      if (const auto sb = sandboxes_.find(key.first); sb != sandboxes_.end())
        for (const auto& [slot, state] : sb->second.editors)
          if (slot == key.second) info.editor = state;
      p.result = proto::load_result::Ok{std::move(info)};
    } else {
      p.result = proto::load_result::Err{entry.second.error()};
    }
    out.push_back(std::move(p));
  }
  return out;  // `loaded_` is ordered by (strip, slot)
}

// ----- faults -----

bool Pool::retire(proto::StripId strip) {
  const auto it = sandboxes_.find(strip);
  if (it == sandboxes_.end()) return false;
  Sandbox sb = std::move(it->second);
  sandboxes_.erase(it);
  handles_changed_ = true;
  for (const auto& [slot, editor] : sb.editors) {
    sb.ctl.send(shm::to_host::Place{slot, std::nullopt});
    sb.ctl.send(shm::to_host::CloseEditor{slot});
  }
  sb.idle_since = now();
  retired_.push_back(std::move(sb));
  return true;
}

void Pool::crashed(const proto::MixerState& state, proto::StripId strip, const std::string& reason,
                   std::uint8_t kind) {
  sandbox_log().warn("sandbox crashed: {} strip={}", reason, strip.value);
  events_.push_back({strip, kind, 0});
  intel_cache_.erase(strip);
  std::optional<std::uint8_t> loading;
  if (const auto it = sandboxes_.find(strip); it != sandboxes_.end()) {
    if (!it->second.loading.empty()) loading = it->second.loading.front();
    drop(std::move(it->second));
    sandboxes_.erase(it);
    handles_changed_ = true;  // a crashed chain plays no more: it is not retired
  }
  auto& f = faults_[strip];
  budget_.notices.push_back(record_crash(f, now(), loading, name_of(state.strips, strip), reason));
}

void Pool::restart(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (sandboxes_.contains(strip) && cfg_.exe_replaced && cfg_.exe_replaced()) {
    budget_.notices.push_back(
        fmt::format("{}: Corvalune was updated: restart the engine instead (Settings › Engine)",
                    name_of(strips, strip)));
    return;
  }
  intel_cache_.erase(strip);
  if (retire(strip)) {
    sandbox_log().info("sandbox restarted by the user strip={}", strip.value);
    events_.push_back({strip, 3, 0});
    budget_.notices.push_back(
        fmt::format("{}: inserts restarting: muted until they run again", name_of(strips, strip)));
  }
  if (auto it = faults_.find(strip); it != faults_.end()) it->second.hold_editors = false;
}

void Pool::reenable(const std::vector<proto::Strip>& strips, proto::StripId strip) {
  if (auto it = faults_.find(strip); it != faults_.end()) {
    const auto r = sandbox::reenable(it->second);
    watch_.erase(strip);
    if (r.slot && states_.erase({strip, *r.slot}) > 0) {
      ++changes_;
      if (r.crashed)
        budget_.notices.push_back(fmt::format(
            "{}: insert {} crashed while loading its saved settings: it comes back at its defaults",
            name_of(strips, strip), *r.slot + 1));
    }
  }
  if (auto* sb = sandbox(strip)) {
    sb->rt->late.exchange(0, std::memory_order_relaxed);
    sb->rt->running.store(true, std::memory_order_relaxed);
    if (sb->running_since) sb->running_since = now(), sb->window = {};
  }
  sandbox_log().info("insert re-enabled strip={}", strip.value);
}

// ----- the layout pass -----

void Pool::inserts_moved(const proto::MixerState& state) {
  const auto holds = [&](const SlotKey& key, const proto::InsertKind& kind) {
    const auto* s = strip_of(state.strips, key.first);
    return s && key.second < s->inserts.size() && s->inserts[key.second] &&
           s->inserts[key.second]->same(kind);
  };
  std::map<proto::StripId, std::vector<std::uint8_t>> orphans;  // sorted by (strip, slot)
  for (const auto& [key, entry] : states_)
    if (!holds(key, entry.first)) orphans[key.first].push_back(key.second);
  std::vector<std::pair<SlotKey, SlotKey>> moves;
  for (const auto& [strip, slots] : orphans) {
    const auto* s = strip_of(state.strips, strip);
    if (!s) continue;
    std::vector<bool> taken(slots.size(), false);
    for (std::size_t i = 0; i < s->inserts.size() && i < 256; ++i) {
      const auto& ins = s->inserts[i];
      if (!ins) continue;
      const auto here = states_.find({strip, static_cast<std::uint8_t>(i)});
      if (here != states_.end() && here->second.first.same(*ins)) continue;
      for (std::size_t k = 0; k < slots.size(); ++k) {
        if (taken[k] || !states_.at({strip, slots[k]}).first.same(*ins)) continue;
        taken[k] = true;
        moves.push_back({{strip, slots[k]}, {strip, static_cast<std::uint8_t>(i)}});
        break;
      }
    }
  }
  std::vector<std::pair<SlotKey, std::pair<proto::InsertKind, proto::StateBlob>>> moving;
  for (const auto& [from, to] : moves) moving.emplace_back(to, states_.at(from));
  for (const auto& [from, to] : moves) states_.erase(from);
  for (auto& [to, entry] : moving) states_.insert_or_assign(to, std::move(entry));
  if (!moves.empty()) ++changes_;
  std::erase_if(states_, [&](const auto& e) { return !holds(e.first, e.second.first); });
}

std::set<proto::StripId> Pool::intel_set(const proto::MixerState& state) {
  std::set<proto::StripId> out;
  if (!intel_host_) return out;
  std::map<std::string, bool> asked;
  std::set<proto::StripId> with_vst3;
  for (const auto& s : state.strips) {
    std::vector<std::string> paths;
    for (const auto& i : s.inserts)
      if (i && i->vst3()) paths.push_back(i->vst3()->path);
    if (paths.empty()) continue;
    with_vst3.insert(s.id);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const auto c = intel_cache_.find(s.id);
    if (c != intel_cache_.end() && c->second.first == paths) continue;
    bool intel = false;
    for (const auto& p : paths) {
      auto a = asked.find(p);
      if (a == asked.end())
        a = asked.emplace(p, cfg_.intel_only ? cfg_.intel_only(p) : false).first;
      if (a->second) {
        intel = true;
        break;
      }
    }
    intel_cache_[s.id] = {std::move(paths), intel};
  }
  std::erase_if(intel_cache_, [&](const auto& e) { return !with_vst3.contains(e.first); });
  for (const auto& [strip, entry] : intel_cache_)
    if (entry.second) out.insert(strip);
  return out;
}

void Pool::reconcile(const proto::MixerState& state, std::uint32_t device_tag, bool reopening) {
  const Instant t = now();
  // 1. Process count.
  if (state.plugin_processes) {
    sharing_ = *state.plugin_processes != 0;
    processes_wanted_ = *state.plugin_processes;
  } else {
    sharing_ = true;
    processes_wanted_ = std::max<std::uint32_t>(state.plugin_processes_auto, 1);
  }

  // 2. Pruning.
  const auto find = [&](proto::StripId id) { return strip_of(state.strips, id); };
  const auto wants = [&](proto::StripId id) {
    const auto* s = find(id);
    return s && has_inserts(*s);
  };
  std::erase_if(faults_, [&](const auto& e) { return !wants(e.first); });
  std::erase_if(watch_, [&](const auto& e) { return !wants(e.first); });
  std::erase_if(budget_.over_budget, [&](const auto& e) { return !find(e.first); });
  std::erase_if(retry_at_, [&](const auto& e) { return !wants(e.first); });
  std::erase_if(watched_, [&](const auto& e) { return !find(e.first.first); });
  std::erase_if(captured_, [&](const auto& k) { return !find(k.first); });
  std::erase_if(params_logged_, [&](const auto& k) { return !find(k.first); });
  std::erase_if(glide_targets_, [&](const auto& e) { return !find(e.first.first); });
  std::erase_if(loaded_, [&](const auto& e) {
    const auto* s = find(e.first.first);
    return !(s && e.first.second < s->inserts.size() && s->inserts[e.first.second] &&
             s->inserts[e.first.second]->same(e.second.first));
  });
  inserts_moved(state);
  for (auto& [id, f] : faults_)
    if (const auto* s = find(id)) lift_refused(f, *s);

  // 3. The device.
  const auto* open = proto::open_of(state.device_state);
  if (!open) {
    bool dropped = false;
    for (auto it = sandboxes_.begin(); it != sandboxes_.end();) {
      if (!wants(it->first)) {
        drop(std::move(it->second));
        it = sandboxes_.erase(it);
        dropped = true;
      } else {
        ++it;
      }
    }
    if (dropped) handles_changed_ = true;
    prune_hold(state);
    return;
  }
  if (!state.device) return;
  const auto colon = state.device->id.find(':');
  const std::string uid =
      colon == std::string::npos ? state.device->id : state.device->id.substr(colon + 1);
  const HostSpec device{uid, open->rate, open->block, device_tag, 1};
  const auto fits = [&](const HostSpec& s) {
    return s.uid == device.uid && s.rate == device.rate && s.block == device.block &&
           s.device_tag == device.device_tag;
  };
  const bool block_ok = open->block >= 1 && open->block <= 1024;

  // 4. The Intel set. 5. A replaced executable.
  const auto intel = intel_set(state);
  const bool replaced = cfg_.exe_replaced && cfg_.exe_replaced();
  const auto gather_of = [&](const proto::Strip& s) {
    const std::uint32_t want = s.plugin_block     ? *s.plugin_block
                               : state.block_size ? *state.block_size
                                                  : 32;
    return gather_for(want, open->block);
  };

  // 6. Plug-in block changes.
  std::vector<proto::StripId> list;
  for (const auto& [id, sb] : sandboxes_) {
    const auto* s = find(id);
    if (!sb.idle_since && fits(sb.spec) && block_ok && !muted(id) && s && has_inserts(*s) &&
        gather_of(*s) != sb.spec.gather)
      list.push_back(id);
  }
  std::erase_if(told_block_,
                [&](auto id) { return std::find(list.begin(), list.end(), id) == list.end(); });
  for (const auto id : list) {
    const std::uint32_t pb = open->block * gather_of(*find(id));
    if (!replaced) {
      if (retire(id)) {
        sandbox_log().info("sandbox restarted for a new plugin block strip={} plugin_block={}",
                           id.value, pb);
        budget_.notices.push_back(
            fmt::format("{}: plugin block {}: inserts restarting, muted until they run again",
                        name_of(state.strips, id), pb));
      }
    } else if (told_block_.insert(id).second) {
      budget_.notices.push_back(
          fmt::format("{}: Corvalune was updated: restart the engine for the new plugin block "
                      "(Settings › Engine); "
                      "the old one plays on",
                      name_of(state.strips, id)));
    }
  }

  // 7. Host changes.
  list.clear();
  for (const auto& [id, sb] : sandboxes_) {
    const auto* s = find(id);
    const auto p = processes_.find(sb.process);
    if (!sb.idle_since && fits(sb.spec) && block_ok && !muted(id) && s && has_inserts(*s) &&
        p != processes_.end() && p->second.intel != intel.contains(id))
      list.push_back(id);
  }
  std::erase_if(told_host_,
                [&](auto id) { return std::find(list.begin(), list.end(), id) == list.end(); });
  for (const auto id : list) {
    const bool to_intel = intel.contains(id);
    if (!replaced) {
      if (retire(id)) {
        sandbox_log().info("sandbox restarted in another host strip={} intel={}", id.value,
                           to_intel);
        budget_.notices.push_back(fmt::format(
            "{}: inserts restarting in {}, muted until they run again", name_of(state.strips, id),
            to_intel ? "the Intel host (Rosetta)" : "the native host"));
      }
    } else if (told_host_.insert(id).second) {
      budget_.notices.push_back(
          fmt::format("{}: Corvalune was updated: restart the engine to move its inserts to the {} "
                      "host; the old one "
                      "plays on",
                      name_of(state.strips, id), to_intel ? "Intel" : "native"));
    }
  }

  // 8. Own processes.
  list.clear();
  for (const auto& [id, sb] : sandboxes_) {
    const auto* s = find(id);
    const auto p = processes_.find(sb.process);
    if (!sb.idle_since && fits(sb.spec) && !muted(id) && s && s->own_process &&
        p != processes_.end() && !p->second.alone)
      list.push_back(id);
  }
  for (const auto id : list) {
    const std::uint64_t pn = sandboxes_.at(id).process;
    Process& p = processes_.at(pn);
    const bool plain =
        !cfg_.lanes.e_lanes || (p.spec.gather < 2 && !cfg_.lanes.e_lanes->ends_with("-all"));
    const auto count = members();
    const auto c = count.find(pn);
    if (plain && (c == count.end() || c->second < 2)) {
      p.alone = true;
      sandbox_log().info("own process: kept alone strip={} process={}", id.value, pn);
    } else if (!replaced && retire(id)) {
      sandbox_log().info("own process: leaving a shared one strip={} process={}", id.value, pn);
      budget_.notices.push_back(
          fmt::format("{}: moving to a plugin process of its own: inserts restarting, muted until "
                      "they run again",
                      name_of(state.strips, id)));
    }
  }

  // 9. The latency budget.
  if (!reopening) check_budgets(state, open->rate, open->block, budget_);

  // 10. Stopping.
  const std::size_t before = sandboxes_.size();
  for (auto it = sandboxes_.begin(); it != sandboxes_.end();) {
    Sandbox& sb = it->second;
    const auto id = it->first;
    if (!fits(sb.spec)) {
      sandbox_log().info("sandbox stopped strip={}", id.value);
      drop(std::move(sb));
      it = sandboxes_.erase(it);
      continue;
    }
    if (wants(id) && block_ok && !muted(id)) {
      sb.idle_since.reset();
      ++it;
      continue;
    }
    const auto hold = holding_.find(id);
    if (hold != holding_.end() && hold->second.member == sb.member) {
      sb.idle_since = t;  // held for an upstream switch: stays
    } else if (!sb.idle_since) {
      sb.idle_since = t;
    }
    if (age(t, *sb.idle_since) >= 1s) {
      sandbox_log().info("sandbox stopped strip={}", id.value);
      drop(std::move(sb));
      it = sandboxes_.erase(it);
      continue;
    }
    if (sb.chain && !sb.chain->second.empty()) {
      sb.ctl.send(shm::to_host::Chain{sb.chain->first, {}, {}, std::nullopt, std::nullopt});
      sb.chain->second.clear();
    }
    ++it;
  }
  if (sandboxes_.size() != before) handles_changed_ = true;
  for (auto& [id, sb] : sandboxes_)
    if (!sb.idle_since)
      if (const auto* s = find(id); s && sync_chain(sb, *s))
        if (const auto h = holding_.find(id); h != holding_.end() && h->second.member == sb.member)
          h->second.superseded = true;  // a newer chain is on its way
  std::erase_if(held_,
                [&](const auto& e) { return !wants(e.first) && !sandboxes_.contains(e.first); });

  // 11. Placing.
  std::vector<const proto::Strip*> to_place;
  if (block_ok)
    for (const auto& s : state.strips) {
      if (!has_inserts(s) || muted(s.id) || sandboxes_.contains(s.id)) continue;
      const auto r = retry_at_.find(s.id);
      if (r != retry_at_.end() && r->second > t) continue;
      to_place.push_back(&s);
    }
  prune_hold(state);
  if (replaced && !to_place.empty()) {
    if (!std::exchange(told_replaced_, true))
      sandbox_log().warn("the binary was replaced: no new sandboxes until the engine restarts");
    budget_.notices.push_back(
        "Corvalune was updated: restart the engine (Settings › Engine) to start inserts");
    for (const auto* s : to_place)
      for (std::size_t i = 0; i < s->inserts.size() && i < 256; ++i) {
        const SlotKey key{s->id, static_cast<std::uint8_t>(i)};
        if (s->inserts[i] && !loaded_.contains(key))
          loaded_.emplace(key, std::make_pair(*s->inserts[i],
                                              LoadResult(tl::unexpected(std::string(
                                                  "Corvalune was updated: restart the engine")))));
      }
    return;
  }
  for (const auto* s : to_place) {
    HostSpec spec = device;
    spec.gather = gather_of(*s);
    const bool in_intel = intel.contains(s->id);
    auto sb = place(s->id, spec, s->own_process || s->edits.has_value(), in_intel);
    if (!sb) {
      sandbox_log().warn("sandbox failed to start, again in 5 s: {} strip={}", sb.error(),
                         s->id.value);
      retry_at_[s->id] = t + 5s;
      continue;
    }
    sandbox_log().info("sandbox started strip={} rate={} block={} gather={} process={} intel={}",
                       s->id.value, spec.rate, spec.block, spec.gather, sb->process, in_intel);
    sync_chain(*sb, *s);
    if (auto old = sandboxes_.find(s->id); old != sandboxes_.end()) {
      drop(std::move(old->second));
      sandboxes_.erase(old);
    }
    sandboxes_.emplace(s->id, std::move(*sb));
    retry_at_.erase(s->id);
    handles_changed_ = true;
  }
}

// ----- the supervision tick -----

void Pool::tick(const proto::MixerState& state) {
  const Instant t = now();

  // 1. Duplicates that take too long, and a switch held too long.
  refeeds_timed_out(state);

  // 2. Retired chains play on for a second.
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (it->idle_since && age(t, *it->idle_since) < 1s) {
      ++it;
    } else {
      drop(std::move(*it));
      it = retired_.erase(it);
    }
  }

  // 3. Dead and stalled processes.
  std::map<std::uint64_t, std::pair<std::string, std::uint8_t>> dead;
  for (auto& [n, p] : processes_) {
    if (!p.child) continue;
    if (!p.exit) {
      auto r = p.child->wait_for(std::chrono::milliseconds(0));
      if (!r) {
        dead[n] = {r.error(), 1};
        continue;
      }
      if (!*r) continue;
      p.exit = **r;
    }
    if (p.intel && p.exit->exited_with(3))
      dead[n] = {"the Intel host is another build of Corvalune: rebuild or reinstall it", 1};
    else
      dead[n] = {"exited, " + platform::process::describe(*p.exit), 1};
  }
  for (auto& [id, sb] : sandboxes_) {
    auto& seg = sb.rt->segment;
    if (!seg || shm::at(seg->ready).load(std::memory_order_acquire) == 0) continue;
    const std::uint32_t p = shm::at(seg->done[0]).load(std::memory_order_acquire) +
                            shm::at(seg->done[1]).load(std::memory_order_acquire);
    const std::uint32_t q = shm::at(seg->seq).load(std::memory_order_acquire);
    if (!sb.stalled_since || p != sb.progress || q == sb.last_seq) {
      sb.progress = p;
      sb.last_seq = q;
      sb.stalled_since = t;
    } else {
      sb.last_seq = q;
      if (age(t, *sb.stalled_since) > 2s && !dead.contains(sb.process))
        dead[sb.process] = {"stopped processing for 2 s", 2};
    }
  }
  std::vector<std::tuple<proto::StripId, std::string, std::uint8_t>> calls;
  for (const auto& [id, sb] : sandboxes_) {
    if (const auto d = dead.find(sb.process); d != dead.end())
      calls.emplace_back(id, d->second.first, d->second.second);
    else if (sb.rt->segment &&
             shm::at(sb.rt->segment->ready).load(std::memory_order_acquire) == 0 &&
             age(t, sb.started) > 5s)
      calls.emplace_back(id, "not set up after 5 s", 2);
  }
  for (const auto& [id, text, kind] : calls) crashed(state, id, text, kind);
  for (const auto& [n, d] : dead) drop_process(n);

  // 4. Idle processes go after a second without members.
  {
    std::set<std::uint64_t> busy;
    for (const auto& sb : retired_) busy.insert(sb.process);
    const auto count = members();
    std::vector<std::uint64_t> idle;
    for (auto& [n, p] : processes_) {
      if (count.at(n) > 0 || busy.contains(n)) {
        p.idle_since.reset();
        continue;
      }
      if (!p.idle_since) p.idle_since = t;
      if (age(t, *p.idle_since) >= 1s) idle.push_back(n);
    }
    for (const auto n : idle) drop_process(n);
  }

  // 5. Readiness and real-time status, once per member.
  for (auto& [id, sb] : sandboxes_) {
    auto* seg = sb.rt->segment;
    if (sb.told_rt || !seg || shm::at(seg->ready).load(std::memory_order_acquire) != 1) continue;
    sb.told_rt = true;
    // The host has both open: the names can go now, so that no crash of ours leaves them.
    ::shm_unlink(sb.shm_name.c_str());
    if (const auto p = processes_.find(sb.process); p != processes_.end())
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

  // 6. Counters, load windows, costs, late events and notices.
  std::map<std::uint64_t, std::vector<proto::StripId>> by_process;
  for (const auto& [id, sb] : sandboxes_) by_process[sb.process].push_back(id);
  for (auto& [id, sb] : sandboxes_) watch_load(state, sb, id, by_process);

  // 7. Match-gain measurements whose data is in.
  finish_matches(state);
}

void Pool::watch_load(const proto::MixerState& state, Sandbox& sb, proto::StripId id,
                      const std::map<std::uint64_t, std::vector<proto::StripId>>& by_process) {
  const Instant t = now();
  auto& rt = *sb.rt;
  const std::uint32_t late = rt.late.exchange(0, std::memory_order_relaxed);
  std::uint32_t min_gap =
      rt.min_gap_us.exchange(std::numeric_limits<std::uint32_t>::max(), std::memory_order_relaxed);
  if (min_gap == std::numeric_limits<std::uint32_t>::max()) min_gap = 0;
  const std::uint32_t miss_run = rt.max_wait_blocks.exchange(0, std::memory_order_relaxed);
  const std::uint32_t silenced = rt.stalls.exchange(0, std::memory_order_relaxed);
  std::uint32_t wake_max = 0, wake_sum = 0, woken = 0, busy = 0, block_us = 0, cpu_us = 0,
                doubled = 0, cpus = 0;
  std::array<std::uint32_t, 5> plugins{};
  if (auto* seg = rt.segment) {
    wake_max = shm::take(seg->wake_max_us);
    wake_sum = shm::take(seg->wake_sum_us);
    woken = shm::take(seg->woken);
    busy = shm::take(seg->unslept);
    // The meter tick takes the figure more often; its peaks since this tick last ran count.
    block_us = std::max(shm::take(seg->busy_max_us), take_load_peak(id));
    cpu_us = shm::take(seg->cpu_max_us);
    for (std::size_t i = 0; i < 5; ++i) plugins[i] = shm::take(seg->slot_max_us[i]);
    doubled = shm::take(seg->overlaps);
    cpus = shm::take(seg->cpus);
  }
  const auto on_process = by_process.find(sb.process);
  const std::size_t others = on_process == by_process.end() ? 0 : on_process->second.size() - 1;

  if (sb.running_since && whole_seconds(t, *sb.running_since) > 1) {
    for (std::size_t i = 0; i < 5; ++i)
      sb.window.slot_worst_us[i] = std::max(sb.window.slot_worst_us[i], plugins[i]);
    if (cpu_us != 0)
      sb.window.cpu_avg_us =
          sb.window.cpu_avg_us == 0 ? cpu_us : (cpu_us + 7u * sb.window.cpu_avg_us) / 8u;
    if (others != 0) sb.window.worst_block_us = std::max(sb.window.worst_block_us, block_us);
    if (sb.window.cpu_avg_us != 0)
      costs_[id] = Cost{sb.window.cpu_avg_us, sb.spec.block * sb.spec.gather};
  }
  const std::uint32_t measured = sb.running_since ? sb.window.worst_block_us : 0;
  const auto suggested = proto::suggest_block(measured, sb.spec.rate, sb.spec.block,
                                              state.block_size ? *state.block_size : 32);
  auto& w = watch_[id];
  if (late != 0)
    sandbox_log().info(
        "sandbox chunks late (blocks when gather is 1) strip={} late={} miss_run={} silenced={} "
        "wake_avg_us={} wake_max_us={} busy={} block_us={} cpu_us={} min_gap_us={} doubled={} "
        "gather={}",
        id.value, late, miss_run, silenced, woken ? wake_sum / woken : 0, wake_max, busy, block_us,
        cpu_us, min_gap, doubled, sb.spec.gather);
  w.late += late;
  w.wake_sum_us = cap(std::uint64_t{w.wake_sum_us} + wake_sum);
  w.woken += woken;
  w.busy += busy;
  w.doubled += doubled;
  w.wake_max_us = std::max(w.wake_max_us, wake_max);
  w.block_us = std::max(w.block_us, block_us);
  w.cpu_us = std::max(w.cpu_us, cpu_us);
  for (std::size_t i = 0; i < 5; ++i) w.plugins_us[i] = std::max(w.plugins_us[i], plugins[i]);
  w.cpus |= cpus;
  w.min_gap_us =
      (w.min_gap_us && min_gap) ? std::min(w.min_gap_us, min_gap) : std::max(w.min_gap_us, min_gap);
  if (!w.window_start) w.window_start = t;
  if (whole_seconds(t, *w.window_start) >= 10) {
    std::string phase = "none";
    if (auto* seg = rt.segment; seg && cfg_.processed_blocks) {
      const std::uint64_t g = std::max<std::uint32_t>(rt.gather, 1) < 2 ? 1 : rt.gather;
      const std::uint64_t c = cfg_.processed_blocks();
      const std::uint64_t q = shm::at(seg->seq).load(std::memory_order_relaxed);
      phase = fmt::format("({}, {})", rt.slot_offset ? std::to_string(*rt.slot_offset) : "none",
                          (q % g + g - (c + 1) % g) % g);
    }
    const auto* seg = rt.segment;
    sandbox_log().info(
        "sandbox load over 10 s (worst; plugins per insert slot) strip={} late={} wake_max_us={} "
        "woken={} "
        "busy={} block_us={} cpu_us={} cpus={:#x} measured_us={} process={} others={} cost_us={} "
        "wg={} wg_ms={} "
        "phase={}",
        id.value, w.late, w.wake_max_us, w.woken, w.busy, w.block_us, w.cpu_us, w.cpus, measured,
        sb.process, others, sb.running_since ? sb.window.cpu_avg_us : 0, seg ? seg->join_status : 0,
        seg ? seg->interval_ms : 0, phase);
    const auto start = t;
    w = LoadWatch{w.late_at, w.told_late_at, start};
  }

  const auto* strip = strip_of(state.strips, id);
  if (late == 0 || !strip || sb.idle_since) return;
  events_.push_back({id, 4, late});
  w.late_at = t;
  if (w.told_late_at && age(t, *w.told_late_at) < 30s) return;
  w.told_late_at = t;

  std::string slowest;
  if (sb.running_since) {
    std::optional<std::size_t> slot;
    for (std::size_t i = 0; i < 5; ++i)
      if (sb.window.slot_worst_us[i] != 0 &&
          (!slot || sb.window.slot_worst_us[i] >= sb.window.slot_worst_us[*slot]))
        slot = i;
    if (slot && *slot < strip->inserts.size() && strip->inserts[*slot])
      slowest = fmt::format(" (slowest: {}, {:.2f} ms)", strip->inserts[*slot]->label(),
                            sb.window.slot_worst_us[*slot] / 1000.0);
  }
  const std::uint32_t pb = sb.spec.block * sb.spec.gather;
  const std::string word = sb.spec.gather == 1 ? "block" : "plugin block";
  bool bigger = false;
  for (const std::uint32_t n : {32u, 64u, 128u, 256u, 512u, 1024u})
    if (n > pb && n % std::max<std::uint32_t>(sb.spec.block, 1) == 0) bigger = true;
  const double rate = std::max<std::uint32_t>(sb.spec.rate, 1);
  std::string text;
  if (suggested && *suggested > pb)
    text = fmt::format(
        "{}: some blocks were late: worst turnaround {:.2f} ms{} against a {:.2f} ms {}. Plugin "
        "block {} "
        "recommended ({:.2f} ms): Edit › Inserts › Apply.",
        strip->name, measured / 1000.0, slowest, pb * 1000.0 / rate, word, *suggested,
        *suggested * 1000.0 / rate);
  else if (bigger)
    text = fmt::format(
        "{}: some blocks were late (the inserts don't fit a {}-sample {}{}): those played dry. A "
        "bigger plugin "
        "block (Edit › Inserts) or block size helps.",
        strip->name, pb, word, slowest);
  else
    text = fmt::format(
        "{}: some blocks were late (the inserts don't fit a {}-sample {}{}): those played dry. No "
        "bigger "
        "plugin block holds them: fewer or lighter inserts help.",
        strip->name, pb, word, slowest);
  if (others != 0) {
    std::optional<proto::StripId> heaviest;
    std::uint64_t worst = 0;
    for (const auto other : on_process->second) {
      if (other == id) continue;
      const auto c = costs_.find(other);
      const std::uint64_t scaled = c == costs_.end()
                                       ? std::uint64_t{50} * pb / 32
                                       : std::uint64_t{c->second.cost_us} * pb /
                                             std::max<std::uint32_t>(c->second.frames, 1);
      if (!heaviest || scaled >= worst) heaviest = other, worst = scaled;
    }
    const std::string hname = name_of(state.strips, *heaviest);
    text = fmt::format(
        "{} It shares a plugin process with {} other strip{} (heaviest: {}, {:.2f} ms): Settings › "
        "Plugin "
        "Processes › Optimize lays them out again (silent for a moment), or Edit › Inserts › "
        "Process › Own on "
        "{} keeps it away from the others.",
        text, others, others == 1 ? "" : "s", hname, worst / 1000.0, hname);
  }
  budget_.notices.push_back(std::move(text));
}

}  // namespace engine::sandbox
