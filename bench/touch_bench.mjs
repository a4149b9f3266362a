// The page touch program's time per frame on the console page (a console the browser host's
// fake engine fills) in Chromium: a finger drags a long list for 2 s at the panel's 12 ms
// report interval and lifts into a glide. Prints, unasserted, the time of each
// window._cvTouch call (p50, p99) and the long tasks (50 ms or more) over the drag and the glide.
// Usage: node bench/touch_bench.mjs <ui_main_window_browser_test_host>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {openHost, loadPlaywright} = await import(path.join(here, '../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
await host.waitLine(/^reveal$/);
host.send('console');
await page.locator('.cv-top button.cv-view-console').waitFor();
await page.locator('.cv-top button.cv-view-console').click();
await page.waitForFunction(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip:not(.empty)').length > 0 &&
                                 typeof window._cvTouch === 'function');
const result = await page.evaluate(() => new Promise((done) => {
  const list = document.createElement('div');
  list.style.cssText = 'position: fixed; left: 900px; top: 100px; width: 200px; height: 400px; overflow-y: auto; z-index: 9999; background: #333';
  list.innerHTML = '<div style="height: 100000px">rows</div>';
  document.body.append(list);
  const long = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) long.push(e.duration); }).observe({type: 'longtask'});
  const calls = [];
  const play = (f) => {
    const t = performance.now();
    window._cvTouch(f);
    calls.push(performance.now() - t);
  };
  // Up the list at 2 pt/ms, then a last second at 4 pt/ms for the flick.
  let y = 480, n = 0;
  play([[1, true, 1000, y, false]]);
  const timer = setInterval(() => {
    ++n;
    y -= n * 12 < 1000 ? 24 : 48;
    play([[1, true, 1000, y, false]]);
    if (n * 12 < 2000) return;
    clearInterval(timer);
    play([[1, false, 1000, y, false]]);
    // The glide runs on animation frames until the list is at rest.
    let last = -1, still = 0;
    const wait = () => {
      still = list.scrollTop === last ? still + 1 : 0;
      last = list.scrollTop;
      if (still < 30) requestAnimationFrame(wait);
      else setTimeout(() => done({calls, long, top: list.scrollTop}), 100);
    };
    requestAnimationFrame(wait);
  }, 12);
}));
const calls = result.calls.sort((a, b) => a - b);
const at = (q) => calls[Math.min(calls.length - 1, Math.floor(q * calls.length))];
console.log(`console page _cvTouch over a 2 s drag: ${calls.length} frames, p50 ${at(0.5).toFixed(3)} ms, ` +
            `p99 ${at(0.99).toFixed(3)} ms, mean ${(calls.reduce((a, b) => a + b, 0) / calls.length).toFixed(4)} ms ` +
            '(the page clock counts in steps of about 0.1 ms)');
console.log(`long tasks over the drag and the glide: ${result.long.length}` +
            (result.long.length ? `, longest ${Math.max(...result.long).toFixed(1)} ms` : '') +
            `; the list came to rest at ${result.top} pt`);
await browser.close();
host.proc.stdin.end();
await host.exited;
