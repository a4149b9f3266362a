// The levels page in Chromium for ten minutes of 50 Hz meter frames (label slow): after a
// warm-up, the page's DOM node count stays exactly where it was (frames render nothing) and
// the JS heap after a collection ends no higher than the warm-up's largest sample + 10 %.
// Usage: node levels_soak.mjs <ui_levels_page_test_host> [minutes, default 10]
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const minutes = Number(process.argv[3] || 10);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1100, height: 520}});
const cdp = await browser.context.newCDPSession(page);
await cdp.send('Performance.enable');
const sample = async () => {
  await cdp.send('HeapProfiler.collectGarbage');
  const {metrics} = await cdp.send('Performance.getMetrics');
  const get = (name) => metrics.find((m) => m.name === name).value;
  return {heap: get('JSHeapUsedSize'), nodes: get('Nodes')};
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const level = () => page.evaluate(() => document.querySelector('[data-meter="c1-0"]').children[0]
                                          .style.getPropertyValue('--level'));

const status = await run([
  [`${minutes} min at 50 Hz: nodes flat, heap flat`, async () => {
    await page.goto(url);
    await page.click('button.cv-view-layout');
    await page.locator('.cv-screen-head .cv-nav button', { hasText: /^Levels$/ }).click();
    await page.waitForSelector('[data-meter="c1-0"]');
    const warm = [];
    for (let i = 0; i < 3; ++i) {
      await wait(10000);
      warm.push(await sample());
    }
    const nodes = warm[2].nodes;
    const ceiling = Math.max(...warm.map((s) => s.heap)) * 1.1;
    const end = Date.now() + minutes * 60000;
    const levels = new Set();
    while (Date.now() < end) {
      await wait(30000);
      const s = await sample();
      levels.add(await level());
      console.log(`heap ${(s.heap / 1024).toFixed(0)} KiB, nodes ${s.nodes}`);
      eq(s.nodes, nodes, 'DOM nodes');
      assert(s.heap <= ceiling, `heap ${s.heap} above ${ceiling}`);
    }
    assert(levels.size > 1, 'the meters moved throughout');
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
