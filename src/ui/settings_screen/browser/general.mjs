// Settings › General in Chromium against HttpShell, on a computer that never runs the Intel
// host: the Plugins section's empty-list text runs across the pane on one line; Engine offers
// Intel Plugins with Off picked and no reason line until it is turned on, then the host's
// reason. A PNG of each section at 1280×800.
// Usage: node general.mjs <ui_general_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, assert, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
await page.waitForSelector('.cv-view-settings');
await page.click('.cv-view-settings');
await page.click('.cv-nav button:has-text("General")');
await page.waitForSelector('.cv-devices .cv-device-scroll');

const section = async (title) => {
  await page.click(`.cv-device-box:has-text("${title}")`);
  await page.waitForSelector(`.cv-device-head .cv-device-name:has-text("${title}")`);
};
const at = (caption) => `[style="--cv-caption: '${caption}'"]`;
const warns = () => page.locator('.cv-device-pane .label.warn').allTextContents();

const status = await run([
  ['the empty plug-in list says so on one line across the pane', async () => {
    await section('Plugins');
    const empty = '.cv-plugin-tiles .cv-strip-empty';
    await page.waitForSelector(empty);
    eq(await page.locator(empty).textContent(), 'No VST3 plugins found: install one, then Rescan.');
    const box = await page.evaluate((sel) => {
      const span = document.querySelector(sel);
      const range = document.createRange();
      range.selectNodeContents(span);
      const tiles = span.parentElement.getBoundingClientRect();
      return {lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
              width: span.getBoundingClientRect().width, tiles: tiles.width};
    }, empty);
    eq(box.lines, 1, 'one line');
    assert(box.width > 0.8 * box.tiles, `the text's box is ${box.width} px of ${box.tiles}`);
    await page.screenshot({path: path.join(shots, 'settings-general-plugins.png')});
  }],
  ['aarch64 Plugins is offered with Off picked and no reason line while off', async () => {
    await section('Engine');
    await page.waitForSelector(`${at('aarch64 Plugins')} button`);
    eq((await page.locator(`${at('aarch64 Plugins')} button`).first().textContent()).trim(), 'Off');
    eq((await warns()).filter((t) => t.startsWith('aarch64 Plugins')).length, 0);
    await page.screenshot({path: path.join(shots, 'settings-general-engine.png')});
  }],
  ['turned on, it says why the host never runs here', async () => {
    const m = host.mark();
    await page.click(`${at('aarch64 Plugins')} button`);
    await page.click(`${at('aarch64 Plugins')} .cv-session-menu button:has-text("On")`);
    await host.waitLine(/^sent .*SetIntelPlugins.*true/, 5000, m);
    await page.waitForSelector('.label.warn:has-text("aarch64 Plugins: ")');
    eq((await warns()).filter((t) => t.startsWith('aarch64 Plugins')),
       ['aarch64 Plugins: this build of Corvalune has no Intel host']);
    await page.screenshot({path: path.join(shots, 'settings-general-intel-on.png')});
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
