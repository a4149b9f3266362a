/*
 * Measures the named steps of one turn and turns them into a single warning line when the turn was
 * slow. Each mark is timed from the one before it, so marks have to be made in time order, while
 * the total runs from the start and includes time after the last mark. A size-capped text sink
 * separately makes the short request labels.
 */
#include "src/engine/owner/lap.hpp"

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"

namespace engine {

namespace {

// A `now` that isn't later than `from` gives zero, so a step or total is never negative.
Lap::Duration since(Lap::Clock::time_point from, Lap::Clock::time_point now) {
  return now > from ? now - from : Lap::Duration::zero();
}

std::int64_t whole_ms(Lap::Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void Lap::mark(std::string_view label, Clock::time_point now) {
  marks_.emplace_back(std::string(label), since(last_, now));
  last_ = now;
}

std::optional<Lap::Slow> Lap::slow(std::string_view what, Duration meter_time,
                                   Clock::time_point now) const {
  using namespace std::chrono_literals;
  const Duration total = since(start_, now);
  // Either time is enough: a 10 ms lap with 60 ms of meter time still gives a line.
  if (total < 50ms && meter_time < 50ms) return std::nullopt;
  Slow s;
  s.text = fmt::format("slow on the owner: {}: ", what);
  bool first = true;
  for (const auto& [label, took] : marks_) {
    // Short steps leave the list but still count in the total, so the text can end right after its
    // colon.
    if (took < 1ms) continue;
    if (!first) s.text += ", ";
    first = false;
    s.text += fmt::format("{} {} ms", label, whole_ms(took));
  }
  s.total_ms = whole_ms(total);
  s.meters_ms = whole_ms(meter_time);
  return s;
}

bool Lap::report(std::string_view what, Duration meter_time, Clock::time_point now) {
  auto s = slow(what, meter_time, now);
  if (!s) return false;
  log().warn("{} total_ms={} meters_ms={}", s->text, s->total_ms, s->meters_ms);
  return true;
}

bool Cap::write(std::string_view piece) {
  std::size_t room = text_.size() < kLimit ? kLimit - text_.size() : 0;
  std::size_t take = 0;
  while (take < piece.size()) {
    // Whole UTF-8 characters only.
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(piece[take]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    // Stops at the first character that doesn't fit: with 39 bytes held, a two-byte character is
    // left out and the sink stays at 39.
    if (len > room) break;
    take += len;
    room -= len;
  }
  text_.append(piece.substr(0, take));
  return text_.size() < kLimit;
}

std::string command_label(std::string_view debug_text) {
  Cap cap;
  cap.write(debug_text);
  std::string_view t = cap.text();
  // With no delimiter `cut` is npos, and substr then keeps the whole text.
  const auto cut = t.find_first_of("{ (");
  return std::string(t.substr(0, cut));
}

}  // namespace engine
