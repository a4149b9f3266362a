// The console page (Home) in Chromium for ten minutes at 64 strips metering at the engine's
// meter tick (label soak): after a warm-up, the page's DOM node count stays exactly where it
// was (meter frames render nothing) and the JS heap after a collection ends no higher than the
// warm-up's largest sample + 10 %.
// Usage: node console_soak.mjs <ui_console_meter_test_host> [minutes, default 10]
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const minutes = Number(process.argv[3] || 10);
const {host, url, browser, page} = await openHost(pw, process.argv[2], ['64'], {viewport: {width: 1280, height: 800}});
const cdp = await browser.context.newCDPSession(page);
await cdp.send('Performance.enable');
const sample = async () => {
  await cdp.send('HeapProfiler.collectGarbage');
  const {metrics} = await cdp.send('Performance.getMetrics');
  const get = (name) => metrics.find((m) => m.name === name).value;
  return {heap: get('JSHeapUsedSize'), nodes: get('Nodes')};
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
// The first strip's meter: its bar's first child carries the level the program writes.
const level = () => page.evaluate(() => {
  const bar = document.querySelector('.cv-console-main [data-meter="1-0"]');
  return bar && bar.children[0] ? bar.children[0].style.getPropertyValue('--level') : null;
});

const status = await run([
  [`${minutes} min of 64 strips metering on Home: nodes flat, heap flat`, async () => {
    await page.goto(url);
    await page.locator('.cv-top button.cv-view-console').click();
    await page.waitForSelector('.cv-console-main [data-meter="1-0"]');
    const warm = [];
    for (let i = 0; i < 3; ++i) {
      await wait(10000);
      warm.push(await sample());
    }
    console.log(`warm-up: heap ${warm.map((s) => (s.heap / 1024).toFixed(0)).join(', ')} KiB, nodes ${warm[2].nodes}`);
    const nodes = warm[2].nodes;
    const ceiling = Math.max(...warm.map((s) => s.heap)) * 1.1;
    const end = Date.now() + minutes * 60000;
    const levels = new Set();
    while (Date.now() < end) {
      await wait(Math.min(30000, Math.max(1000, end - Date.now())));
      const s = await sample();
      levels.add(await level());
      await wait(500);
      levels.add(await level());
      console.log(`heap ${(s.heap / 1024).toFixed(0)} KiB, nodes ${s.nodes}`);
      eq(s.nodes, nodes, 'DOM nodes');
      assert(s.heap <= ceiling, `heap ${s.heap} above ${ceiling}`);
    }
    assert(levels.size > 1, `the meters moved throughout (levels seen: ${[...levels].join(', ')})`);
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
