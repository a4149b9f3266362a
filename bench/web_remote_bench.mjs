// The web remote's program (WebAssembly in the page) beside HttpShell's page of the same main
// window (the root in a native process, bench/web_remote_bench_host), in one Chromium on one
// real engine, in one run: load to first render at 32 and 256 strips, click to patch (Mute,
// p50/p99), the snapshot's parse and apply, the heap after 256 strips, and the program's size
// raw, gzip and brotli. Prints each figure for both pages and their ratio (wasm / HttpShell),
// unasserted. Runs inside ui_web_page_e2e's namespaces on loopback (scripts/bench):
//   CV_WEB_E2E_LOOPBACK=1 ui_web_page_e2e corvalune WEB node bench/web_remote_bench.mjs OUT HOST
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {populate, settled, start} = await import(path.join(here, '../src/ui/web_remote/e2e/page_common.mjs'));
const {Program} = await import(path.join(here, '../shared-ui/tests/browser/harness.mjs'));

const [url, , hostExe] = process.argv.slice(2);
const LOADS = 5;
const CLICKS = 60;
const t = await start();
const {browser} = t;
const VIEW = {viewport: {width: 1024, height: 768}};
const FADER = '.cv-page .cv-strips > .cv-strip:not(.empty) .cv-fader';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const ms = (x) => (x === undefined ? 'n/a' : `${x.toFixed(1)} ms`);
const ratio = (a, b) => (a === undefined || b === undefined || !b ? 'n/a' : (a / b).toFixed(2));
const row = (what, wasm, http, unit = ms) =>
  console.log(`${what}: wasm ${unit(wasm)}, HttpShell ${unit(http)}, ratio ${ratio(wasm, http)}`);

// In the page from its first script on: when the first strip's fader is drawn (ms since the
// navigation began), when the engine's snapshot frame came to the page's socket, and the first
// change of the page after that frame.
const watch = () => {
  window._cvBench = {first: 0, snapshot: 0, afterSnapshot: 0};
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (e) => {
        if (!window._cvBench.snapshot && typeof e.data === 'string' && e.data.startsWith('{"Snapshot"'))
          window._cvBench.snapshot = performance.now();
      });
    }
  };
  const seen = new MutationObserver(() => {
    const b = window._cvBench;
    if (b.snapshot && !b.afterSnapshot) b.afterSnapshot = performance.now();
    if (!b.first && document.querySelector('.cv-page .cv-strips > .cv-strip:not(.empty) .cv-fader'))
      b.first = performance.now();
    if (b.first && b.afterSnapshot) seen.disconnect();
  });
  seen.observe(document, {subtree: true, childList: true, attributes: true});
};

// A fresh context (nothing cached) per load.
async function load(address) {
  const context = await browser.newContext(VIEW);
  const page = await context.newPage();
  await page.addInitScript(watch);
  await page.goto(address);
  await page.waitForFunction(() => window._cvBench.first > 0, null, {timeout: 60000});
  const b = await page.evaluate(() => window._cvBench);
  await context.close();
  return b;
}

async function loads(address) {
  const runs = [];
  for (let i = 0; i < LOADS; i++) runs.push(await load(address));
  return {first: median(runs.map((r) => r.first)),
          snapshot: runs.every((r) => r.afterSnapshot) ? median(runs.map((r) => r.afterSnapshot - r.snapshot)) : undefined};
}

// Mute on the first column, clicked CLICKS times: from the press to the page's change of the
// button, each through the engine and back.
async function clicks(address) {
  const context = await browser.newContext(VIEW);
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForSelector(FADER, {timeout: 60000});
  const mute = page.locator('.cv-page .cv-strips > .cv-strip:not(.empty)').first().locator('.cv-solo-mute .button').nth(1);
  const box = await mute.boundingBox();
  await page.evaluate(() => {
    const c = (window._cvClick = {t0: 0, was: false, times: []});
    const button = () => document.querySelector('.cv-page .cv-strips > .cv-strip:not(.empty)')
                             .querySelectorAll('.cv-solo-mute .button')[1];
    addEventListener('pointerdown', () => {
      c.was = button().classList.contains('toggled');
      c.t0 = performance.now();
    }, true);
    new MutationObserver(() => {
      if (c.t0 && button().classList.contains('toggled') !== c.was) {
        c.times.push(performance.now() - c.t0);
        c.t0 = 0;
      }
    }).observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ['class']});
  });
  for (let i = 1; i <= CLICKS; i++) {
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.waitForFunction((n) => window._cvClick.times.length >= n, i, {timeout: 10000});
  }
  const times = await page.evaluate(() => window._cvClick.times);
  await context.close();
  return {p50: quantile(times, 0.5), p99: quantile(times, 0.99)};
}

// The page's JavaScript heap after a collection, and the program's memory beside it.
async function heap(address) {
  const context = await browser.newContext(VIEW);
  const page = await context.newPage();
  await page.goto(address);
  await page.waitForSelector(FADER, {timeout: 60000});
  await page.waitForTimeout(2000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const {usedSize} = await cdp.send('Runtime.getHeapUsage');
  const linear = await page.evaluate(() => (window.Module && window.Module.HEAP8 ? window.Module.HEAP8.buffer.byteLength : 0));
  await context.close();
  return {js: usedSize, linear};
}

// HttpShell's page on a root of its own connected to the engine as it is now: its address and
// its figures for the snapshot it began with.
async function host() {
  const h = new Program(hostExe);
  const address = (await h.waitLine(/^URL /, 20000)).slice(4);
  const parse = Number((await h.waitLine(/^parse /, 20000)).split(' ')[1]);
  const apply = Number((await h.waitLine(/^snapshot /, 20000)).split(' ')[1]);
  return {h, address, parse, apply};
}

const kb = (x) => (x === undefined ? 'n/a' : `${(x / 1024).toFixed(0)} KiB`);
const status = {};
try {
  const setup = await t.open(await browser.newContext(VIEW), url);
  await setup.waitForSelector('.cv-container', {timeout: 20000});
  for (const strips of [32, 256]) {
    await populate(setup, strips, {placed: 16});
    await settled(setup);
    const wasm = await loads(url);
    const http = await host();
    const served = await loads(http.address);
    row(`load to first render, ${strips} strips (median of ${LOADS} fresh loads)`, wasm.first, served.first);
    row(`snapshot to the page's first change after it, ${strips} strips (wasm: parse, apply, render, patch in ` +
            'the page; HttpShell: apply and render in its process)', wasm.snapshot, http.apply);
    console.log(`  HttpShell's parse of that snapshot on its reader thread: ${ms(http.parse)}`);
    if (strips === 32) {
      const a = await clicks(url);
      const b = await clicks(http.address);
      row(`click to patch (Mute through the engine and back, ${CLICKS} clicks), p50`, a.p50, b.p50);
      row(`click to patch (Mute through the engine and back, ${CLICKS} clicks), p99`, a.p99, b.p99);
    } else {
      const a = await heap(url);
      const b = await heap(http.address);
      const m = http.h.mark();
      http.h.send('rss?');
      const rss = Number((await http.h.waitLine(/^rss /, 5000, m)).split(' ')[1]) * 1024;
      row('heap after 256 strips, the page\'s JavaScript', a.js, b.js, kb);
      row('heap after 256 strips, the program (wasm: its linear memory; HttpShell: its process\'s resident memory)',
          a.linear, rss, kb);
      row('heap after 256 strips, both', a.js + a.linear, b.js + rss, kb);
    }
    await http.h.stop();
  }
  // The program's download beside HttpShell's page program (cv-runtime.js).
  const assets = path.join(process.env.CV_WEB_DIR || '', 'assets');
  const file = (re) => fs.readdirSync(assets).find((n) => re.test(n));
  const sizes = (name) => {
    const raw = fs.readFileSync(path.join(assets, name));
    return {raw: raw.length, gzip: zlib.gzipSync(raw, {level: 9}).length,
            brotli: zlib.brotliCompressSync(raw, {params: {[zlib.constants.BROTLI_PARAM_QUALITY]: 11}}).length};
  };
  const wasm = sizes(file(/^corvalune-remote-cvh[0-9a-f]+\.wasm$/));
  const glue = sizes(file(/^corvalune-remote-cvh[0-9a-f]+\.js$/));
  const runtime = sizes(file(/^cv-runtime-cvh[0-9a-f]+\.js$/));
  for (const k of ['raw', 'gzip', 'brotli'])
    console.log(`program size, ${k}: wasm ${kb(wasm[k])} (+ its loader ${kb(glue[k])}), HttpShell's cv-runtime.js ` +
                `${kb(runtime[k])}, ratio ${ratio(wasm[k] + glue[k], runtime[k])}`);
} catch (e) {
  status.failed = String(e && e.stack || e);
  console.log(`FAILED: ${status.failed}`);
} finally {
  await browser.close();
}
process.exit(status.failed ? 1 : 0);
