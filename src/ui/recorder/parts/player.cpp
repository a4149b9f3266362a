/*
 * Draws the playback bar of a take and the waveform inside it. Props are mirrored into a signal,
 * and a memo joins them with the meter frames into a small comparable view, so frames that leave
 * that view equal cause no render. Buttons, typed times and releases on the waveform share one
 * seek lambda, which caps the target at the take's length, sends it and holds it on display for a
 * moment. While playback runs the waveform gets a wall-clock origin to move by; paused or dragged,
 * it gets plain widths. Peaks are asked for by take name and reduced to an SVG polygon that fits
 * the measured width.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "shared-ui/src/utility/duration_format.hpp"
#include "src/proto/records/chars.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/recorder/parts/button.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/parts/texts.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::recorder {

using namespace ui::vdom;
using shared_ui::utility::duration_format::format_duration;

namespace {

// "Gigs/One" gives "One"; a path without a slash comes back whole, and one that ends in a slash
// gives an empty string.
std::string last_part(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The props the bar's memo reads; a signal, so a change of props reaches it.
struct BarInput {
  std::optional<std::string> playing;
  bool paused = false;
  std::vector<proto::Marker> markers;
  bool listed = false;  // the playing take is listed
  bool picked = false;
  // Divisor in the memo and in sub_line, so it must not be zero; player_bar fills it from
  // rate_or_one.
  std::uint32_t rate = 1;
  bool operator==(const BarInput&) const = default;
};

// What the bar shows of the meters: a frame that changes none of it renders nothing.
struct BarView {
  std::string clock = "00:00:00";
  std::optional<std::string> remaining;
  std::string sub;
  bool has_after = false;
  // Wall-clock milliseconds at which frame 0 would have played, set while playback runs unpaused
  // with a known length. It stays the same as the position advances, which is what lets successive
  // views compare equal.
  std::optional<std::int64_t> origin;
  std::uint64_t len = 0;
  // Position for a playhead that stands still, as a share of len. It stays 0 while origin is set,
  // since a moving fraction would make the view differ with each frame.
  double fraction = 0;
  bool operator==(const BarView&) const = default;
};

using PendingSeek = std::optional<std::pair<task::TimePoint, std::uint64_t>>;

// Rounded down to whole milliseconds. Multiplying first keeps the part below a second: 520800
// frames at 48000 give 10850, where dividing first would give 10000.
std::int64_t ms_of(std::uint64_t frames, std::uint32_t rate) {
  return static_cast<std::int64_t>(frames * 1000 / rate);
}

// Searches from the end, so the markers must be in ascending order. A marker counts once it lies
// at least two seconds back, which lets quick repeated presses step further instead of landing on
// the same marker: with markers at 10 s and 60 s, a position of 61 s gives 10 s and 62 s gives 60
// s. With none far enough back the result is frame 0.
std::uint64_t marker_before(const std::vector<proto::Marker>& markers, std::uint64_t f,
                            std::uint32_t rate) {
  for (auto it = markers.rbegin(); it != markers.rend(); ++it)
    if (it->first + 2ull * rate <= f) return it->first;
  return 0;
}

// Strictly greater, so a position exactly on a marker leads to the following one. Past the last
// marker, or with an empty list, there is no result. Relies on ascending order too.
std::optional<std::uint64_t> marker_after(const std::vector<proto::Marker>& markers,
                                          std::uint64_t f) {
  for (const auto& m : markers)
    if (m.first > f) return m.first;
  return std::nullopt;
}

// Without a listed take there are no markers to name, so the text depends on whether something
// plays or is picked. Otherwise the last marker at or before f is named with the time since it: 61
// s with "Solo" at 60 s reads 0:01 in, and a position right on the marker reads zero.
std::string sub_line(const BarInput& in, std::uint64_t f) {
  if (!in.listed) {
    if (in.playing) return "Its folder has gone: it plays until Stop";
    return in.picked ? "Ready to play" : "Pick a take";
  }
  for (auto it = in.markers.rbegin(); it != in.markers.rend(); ++it)
    if (it->first <= f)
      return fmt::format("{} \u00b7 {} in", it->second, min_sec((f - it->first) / in.rate));
  return "Before the first marker";
}

}  // namespace

VNode player_bar(const player_barProps& p) {
  auto& engine = use_context<connection::Engine>();
  // Text of the time prompt; nullopt means the prompt is closed.
  auto goto_text = use_signal(std::optional<std::string>());
  // Set at pointerdown, which comes before the click that opens the prompt, so the kind of pointer
  // is known when the prompt is built. A pen counts as touch here.
  auto touch = use_signal(false);
  // A plain shared value and not a signal, because the memo below writes it while computing. It
  // starts at 0, so the first running frame differs from it by far more than the tolerance and
  // sets it.
  auto& origin =
      use_hook<std::shared_ptr<std::int64_t>>([] { return std::make_shared<std::int64_t>(0); });
  // Deadline and target frame of the latest seek; the target is shown in place of the meter until
  // the deadline.
  auto pending = use_signal(PendingSeek());
  const std::uint32_t rate = rate_or_one(p.rate);
  BarInput bar_in{
      .playing = p.playing,
      .paused = p.paused,
      .markers = p.playing_info ? p.playing_info->markers : std::vector<proto::Marker>{},
      .listed = p.playing_info.has_value(),
      .picked = p.picked.has_value(),
      .rate = rate};
  auto input = use_signal(bar_in);
  // Read with peek, so the render doesn't subscribe to the signal it may write, and written only
  // on a difference, so equal props don't run the memo again.
  if (!(input.peek() == bar_in)) input.set(bar_in);
  const auto meters = engine.meters;
  const auto view = use_memo([meters, input, pending, origin] {
    const auto& in = input.get();
    const auto& pend = pending.get();
    // Both stay 0 when nothing plays or no playback frame has come yet; a len of 0 then keeps
    // running false and the fraction at 0.
    std::uint64_t f = 0, len = 0;
    if (in.playing)
      if (const auto& pm = meters.get().playback) f = pm->frame, len = pm->len;
    BarView v;
    v.len = len;
    v.clock = format_duration(f / in.rate);
    // The subtraction is unsigned, so a frame past the length has to be caught and shown as zero
    // left.
    if (in.playing) v.remaining = remaining_text((len > f ? len - f : 0) / in.rate);
    v.sub = sub_line(in, f);
    v.has_after = in.playing && marker_after(in.markers, f).has_value();
    auto& loop = task::loop();
    // The comparison is strict: exactly at the deadline the hold is over, which is when the timer
    // posted by seek runs the memo again.
    const bool held = pend && loop.now() < pend->first;
    const std::uint64_t shown = held ? pend->second : f;
    const bool running = in.playing && !in.paused && len != 0;
    // During a hold the meter may still report the place before the seek, so the origin written by
    // seek stands. Otherwise the origin moves only when the meter disagrees by more than 150 ms;
    // smaller jitter between frames would keep changing the view and make the playhead twitch.
    if (running && !held) {
      const std::int64_t candidate = loop.wall_ms() - ms_of(f, in.rate);
      if (std::llabs(candidate - *origin) > 150) *origin = candidate;
    }
    if (running) v.origin = *origin;
    // Paused at 30 s of 120 s gives 0.25; a held seek to 60 s gives 0.5 although the meter still
    // says 30 s.
    v.fraction = len == 0 || v.origin ? 0.0 : static_cast<double>(shown) / static_cast<double>(len);
    return v;
  });
  const auto& v = view.get();

  // Seeks read the meter at the press: the bar renders only when what it shows changes.
  const auto frame_now = [meters] {
    const auto& pm = meters.peek().playback;
    return pm ? std::pair(pm->frame, pm->len) : std::pair<std::uint64_t, std::uint64_t>(0, 0);
  };
  // The target is capped at the length in the latest frame, so callers may pass a saturated value;
  // before the first frame that length is 0 and the target becomes 0. If the command isn't
  // accepted for sending, neither the origin nor the hold changes.
  const auto seek = [engine, frame_now, origin, pending, rate](std::uint64_t target) {
    const auto len = frame_now().second;
    const auto t = std::min(target, len);
    if (!engine.send_with(proto::cmd::Seek{t}, true)) return;
    auto& loop = task::loop();
    *origin = loop.wall_ms() - ms_of(t, rate);
    // Comes after the write to the origin, which isn't a signal: this set is what makes the memo
    // look at both. A second seek within 400 ms replaces the deadline, and the first one's timer
    // then finds the newer hold still in force.
    pending.set(std::pair(loop.now() + std::chrono::milliseconds(400), t));
    // The hold ends by itself: the memo looks at the clock again then.
    loop.post_after(std::chrono::milliseconds(400), [pending] { pending.update([](auto&) {}); });
  };
  const bool playing = p.playing.has_value();
  const auto markers = bar_in.markers;

  auto head = el("div")
                  .cls("cv-rec-player-head")
                  .child(el("div")
                             .cls("cv-rec-player-what")
                             .child(el("span")
                                        .cls("cv-device-name")
                                        .child(text(p.playing  ? last_part(*p.playing)
                                                    : p.picked ? last_part(p.picked->name)
                                                               : "")))
                             .child(el("span").cls("cv-device-sub").child(text(v.sub))));
  if (v.remaining) head.child(el("span").cls("cv-device-sub").child(text(*v.remaining)));
  auto clock =
      el("span")
          .cls(playing ? "cv-rec-clock cv-opens" : "cv-rec-clock")
          .child(text(v.clock))
          .on("pointerdown", [touch](const Event& e) { touch.set(e.data.pointer_type != "mouse"); })
          .on("click", [playing, goto_text, frame_now, rate](const Event&) {
            // Opens the prompt with the position at the click, in whole seconds. With nothing
            // playing the clock ignores clicks.
            if (playing) goto_text.set(format_duration(frame_now().first / rate));
          });
  if (playing) clock.attr("title", "Go to a time").attr("data-press", "true");
  head.child(std::move(clock));

  auto bar = el("div").cls("cv-rec-player").child(std::move(head));
  // The prompt keeps its place while closed, so the waveform after it stays mounted.
  VNode prompt = placeholder();
  if (goto_text.get()) {
    const bool by_touch = touch.get();
    prompt = el("div")
                 .cls(by_touch ? "cv-strip-modal cv-prompt-hidden" : "cv-strip-modal")
                 .child(component(file_browser::name_prompt,
                                  file_browser::name_promptProps{
                                      .value = goto_text,
                                      .title = "Go to (h:mm:ss, or mm:ss)",
                                      .ok_label = "Go",
                                      .hidden = by_touch,
                                      .on_ok = [engine, goto_text, seek, rate] {
                                        const auto typed = goto_text.peek().value_or("");
                                        // The text was copied out above, so the prompt can close
                                        // first; it closes for a text that isn't a time as well.
                                        goto_text.set(std::nullopt);
                                        if (const auto secs = parse_time(typed)) {
                                          // A typed time may fit 64 bits as seconds and overflow
                                          // as frames. Saturating lets seek cut it to the end of
                                          // the take, where a wrapped product would land at an
                                          // arbitrary place.
                                          std::uint64_t frames = 0;
                                          if (__builtin_mul_overflow(*secs, std::uint64_t{rate},
                                                                     &frames))
                                            frames = std::numeric_limits<std::uint64_t>::max();
                                          seek(frames);
                                        } else {
                                          engine.notices.offer(1, typed + " isn't a time");
                                        }
                                      }}));
  }
  bar.child(std::move(prompt));

  // While something plays, the picked take never stands in for it: if the playing take isn't
  // listed, the waveform gets no name, no markers and asks for no peaks.
  const proto::TakeInfo* shown_take =
      playing ? (p.playing_info ? &*p.playing_info : nullptr) : (p.picked ? &*p.picked : nullptr);
  take_waveProps wave;
  if (shown_take) {
    wave.take = shown_take->name;
    wave.seconds = shown_take->seconds;
    // Marker frames become shares of the take, measured at the take's own rate: frame 480000 of
    // 120 s at 48000 is 480000 / 5760000, about 0.083. The floor of 1 avoids dividing by zero for
    // a take of no length.
    const double span = std::max(static_cast<double>(shown_take->seconds) * shown_take->rate, 1.0);
    for (const auto& [pos, name] : shown_take->markers) wave.markers.emplace_back(pos / span, name);
  }
  wave.at = v.fraction;
  wave.started_at = v.origin;
  wave.duration_ms = playing ? v.len * 1000 / rate : 0;
  wave.seek = playing;
  // The length is read at the release, not at the render. The test for a positive frame also turns
  // a NaN into 0 before the cast.
  wave.on_seek = [seek, frame_now](double fraction) {
    const double frame = fraction * static_cast<double>(frame_now().second);
    seek(frame > 0 ? static_cast<std::uint64_t>(frame) : 0);
  };
  bar.child(component(take_wave, std::move(wave)));

  VNode play = placeholder();
  if (playing) {
    // Fixed at render and captured, so a press sends the opposite of the state its label was drawn
    // for.
    const bool paused = p.paused;
    play = button({.text = paused ? "\u25b6 Resume" : "\u275a\u275a Pause",
                   .fill = true,
                   .class_ = paused ? "cv-rec-go" : "cv-play-on",
                   .onclick = [engine, paused](const Event&) {
                     engine.send_with(proto::cmd::Pause{!paused}, true);
                   }});
  } else {
    const auto take = p.picked ? p.picked->name : std::string();
    const auto tracks = p.tracks;
    play = button({.text = "\u25b6 Play",
                   .fill = true,
                   .disabled = !p.picked,
                   .class_ = "cv-rec-go",
                   .onclick = [engine, take, tracks](const Event&) {
                     engine.send_with(proto::cmd::Play{.take = take, .tracks = tracks}, true);
                   }});
  }
  const std::uint64_t ten = 10ull * rate;
  bar.child(el("div")
                .cls("cv-device-grid cv-cols-6")
                .child(button({.text = "\u25c2 Marker",
                               .hint = "The marker before, or the start",
                               .fill = true,
                               .disabled = !playing,
                               .onclick =
                                   [seek, frame_now, markers, rate](const Event&) {
                                     // Offered without markers too, as marker_before falls back to
                                     // the start.
                                     seek(marker_before(markers, frame_now().first, rate));
                                   }}))
                .child(button({.text = "\u221210 s",
                               .fill = true,
                               .disabled = !playing,
                               .onclick =
                                   [seek, frame_now, ten](const Event&) {
                                     const auto f = frame_now().first;
                                     // Frames are unsigned, so going back from under ten seconds
                                     // must stop at 0 instead of wrapping.
                                     seek(f > ten ? f - ten : 0);
                                   }}))
                .child(std::move(play))
                .child(button({.text = "\u25a0 Stop",
                               .fill = true,
                               .disabled = !playing,
                               .onclick =
                                   [engine](const Event&) {
                                     engine.send_with(proto::cmd::StopPlayback{}, true);
                                   }}))
                .child(button({.text = "+10 s",
                               .fill = true,
                               .disabled = !playing,
                               .onclick =
                                   [seek, frame_now, ten](const Event&) {
                                     const auto f = frame_now().first;
                                     // A sum smaller than f has wrapped; the largest value stands
                                     // in for it, and seek cuts that to the length.
                                     seek(f + ten < f ? std::numeric_limits<std::uint64_t>::max()
                                                      : f + ten);
                                   }}))
                .child(button({.text = "Marker \u25b8",
                               .hint = "The next marker",
                               .fill = true,
                               .disabled = !v.has_after,
                               .onclick = [seek, frame_now, markers](const Event&) {
                                 // Searched again from the position at the press: playback may
                                 // have passed the last marker since the button was drawn, and
                                 // then nothing is sent.
                                 if (const auto t = marker_after(markers, frame_now().first))
                                   seek(*t);
                               }})));
  return bar;
}

// Turns peak bytes into a closed polygon and its column count. A smaller byte is louder, hence
// min_element for the loudest. Empty input, or a loudest byte of 120 or more, gives zero columns
// and no points.
WaveOutline wave_outline(const std::vector<std::uint8_t>& b, double width) {
  const std::size_t count = b.size();
  if (count == 0) return {0, {}};
  const std::uint8_t loudest = *std::min_element(b.begin(), b.end());
  if (loudest >= 120) return {0, {}};
  // A NaN or negative width must not reach the cast, which would be undefined for it. Such widths,
  // and those under 1, give 0, meaning one column per byte; 250.7 gives 250.
  const std::size_t k = width >= 1 && !std::isnan(width) ? static_cast<std::size_t>(width) : 0;
  std::vector<std::uint8_t> cols;
  if (k >= 1 && k < count) {
    cols.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
      // Integer bounds split the bytes without gaps or overlap: 10 bytes over 4 columns start at
      // 0, 2, 5 and 7. Taking the smallest byte of a range keeps a short peak visible when many
      // bytes share a column.
      const std::size_t start = count * i / k;
      const std::size_t end = std::max(count * (i + 1) / k, start + 1);
      cols.push_back(*std::min_element(b.begin() + static_cast<std::ptrdiff_t>(start),
                                       b.begin() + static_cast<std::ptrdiff_t>(end)));
    }
  } else {
    cols = b;
  }
  const std::size_t n = cols.size();
  std::vector<float> amp(n);
  // Amplitudes are relative to the loudest byte, so the loudest column has 1 and reaches full
  // height whatever the take's level. A byte 40 higher has a tenth: with 10 as the loudest, 50
  // gives 0.1 and 90 gives 0.01.
  for (std::size_t i = 0; i < n; ++i)
    amp[i] =
        std::pow(10.0f, -static_cast<float>(cols[i] > loudest ? cols[i] - loudest : 0) / 40.0f);
  std::string out;
  out.reserve(n * 24);
  // The upper edge runs left to right above the middle line y = 1, a point on that line closes the
  // right end, and the lower edge mirrors it on the way back. Full amplitude spans 0.3 to 1.7,
  // inside the viewBox height of 2.
  for (std::size_t i = 0; i < n; ++i)
    fmt::format_to(std::back_inserter(out), "{},{:.3f} ", i, 1 - 0.7 * amp[i]);
  fmt::format_to(std::back_inserter(out), "{},1 ", n);
  for (std::size_t i = n; i-- > 0;)
    fmt::format_to(std::back_inserter(out), "{},{:.3f} ", i, 1 + 0.7 * amp[i]);
  return {n, std::move(out)};
}

namespace {
// Captures a mouse press on a waveform that seeks at pointer-down, on the pressed element,
// so a drag keeps its moves outside it; touch is left uncaptured.
constexpr const char* kCaptureScript =
    "if (!window._cvWaveCapture) { window._cvWaveCapture = true;"
    " document.addEventListener('pointerdown', function (e) {"
    " const w = e.target && e.target.closest ? e.target.closest('.cv-wave') : null;"
    " if (!w || e.pointerType !== 'mouse' || !w.classList.contains('seek')) return;"
    " try { w.setPointerCapture(e.pointerId) } catch (x) {} }, true); }";
}  // namespace

std::string style_number(double v) {
  return fmt::format("{}", v);
}

// Returns one entry per marker, in order, blank where the name would run into the last one shown.
// A name is reckoned at 6.5 px a character plus 10: "Solo" at 100 px blocks names that start
// before 136 px. A blanked name doesn't move that limit. The markers must ascend.
std::vector<std::string> flag_labels(const std::vector<std::pair<double, std::string>>& markers,
                                     double width) {
  std::vector<std::string> out;
  out.reserve(markers.size());
  double end = -std::numeric_limits<double>::infinity();
  for (const auto& [at, name] : markers) {
    const double x = width * at;
    if (x >= end) {
      end = x + 6.5 * static_cast<double>(proto::count_chars(name)) + 10;
      out.push_back(name);
    } else {
      out.emplace_back();
    }
  }
  return out;
}

// Reads the outline signal here, so this component subscribes to a new outline itself. The viewBox
// has one unit per column and no fixed aspect ratio, so the shape stretches to the width its style
// gives.
VNode wave_shape(const wave_shapeProps& p) {
  const auto& [cols, points] = p.shape.get();
  return svg("svg")
      .cls("cv-wave-shape")
      .attr("viewBox", fmt::format("0 0 {} 2", cols))
      .attr("preserveAspectRatio", "none")
      .attr("style", p.style)
      .child(svg("polygon").attr("points", points));
}

VNode take_wave(const take_waveProps& p) {
  auto& engine = use_context<connection::Engine>();
  // Filled at mount and kept outside the signals, since storing the element needn't render
  // anything.
  auto& mounted = use_hook<std::shared_ptr<std::optional<Element>>>(
      [] { return std::make_shared<std::optional<Element>>(); });
  auto left = use_signal(0.0);
  auto width = use_signal(0.0);
  auto drag = use_signal(std::optional<double>());
  auto name = use_signal(p.take);
  // Copies the prop into a signal so that the memo and the effect below notice a change of take.
  if (name.peek() != p.take) name.set(p.take);
  const auto peaks = engine.take_peaks;
  // Also reads the measured width, so a resize regroups the bytes into columns. A take without an
  // entry yet yields an empty outline.
  const auto outline = use_memo([name, peaks, width] {
    const auto& n = name.get();
    for (const auto& t : peaks.get())
      if (t.take == n) return wave_outline(t.points, width.get());
    return WaveOutline(0, {});
  });
  // Asked once per shown name: the effect also runs again for what sending reads.
  auto& asked = use_hook<std::shared_ptr<std::optional<std::string>>>(
      [] { return std::make_shared<std::optional<std::string>>(); });
  use_effect([engine, name, asked] {
    const auto& n = name.get();
    // Only the last name is remembered: showing one take, then another, then the first again asks
    // for the first one twice.
    if (*asked == n) return;
    *asked = n;
    if (!n.empty()) engine.send_with(proto::cmd::AskPeaks{n}, true);
  });
  // Fetched during the render because measure runs later, from the mount and from pointer and
  // resize events.
  auto* scope = &component_scope();
  const auto measure = [mounted, left, width, scope] {
    const auto element = *mounted;
    if (!element) return;
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda, which is gone by the time the rectangle arrives.
    task::spawn(*scope,
                [](Element e, rx::Signal<double> l, rx::Signal<double> w) -> task::Task<void> {
                  const auto r = co_await e.rect();
                  // A missing or zero-width rectangle is ignored, so the last usable measurement
                  // stays.
                  if (r && r->width > 0) {
                    l.set(r->x);
                    w.set(r->width);
                  }
                }(*element, left, width));
  };
  // With the left edge at 100 and a width of 200, a pointer at 150 gives 0.25 and one at 400 gives
  // 1. Before a first measurement the result is 0, which also avoids dividing by zero.
  const auto fraction_at = [left, width](const Event& e) {
    const double w = width.peek();
    if (w <= 0) return 0.0;
    return std::clamp((e.data.client_x - left.peek()) / w, 0.0, 1.0);
  };
  const bool seek = p.seek;
  auto on_seek = p.on_seek;

  // The coverage of the overview, and whether the engine answered with no points.
  double seconds_covered = 0;
  // Set only by an entry with no points. While no entry exists it stays false, so the text about a
  // missing waveform doesn't appear during the wait.
  bool none = false;
  for (const auto& t : peaks.get())
    if (t.take == p.take) {
      seconds_covered = t.seconds;
      none = t.points.empty();
      break;
    }
  // Percentage of the take that the peaks reach: 30 s of a 60 s take gives 50. Without an entry it
  // is 0, and a take of unknown length counts as covered in full.
  const double cover = p.seconds > 0
                           ? std::min(seconds_covered / static_cast<double>(p.seconds) * 100, 100.0)
                           : 100.0;
  const auto& dragging = drag.get();
  // A drag suspends the running state: the origin attribute is emptied and explicit styles follow
  // the pointer until it is released or cancelled.
  const bool running = p.started_at && !dragging;
  const double played = std::clamp(dragging.value_or(p.at), 0.0, 1.0) * 100;
  const double w = width.get();

  auto root =
      el("div")
          .cls(seek ? "cv-wave seek" : "cv-wave")
          .attr("data-started-at", running ? fmt::format("{}", *p.started_at) : std::string())
          .attr("data-duration", fmt::format("{}", p.duration_ms))
          .mounted([mounted, measure](Element e) {
            *mounted = e;
            if (e.root) e.root->eval(kCaptureScript);
            measure();
          })
          .on("resize", [measure](const Event&) { measure(); })
          .on("pointerenter", [measure](const Event&) { measure(); })
          .on("pointerdown",
              [seek, drag, fraction_at](const Event& e) {
                if (seek) drag.set(fraction_at(e));
              })
          .on("pointermove",
              [drag, fraction_at](const Event& e) {
                // Moves count only after a press that began a drag, so plain hovering changes
                // nothing.
                if (drag.peek()) drag.set(fraction_at(e));
              })
          .on("pointerup",
              [seek, drag, fraction_at, on_seek](const Event& e) {
                // Remembered before the drag is cleared. After a pointercancel there is no drag
                // left, so a later pointerup sends no seek.
                const bool was = drag.peek().has_value();
                drag.set(std::nullopt);
                if (was && seek) on_seek(fraction_at(e));
              })
          .on("pointercancel", [drag](const Event&) { drag.set(std::nullopt); });
  const rx::ReadSignal<WaveOutline> shape = outline;
  root.child(component(
      wave_shape, wave_shapeProps{.style = "width: " + style_number(cover) + "%", .shape = shape}));
  // The same outline again, sized in pixels of the whole waveform: a percentage would be taken
  // from this narrower element and squeeze the shape as it grows. Half coverage at 500 px gives
  // 250 px.
  root.child(
      el("div")
          .cls("cv-wave-played")
          .attr("style", running ? std::string() : "width: " + style_number(played) + "%")
          .child(component(
              wave_shape, wave_shapeProps{.style = "width: " + style_number(w * cover / 100) + "px",
                                          .shape = shape})));
  if (none) root.child(el("span").cls("cv-wave-none").child(text("No waveform yet")));
  // labels has one entry per marker, so the shared index below holds; a marker with a blank label
  // still gets its flag.
  const auto labels = flag_labels(p.markers, w);
  for (std::size_t i = 0; i < p.markers.size(); ++i)
    root.child(
        el("span")
            .cls("cv-wave-flag")
            .with_key(fmt::format("{}", i))
            .attr("style",
                  "left: " + style_number(std::clamp(p.markers[i].first, 0.0, 1.0) * 100) + "%")
            .child(text(labels[i])));
  if (seek)
    root.child(el("div")
                   .cls("cv-wave-head")
                   .attr("style", running ? std::string() : "left: " + style_number(played) + "%"));
  return root;
}

}  // namespace ui::recorder
