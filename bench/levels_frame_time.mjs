// The page meter program's frame time on the levels page (the soak page: the stand-in
// engine's console at 50 Hz meter frames) in Chromium: every animation frame callback of the
// program is timed, and p50 and p99 over the run are printed with the frame count.
// Usage: node bench/levels_frame_time.mjs <ui_levels_page_host> [seconds, default 20]
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {Program, launch, loadPlaywright} =
    await import(path.join(here, '../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const seconds = Number(process.argv[3] || 20);
const host = new Program(process.argv[2]);
const url = (await host.waitLine(/^URL /)).slice(4);
const browser = await launch(pw, {viewport: {width: 1100, height: 520}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
// Only the program's own frame callback (its function is named tick) is timed.
await page.addInitScript(() => {
  const raf = window.requestAnimationFrame.bind(window);
  window.__cvFrameMs = [];
  window.requestAnimationFrame = (cb) => raf((t) => {
    if (cb.name !== 'tick') return cb(t);
    const start = performance.now();
    cb(t);
    window.__cvFrameMs.push(performance.now() - start);
  });
});
await page.goto(url);
await page.click('button.cv-view-layout');
await page.waitForSelector('.cv-bridge-col');
await new Promise((r) => setTimeout(r, 2000));
await page.evaluate(() => { window.__cvFrameMs = []; });
await new Promise((r) => setTimeout(r, seconds * 1000));
const times = (await page.evaluate(() => window.__cvFrameMs)).sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
if (!times.length) {
  console.log('levels page: no program frames measured');
  process.exitCode = 1;
} else {
  console.log(`levels page meter program frame time over ${times.length} frames: ` +
              `p50 ${at(0.5).toFixed(3)} ms, p99 ${at(0.99).toFixed(3)} ms`);
}
await browser.close();
await host.stop();
