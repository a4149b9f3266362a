// The levels page in Chromium against HttpShell, reached from the top bar's Layout button and its Levels tab:
// both tabs populated by the stand-in engine's console and moved by its 50 Hz meter frames;
// a held level reads back exactly; the Outputs tab asks for output levels; a strip named as
// mark-up shows as text. PNGs of both tabs into the screenshot folder.
// Usage: node levels_page.mjs <ui_levels_page_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));
const {keepDialogs, levelOf, topLevel, until} = await import(path.join(here, 'page_meters.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);

const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1100, height: 520}});
const dialogs = keepDialogs(page);
await page.goto(url);
await page.waitForSelector('button.cv-view-layout');

const level = (key) => levelOf(page, key);
const texts = (sel) => page.$$eval(sel, (els) => els.map((e) => e.textContent));

const status = await run([
  ['the Layout button opens the levels page on its Inputs tab, populated', async () => {
    await page.click('button.cv-view-layout');
    await page.locator('.cv-screen-head .cv-nav button', { hasText: /^Levels$/ }).click();
    await page.waitForSelector('.cv-bridge');
    eq(await texts('.cv-seg button'), ['Inputs', 'Outputs']);
    eq(await texts('.cv-bridge .cv-device-name'), ['Drums', 'No template']);
    eq(await texts('.cv-bridge-num'), ['1', '2', '3', '4', '5', '6']);
    eq(await page.$$eval('.cv-bridge-col', (els) => els.map((e) => e.querySelectorAll('.cv-meter-bar').length)),
       [1, 1, 1, 1, 1, 2], 'the stereo input has two bars');
  }],
  ['a strip named as mark-up shows literally and runs nothing', async () => {
    const names = await texts('.cv-bridge-name');
    assert(names.includes('<img' + 'src=x' + 'onerror=alert(1)>'), JSON.stringify(names));
    eq(await page.$$eval('.cv-bridge img', (els) => els.length), 0, 'no element made of the name');
    eq(dialogs, [], 'no alert');
  }],
  ['the input columns move with the frames, and a held level reads back', async () => {
    const seen = new Set();
    await until(async () => {
      seen.add(await level('c1-0'));
      return seen.size >= 5;
    }, 'c1 moving');
    await page.screenshot({path: path.join(shots, 'levels_inputs.png')});
    host.send('hold 0.5');
    // The program writes a level less one animation frame of fall (0.4/s): within 0.01.
    const near = (want) => async () => {
      const got = await topLevel(page, 'c1-0');
      return Math.abs(got - want) <= 0.01 || got;
    };
    await until(near(0.9), '0.5 reading 0.9', 8000);
    host.send('hold 0.251189');
    await until(near(0.8), '−12 dBFS reading 0.8', 8000);
  }],
  ['the Outputs tab: columns by device order and alias, moving, with WatchOutputs each second', async () => {
    host.send('hold -1');  // back to moving levels
    const m = host.mark();
    await page.click('.cv-seg button:nth-child(2)');
    await page.waitForSelector('[data-meter="odesk:0-0"]');
    eq(await texts('.cv-bridge .cv-device-name'), ['Desk', 'Stage']);
    eq(await texts('.cv-bridge-num'), ['1\u20132', '3', '1', '5\u20136']);
    eq(await texts('.cv-bridge-name'), ['KickIn', 'LeadVox', 'LeadVox', 'Keys']);
    await host.waitLine(/^sent "WatchOutputs"$/, 3000, m);
    const second = host.mark();
    await host.waitLine(/^sent "WatchOutputs"$/, 3000, second);
    const seen = new Set();
    await until(async () => {
      seen.add(await level('obox:4-0'));
      return seen.size >= 5;
    }, 'obox:4 moving');
    await page.screenshot({path: path.join(shots, 'levels_outputs.png')});
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
