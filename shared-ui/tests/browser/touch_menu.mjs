// The touch menu of an embedded editor's pop-up in Chromium: the main window and its overlay
// window, each a page of its own (HttpShell), the menu relayed as the engine does. A finger
// (frames handed to window._cvTouch in the overlay page) walks down into a submenu, back, down
// two levels and picks a third-level item; the pick leaves as MenuPick with three indexes. A
// second menu is dismissed by a tap on the backdrop. A PNG of the third level.
// Usage: node touch_menu.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
const main = browser.context.pages()[0] || (await browser.context.newPage());
await main.goto(url);
const overlayUrl = (await host.waitLine(/^OVERLAY /)).slice(8);
const page = await browser.context.newPage();
await page.goto(overlayUrl);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const rows = () => page.evaluate(() => [...document.querySelectorAll('.cv-menu-row')].map((r) => r.textContent));
// A finger down and up on the middle of the element, as the touch screen would report it.
let finger = 0;
async function tap(x, y) {
  ++finger;
  await page.evaluate(([id, x, y]) => window._cvTouch([[id, true, x, y, false]]), [finger, x, y]);
  await page.evaluate(([id, x, y]) => window._cvTouch([[id, false, x, y, false]]), [finger, x, y]);
}
async function tapRow(title) {
  const at = await page.evaluate((title) => {
    const r = [...document.querySelectorAll('.cv-menu-row')].find((e) => e.textContent.includes(title));
    if (!r) return null;
    const b = r.getBoundingClientRect();
    return [b.x + b.width / 2, b.y + b.height / 2];
  }, title);
  assert(at, `a row "${title}"`);
  await tap(at[0], at[1]);
}
const firstRow = (text) => until((text) => document.querySelector('.cv-menu-row')?.textContent === text, text);
async function picks() {
  const m = host.mark();
  host.send('sent?');
  await host.waitLine(/^sent done$/, 5000, m);
  return host.since(m).filter((l) => l.startsWith('pick ')).map((l) => JSON.parse(l.slice(5)));
}

const status = await run([
  ['the relayed menu shows in the overlay where the plug-in opened it, with its marks', async () => {
    await until(() => typeof window._cvTouch === 'function');
    host.send('menu');
    await until(() => !!document.querySelector('.cv-menu-backdrop .cv-menu'));
    eq(await main.evaluate(() => !!document.querySelector('.cv-menu')), false, 'not on the main page');
    eq(await page.evaluate(() => document.querySelector('.cv-menu').getAttribute('style')),
       'left: 700px; top: 300px; max-height: 760px');
    eq(await rows(), ['\u2713Bypass', '\u2013Stereo link', 'Presets\u203A', 'Copy settings', 'Oversampling 4\u00D7']);
    const box = await page.evaluate(() => {
      const b = document.querySelector('.cv-menu').getBoundingClientRect();
      const r = document.querySelector('.cv-menu-row').getBoundingClientRect();
      return [b.x, b.y, b.width, r.height];
    });
    eq(box, [700, 300, 400, 44], 'a 400 pt box of 44 pt rows');
  }],

  ['a finger walks in, back out, two levels down and picks a third-level item', async () => {
    await tapRow('Presets');
    await firstRow('\u2039Presets');
    eq(await rows(), ['\u2039Presets', 'Init', 'Factory\u203A', 'User\u203A']);
    await tapRow('\u2039');
    await firstRow('\u2713Bypass');
    await tapRow('Presets');
    await firstRow('\u2039Presets');
    await tapRow('Factory');
    await firstRow('\u2039Factory');
    eq(await rows(), ['\u2039Factory', 'Bright Hall', '<b>Dark</b> Plate', 'Warm Room']);
    eq(await page.evaluate(() => document.querySelector('.cv-menu b')), null, 'markup stays text');
    eq(await picks(), [], 'walking sends nothing');
    await page.screenshot({path: path.join(shots, 'touch_menu.png'), animations: 'disabled'});
    await tapRow('Warm Room');
    await until(() => !document.querySelector('.cv-menu-backdrop'));
    eq(await picks(), [{strip: 5, slot: 0, token: 101, path: [3, 1, 2]}]);
  }],

  ['a tap beside the box dismisses the next menu without a pick', async () => {
    host.send('menu');
    await firstRow('\u2713Bypass');
    await tap(200, 600);
    await until(() => !document.querySelector('.cv-menu-backdrop'));
    eq(await picks(), [{strip: 5, slot: 0, token: 102, path: null}]);
  }],
]);
await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
