// Chromium on a root connected to the real engine (run by ui_automix_e2e_test inside its network
// namespace): a group is added on the Layout screen's Automix tab and named; both strips join
// it from their Automix heads (opened from their columns' A slots) and it is switched off and
// on; the bank's gains come from the engine's frames; the group is removed after the
// question. The engine's state, as the host writes it, agrees at each step.
// Usage: node automix_e2e.mjs <page address> <state file> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, assert, eq} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, stateFile, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1400, height: 860}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);
await page.waitForSelector('button.cv-view-layout');

const engineState = () => JSON.parse(fs.readFileSync(stateFile, 'utf8'));
// Waits until the engine's state passes `ok`; fails with what it last was.
const engineAgrees = async (ok, what) => {
  let last;
  for (let i = 0; i < 100; ++i) {
    try { last = engineState(); } catch { last = undefined; }
    if (last && ok(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the engine has ${JSON.stringify(last)}`);
};
const until = (fn, arg, timeout = 10000) => page.waitForFunction(fn, arg, {timeout});
const joinFromHead = async (column) => {
  await page.click('button.cv-view-console');
  // The first press selects the column, the next opens its Automix page. The second waits
  // for this column to show selected: another column may still show it from before.
  const cell = page.locator('.cv-strip').nth(column).locator('.cv-automix-cell');
  await cell.click();
  await until((n) => document.querySelectorAll('.cv-strip')[n]?.classList.contains('selected'), column);
  await cell.click();
  await page.waitForSelector('.cv-head-picks .cv-pick button');
  await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
  await page.click('.cv-head-picks .cv-pick button >> nth=0');
  await page.click('.cv-session-menu button:has-text("Talk")');
};
const gains = () => page.$$eval('.cv-am-strip .cv-am-value:nth-child(3) .cv-am-number', (es) => es.map((e) => e.textContent));

const status = await run([
  ['a group is added and named', async () => {
    await page.click('button.cv-view-layout');
    await page.click('.cv-screen-head .cv-nav button:has-text("Automix")');
    await page.waitForSelector('.cv-device-scroll .cv-device-box');
    await page.click('button:has-text("+ Add group")');
    await until(() => document.querySelector('.cv-device-box.selected .cv-device-name')?.textContent === 'Automix 2');
    await page.fill('.cv-device-head .cv-pick-field input', 'Talk');
    await engineAgrees((s) => s.groups.length === 2 && s.groups[1].name === 'Talk' && s.groups[1].on, 'the group "Talk"');
    await until(() => document.querySelector('.cv-device-box.selected .cv-device-name')?.textContent === 'Talk');
  }],

  ['both strips join it from their Automix heads; it is switched off and on', async () => {
    await joinFromHead(0);
    await joinFromHead(1);
    await engineAgrees((s) => s.strips.every((a) => a && a.group === 1 && a.weight_db === 0), 'both strips in Talk at 0 dB');
    await until(() => document.querySelectorAll('.cv-flat-pane .cv-am-strip').length === 2);
    const on = page.locator('.cv-head-picks button:has-text("On")');
    await on.click();
    await engineAgrees((s) => s.groups[1].on === false, 'Talk off');
    await until(() => !document.querySelector('.cv-head-picks button.toggled'));
    await on.click();
    await engineAgrees((s) => s.groups[1].on === true, 'Talk on');
  }],

  ['the bank\'s gains come from the engine\'s frames', async () => {
    // Two equal talkers share one open mic's gain: each about 3 dB down.
    await until(() => {
      const g = [...document.querySelectorAll('.cv-am-strip .cv-am-number')].filter((_, i) => i % 2 === 1).map((e) => e.textContent);
      return g.length === 2 && g.every((t) => t.endsWith(' dB') && Math.abs(Number(t.replace('\u2212', '-').slice(0, -3)) + 3) <= 1);
    }, null, 20000).catch(async (e) => { throw new Error(`gains ${JSON.stringify(await gains())}: ${e.message}`); });
    await page.mouse.move(700, 820);  // no tooltip over the bank
    await page.waitForSelector('.tooltip', {state: 'hidden'}).catch(() => {});
    await page.screenshot({path: path.join(shots, 'automix_e2e_bank.png')});
  }],

  ['the group is removed after the question', async () => {
    await page.click('button.cv-view-layout');
    await page.waitForSelector('.cv-device-scroll .cv-device-box');
    await page.click('.cv-device-scroll .cv-device-box >> nth=1');
    await page.click('.cv-device-head button:has-text("Remove")');
    await page.waitForSelector('.alert-card');
    eq(await page.locator('.alert-card .alert-title').textContent(), 'Remove this automix group?');
    await page.click('.alert-card button:has-text("Remove")');
    await engineAgrees((s) => s.groups.length === 1 && s.strips.every((a) => a === null), 'Talk removed, its strips out of automix');
    await until(() => document.querySelectorAll('.cv-device-scroll .cv-device-box').length === 1);
    eq(await page.locator('.cv-device-box.selected .cv-device-name').textContent(), 'Automix 1');
  }],
]);
await browser.close();
process.exit(status);
