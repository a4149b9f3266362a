// The device inputs popup in Chromium against HttpShell, opened from Settings › Devices: the
// typed gain box (focus, select-all, decimal keyboard, Enter, Escape, a click away), meters
// that move with scripted frames (also on a device whose id is full of selector characters),
// a console's preamp source shown as text, and a PNG of the popup.
// Usage: node inputs.mjs <ui_inputs_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);

async function open(args = []) {
  const {host, url, browser, page} = await openHost(pw, process.argv[2], args, {viewport: {width: 1100, height: 760}});
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(url);
  // Its way in: Settings, Devices, then the device's Inputs.
  await page.click('.cv-top button.cv-view-settings');
  await page.locator('.cv-screen-head .cv-nav button', {hasText: /^Devices$/}).click();
  await page.locator('.cv-alias-head button:not([disabled])', {hasText: /^Inputs$/}).click();
  await page.waitForSelector('.cv-strip-modal .cv-cell');
  return {host, browser, page, dialogs};
}

const until = (page, fn, arg) => page.waitForFunction(fn, arg, {timeout: 5000});
// The level the meter program wrote on a bar.
const level = (page, key) => page.evaluate((key) => {
  const el = document.querySelector(`[data-meter="${CSS.escape(key)}"]`);
  return el ? el.children[0].style.getPropertyValue('--level') : null;
}, key);
// The commands the stand-in received after `mark` of one kind.
const sentOf = (host, mark, kind) =>
    host.since(mark).filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c[kind] !== undefined).map((c) => c[kind]);

let {host, browser, page, dialogs} = await open();
const cell = (i) => page.locator('.cv-strip-modal .cv-cell').nth(i);
const field = '.cv-device-grid .cv-typed-field';
// Starts typing: the field is shown, focused, its text all selected.
async function openField(want) {
  await page.click(field);
  await page.waitForSelector(field + ' input');
  await until(page, ([sel, want]) => {
    const el = document.querySelector(sel + ' input');
    return el && document.activeElement === el && el.selectionStart === 0 &&
        el.selectionEnd === el.value.length && el.value === want;
  }, [field, want]);
}

const status = await run([
  ['the source text of a console is shown as text, not markup', async () => {
    eq(await cell(0).locator('.tag').textContent(), '<img src=x onerror=alert(1)>');
    eq(await page.locator('.cv-patch-cells img').count(), 0);
    eq(dialogs.length, 0);
  }],
  ['the meters move with the frames', async () => {
    await until(page, () => document.querySelectorAll('[data-meter]').length >= 8);
    const before = await level(page, 'iaoip:1:0-0');
    host.send('meter 0.5');
    await until(page, (b) => {
      const el = document.querySelector('[data-meter="iaoip:1:0-0"]');
      const v = el.children[0].style.getPropertyValue('--level');
      return v !== '' && v !== b && Number(v) > 0.5;
    }, before);
  }],
  ['a typed gain: focus, all selected, the decimal keyboard, Enter sends once', async () => {
    await cell(1).click();
    await page.waitForSelector(field);
    await openField('30');
    eq(await page.getAttribute(field + ' input', 'inputmode'), 'decimal');
    const m = host.mark();
    await page.keyboard.type('12,5');
    await page.keyboard.press('Enter');
    await host.waitLine(/^sent .*SetGain/, 5000, m);
    await page.waitForSelector(field + ' input', {state: 'detached'});
    await host.sync();
    const gains = sentOf(host, m, 'SetGain');
    eq(gains.length, 1);
    eq(gains[0].gain_db, 12.5);
    await until(page, (sel) => document.querySelector(sel + ' .cv-pick-value').textContent ===
        '+12.5 dB', field);
  }],
  ['Escape sends nothing; a click away sends what was typed', async () => {
    await openField('12.5');
    let m = host.mark();
    await page.keyboard.type('40');
    await page.keyboard.press('Escape');
    await page.waitForSelector(field + ' input', {state: 'detached'});
    await host.sync();
    eq(sentOf(host, m, 'SetGain').length, 0);
    await openField('12.5');
    m = host.mark();
    await page.keyboard.type('20');
    // Away from the field but in the card: a click on the dimmed page beside it closes the card.
    await page.click('.cv-strip-modal .cv-strip-title');
    await host.waitLine(/^sent .*SetGain/, 5000, m);
    await page.waitForSelector(field + ' input', {state: 'detached'});
    await host.sync();
    eq(sentOf(host, m, 'SetGain').map((g) => g.gain_db).join(), '20');
  }],
  ['a PNG of the popup with its inputs', async () => {
    await page.click('.cv-strip-modal button:has-text("Multiple")');
    await cell(2).click();
    host.send('meter 0.12');
    await page.waitForTimeout(200);
    await page.locator('.cv-strip-modal').screenshot({path: path.join(shots, 'inputs-popup.png')});
  }],
  ['meters on a device whose id is full of selector characters', async () => {
    await host.stop();
    await browser.close();
    ({host, browser, page, dialogs} = await open(['a"]-b']));
    const key = 'ia"]-b:0-0';
    await until(page, (k) => !!document.querySelector(`[data-meter="${CSS.escape(k)}"]`), key);
    host.send('meter 0.5');
    await until(page, (k) => {
      const el = document.querySelector(`[data-meter="${CSS.escape(k)}"]`);
      const v = el.children[0].style.getPropertyValue('--level');
      return v !== '' && Number(v) > 0.5;
    }, key);
    eq(await page.locator('.cv-strip-modal .cv-device-box').count(), 2);
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
