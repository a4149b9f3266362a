#pragma once
// The reference page of the page benchmarks: a plain page, no framework, that draws the same
// meter bars as the console page at the same places and sizes, one canvas per bank, from the
// same meter frames at the same engine meter rate, on every animation frame while they move.
// It is the floor of what that drawing costs the engine, measured beside the console page in
// the same run (bench/ui_page_bench). The console page's banks are read from it as they are
// drawn (`kMeterBanks`), handed to the reference (`reference_program`), which reports the
// strips it shows as the meter program does; `ReferenceFeed` makes each frame's message with
// the feed's own writer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/ui/main_window/testing/metering_console.hpp"
#include "src/ui/meter/meter.hpp"

namespace ui::main_window::testing {

// A function body for the page: the meter banks drawn on canvases in the viewport, as
// {banks: [{x, y, w, h, dir, bars: [{key, x, y, w, h}]}]} in CSS pixels (a bar's box relative
// to its bank's canvas); `dir` says which way a bar's fill grows.
inline constexpr const char* kMeterBanks = R"JS(
const vw = innerWidth, vh = innerHeight, banks = [];
for (const c of document.querySelectorAll('canvas.cv-meter-canvas')) {
  const r = c.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0) || r.right <= 0 || r.bottom <= 0 || r.left >= vw || r.top >= vh) continue;
  if (getComputedStyle(c).display === 'none') continue;
  const el = c.parentElement, meter = el.classList.contains('cv-meter');
  const bars = meter ? [...el.children].filter((x) => x.dataset && x.dataset.meter) : [el];
  const dir = meter ? (el.classList.contains('across') ? 'across' : 'up')
      : el.classList.contains('cv-insert-gr') || el.classList.contains('cv-gr-track') ? 'down'
      : el.classList.contains('cv-level') ? 'up' : 'across';
  banks.push({x: r.left, y: r.top, w: r.width, h: r.height, dir, bars: bars.map((b) => {
    const q = b.getBoundingClientRect();
    return {key: b.dataset.meter, x: q.left - r.left, y: q.top - r.top, w: q.width, h: q.height};
  })});
}
return {banks};
)JS";

// The reference page's program, evaluated with a channel to the feed, for the banks that
// kMeterBanks gave (JSON). The ballistics are the meter program's: a level jumps up and falls,
// the other classes follow their value; a bank is drawn again when one of its bars moved by a
// thousandth, as the console's banks are. They are a copy of src/ui/meter/meter-program.js's
// classes, so a change to those must be made here too, or the two pages no longer do the same
// work.
inline std::string reference_program(const std::string& banks_json) {
  return "const geometry = " + banks_json + ";\n" + R"JS(
(() => {
  const ratio = window.devicePixelRatio || 1;
  const LEVEL = {fall: 0.4, hold: 1500};
  const classOf = (base) => {
    switch (base[0]) {
      case 'l': return {fall: 2, hold: 10000, avg: 1, peakAvg: 0.25};
      case 'a': return {fall: 2, hold: 0, avg: 0.05, peakAvg: 0.05};
      case 'd': case 'k': case 'g': case 'e': return {fall: 0.4, hold: 1500, avg: 0.12, peakAvg: 0.04};
      case 'n': case 'j': case 'q': return {fall: 0.25, hold: 2500, avg: 0.2, peakAvg: 0.03};
      default: return LEVEL;
    }
  };
  document.body.style.cssText = 'margin:0;background:#202226;overflow:hidden';
  const banks = geometry.banks.map((b) => {
    const c = document.createElement('canvas');
    c.style.cssText = `position:absolute;left:${b.x}px;top:${b.y}px;width:${b.w}px;height:${b.h}px`;
    c.width = Math.max(1, Math.round(b.w * ratio));
    c.height = Math.max(1, Math.round(b.h * ratio));
    document.body.appendChild(c);
    return {g: c.getContext('2d'), c, dir: b.dir, bars: b.bars, drawn: new Int32Array(2 * b.bars.length).fill(-1)};
  });
  const strips = new Set();
  for (const b of geometry.banks)
    for (const bar of b.bars) {
      const base = bar.key.slice(0, bar.key.lastIndexOf('-'));
      const n = parseInt(/^[0-9]/.test(base) ? base : base.slice(1), 10);
      if (Number.isInteger(n)) strips.add(n);
    }
  channel.send([[...strips].sort((a, b) => a - b), []]);
  const states = new Map();
  let previous = null, asked = false;
  const wake = () => { if (!asked) { asked = true; requestAnimationFrame(tick); } };
  const draw = (b) => {
    const g = b.g, sx = b.c.width / parseFloat(b.c.style.width), sy = b.c.height / parseFloat(b.c.style.height);
    g.clearRect(0, 0, b.c.width, b.c.height);
    for (let i = 0; i < b.bars.length; ++i) {
      const r = b.bars[i], level = b.drawn[2 * i] / 1000, peak = b.drawn[2 * i + 1] / 1000;
      const x = r.x * sx, y = r.y * sy, w = r.w * sx, h = r.h * sy;
      g.fillStyle = '#3a7bd5';
      if (b.dir === 'up') g.fillRect(x, y + h * (1 - level), w, h * level);
      else if (b.dir === 'down') g.fillRect(x, y, w, h * level);
      else g.fillRect(x, y, w * level, h);
      g.fillStyle = '#e8e8e8';
      if (b.dir === 'up') g.fillRect(x, y + h * (1 - peak), w, 2 * sy);
      else if (b.dir === 'across') g.fillRect(x + w * peak, y, 2 * sx, h);
    }
  };
  const tick = (now) => {
    asked = false;
    const dt = previous === null ? 1 / 60 : Math.max(0, Math.min(0.1, (now - previous) / 1000));
    previous = now;
    for (const [key, st] of states) {
      const how = st.how;
      if (how === LEVEL) {
        st.level = Math.max(0, st.level - how.fall * dt);
      } else {
        if (now - st.at > 1000) st.target = 0;
        st.level += (st.target - st.level) * (1 - Math.exp(-dt / how.avg));
        st.fast += (st.target - st.fast) * (1 - Math.exp(-dt / how.peakAvg));
        if (st.target === 0 && st.level < 0.001) st.level = st.fast = 0;
        if (st.fast >= st.peak) { st.peak = st.fast; st.hold = now + how.hold; }
      }
      if (now > st.hold) st.peak = Math.max(st.level, st.peak - how.fall * dt);
      if (st.level <= 0 && st.peak <= 0) states.delete(key);
    }
    for (const b of banks) {
      let moved = false;
      for (let i = 0; i < b.bars.length; ++i) {
        const st = states.get(b.bars[i].key);
        const level = st ? Math.round(st.level * 1000) : 0, peak = st ? Math.round(st.peak * 1000) : 0;
        if (b.drawn[2 * i] !== level || b.drawn[2 * i + 1] !== peak) {
          b.drawn[2 * i] = level;
          b.drawn[2 * i + 1] = peak;
          moved = true;
        }
      }
      if (moved) draw(b);
    }
    if (states.size) wake(); else previous = null;
  };
  (async () => {
    for (;;) {
      const [frame] = await channel.recv();
      const now = performance.now();
      for (const [base, values] of frame) {
        const how = classOf(base);
        for (let c = 0; c < 2; ++c) {
          const v = values[c] === null ? 0 : values[c];
          const raw = how === LEVEL ? (20 * Math.log10(Math.max(v, 0.000001)) + 60) / 60 : v;
          const x = raw < 0 ? 0 : raw > 1 ? 1 : raw;
          const key = base + '-' + c;
          let st = states.get(key);
          if (!st && x === 0) continue;
          if (!st) states.set(key, (st = {level: 0, fast: 0, peak: 0, hold: 0, how, target: 0, at: 0}));
          if (how === LEVEL) {
            if (x > st.level) st.level = x;
            if (x >= st.peak) { st.peak = x; st.hold = now + how.hold; }
          } else {
            st.target = x;
            st.at = now;
          }
          wake();
        }
      }
    }
  })();
})();
)JS";
}

// The reference's feed: each tick's message, the frame of the strips the reference reported
// (all of them until it does), written as the console's feed writes it. `paused` sends
// nothing, so the page comes to rest while the console page is measured.
struct ReferenceFeed {
  std::uint32_t strips = 0;
  bool dynamics = false;
  bool paused = false;
  std::optional<std::vector<proto::StripId>> watched;
  meter::Bands bands;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void report(const std::string& json) {
    if (auto w = meter::read_report(json)) watched = std::move(w->first);
  }
  std::string message() {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return meter::frame_message(meter_frame(t, watched, strips, dynamics), {}, bands);
  }
};

}  // namespace ui::main_window::testing
