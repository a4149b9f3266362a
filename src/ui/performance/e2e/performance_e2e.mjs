// Chromium on a root connected to the real engine (run by ui_performance_e2e_test beside the
// engine in its network namespace): Settings › Performance, reached by the top bar's Settings
// tab and the settings screen's Performance tab, shows one of the performance records the
// root's link received, field for field: a bar per core (as many as this machine has, the one
// the test keeps busy near 100 %), the endpoint's rates both ways (not zero), and the engine's
// load, block and rate (the clock device's); PNGs at three sizes.
// Usage: node performance_e2e.mjs <page address> <records file> <screenshot folder>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, eq, assert} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, recordsFile, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1600, height: 1000}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);

const read = () => {
  try { return JSON.parse(fs.readFileSync(recordsFile, 'utf8')); } catch { return undefined; }
};
// Every section of the page as {title: [[name, value], ...]}, read in one turn of the page.
const sections = () => page.evaluate(() => {
  const out = {};
  for (const sec of document.querySelectorAll('.cv-perf-section')) {
    const [caption, ...rows] = sec.children;
    out[caption.textContent] = rows.map((r) => r.children.length
      ? [r.children[0].textContent, r.children[r.children.length - 1].textContent]
      : ['', r.textContent]);
  }
  return out;
});
const number = (text) => Number(text.replace('\u2212', '-').match(/-?[0-9.]+/)[0]);
// The CPU rows' labels a record gives: the cluster means first when the split is known.
const cpuLabels = (r) => {
  const n = r.cores.length, p = r.p_cores;
  const split = p > 0 && n > p;
  const labels = split ? ['Performance', 'Efficiency'] : [];
  r.cores.forEach((_, i) => labels.push(!split ? `Core ${i + 1}` : i < n - p ? `E${i + 1}` : `P${i - (n - p) + 1}`));
  return labels;
};
// Why the page's sections are not record `r`; '' when they are.
const mismatch = (shown, r, facts) => {
  const cpu = shown.CPU ?? [];
  const labels = cpuLabels(r);
  const offset = labels.length - r.cores.length;
  for (let i = 0; i < r.cores.length; ++i) {
    const row = cpu[offset + i];
    if (!row || row[0] !== labels[offset + i] || row[1] !== `${r.cores[i]} %`)
      return `core ${i + 1}: ${JSON.stringify(row)} for ${r.cores[i]}`;
  }
  const net = r.net.find((x) => x.id === 'aoip:2');
  const rows = Object.fromEntries(shown['Network: Booth'] ?? []);
  if (!net) return 'no endpoint row';
  for (const [name, v] of [['Received', net.rx_mbps], ['Sent', net.tx_mbps]])
    if (!rows[name] || !rows[name].endsWith(' Mbit/s') || Math.abs(number(rows[name]) - v) > 0.051)
      return `${name}: ${rows[name]} for ${v}`;
  const eng = Object.fromEntries(shown.Engine ?? []);
  if (!r.engine) return 'no engine load';
  for (const [name, v] of [['Typical', r.engine.p50_pct], ['p99', r.engine.p99_pct], ['Worst', r.engine.max_pct]])
    if (!eng[name] || Math.abs(number(eng[name]) - v) > 0.51) return `${name}: ${eng[name]} for ${v}`;
  const block = `${r.engine.block} at ${r.engine.rate / 1000} kHz, ${Math.round(r.engine.period_us)} µs`;
  if (eng.Block !== block) return `Block: ${eng.Block} for ${block}`;
  return '';
};

// The bar rows whose track runs into their value's text: "name: track right > value left".
const overlaps = () => page.evaluate(() => [...document.querySelectorAll('.cv-perf-row.bar')]
  .map((row) => {
    const track = row.querySelector('.cv-latency-track').getBoundingClientRect();
    const value = row.querySelector('.value').getBoundingClientRect();
    return track.right > value.left + 0.5 ?
      `${row.querySelector('.name').textContent}: ${track.right} > ${value.left}` : '';
  }).filter((x) => x));

const status = await run([
  ['the top bar\'s Settings tab, then Performance', async () => {
    await page.locator('.cv-top .cv-nav button', {hasText: 'Settings'}).click();
    await page.locator('button', {hasText: /^Performance$/}).first().click();
    await page.waitForSelector('.cv-perf-section');
  }],

  ['the page shows a record the link received, with the machine\'s cores, the busy core, ' +
   'both rates and the clock device\'s block', async () => {
    let why = 'nothing read';
    for (let i = 0; i < 300; ++i) {
      const shown = await sections();
      const file = read();
      if (file) {
        // The newest first: the page shows the latest it was given.
        const hit = [...file.records].reverse().find((r) => mismatch(shown, r, file) === '');
        why = hit ? '' : mismatch(shown, file.records[file.records.length - 1], file);
        if (hit) {
          eq(hit.cores.length, os.cpus().length, 'a bar per core of this machine');
          eq(hit.engine.rate, file.rate, 'the clock device\'s rate');
          eq(hit.engine.block, file.block, 'the clock device\'s block');
          const net = hit.net.find((x) => x.id === 'aoip:2');
          // The busy core's whole sampling window and traffic both ways: then it is done.
          if (hit.cores[file.busy_core] >= 90 && net.rx_mbps > 1 && net.tx_mbps > 1) {
            for (const [w, h] of [[1600, 1000], [1280, 800], [1024, 768]]) {
              await page.setViewportSize({width: w, height: h});
              await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
              await page.screenshot({path: path.join(shots, `performance_e2e_${w}x${h}.png`)});
              eq(await overlaps(), [], `bars clear of their values at ${w}×${h}`);
            }
            return;
          }
          why = `core ${file.busy_core + 1} at ${hit.cores[file.busy_core]} %, ` +
                `rates ${net.rx_mbps} and ${net.tx_mbps} Mbit/s`;
        }
      }
      await page.waitForTimeout(100);
    }
    throw new Error(`the page never showed a fitting record: ${why}`);
  }],
]);
await browser.close();
process.exit(status);
