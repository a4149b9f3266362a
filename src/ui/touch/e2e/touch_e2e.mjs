// Chromium on the console page of a root connected to the real engine (run by ui_touch_e2e_test
// inside its network namespace): the Home tab clicked, then a finger's tap on strip 1's Mute,
// asked of the host as "tap <x> <y>" on the descriptor it gives, mutes the strip, as the page
// shows once the engine's state comes back.
// Usage: node touch_e2e.mjs <page address> <request descriptor> <strip id> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, firstPage, loadPlaywright, run, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, requests, strip, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1280, height: 800}});
const page = await firstPage(browser);
await page.goto(url);
await page.waitForSelector('.cv-top button.cv-view-console');
const mute = `[data-cv-strip="${strip}"] .cv-mute`;
const until = (fn, arg) => page.waitForFunction(fn, arg, {timeout: 20000});

const status = await run([
  ['the Home tab shows strip 1 on the console, not muted, with the touch program', async () => {
    await page.click('.cv-top button.cv-view-console');
    await page.waitForSelector(mute);
    eq(await page.locator(mute).getAttribute('class'), 'cv-mute');
    await until(() => typeof window._cvTouch === 'function');
  }],
  ['a finger\'s tap on its Mute mutes it in the engine, shown on the page', async () => {
    await page.waitForTimeout(400);  // past the guard the Home tab's mouse press left
    const r = await page.locator(mute).boundingBox();
    fs.writeSync(Number(requests), `tap ${r.x + r.width / 2} ${r.y + r.height / 2}\n`);
    await until((sel) => document.querySelector(sel)?.classList.contains('mode-off'), mute);
    await page.screenshot({path: path.join(shots, 'touch_e2e.png')});
  }],
]);
await browser.close();
process.exit(status);
