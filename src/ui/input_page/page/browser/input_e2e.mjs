// Chromium on a root connected to the real engine (run by ui_input_page_e2e_test inside its
// network namespace): the Input page is reached by the Edit tab; the Primary slot box opens
// the patch popup, channel 3 is picked once it is armed, and the engine patches it into the
// strip's Primary slot; the slot box shows it, and the engine's meter frames move channel 3's
// meter in the popup; with Channels per tap 4 a pick asks "Patch 4 channels?" and the
// engine patches the four strips from there.
// Usage: node input_e2e.mjs <page address> <state file> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, eq} =
    await import(path.join(here, '../../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, stateFile, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1600, height: 900}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);

// Waits until the engine's connections pass `ok`; fails with what they last were.
const engineAgrees = async (ok, what) => {
  let last;
  for (let i = 0; i < 100; ++i) {
    try { last = JSON.parse(fs.readFileSync(stateFile, 'utf8')); } catch { last = undefined; }
    if (last && ok(last)) return last;
    await page.waitForTimeout(100);
  }
  throw new Error(`${what}: the engine has ${JSON.stringify(last)}`);
};
const until = (fn, arg, timeout = 10000) => page.waitForFunction(fn, arg, {timeout});
const armed = () => until(() =>
  !!document.querySelector('.cv-patch-browser')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));

const status = await run([
  ['channel 3 picked in the popup is patched into Primary by the engine', async () => {
    await page.waitForSelector('.cv-view-edit:not([disabled])');
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.cv-input-patch .cv-input-slot');
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    eq(await page.locator('.cv-input-slot .cv-pick-value').first().textContent(), 'Tap to patch');
    await page.locator('.cv-input-slot').first().click();
    await armed();
    await page.locator('.cv-patch-cells .cv-cell').nth(2).click();
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
    const conns = await engineAgrees(
        (cs) => cs.some((c) => c.from?.Hw?.channel === 2 && c.slot === 'Primary'), 'channel 3 into Primary');
    eq(conns.length, 1, 'one connection');
    await until(() => document.querySelector('.cv-input-slot .cv-pick-value')?.textContent !== 'Tap to patch');
    await page.screenshot({path: path.join(shots, 'input_e2e_patched.png')});
  }],

  ['the engine\'s frames move channel 3\'s meter in the popup', async () => {
    await page.locator('.cv-input-slot').first().click();
    await armed();
    const key = 'ibench:desk:2-0';
    await until((k) => {
      const el = document.querySelector(`[data-meter="${CSS.escape(k)}"]`);
      const v = el?.children[0]?.style.getPropertyValue('--level');
      return v && Number(v) > 0;
    }, key, 20000);
    await page.locator('.cv-strip-modal').screenshot({path: path.join(shots, 'input_e2e_popup.png')});
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
  }],

  ['Channels per tap 4 asks "Patch 4 channels?" and the engine patches four strips', async () => {
    await page.locator('.cv-input-slot').first().click();
    await armed();
    await page.locator('.cv-copy-count').getByText('4', {exact: true}).click();
    await page.locator('.cv-patch-cells .cv-cell').nth(4).click();
    await page.waitForSelector('.alert-card');
    eq(await page.textContent('.alert-title'), 'Patch 4 channels?');
    await page.click('.alert-card button:has-text("Patch")');
    const primaryFrom = (cs) => cs.filter((c) => c.slot === 'Primary' && c.from?.Hw).map((c) => c.from.Hw.channel).sort();
    const conns = await engineAgrees((cs) => JSON.stringify(primaryFrom(cs)) === '[4,5,6,7]', 'channels 5 to 8');
    eq(conns.length, 4, 'one connection per strip');
    eq(new Set(conns.map((c) => JSON.stringify(c.to))).size, 4, 'four strips');
  }],
]);
await browser.close();
process.exit(status);
