// The Controllers tab in Chromium against HttpShell, reached from the top bar's Settings tab
// and the screen's Controllers tab: a unit added by typing its address and enabled, its lamp
// and status text; an address typed as markup and a unit naming itself with markup shown as
// text; a PNG of the tab with both units on.
// Usage: node controllers.mjs <ui_controllers_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const rows = await import(path.join(here, 'rows.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
const dialogs = [];
page.on('dialog', (d) => {
  dialogs.push(d.message());
  d.dismiss();
});
const MARKUP = '<img src=x onerror=alert(1)>';
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
// The selected unit's row: its sub line, and its lamp class and status text.
const row = async () => {
  const box = page.locator('.cv-device-box.selected');
  return [await box.locator('.cv-device-sub').textContent(),
          await box.locator('.cv-device-status span').first().getAttribute('class'),
          await box.locator('.cv-device-status span').nth(1).textContent()];
};
const rowIs = (want) => until((w) => {
  const box = document.querySelector('.cv-device-box.selected');
  const spans = box ? box.querySelectorAll('.cv-device-status span') : [];
  return box && spans.length === 2 && JSON.stringify([box.querySelector('.cv-device-sub').textContent,
                                                      spans[0].className, spans[1].textContent]) === JSON.stringify(w);
}, want).catch(() => {});
const type = (address) => rows.type(page, address);
const add = () => rows.add(page);
const enable = async (address) => {
  const m = host.mark();
  await page.click('.cv-device-pane button:has-text("Disabled")');
  await host.waitLine(new RegExp(`^start ${address.replaceAll('.', '\\.')}$`), 5000, m);
};

await page.goto(url);
await page.waitForSelector('.cv-view-settings');
await page.click('.cv-view-settings');
await page.click('.cv-screen .cv-nav button:has-text("Controllers")');
await page.waitForSelector('.cv-device-empty');

const status = await run([
  ['a unit added by typing its address, then enabled, shows its session', async () => {
    eq(await page.locator('.cv-device-empty').textContent(), 'No controllers yet: + Add controller');
    await add();
    await type(' 198.18.0.3 ');
    const disabled = ['Strips 1\u20138 \u00b7 198.18.0.3', 'cv-lamp', 'Disabled'];
    await rowIs(disabled);
    eq(await row(), disabled);
    await enable('198.18.0.3');
    const on = ['Strips 1\u20138 \u00b7 198.18.0.3', 'cv-lamp on', 'Connected to X-Touch-Ext (198.18.0.3)'];
    await rowIs(on);
    eq(await row(), on);
    eq(await page.locator('.cv-device-pane .cv-device-lines .label').first().textContent(), on[2]);
  }],
  ['an address typed as markup and a unit naming itself with markup read as text', async () => {
    await add();
    await type(MARKUP);
    const bad = [`Strips 9\u201316 \u00b7 ${MARKUP}`, 'cv-lamp', 'Disabled'];
    await rowIs(bad);
    eq(await row(), bad);
    await page.click('.cv-device-pane button:has-text("Disabled")');
    const unusable = [bad[0], 'cv-lamp', "Enter the unit's IP address"];
    await rowIs(unusable);
    eq(await row(), unusable);
    await type('198.18.0.2');
    await host.waitLine(/^start 198\.18\.0\.2$/);
    const on = ['Strips 9\u201316 \u00b7 198.18.0.2', 'cv-lamp on', `Connected to ${MARKUP} (198.18.0.2)`];
    await rowIs(on);
    eq(await row(), on);
    eq(await page.locator('.cv-devices img').count(), 0);
    eq(dialogs.length, 0);
  }],
  ['a PNG of the tab with both units on', async () => {
    eq(await page.locator('.cv-device-scroll .cv-lamp.on').count(), 2);
    // The lamps are seen: a lit lamp is a visible dot of another colour than an unlit one.
    const looks = await page.evaluate(() => {
      const lit = document.querySelector('.cv-device-scroll .cv-lamp.on');
      const off = document.createElement('span');
      off.className = 'cv-lamp';
      lit.parentElement.appendChild(off);
      const look = (e) => { const s = getComputedStyle(e); return [s.backgroundColor, e.getBoundingClientRect().width]; };
      const out = [look(lit), look(off)];
      off.remove();
      return out;
    });
    eq(looks[0][1], 10);
    eq(looks[0][0] === looks[1][0], false);
    // Off the buttons, so no hint covers the pane.
    await rows.noHint(page);
    await page.screenshot({path: path.join(shots, 'settings_controllers.png')});
  }],
]);
await browser.close();
process.exit(status);
