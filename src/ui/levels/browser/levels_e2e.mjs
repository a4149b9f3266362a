// Chromium on the levels page of a root connected to the real engine (run by ui_levels_e2e_test
// inside its network namespace): the input column of a −12 dBFS sine reads 0.800, the output
// column moves on the Outputs tab, the strip named as mark-up shows as text.
// Usage: node levels_e2e.mjs <page address> <input connection id> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, assert, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));
const {keepDialogs, levelOf, topLevel, until} = await import(path.join(here, 'page_meters.mjs'));

const pw = await loadPlaywright();
const [url, input, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 900, height: 480}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
const dialogs = keepDialogs(page);
await page.goto(url);
await page.waitForSelector('button.cv-view-layout');

const level = (key) => levelOf(page, key);

const status = await run([
  ['the input column of the −12 dBFS sine reads 0.800 ± 0.02', async () => {
    await page.click('button.cv-view-layout');
    await page.locator('.cv-screen-head .cv-nav button', { hasText: /^Levels$/ }).click();
    const key = `c${input}-0`;
    await page.waitForSelector(`[data-meter="${key}"]`);
    await until(async () => {
      const seen = await topLevel(page, key);
      return Math.abs(seen - 0.8) <= 0.02 || seen;
    }, `${key} at 0.800`, 20000);
    // Steady: still there a second later.
    await new Promise((r) => setTimeout(r, 1000));
    const seen = await topLevel(page, key);
    assert(Math.abs(seen - 0.8) <= 0.02, `${key} read ${seen}`);
    await page.screenshot({path: path.join(shots, 'levels_e2e_inputs.png')});
  }],
  ['the strip named as mark-up shows literally', async () => {
    eq(await page.$$eval('.cv-bridge-name span', (els) => els.map((e) => e.textContent)),
       ['<img', 'src=x', 'onerror=alert(1)>']);
    eq(await page.$$eval('.cv-bridge img', (els) => els.length), 0);
    eq(dialogs, []);
  }],
  ['on Outputs the output column moves', async () => {
    await page.click('.cv-seg button:nth-child(2)');
    const key = 'obench:desk:0-0';
    await page.waitForSelector(`[data-meter="${key}"]`);
    await until(async () => (await level(key)) > 0.5 || (await level(key)), `${key} moving`, 20000);
    await page.screenshot({path: path.join(shots, 'levels_e2e_outputs.png')});
  }],
]);
await browser.close();
process.exit(status);
