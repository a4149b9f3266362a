/*
 * Meters requests with token buckets and sorts command frames into classes. A bucket holds no
 * timer: each take first credits the time since the last one. Classification goes by the first
 * quoted text, and only SetStrip is parsed as JSON, its layout hash being compared with the one
 * stored for the same strip. That map is shared state under the mutex; Bucket itself has no lock.
 */
#include "src/web/limits.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "platform/rt/siphash.hpp"

namespace web {

void Bucket::refill(Clock::time_point now) {
  const double elapsed = now > last ? std::chrono::duration<double>(now - last).count() : 0.0;
  tokens = std::min(tokens + elapsed * rate, capacity);
  // Never moves back, otherwise a late caller with an older time would let the same interval be
  // credited twice.
  last = std::max(last, now);
}

bool Bucket::take_or_refuse(double cost, Clock::time_point now) {
  refill(now);
  if (tokens < cost) return false;
  tokens -= cost;
  return true;
}

std::chrono::duration<double> Bucket::take_or_wait(Clock::time_point now) {
  refill(now);
  tokens -= 1;
  // At 20 tokens a second, an empty bucket drops to -1 and answers 0.05 s, the next call 0.10 s,
  // so callers at the same instant are spaced out.
  return std::chrono::duration<double>(std::max(0.0, -tokens / rate));
}

std::string_view command_name(std::string_view frame) {
  const auto first = frame.find('"');
  if (first == std::string_view::npos) return {};
  const auto rest = frame.substr(first + 1);
  return rest.substr(0, rest.find('"'));
}

// The division is on integers: 4095 bytes cost 1, 4096 cost 2.
double continuous_cost(std::string_view frame) { return 1.0 + static_cast<double>(frame.size() / 4096); }

Layouts::Layouts() {
  std::array<std::uint64_t, 2> k{};
  if (::getrandom(k.data(), sizeof k, 0) != static_cast<ssize_t>(sizeof k)) k = {0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull};
  k0_ = k[0];
  k1_ = k[1];
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> Layouts::fingerprint(std::string_view frame) const {
  // The engine reads no line nested deeper than this; the parser walks without recursion, but
  // the copy and dump() below recurse, so nothing deeper is kept (a frame of 100 000 arrays
  // fits under the relay's cap and would overflow the stack).
  constexpr int kDepth = 128;
  bool deep = false;
  const auto too_deep = [&deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using E = nlohmann::json::parse_event_t;
    // The outermost container arrives with depth 0, so the 128th passes at depth 127 and the 129th
    // sets the flag.
    if (depth < kDepth || (event != E::object_start && event != E::array_start)) return true;
    deep = true;
    return false;  // the parser skips what it holds
  };
  const auto j = nlohmann::json::parse(frame, too_deep, false);
  // The flag needs its own test, since a skipped value does not make the parse fail.
  if (deep || j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto s = j.find("SetStrip");
  if (s == j.end() || !s->is_object()) return std::nullopt;
  const auto id = s->find("id");
  if (id == s->end() || !id->is_number_unsigned()) return std::nullopt;
  // A copy, because the loop below erases the level settings; moving those must leave the
  // fingerprint unchanged.
  auto inserts = s->contains("inserts") ? (*s)["inserts"] : nlohmann::json(nullptr);
  if (inserts.is_array())
    for (auto& e : inserts)
      if (e.is_object() && e.contains("Vst3") && e["Vst3"].is_object())
        for (const char* k : {"gain_db", "mix", "off"}) e["Vst3"].erase(k);
  rt::SipHash13 h(k0_, k1_);
  // nlohmann's object keeps its members in sorted key order, so dump() writes them sorted.
  for (const char* member : {"inserts", "own_process", "plugin_block", "late", "width"}) {
    // A missing member is hashed as null, so leaving one out equals sending null.
    const auto& v = std::string_view(member) == "inserts" ? inserts : (s->contains(member) ? (*s)[member] : nlohmann::json(nullptr));
    h.write(v.dump());
    // Separates the members, so text cannot shift from one to the next and give the same hash.
    h.write_u8(0xFF);  // cannot occur in UTF-8 text
  }
  return std::pair{id->get<std::uint64_t>(), h.finish()};
}

Class Layouts::classify(std::string_view frame) {
  static constexpr std::array<std::string_view, 13> kContinuous = {
      "Cue",          "SetTrim",      "SetLevels",     "WatchPerf",     "WatchStage",    "WatchMeters",   "WatchInputs",
      "SetStock",     "SetSendLevel", "WatchOutputs",  "SetSendLevels", "SetConnection", "SetFaderLevels"};
  const auto name = command_name(frame);
  if (std::find(kContinuous.begin(), kContinuous.end(), name) != kContinuous.end()) return Class::Continuous;
  if (name == "SetParam" || name == "WatchParams") return Class::Parameter;
  if (name != "SetStrip") return Class::Other;
  std::lock_guard lock(mutex_);
  const auto f = fingerprint(frame);
  if (!f) return Class::Other;
  const auto [id, print] = *f;
  if (const auto it = map_.find(id); it != map_.end()) {
    const bool same = it->second == print;
    // The newest print replaces the old one, so a layout change answers Other once and its repeat
    // Continuous.
    it->second = print;
    return same ? Class::Continuous : Class::Other;
  }
  // When the map is full a new strip answers Other every time, while strips already stored are
  // still compared and updated.
  if (map_.size() < kMax) map_.emplace(id, print);
  return Class::Other;
}

std::size_t Layouts::size() {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace web
