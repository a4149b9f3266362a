// Settings › Performance in a real browser over a console a fake engine fills: "Measuring…",
// then the page populated; the benchmark popup with its results; the run screen of a soak;
// markup in a strip's name and a soak event's plug-in shown as text. A PNG of each.
// Usage: node performance.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 860}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const MARKUP = '<img src=x onerror=alert(1)>';

const status = await run([
  ['the page measures, then shows its figures', async () => {
    await host.waitLine(/^reveal$/);
    host.send('performance');
    await until(() => document.querySelector('.cv-strip-empty')?.textContent === 'Measuring\u2026', null, 10000);
    host.send('perf');
    await until(() => !!document.querySelector('.cv-perf-line'));
    eq(await page.locator('.cv-perf-line').textContent(), '\u2248 35 % spare \u00b7 plugins');
    const sub = await page.locator('.cv-perf-sub').textContent();
    assert(sub.includes(`${MARKUP} uses 74 % of its plugin time`), sub);
    eq(await page.locator('img[src="x"]').count(), 0);
    const captions = await page.locator('.cv-perf-section > .cv-tile-caption').allTextContents();
    for (const t of ['Engine', 'CPU', 'Plugins', 'Memory']) assert(captions.includes(t), `${t} in ${captions}`);
    await page.screenshot({path: path.join(shots, 'performance_page.png')});
  }],

  ['the popup shows the latest results, markup as text', async () => {
    await page.locator('.cv-perf-head button', {hasText: 'Benchmark'}).click();
    await until(() => document.querySelector('.cv-strip-browser .cv-strip-title')?.textContent === 'Benchmark');
    const captions = await page.locator('.cv-strip-browser .cv-perf-section > .cv-tile-caption').allTextContents();
    assert(captions.indexOf('Latest result') < captions.indexOf('Latest soak'), `${captions}`);
    const values = await page.locator('.cv-strip-browser .cv-perf-row .value').allTextContents();
    assert(values.includes('96 full channels'), `${values}`);
    assert(values.includes(MARKUP), 'the event\'s plug-in as text');
    eq(await page.locator('img[src="x"]').count(), 0);
    await page.screenshot({path: path.join(shots, 'performance_popup.png')});
  }],

  ['a running soak covers the console with its run screen', async () => {
    host.send('run');
    await until(() => document.querySelector('.cv-strip-title')?.textContent === 'Soaking 64 channels');
    const names = await page.locator('.cv-strip-browser .cv-perf-row .name').allTextContents();
    assert(names.includes('Elapsed') && names.includes('Remaining'), `${names}`);
    eq(await page.locator('img[src="x"]').count(), 0);
    await page.screenshot({path: path.join(shots, 'benchmark_run_screen.png')});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
