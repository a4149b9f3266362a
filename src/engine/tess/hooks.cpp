/*
 * Turns what a link end reports into log text and connects the end to the stream's shared atomics.
 * An event goes through event_line, where one Visit overload per event type builds the text or
 * returns nothing, and Hooks::event logs the result at the level the line carries. The two Auto
 * leeway changes then go on to the keep callback, converted from milliseconds to frames. The stop,
 * heartbeat and stopped methods are relaxed loads and stores through the StreamFlags pointers,
 * which are tested for null before use, so a stream may leave some of them out.
 */
#include "src/engine/tess/hooks.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <sstream>

#include "platform/rt/promote.hpp"
#include "src/proto/records/sessions/one_line.hpp"

namespace engine::tess {
namespace {

namespace ce = tessarine::clock_end;

// Works on its own copy, because to_one_line edits the string in place and the event is const.
// Peer names come from the far end, and a newline in one would split the log line.
std::string clean(std::string s) {
  proto::to_one_line(s, proto::kOneLineMax);
  return s;
}

// Numbers as the log shows them: 0.1 ms steps without trailing noise.
std::string num(double v) {
  // Default stream formatting keeps six significant digits and drops trailing zeros: 100.0 prints
  // as 100 and 3.1 as 3.1.
  std::ostringstream o;
  o << v;
  return o.str();
}

// Puts the message and device first, so log lines share one searchable start. f and ms return the
// Line itself, so fields chain and appear in call order.
struct Line {
  std::ostringstream o;
  Line(const char* msg, const std::string& device) { o << msg << " device=" << device; }
  template <class T>
  Line& f(const char* key, const T& v) {
    o << ' ' << key << '=' << v;
    return *this;
  }
  Line& ms(const char* key, double v) { return f(key, num(v)); }
};

// Has no catch-all overload: an event type without a match here stops std::visit from compiling,
// so a new event needs a decision on its log line.
struct Visit {
  const std::string& device;
  std::optional<LogLine> operator()(const ce::ev::Claimed& e) const {
    Line l("Tessarine claimed", device);
    l.f("from", tessarine::net::to_string(e.from)).f("peer", clean(e.name));
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::Released& e) const {
    Line l("Tessarine released", device);
    l.f("from", tessarine::net::to_string(e.from));
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::ClaimTimedOut&) const {
    return LogLine{Level::Info, Line("Tessarine claim timed out", device).o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::Refused& e) const {
    Line l("Tessarine refused: the engine's block is longer than a link's tick can be", device);
    l.f("block", e.block).f("max", e.max_block);
    return LogLine{Level::Warn, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::BeaconNotSent& e) const {
    Line l("Tessarine beacon not sent", device);
    l.f("e", e.error);
    return LogLine{Level::Warn, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::BeaconTargets& e) const {
    std::string list = "[";
    for (std::size_t i = 0; i < e.targets.size(); ++i) {
      if (i) list += ", ";
      list += tessarine::net::ip_string(e.targets[i]);
    }
    list += "]";
    Line l("Tessarine beacon targets", device);
    l.f("targets", list);
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::Stats& s) const {
    Line l("Tessarine 10 s", device);
    l.f("claimed", s.claimed).f("claims", s.claims).f("releases", s.releases).f("ticks", s.ticks);
    l.f("tick_lag_max_us", s.tick_lag_max_us).f("packets", s.packets).f("landed", s.landed);
    l.f("saved_by_repeat", s.saved_by_repeat).f("held", s.held).f("late", s.late);
    l.f("ahead", s.ahead);
    // Left out when there is no value, so a printed 0 is a measured margin.
    if (s.margin_min_us) l.f("margin_min_us", *s.margin_min_us);
    l.f("holes_total", s.holes_total).f("empty_total", s.empty_total);
    l.f("beacon_errors", s.beacon_errors).f("tick_send_errors", s.tick_send_errors);
    l.f("outages", s.outages).f("gap_max_ms", s.gap_max_ms).f("gaps_50", s.gaps_50);
    l.f("gaps_100", s.gaps_100).f("gaps_200", s.gaps_200).f("gaps_500", s.gaps_500);
    l.f("gaps_1000", s.gaps_1000).f("nacks", s.nacks).f("dropouts", s.dropouts);
    l.f("hole_run_max_ms", s.hole_run_max_ms).f("sent", s.sent).f("nonfinite", s.nonfinite);
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::FirstPackets& e) const {
    std::ostringstream p;
    // Prints every entry of the array, including ones still at their defaults, which show up as
    // "0:0us" and so on.
    for (std::size_t i = 0; i < e.packets.size(); ++i) {
      const auto& r = e.packets[i];
      if (i) p << ", ";
      p << r.offset << ':' << r.margin_us << "us L" << r.landed << " X" << r.late << " H" << r.held
        << (r.repeat ? " r" : "");
    }
    Line l("Tessarine first packets", device);
    l.f("packets", p.str());
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::Dropout& e) const {
    Line l("Tessarine dropout", device);
    l.f("position", e.position).ms("missing_ms", e.missing_ms).ms("span_ms", e.span_ms);
    l.f("gap_ms", e.gap_ms).ms("fill_ms", e.fill_ms).ms("leeway_ms", e.leeway_ms);
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::NameChanged&) const { return std::nullopt; }
  std::optional<LogLine> operator()(const ce::ev::Rebound&) const { return std::nullopt; }
  std::optional<LogLine> operator()(const ce::ev::LeewaySet&) const { return std::nullopt; }
  std::optional<LogLine> operator()(const ce::ev::LeewayGrew& e) const {
    Line l("Tessarine Auto leeway grew", device);
    l.ms("from_ms", e.from_ms).ms("to_ms", e.to_ms).f("gap_ms", e.gap_ms);
    return LogLine{Level::Info, l.o.str()};
  }
  std::optional<LogLine> operator()(const ce::ev::LeewayShrank& e) const {
    Line l("Tessarine Auto leeway shrank", device);
    l.ms("from_ms", e.from_ms).ms("to_ms", e.to_ms).ms("need_ms", e.need_ms);
    return LogLine{Level::Info, l.o.str()};
  }
};

}  // namespace

std::optional<LogLine> event_line(const ce::ClockEvent& e, const std::string& device) {
  return std::visit(Visit{device}, e);
}

std::uint32_t kept_frames(double to_ms, std::uint32_t rate) {
  const double f = std::round(to_ms * rate / 1000.0);  // halves away from zero
  // Written as a negated comparison so that NaN also ends up here, along with zero and negative
  // values.
  if (!(f > 0)) return 0;
  // Must come before the cast, since converting a double beyond the 32-bit range is undefined
  // behaviour.
  if (f >= 4294967295.0) return UINT32_MAX;
  return static_cast<std::uint32_t>(f);
}

// The clock is held by reference and must outlive this object. The copied flags carry the shared
// handle, so the atomics they point into live at least as long as the hooks.
Hooks::Hooks(std::string device, StreamFlags flags, std::uint32_t link, std::uint32_t rate,
             const rt::Clock& clock, std::uint64_t epoch_ns, Keep keep)
    : device_(std::move(device)),
      flags_(std::move(flags)),
      link_(link),
      rate_(rate),
      clock_(clock),
      epoch_(epoch_ns),
      keep_(std::move(keep)) {}

std::uint64_t Hooks::now_ns() {
  const std::uint64_t now = clock_.now_ns();
  // The subtraction is unsigned and would wrap to a huge time if the clock still reads before the
  // epoch.
  return now > epoch_ ? now - epoch_ : 0;
}

bool Hooks::promote(std::uint32_t period) {
  return rt::promote(period, rate_);
}

bool Hooks::stopping() {
  // Raises the stop request before the read below, so the very call that sees a nonzero closing
  // byte already returns true. The result comes from stop_request alone.
  if (flags_.closing && flags_.closing->load(std::memory_order_relaxed) != 0 && flags_.stop_request)
    flags_.stop_request->store(true, std::memory_order_relaxed);
  return flags_.stop_request != nullptr && flags_.stop_request->load(std::memory_order_relaxed);
}

void Hooks::heartbeat() {
  if (flags_.heartbeat) flags_.heartbeat->store(now_ns() / 1'000'000, std::memory_order_relaxed);
}

void Hooks::stopped() {
  if (flags_.stopped) flags_.stopped->store(true, std::memory_order_relaxed);
}

void Hooks::event(const ce::ClockEvent& e) {
  if (auto line = event_line(e, device_)) {
    if (line->level == Level::Warn) {
      spdlog::warn("{}", line->text);
    } else {
      spdlog::info("{}", line->text);
    }
  }
  // Negative means no leeway change in this event; a change to 0 ms is still passed on. For
  // example, growing to 12.5 ms at a rate of 48000 keeps 600 frames.
  double to_ms = -1;
  if (auto* g = std::get_if<ce::ev::LeewayGrew>(&e)) to_ms = g->to_ms;
  if (auto* s = std::get_if<ce::ev::LeewayShrank>(&e)) to_ms = s->to_ms;
  if (to_ms >= 0 && keep_) keep_(link_, kept_frames(to_ms, rate_));
}

}  // namespace engine::tess
