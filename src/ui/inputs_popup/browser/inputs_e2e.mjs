// Chromium on the inputs popup of a root connected to the real engine (run by ui_inputs_e2e_test
// inside its network namespace, the console fake beside it): two inputs picked, a typed gain
// reaches both at the console and comes back in the popup; 48V asks first, and "Turn On"
// switches it on at the console for those two only.
// Usage: node inputs_e2e.mjs <page address> <screenshot folder>; standard input carries the
// console's inputs, "desk <input> <gain> <on|off>" on every change.
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));
const {keepDialogs, until} = await import(path.join(here, '../../levels/browser/page_meters.mjs'));

// What the console holds now, by input: "+30 off".
const desk = {};
let buf = '';
process.stdin.on('data', (d) => {
  buf += d.toString();
  let i;
  while ((i = buf.indexOf('\n')) >= 0) {
    const [, ch, gain, phantom] = buf.slice(0, i).split(' ');
    desk[ch] = `${gain} ${phantom}`;
    buf = buf.slice(i + 1);
  }
});
const deskIs = (want, what) =>
  until(() => JSON.stringify(desk) === JSON.stringify(want) || desk, `the console ${what}`, 15000);

const pw = await loadPlaywright();
const [url, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1100, height: 760}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
const dialogs = keepDialogs(page);
const cell = (i) => page.locator('.cv-strip-modal .cv-cell').nth(i);
const field = '.cv-device-grid .cv-typed-field';
const shownGain = () => page.textContent(field + ' .cv-pick-value');

const status = await run([
  ['the popup lists the console\'s inputs of the alias', async () => {
    await deskIs({1: '+30 off', 2: '+26 off', 3: '+22 off', 4: '+18 off'}, 'as it started');
    await page.goto(url);
    // Its way in: Settings, Devices, then the device's Inputs.
    await page.click('.cv-top button.cv-view-settings');
    await page.locator('.cv-screen-head .cv-nav button', {hasText: /^Devices$/}).click();
    await page.locator('.cv-alias-head button:not([disabled])', {hasText: /^Inputs$/}).click();
    await page.waitForSelector('.cv-strip-modal .cv-cell');
    // The popup's own pick of device, not the Devices page's box under it.
    eq(await page.locator('.cv-strip-modal .cv-device-box.selected').textContent(), 'Stage');
    await until(async () => {
      const tags = await page.$$eval('.cv-strip-modal .cv-cell .tag', (els) => els.map((e) => e.textContent));
      return tags.join() === 'LCL 1 · Kick,LCL 2 · Snare,LCL 3 · Hat,LCL 4 · Tom' || tags;
    }, 'the sources');
  }],
  ['two picked inputs: a typed gain reaches both at the console and comes back', async () => {
    await page.click('.cv-strip-modal button:has-text("Multiple")');
    await cell(0).click();
    await cell(1).click();
    await until(async () => (await shownGain()) === '+30.0 / +26.0 dB' || shownGain(), 'both gains shown');
    await page.click(field);
    // Typing starts once the field holds the focus with its text all selected.
    await page.waitForFunction((sel) => {
      const el = document.querySelector(sel + ' input');
      return el && document.activeElement === el && el.selectionStart === 0 &&
          el.selectionEnd === el.value.length && el.value === '30';
    }, field, {timeout: 5000});
    await page.keyboard.type('24.5');
    await page.keyboard.press('Enter');
    await deskIs({1: '+24.5 off', 2: '+24.5 off', 3: '+22 off', 4: '+18 off'}, 'took the gain');
    await until(async () => (await shownGain()) === '+24.5 dB' || shownGain(), 'the gain back');
  }],
  ['48V asks first; Turn On switches it on at the console', async () => {
    await page.click('.cv-device-grid button:has-text("48V")');
    await page.waitForSelector('.alert-card');
    eq(await page.textContent('.alert-title'), '48V on 2 inputs?');
    eq(desk, {1: '+24.5 off', 2: '+24.5 off', 3: '+22 off', 4: '+18 off'}, 'nothing sent before the answer');
    await page.click('.alert-actions button:has-text("Turn On")');
    await deskIs({1: '+24.5 on', 2: '+24.5 on', 3: '+22 off', 4: '+18 off'}, 'switched 48V');
    await until(async () => {
      const tags = await page.$$eval('.cv-strip-modal .cv-cell .tag', (els) => els.map((e) => e.textContent));
      return tags.join() === '48V,48V,LCL 3 · Hat,LCL 4 · Tom' || tags;
    }, 'the 48V tags');
    eq(dialogs, []);
    await page.locator('.cv-strip-modal').screenshot({path: path.join(shots, 'inputs_e2e.png')});
  }],
]);
await browser.close();
process.exit(status);
