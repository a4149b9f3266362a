/*
 * Runs the session with one remote console: it learns the console's parameter tree, reads the
 * routing and preamp values the engine wants, and writes gain and 48V back with a check on every
 * write. `take()` turns incoming messages into state: wants, stored values, queued writes.
 * `tick()` then drives the link in a fixed order: receive, `land()`, `recall()`,
 * `queue_clearing()`, `flush()`, `read_tree()`. Writes meet in `outbox`, become landings on the
 * link once sent, and move to `landed` when the console reads back the same value. `close()` drops
 * what belonged to the connection and marks the writable wants for recall, so the next link writes
 * the stored values again.
 */
#include "src/engine/preamp/session.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "src/engine/preamp/discover.hpp"

namespace engine::preamp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Input groups treated as having a preamp. `amp_of()`, `writable_feed()` and `read_tree()` all
// test against this one set, so an input of another group is neither read nor written.
const std::set<std::string> kAmpGroups = {"A", "B", "C", "SC", "LCL"};
constexpr const char* kLockPath = "/$syscfg/tcplock";

std::string in_base(const std::string& group, std::uint16_t channel) {
  return fmt::format("/io/in/{}/{}", group, channel);
}

std::string out_base(proto::Card card, std::uint16_t n) {
  return fmt::format("/io/out/{}/{}", proto::card_label(card), n);
}

// Integers and floats both count as numbers, so a gain or a switch may arrive as either; a string
// or any other kind gives nothing, which callers treat as unread.
std::optional<float> number(const native::Value& v) {
  if (const auto* i = std::get_if<std::int32_t>(&v)) return static_cast<float>(*i);
  if (const auto* f = std::get_if<float>(&v)) return *f;
  return std::nullopt;
}

// Minimum, maximum and step in dB, used by `amp_of()` when the tree gives no usable float range
// for the gain.
std::optional<std::array<float, 3>> group_range(const std::string& group) {
  if (group == "LCL") return std::array<float, 3>{-2.5f, 45.0f, 2.5f};
  if (group == "A" || group == "B" || group == "C" || group == "SC")
    return std::array<float, 3>{-3.0f, 45.5f, 0.5f};
  return std::nullopt;
}

// The value a range takes: clamped, on the step grid, clamped again.
float snap(float v, float min, float max, float step) {
  const float c = std::clamp(v, min, max);
  // Steps are counted from `min`, not from zero. On a range of -2.5 to 45 in steps of 2.5, 33 dB
  // is 35.5 above the minimum, 14.2 steps, so it rounds to 14 steps and gives 32.5. The second
  // clamp matters when the range is no whole number of steps.
  const float k = std::round((c - min) / step);
  return std::clamp(min + k * step, min, max);
}

std::string name_of(const std::string& parameter) { return parameter == "g" ? "gain" : "48V"; }

// Tolerance for comparing a value written with the one read back, so float rounding is not taken
// for a different setting.
bool within(double a, double b) { return std::fabs(a - b) < 0.01; }

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// Malformed gains are warned about once per process and input.
std::mutex warned_mutex;
std::set<std::string> warned;

}  // namespace

std::string debug(const Put& p) {
  if (const auto* f = std::get_if<float>(&p)) return native::debug(native::Value{*f});
  return native::debug(native::Value{std::get<std::int32_t>(p)});
}

PortKey key_of(const proto::HwPort& port) { return {port.device, port.channel}; }

// Null when the path is not in the tree, when there is no link, or when the node has not been read
// on this link. The pointer goes into `link->values`, so it must not be kept past the link.
const native::Value* Lookup::value(const std::string& path) const {
  const auto h = hash(path);
  if (!h || !link) return nullptr;
  const auto it = link->values.find(*h);
  return it == link->values.end() ? nullptr : &it->second.first;
}

std::optional<std::uint32_t> Lookup::hash(const std::string& path) const {
  const auto it = tree.names.find(path);
  if (it == tree.names.end()) return std::nullopt;
  return it->second.first;
}

// The step follows from the number of positions: -2.5 to 45 with 20 positions is 47.5 / 19 = 2.5.
// A node that isn't a float, or whose step comes out zero, negative or not finite, has no range.
std::optional<std::array<float, 3>> Lookup::range(const std::string& path) const {
  const auto it = tree.names.find(path);
  if (it == tree.names.end()) return std::nullopt;
  const auto* k = std::get_if<native::kind::Float>(&it->second.second);
  if (!k) return std::nullopt;
  const float step = (k->max - k->min) / static_cast<float>(std::max(k->steps - 1, 1));
  if (!(step > 0) || !std::isfinite(step)) return std::nullopt;
  return std::array<float, 3>{k->min, k->max, step};
}

// The console input now routed to a want's card channel, read from the `grp` and `in` leaves of
// that output. Nothing is returned until both are read, or when the want's feed is a text instead
// of a channel number.
std::optional<Input> feed_of(const proto::PreampWant& want, const Lookup& lookup) {
  const auto* n = std::get_if<std::uint16_t>(&want.feed);
  if (!n) return std::nullopt;
  const auto base = out_base(want.card, *n);
  const auto* grp = lookup.value(base + "/grp");
  if (!grp || !std::holds_alternative<std::string>(*grp)) return std::nullopt;
  const auto* in = lookup.value(base + "/in");
  if (!in) return std::nullopt;
  // Channel 0 stands for an `in` that is no integer or doesn't fit 16 bits. The routing still
  // counts as read, but `amp_of()` and `read_tree()` find no preamp on channel 0.
  std::uint16_t channel = 0;
  if (const auto* i = std::get_if<std::int32_t>(in); i && *i >= 0 && *i <= 65535)
    channel = static_cast<std::uint16_t>(*i);
  const auto& group = std::get<std::string>(*grp);
  // The group becomes part of tree paths, so it must be 1 to 8 capitals or digits; a slash in it
  // would lead to another place in the tree.
  if (group.empty() || group.size() > 8) return std::nullopt;
  for (const char c : group)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return Input{group, channel};
}

// The whole preamp or nothing: a single missing leaf of the four gives nothing, so a half-read
// input never shows or recalls with made-up zeros. The name is optional and comes back empty when
// unread.
std::optional<std::pair<proto::Amp, std::string>> amp_of(const Lookup& lookup, const std::string& group,
                                                         std::uint16_t channel, const std::string& who) {
  if (!kAmpGroups.contains(group) || channel == 0) return std::nullopt;
  const auto base = in_base(group, channel);
  std::array<float, 4> v{};
  const std::array<const char*, 4> leaves = {"g", "vph", "mute", "pol"};
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const auto* value = lookup.value(base + "/" + leaves[i]);
    const auto n = value ? number(*value) : std::nullopt;
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  auto range = lookup.range(base + "/g");
  if (!range) range = group_range(group);
  const auto [min, max, step] = *range;
  // Half a dB of slack on either side, so -2.5 to 45 accepts -3 to 45.5. The test is written as a
  // negated "inside", which also rejects NaN.
  if (!(v[0] >= min - 0.5f && v[0] <= max + 0.5f)) {
    const auto key = who + " " + base;
    bool first = false;
    {
      std::lock_guard lock(warned_mutex);
      // The set stops growing at 512 entries; after that a malformed gain on a new input is still
      // treated as unread, but without a warning.
      if (warned.size() < 512 && !warned.contains(key)) first = warned.insert(key).second;
    }
    if (first)
      spdlog::warn("{}: {}: gain {} dB outside {}…{} dB: read as unread (a malformed value?)", who, base,
                   v[0], min, max);
    return std::nullopt;
  }
  std::string name;
  if (const auto* n = lookup.value(base + "/name"); n && std::holds_alternative<std::string>(*n))
    name = line(std::get<std::string>(*n));
  proto::Amp amp;
  amp.group = group;
  amp.input = channel;
  amp.gain_db = v[0];
  amp.range = *range;
  amp.phantom = v[1] != 0;
  amp.mute = v[2] != 0;
  amp.polarity = v[3] != 0;
  return std::pair{amp, name};
}

// The writes needed to bring the console from `amp` to the stored values; empty means nothing is
// left to do, and `recall()` uses that as its sign of completion. An absent stored value asks for
// no write.
std::vector<std::pair<std::string, Put>> recalls(const proto::SavedPreamp& saved, const proto::Amp& amp) {
  std::vector<std::pair<std::string, Put>> out;
  const auto [min, max, step] = amp.range;
  if (saved.gain_db && std::isfinite(*saved.gain_db) && std::isfinite(min) && std::isfinite(max) &&
      std::isfinite(step) && step > 0 && min < max) {
    // The comparison uses the value the console can hold: a stored 33 dB on a 2.5 dB grid becomes
    // 32.5, so a console at 32.5 needs no write. Comparing the raw 33 could repeat the recall
    // forever. The raw value is still what is queued, so that `flush()` can tell it was snapped.
    const float target = snap(*saved.gain_db, min, max, step);
    if (std::fabs(target - amp.gain_db) > step / 2) out.emplace_back("g", Put{*saved.gain_db});
  }
  if (saved.phantom && *saved.phantom != amp.phantom)
    out.emplace_back("vph", Put{std::int32_t{*saved.phantom ? 1 : 0}});
  return out;
}

// `thread_name` is built from the member `serial`, since the parameter has been moved from, so
// `serial` must stay declared before it. The first connection attempt is due at once.
Console::Console(std::string serial_, const rt::Clock& clock)
    : serial(std::move(serial_)), thread_name("preamp wing " + serial), clock_(clock) {
  next_attempt = now();
}

// Notices not yet collected are joined into one text rather than replaced.
void Console::append_notice(const std::string& text, const char* joint) {
  notice = notice ? fmt::format("{}{}{}", *notice, joint, text) : text;
}

const proto::SavedPreamp* Console::saved_of(const PortKey& port) const {
  for (const auto& [p, s] : saved)
    if (key_of(p) == port) return &s;
  return nullptr;
}

// `std::as_const` selects the const overload; without it this would call itself. The cast is sound
// because the object is not const here.
proto::SavedPreamp* Console::saved_of(const PortKey& port) {
  return const_cast<proto::SavedPreamp*>(std::as_const(*this).saved_of(port));
}

// Applies one message to the session's state. Nothing is sent from here: writes and recalls wait
// for the next `tick()`.
void Console::take(ToConsole message) {
  std::visit(
      [this](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, to_console::Address>) {
          // An empty or unchanged address is ignored, so a repeated message doesn't break a
          // working link.
          if (!m.address || m.address == address) return;
          address = m.address;
          close("its address changed");
          // `close()` counts a failure and sets a delay, so both are reset after it: the new
          // address is tried at once. The other order would leave a wait of at least 2 s.
          failures = 0;
          next_attempt = now();
        } else if constexpr (std::is_same_v<M, to_console::Wants>) {
          // A port that was not writable before takes its stored values; one that already was
          // keeps what the console has. The comparison needs the old list, so it must come before
          // `wants` is replaced.
          for (const auto& w : m.wants) {
            if (!w.writes) continue;
            const bool old = std::any_of(wants.begin(), wants.end(), [&w](const proto::PreampWant& o) {
              return o.writes && o.port == w.port;
            });
            if (!old) recall_pending.insert(key_of(w.port));
          }
          wants = std::move(m.wants);
        } else if constexpr (std::is_same_v<M, to_console::Write>) {
          if (const auto* g = std::get_if<Gain>(&m.value)) {
            // Keyed by input and parameter, so a newer value replaces one not yet sent, and a fast
            // fader move doesn't pile up writes.
            outbox[{m.group, m.channel, "g"}] = Put{g->db};
          } else {
            outbox[{m.group, m.channel, "vph"}] = Put{std::int32_t{std::get<Phantom>(m.value).on ? 1 : 0}};
          }
        } else {
          // A higher generation asks for a recall on every writable want. With the same generation
          // the stored values are only refreshed, and the console is not written for it.
          if (m.generation > saved_generation)
            for (const auto& w : wants)
              if (w.writes) recall_pending.insert(key_of(w.port));
          saved_generation = m.generation;
          saved = std::move(m.saved);
          saved_known = true;
        }
      },
      message);
}

// The console's Remote Lock. While its node is unread, or holds no integer, it counts as off.
bool Console::locked(const Tree& t, const Link* l) const {
  const auto* v = Lookup{t, l}.value(kLockPath);
  const auto* i = v ? std::get_if<std::int32_t>(v) : nullptr;
  return i && *i != 0;
}

void Console::failed(const std::string& reason) {
  static constexpr std::array<int, 5> kDelays = {2, 5, 10, 20, 30};
  // The delay is picked before the count rises: consecutive failures wait 2, 5, 10, 20 and then 30
  // s from the fifth on.
  const int delay = kDelays[std::min<std::uint32_t>(failures, 4)];
  if (failures < UINT32_MAX) ++failures;
  spdlog::warn("preamp: {}: {}; again in {} s", serial, reason, delay);
  next_attempt = now() + seconds(delay);
}

// By value: callers pass the link's own failure text, and the link is moved out below.
void Console::close(std::string reason) {
  if (!link) return;
  // The link is taken out first, so `link` is already empty for everything below. References to
  // the old link are dead after this, which is why `tick()` closes last.
  Link l = std::move(*link);
  link.reset();
  ::shutdown(l.fd(), SHUT_RDWR);
  const auto up = now() - l.connected_at;
  // A link that held for a minute starts the delays over, so its loss is retried after 2 s; one
  // that keeps failing soon after connecting moves on to longer waits.
  if (up >= seconds(60)) failures = 0;
  // The console may come back with other settings, so every writable want is recalled on the next
  // link. The feeds go too and are learned again from fresh reads.
  for (const auto& w : wants)
    if (w.writes) recall_pending.insert(key_of(w.port));
  feeds.clear();
  recall_tries.clear();
  lock_pending.clear();
  // Folders whose listing ended by silence, not by an end mark, may be incomplete. They are no
  // longer counted as done, so the next link can list them again; the rest of the tree is kept.
  for (const auto& q : tree.quiet) tree.done.erase(q);
  tree.quiet.clear();
  failed(fmt::format("offline: {} ({} messages sent in {} s)", reason, l.sent,
                     std::chrono::duration_cast<seconds>(std::max(up, Duration{})).count()));
}

// True when a writable want is currently fed by this input. It relies on `feeds`, which `recall()`
// fills, so nothing can be written before the routing has been read.
bool Console::writable_feed(const Input& input) const {
  if (!kAmpGroups.contains(input.first)) return false;
  return std::any_of(wants.begin(), wants.end(), [&](const proto::PreampWant& w) {
    if (!w.writes) return false;
    const auto it = feeds.find(key_of(w.port));
    return it != feeds.end() && it->second == input;
  });
}

bool Console::landing_for(const Link& l, const Input& input) const {
  return std::any_of(l.landings.begin(), l.landings.end(), [&](const Link::Landing& x) {
    return x.group == input.first && x.channel == input.second;
  });
}

// Settles sent writes against what the console reads back. Each landing is confirmed, kept
// waiting, or counted as a failed try and dropped; a retry is up to `recall()` or
// `queue_clearing()`.
void Console::land(Link& l) {
  const auto t = now();
  std::vector<std::pair<Target, float>> confirmed;
  std::vector<std::pair<std::string, std::uint8_t>> fixes;
  std::vector<Link::Landing> waiting;
  for (auto& x : l.landings) {
    std::optional<float> read;
    bool heard = false;
    // Only a value that arrived at or after the write counts. An older one would judge the write
    // by what the console held before it.
    if (const auto it = l.values.find(x.node); it != l.values.end() && it->second.second >= x.written_at) {
      heard = true;
      read = number(it->second.first);
      if (read && within(*read, x.value)) {
        l.tries.erase(x.node);
        confirmed.push_back({{x.group, x.channel, x.parameter}, x.value});
        // A recall write counts as written only once the console holds it.
        if (x.recall && x.parameter == "g") {
          ++recalled.gains;
          if (x.snapped) ++recalled.snapped;
        } else if (x.recall && x.parameter == "vph") {
          ++(x.value != 0 ? recalled.phantom_on : recalled.phantom_off);
        }
        // Fix 1 is a cleared mute and 0 a cleared polarity; `flush()` gives 2 to the other
        // parameters. The label's last word is the parameter, so "LCL 1 mute" is reported as "LCL
        // 1 unmuted".
        if (x.fix < 2) {
          const auto space = x.label.rfind(' ');
          const auto text = space == std::string::npos ? std::string{} : x.label.substr(0, space);
          spdlog::info("preamp: {}: {} {}", serial, text, x.fix == 1 ? "unmuted" : "polarity cleared");
          fixes.emplace_back(text, x.fix);
        }
        continue;
      }
    }
    // An answer gets 250 ms. After that, or as soon as a different value is read, the landing
    // falls through to a failed try.
    if (!heard && t >= x.written_at && t - x.written_at < milliseconds(250)) {
      waiting.push_back(std::move(x));
      continue;
    }
    if (!heard && t < x.written_at) {
      waiting.push_back(std::move(x));
      continue;
    }
    // Counted per node and kept on the link, so a new connection starts from zero. The count stops
    // at 255 instead of wrapping.
    auto& tries = l.tries[x.node];
    if (tries < 255) ++tries;
    spdlog::warn("preamp: {}: {} written {}, reads {}", serial, x.label, x.value,
                 read ? fmt::format("Some({})", *read) : std::string("None"));
  }
  l.landings = std::move(waiting);
  if (!fixes.empty()) {
    std::string text;
    // Up to three fixes are named one by one; from four on the notice gives totals.
    if (fixes.size() > 3) {
      const auto unmuted = std::count_if(fixes.begin(), fixes.end(), [](const auto& f) { return f.second == 1; });
      text = fmt::format("{} sources unmuted, {} polarities cleared", unmuted,
                         static_cast<long>(fixes.size()) - unmuted);
    } else {
      for (const auto& [what, fix] : fixes) {
        if (!text.empty()) text += ", ";
        text += fmt::format("{} {}", what, fix == 1 ? "unmuted" : "polarity cleared");
      }
    }
    append_notice(text, ", ");
  }
  for (const auto& [target, value] : confirmed) {
    landed[target] = value;
    const Input input{std::get<0>(target), std::get<1>(target)};
    const auto& parameter = std::get<2>(target);
    // Two ports may be fed by one input, so every match is updated. Taking the confirmed value
    // into `saved` keeps `recall()` from seeing the write just made as a difference and undoing
    // it. Any confirmed parameter also resets the port's tries.
    for (const auto& [port, feed] : feeds) {
      if (feed != input) continue;
      recall_tries.erase(port);
      if (auto* s = saved_of(port)) {
        if (parameter == "g") s->gain_db = value;
        if (parameter == "vph") s->phantom = value != 0;
      }
    }
  }
}

// Finds where the console differs from the stored values and queues the writes in `outbox`. It
// runs after `land()`, whose confirmations it needs, and before `flush()`, which sends in the same
// pass.
void Console::recall(Link& l) {
  const Lookup look{tree, &l};
  // Routing.
  for (const auto& w : wants) {
    if (!w.writes || !std::holds_alternative<std::uint16_t>(w.feed)) continue;
    const auto f = feed_of(w, look);
    if (!f) continue;
    const auto port = key_of(w.port);
    const auto it = feeds.find(port);
    // A port seen for the first time is just noted; one that moves to another input is marked for
    // recall, so the new input takes the port's stored values. An unreadable routing leaves the
    // last known feed in place.
    if (it != feeds.end() && it->second != *f) {
      spdlog::info("preamp: {}: input {} now on {} {}: it takes the session's values", serial,
                   w.port.channel + 1, f->first, f->second);
      recall_pending.insert(port);
    }
    feeds[port] = *f;
  }
  // What the session wrote and the stored values have caught up with.
  std::erase_if(landed, [&](const auto& e) {
    // An entry in `landed` has done its work once a stored value of an input's port equals it.
    // Until then it marks a console value that came from this session and not from a hand at the
    // console.
    const auto& [group, channel, parameter] = e.first;
    if (parameter != "g" && parameter != "vph") return false;
    for (const auto& [port, feed] : feeds) {
      if (feed != Input{group, channel}) continue;
      const auto* s = saved_of(port);
      if (!s) continue;
      if (parameter == "g" && s->gain_db && within(*s->gain_db, e.second)) return true;
      if (parameter == "vph" && s->phantom && within(*s->phantom ? 1.0 : 0.0, e.second)) return true;
    }
    return false;
  });
  const auto drop_landed = [&](std::vector<std::pair<std::string, Put>>& writes, const Input& input,
                               const proto::Amp& amp) {
    // Drops writes that would undo the session's own confirmed write while the stored value is
    // still behind. If the console has since moved away from the landed value, the write stays.
    std::erase_if(writes, [&](const auto& w) {
      const auto it = landed.find({input.first, input.second, w.first});
      if (it == landed.end()) return false;
      const double current = w.first == "g" ? amp.gain_db : (amp.phantom ? 1.0 : 0.0);
      return within(it->second, current);
    });
  };
  const auto stored = [&](const PortKey& port) {
    const auto* s = saved_of(port);
    return s ? *s : proto::SavedPreamp{};
  };
  // With Remote Lock on `flush()` would discard the writes, so nothing is queued and the pending
  // recalls are kept until the lock goes off.
  const bool lock_on = locked(tree, &l);
  if (!lock_on) {
    // Locked inputs: a change made at the console is put back.
    for (const auto& w : wants) {
      const auto port = key_of(w.port);
      if (!w.lock || recall_pending.contains(port)) continue;
      const auto f = feeds.find(port);
      if (f == feeds.end()) continue;
      const auto amp = amp_of(look, f->second.first, f->second.second, thread_name);
      if (!amp) continue;
      auto writes = recalls(stored(port), amp->first);
      drop_landed(writes, f->second, amp->first);
      // A write still under way or queued for this input explains the difference, so it is not yet
      // taken for a change made at the console.
      if (writes.empty() || landing_for(l, f->second)) continue;
      const bool queued = std::any_of(writes.begin(), writes.end(), [&](const auto& x) {
        return outbox.contains({f->second.first, f->second.second, x.first});
      });
      if (queued) continue;
      recall_pending.insert(port);
      lock_pending.insert(port);
    }
    if (!recall_pending.empty()) {
      // The pending set is rebuilt from the current wants, so ports that are gone or no longer
      // writable fall out. A port stays in while its preamp is unread, its writes are busy, or a
      // write was just queued and needs checking.
      std::set<PortKey> pending;
      for (const auto& w : wants) {
        const auto port = key_of(w.port);
        if (!w.writes || !recall_pending.contains(port)) continue;
        const auto f = feed_of(w, look);
        const auto amp = f ? amp_of(look, f->first, f->second, thread_name) : std::nullopt;
        if (!amp) {
          pending.insert(port);
          continue;
        }
        auto writes = recalls(stored(port), amp->first);
        if (lock_pending.contains(port)) drop_landed(writes, *f, amp->first);
        // The only successful end of a recall: the console already holds the stored values. After
        // a confirmed write the port comes through here once more and leaves.
        if (writes.empty()) {
          recall_tries.erase(port);
          lock_pending.erase(port);
          continue;
        }
        // One attempt at a time per port. Without this, passes about 50 ms apart would use up the
        // tries before the console could answer.
        const bool busy = std::any_of(writes.begin(), writes.end(), [&](const auto& x) {
          if (outbox.contains({f->first, f->second, x.first})) return true;
          const auto h = look.hash(in_base(f->first, f->second) + "/" + x.first);
          return h && std::any_of(l.landings.begin(), l.landings.end(),
                                  [&](const Link::Landing& d) { return d.node == *h; });
        });
        if (busy) {
          pending.insert(port);
          continue;
        }
        std::vector<std::string> names;
        for (const auto& x : writes) names.push_back(name_of(x.first));
        // The count rises with each attempt queued, so after the third it is 3 and the next look
        // gives up. The port leaves the recall, is listed in `gave_up`, and the summary names it
        // as not taken.
        if (const auto tries = recall_tries.find(port); tries != recall_tries.end() && tries->second > 2) {
          recall_tries.erase(port);
          gave_up.push_back(w.port);
          spdlog::warn("preamp: {}: {} {} {} not taken after {} tries: the console's kept", serial, f->first,
                       f->second, fmt::join(names, ", "), 3);
          recalled.not_taken.push_back(fmt::format("{} {} {}", f->first, f->second, fmt::join(names, " and ")));
          continue;
        }
        if (lock_pending.contains(port)) {
          // A locked port is put back at most once a second, so a knob being turned at the console
          // isn't fought on every pass.
          const auto at = put_back_at.find(port);
          if (at != put_back_at.end() && now() - at->second < seconds(1)) {
            pending.insert(port);
            continue;
          }
          put_back_at[port] = now();
          for (const auto& name : names) {
            const auto label = fmt::format("{} {} {}", f->first, f->second, name);
            spdlog::info("preamp: {}: {} put back (Lock)", serial, label);
            if (put_back.size() < 64 && std::find(put_back.begin(), put_back.end(), label) == put_back.end())
              put_back.push_back(label);
          }
        } else {
          // Marks the write as a recall, for the summary's count. Put-backs under Lock are left
          // out here, as they are told in a notice of their own.
          for (const auto& [parameter, put] : writes) recall_queued[{f->first, f->second, parameter}] = put;
        }
        ++recall_tries[port];
        for (const auto& [parameter, put] : writes) outbox[{f->first, f->second, parameter}] = put;
        pending.insert(port);
      }
      recall_pending = std::move(pending);
    }
  }
  // The summary, once everything wanted was read and no recall write waits for its read-back
  // (writes are counted as they are confirmed: one recall, one summary).
  if (!l.all_read || !recall_queued.empty() ||
      std::any_of(l.landings.begin(), l.landings.end(), [](const Link::Landing& x) { return x.recall; }))
    return;
  // Taking the counts and clearing them together means each confirmed write is reported in one
  // summary; with nothing counted the text stays empty and no notice is made.
  auto r = std::exchange(recalled, Recalled{});
  std::vector<std::string> parts;
  if (r.gains > 0) parts.push_back(plural(r.gains, "gain", "gains") + " written");
  if (r.phantom_on > 0 && r.phantom_off > 0)
    parts.push_back(fmt::format("48V on for {}, off for {}", plural(r.phantom_on, "input", "inputs"), r.phantom_off));
  else if (r.phantom_on > 0)
    parts.push_back("48V on for " + plural(r.phantom_on, "input", "inputs"));
  else if (r.phantom_off > 0)
    parts.push_back("48V off for " + plural(r.phantom_off, "input", "inputs"));
  std::string text = fmt::format("{}", fmt::join(parts, ", "));
  const auto join = [&text](const std::string& more) { text = text.empty() ? more : text + "; " + more; };
  if (r.snapped > 0) join(plural(r.snapped, "gain", "gains") + " snapped by the console");
  if (!r.not_taken.empty()) join(fmt::format("{} not taken by the console", fmt::join(r.not_taken, ", ")));
  if (text.empty()) return;
  spdlog::info("preamp: {}: {}", serial, text);
  append_notice(text, "; ");
}

// Queues a zero for mute and polarity on online inputs with a writable want. `wants` and `preamps`
// are matched by position, the order in which `entries()` builds its result.
void Console::queue_clearing(Link& l) {
  std::vector<std::tuple<std::string, std::uint16_t, bool, bool>> noted;
  for (std::size_t i = 0; i < std::min(wants.size(), preamps.size()); ++i) {
    const auto& e = preamps[i];
    if (!e.online || !e.amp || !(e.amp->mute || e.amp->polarity) || !wants[i].writes) continue;
    // Several wants may share one input; it is noted once.
    const bool seen = std::any_of(noted.begin(), noted.end(), [&](const auto& n) {
      return std::get<0>(n) == e.amp->group && std::get<1>(n) == e.amp->input;
    });
    if (!seen) noted.emplace_back(e.amp->group, e.amp->input, e.amp->mute, e.amp->polarity);
  }
  const Lookup look{tree, &l};
  for (const auto& [group, channel, mute, pol] : noted) {
    for (const auto& [on, parameter] : {std::pair{mute, "mute"}, std::pair{pol, "pol"}}) {
      if (!on) continue;
      const auto path = in_base(group, channel) + "/" + parameter;
      const auto h = look.hash(path);
      if (!h) continue;
      // `preamps` can be older than the values on the link, so the node itself is checked: one
      // already at zero needs no write, nor does one with a landing still out.
      if (const auto* v = look.value(path); v && *v == native::Value{std::int32_t{0}}) continue;
      if (std::any_of(l.landings.begin(), l.landings.end(), [&](const Link::Landing& x) { return x.node == *h; }))
        continue;
      // Three failed tries end the clearing of this node for the life of the link.
      if (const auto t = l.tries.find(*h); t != l.tries.end() && t->second > 2) continue;
      outbox[{group, channel, parameter}] = Put{std::int32_t{0}};
    }
  }
}

// Sends the queued writes. Each is sent, logged as refused, or put back to wait for room in the
// message rate.
void Console::flush(Link& l) {
  if (outbox.empty()) return;
  const bool lock_on = locked(tree, &l);
  // The queue is emptied up front, so writes put back in the loop wait for the next pass instead
  // of being met again in this one.
  auto writes = std::exchange(outbox, {});
  const auto t = now();
  for (auto& [target, put] : writes) {
    const auto& [group, channel, parameter] = target;
    // A client's value that replaced a queued recall write is no recall write.
    bool recall = false;
    if (const auto q = recall_queued.find(target); q != recall_queued.end()) {
      recall = q->second == put;
      recall_queued.erase(q);
    }
    const auto label = fmt::format("{} {} {}", group, channel, parameter);
    // Refused writes are dropped, not kept: a value set while Remote Lock is on doesn't suddenly
    // land when the lock goes off.
    const char* reason = lock_on ? "Remote Lock is on"
                         : writable_feed({group, channel}) ? nullptr
                                                           : "no Control link on it";
    if (reason) {
      spdlog::info("preamp: {}: {} not written: {}", serial, label, reason);
      continue;
    }
    const auto node = tree.names.find(in_base(group, channel) + "/" + parameter);
    if (node == tree.names.end()) {
      spdlog::warn("preamp: {}: {} not written: not in the console's tree", serial, label);
      continue;
    }
    const auto hash = node->second.first;
    const auto& kind = node->second.second;
    native::Bytes message;
    float sent = 0;
    bool snapped = false;
    const auto* ik = std::get_if<native::kind::Int>(&kind);
    const auto* fk = std::get_if<native::kind::Float>(&kind);
    // The value must fit the node's kind: an integer outside the node's range, or a float for an
    // integer node, ends in the "not written" warning below.
    if (const auto* i = std::get_if<std::int32_t>(&put); i && ik && *i >= ik->min && *i <= ik->max) {
      message = native::set_int(hash, *i);
      sent = static_cast<float>(*i);
    } else if (const auto* f = std::get_if<float>(&put); f && fk) {
      const float step = (fk->max - fk->min) / static_cast<float>(std::max(fk->steps - 1, 1));
      if (!(step > 0) || !std::isfinite(step) || !(fk->min < fk->max) || !std::isfinite(fk->min) ||
          !std::isfinite(fk->max) || !std::isfinite(*f)) {
        spdlog::warn("preamp: {}: {} not written: its range isn't one", serial, label);
        continue;
      }
      // The snapped value is sent and later compared with the read-back, so both sides are on the
      // same grid. A recall of 33 dB sent as 32.5 is counted as snapped.
      sent = snap(*f, fk->min, fk->max, step);
      snapped = std::fabs(sent - *f) > 0.001f;
      message = native::set_float(hash, sent);
    } else {
      spdlog::warn("preamp: {}: {} not written: {} for a {}", serial, label, debug(put), native::debug(kind));
      continue;
    }
    // `sent_at` is a sliding window over the last second; entries a second old or more leave it.
    while (!l.sent_at.empty() && l.sent_at.front() <= t && t - l.sent_at.front() >= seconds(1))
      l.sent_at.pop_front();
    // A write takes two messages, the value and the request to read it back, so both must fit. The
    // `min` keeps the unsigned subtraction from wrapping. A write put back keeps its recall mark,
    // or the summary would come too early.
    if (Link::kPerSecond - std::min(l.sent_at.size(), Link::kPerSecond) < 2) {
      outbox[target] = put;
      if (recall) recall_queued[target] = put;
      continue;
    }
    // The request makes the console report the node again, which is what `land()` compares. Both
    // carry the time `t`, from which the landing's 250 ms are counted.
    if (!l.send(message, t) || !l.send(native::data_request(hash), t)) continue;
    spdlog::info("preamp: {}: {} {}", serial, label, sent);
    l.landings.push_back({label, group, channel, t, parameter, hash, sent,
                          static_cast<std::uint8_t>(parameter == "pol" ? 0 : parameter == "mute" ? 1 : 2), recall,
                          snapped});
  }
}

// Works out which paths are needed, asks for definitions or values that are lacking, and polls to
// see that the console still answers. Each pass starts afresh from the tree and the values, so it
// picks up wherever the replies have got to.
void Console::read_tree(Link& l) {
  const auto t = now();
  // 300 ms without a further definition ends the listing. If some came it is accepted as complete,
  // but marked quiet; if none came it is a miss, and three misses make `tick()` close the link.
  if (l.listing && t - l.last_definition >= milliseconds(300)) {
    if (l.listed > 0) {
      tree.done.insert(*l.listing);
      tree.quiet.insert(*l.listing);
      if (said.first("quiet")) spdlog::info("preamp: {}: a definitions reply came without de", serial);
    } else {
      ++l.misses;
      spdlog::warn("preamp: {}: no definitions for {} ({} in a row)", serial, *l.listing, l.misses);
    }
    l.listing.reset();
  }
  if (l.asked && t - l.asked->second >= milliseconds(250)) {
    l.asked.reset();
    ++l.misses;
    spdlog::warn("preamp: {}: a read went unanswered ({} in a row)", serial, l.misses);
  }
  const Lookup look{tree, &l};
  // The list grows as replies arrive: first the lock and the routing leaves, then, once a routing
  // is read, the five leaves of the input it names.
  std::vector<std::string> wanted{kLockPath};
  const auto want_path = [&wanted](std::string p) {
    if (std::find(wanted.begin(), wanted.end(), p) == wanted.end()) wanted.push_back(std::move(p));
  };
  for (const auto& w : wants)
    if (const auto* n = std::get_if<std::uint16_t>(&w.feed)) {
      want_path(out_base(w.card, *n) + "/grp");
      want_path(out_base(w.card, *n) + "/in");
    }
  for (const auto& w : wants) {
    const auto f = feed_of(w, look);
    if (!f || f->second == 0 || !kAmpGroups.contains(f->first)) continue;
    for (const char* p : {"g", "vph", "mute", "pol", "name"}) want_path(in_base(f->first, f->second) + "/" + p);
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> polled;
  std::vector<std::uint32_t> to_read;
  std::optional<std::pair<std::string, std::uint32_t>> definitions;
  bool all = true;
  for (const auto& path : wanted) {
    if (const auto it = tree.names.find(path); it != tree.names.end()) {
      const auto h = it->second.first;
      // Values are requested by folder, so one request for "/io/in/LCL/1" covers its gain, 48V,
      // mute, polarity and name. Without a known folder the leaf's own hash is used.
      const auto folder = path.substr(0, path.rfind('/'));
      const auto fit = tree.names.find(folder);
      const auto folder_hash = fit == tree.names.end() ? h : fit->second.first;
      if (std::none_of(polled.begin(), polled.end(), [&](const auto& p) { return p.first == folder_hash; }))
        polled.emplace_back(folder_hash, h);
      if (l.values.contains(h)) continue;
      all = false;
      // A folder asked for less than 5 s ago is left alone, so slow answers don't set off a
      // request on every pass.
      const auto asked = l.asked_at.find(folder_hash);
      if (asked != l.asked_at.end() && (t < asked->second || t - asked->second < seconds(5))) continue;
      if (std::find(to_read.begin(), to_read.end(), folder_hash) == to_read.end()) to_read.push_back(folder_hash);
      continue;
    }
    all = false;
    // The path is not in the tree yet: walk down to the deepest folder that is. For
    // "/io/in/LCL/1/g" with "/io/in" known and nothing below it, that is "/io/in", whose
    // definitions are asked for next.
    std::string prefix, deepest;
    bool missing = false;
    std::size_t at = 1;
    while (at <= path.size()) {
      const auto slash = path.find('/', at);
      const auto next = path.substr(0, slash);
      const auto it = tree.names.find(next);
      if (it == tree.names.end()) break;
      if (!std::holds_alternative<native::kind::Node>(it->second.second)) {
        missing = true;  // a leaf where the path goes on
        break;
      }
      deepest = next;
      at = slash == std::string::npos ? path.size() + 1 : slash + 1;
    }
    if (!missing) {
      // The folder was listed in full and still lacks the next part, so the console has no such
      // node. It is warned about and not asked for again, but `all` stays false, and with it the
      // recall summary stays back.
      if (tree.done.contains(deepest)) {
        missing = true;
      } else if (!definitions) {
        const auto it = tree.names.find(deepest);
        definitions = {deepest, it == tree.names.end() ? 0u : it->second.first};
      }
    }
    if (missing && said.first("missing " + path)) spdlog::warn("preamp: {}: the console has no {}", serial, path);
  }
  // One listing at a time. Hash 0, from an empty `deepest` that isn't in the tree, asks for the
  // root.
  if (definitions && !l.listing) {
    const auto& [path, hash] = *definitions;
    if (l.send(hash == 0 ? native::kRootDefinitions : native::definitions_request(hash), t)) {
      l.listing = path;
      l.listing_node = hash;
      l.last_definition = t;
      l.listed = 0;
    }
  }
  for (const auto folder : to_read) {
    if (!l.send(native::data_request(folder), t)) break;
    l.asked_at[folder] = t;
  }
  if (!l.asked && t >= l.next_poll) {
    // Every 2 s one folder is read, in turn. An answer missing for 250 ms is counted as a miss
    // above, which is how a silent console is noticed. With nothing to poll yet a message is sent
    // that expects no answer.
    if (!polled.empty()) {
      const auto folder = polled[l.polls % polled.size()].first;
      if (l.send(native::data_request(folder), t)) {
        l.asked = {{folder, t}};
        ++l.polls;
        l.next_poll = t + seconds(2);
      }
    } else if (l.send(native::kSelectChannel1, t)) {
      l.next_poll = t + seconds(2);
    }
  }
  // Set once per link; from here on `recall()` may report its summary.
  if (all && !l.all_read) {
    l.all_read = true;
    spdlog::info("preamp: {}: everything wanted read in {:.1f} s, {} messages", serial,
                 std::chrono::duration<double>(t - l.connected_at).count(), l.sent);
  }
}

void Console::minute(Link& l) {
  const auto t = now();
  if (t - l.minute_start < seconds(60)) return;
  if (l.sent - l.sent_at_minute > 60)
    spdlog::info("preamp: {}: {} messages sent in the last minute", serial, l.sent - l.sent_at_minute);
  const auto longer = std::max(l.slowest, l.slowest_before);
  const auto shorter = std::min(l.slowest, l.slowest_before);
  // Logged when this minute's slowest answer differs from the last one's by more than a factor of
  // two, either way, and the larger is at least 20 ms: 30 then 70 ms is logged, 30 then 50 is not.
  if (longer >= milliseconds(20) && longer > 2 * shorter)
    spdlog::info("preamp: {}: slowest answer this minute {} ms", serial,
                 std::chrono::duration_cast<milliseconds>(l.slowest).count());
  l.minute_start = t;
  l.sent_at_minute = l.sent;
  l.slowest_before = l.slowest;
  l.slowest = Duration{};
}

// One pass over the link. Returns false without a link or when nothing was due, true when the pass
// ran, even if it ended by closing the link.
bool Console::tick() {
  if (!link) return false;
  Link& l = *link;
  const bool arrived = l.receive(tree, said, serial, now());
  const auto t = now();
  // With nothing received and nothing to send, passes are held to one in 50 ms. A clock reading
  // before the last pass lets the pass run, so it can't block the session.
  if (outbox.empty() && !arrived && (t < l.ticked_at || t - l.ticked_at < milliseconds(50))) return false;
  l.ticked_at = t;
  // The order matters: confirmations update `saved` before `recall()` compares with it, and
  // `recall()` fills `feeds` and `outbox` before `flush()` uses them.
  land(l);
  recall(l);
  // Put-backs are gathered and told at most every 10 s, so a struggle over a locked input gives
  // one notice, not a stream.
  if (!put_back.empty() && (!put_back_noticed || t - *put_back_noticed >= seconds(10))) {
    const auto labels = std::exchange(put_back, {});
    append_notice(labels.size() > 3 ? fmt::format("{} settings put back", labels.size())
                                    : fmt::format("{} put back", fmt::join(labels, ", ")),
                  "; ");
    put_back_noticed = t;
  }
  if (!locked(tree, &l)) queue_clearing(l);
  flush(l);
  read_tree(l);
  minute(l);
  // Last on purpose: `close()` destroys the link that `l` refers to.
  if (l.failure) {
    close(*l.failure);
  } else if (l.misses >= 3) {
    close(fmt::format("{} requests unanswered", 3));
  }
  return true;
}

// Builds the entries to show, one per want and in the same order. It reads `preamps` as the
// previous state and doesn't change it. A null `l` shows everything offline; `held` may be null.
std::vector<proto::Preamp> Console::entries(const Link* l, std::vector<proto::HwPort>* held) {
  const Lookup look{tree, l};
  const bool lock_on = l && locked(tree, l);
  const auto previous = [this](const proto::PreampWant& w) -> const proto::Preamp* {
    for (const auto& p : preamps)
      if (p.port == w.port && p.alias == w.alias) return &p;
    return nullptr;
  };
  // Without a readable preamp the last entry is shown again as offline, so its gain and name stay
  // visible while the console is away. A port never seen before gets a bare entry.
  const auto fallback = [&](const proto::PreampWant& w) {
    if (const auto* p = previous(w)) {
      auto e = *p;
      e.online = false;
      return e;
    }
    proto::Preamp e;
    e.port = w.port;
    e.alias = w.alias;
    if (const auto* text = std::get_if<std::string>(&w.feed)) e.source = *text;
    return e;
  };
  std::vector<proto::Preamp> out;
  for (const auto& w : wants) {
    if (const auto* text = std::get_if<std::string>(&w.feed)) {
      proto::Preamp e;
      e.port = w.port;
      e.alias = w.alias;
      e.online = l != nullptr;
      e.source = *text;
      e.locked = lock_on;
      out.push_back(std::move(e));
      continue;
    }
    const auto f = l ? feed_of(w, look) : std::nullopt;
    const auto amp = f ? amp_of(look, f->first, f->second, thread_name) : std::nullopt;
    if (!amp) {
      out.push_back(fallback(w));
      continue;
    }
    proto::Preamp e;
    e.port = w.port;
    e.alias = w.alias;
    e.online = true;
    e.amp = amp->first;
    e.locked = lock_on;
    if (f->first == "OFF" || f->second == 0)
      e.source = f->first;
    else if (!amp->second.empty())
      e.source = fmt::format("{} {} · {}", f->first, f->second, amp->second);
    else
      e.source = fmt::format("{} {}", f->first, f->second);
    // While a recall is pending the console's own value is about to be overwritten, so the
    // previous entry is shown and the port is added to `held`. With Remote Lock on the recall
    // can't run, so the real value is shown.
    if (!lock_on && recall_pending.contains(key_of(w.port))) {
      if (held) held->push_back(w.port);
      if (const auto* p = previous(w)) {
        e = *p;
      } else {
        e.amp.reset();
        e.online = false;
        e.locked = false;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// When the gain in `entry` arrived from the console, if it differs from the one in `preamps` by
// 0.01 dB or more. It must be called before `entry` replaces the old one there, or no change would
// be seen.
std::optional<Instant> Console::heard(const proto::Preamp& entry) const {
  if (!entry.online || !entry.amp || !link) return std::nullopt;
  const proto::Preamp* before = nullptr;
  for (const auto& p : preamps)
    if (p.port == entry.port) before = &p;
  if (!before || !before->amp || std::fabs(before->amp->gain_db - entry.amp->gain_db) < 0.01f) return std::nullopt;
  const auto h = Lookup{tree, &*link}.hash(in_base(entry.amp->group, entry.amp->input) + "/g");
  if (!h) return std::nullopt;
  const auto it = link->values.find(*h);
  if (it == link->values.end()) return std::nullopt;
  return it->second.second;
}

}  // namespace engine::preamp
