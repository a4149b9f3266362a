// Chromium on a root connected to the real engine (run by ui_output_page_e2e_test inside its
// network namespace): Vox's Outputs page is reached by the Edit tab and the Outputs tile;
// "+ Add output" opens the patch popup, channel 1 picked once it is armed gives Vox an output
// there; the routes popup connects Vox to S2; "New strip" puts that output through a send
// strip of its own; the routes popup's press on S2 then asks before removing that send
// strip's last output, and the engine's state agrees after each step.
// Usage: node output_e2e.mjs <page address> <state file> <screenshot folder>
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {launch, loadPlaywright, run, eq, assert, pickFrom} =
    await import(path.join(here, '../../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const [url, stateFile, shots] = process.argv.slice(2);
fs.mkdirSync(shots, {recursive: true});
const browser = await launch(pw, {viewport: {width: 1600, height: 900}});
const page = browser.context.pages()[0] || (await browser.context.newPage());
await page.goto(url);

// Waits until the engine's state passes `ok`; fails with what it last was.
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
const head = (text) => page.locator('.cv-edit-head button', {hasText: text});
let vox, s2;
const fromStrip = (c, id) => c.from.Strip?.id === id;
const toStrip = (c, id) => c.to.Strip === id || c.to.Strip?.id === id;

const status = await run([
  ['"+ Add output" and channel 1: the engine gives Vox that output', async () => {
    await engineAgrees((s) => s.strips.length === 2, 'two strips');
    const first = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
    vox = first.strips.find((s) => s.name === 'Vox').id;
    s2 = first.strips.find((s) => s.name !== 'Vox').id;
    await page.waitForSelector('.cv-view-edit:not([disabled])');
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit-view'));
    await page.keyboard.press('ArrowRight');
    await page.locator('.cv-edit .cv-tile-outputs').first().click();
    await page.waitForSelector('.cv-strip-empty');
    await head('+ Add output').click();
    await armed();
    await page.locator('.cv-patch-cells .cv-cell').first().click();
    await engineAgrees((s) => s.connections.some((c) => fromStrip(c, vox) && c.to.Hw), 'an output to a port');
    // A new output is a group send: a row.
    await page.waitForSelector('.cv-out-bank .cv-group-row');
  }],

  ['the routes popup connects Vox to S2', async () => {
    await head('Patch Strips').click();
    await armed();
    await page.locator('.cv-patch-cells .cv-cell').first().click();
    await engineAgrees((s) => s.connections.some((c) => fromStrip(c, vox) && toStrip(c, s2)), 'Vox to S2');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.cv-patch-browser', {state: 'detached'});
  }],

  ['Post, then "New strip", puts the S2 output through a send strip', async () => {
    // Rows: the port first, then S2.
    await page.locator('.cv-out-bank .cv-group-row').nth(1).locator('button').first().click();
    await pickFrom(page, page.locator('[style="--cv-caption: \'Type\'"] button').first(), 'Post');
    await engineAgrees((s) => s.connections.some((c) => fromStrip(c, vox) && toStrip(c, s2) &&
                                                  c.from.Strip.send.Post !== undefined), 'a Post send to S2');
    await page.locator('.cv-out-bank .cv-am-strip .cv-name').first().click();
    await pickFrom(page, page.locator('[style="--cv-caption: \'Output Strip\'"] button').first(),
                   'New strip');
    await engineAgrees((s) => s.strips.some((x) => x.send_of === vox) &&
                             s.connections.some((c) => toStrip(c, s2) && !fromStrip(c, vox)), 'a send strip to S2');
    await page.screenshot({path: path.join(shots, 'output_e2e_page.png')});
  }],

  ['the routes popup removes the send strip\'s last output after the question', async () => {
    await head('Patch Strips').click();
    await armed();
    await page.locator('.cv-patch-cells .cv-cell.lit').first().click();
    await page.waitForSelector('.alert-card');
    const title = await page.locator('.alert-card .alert-title').textContent();
    assert(title.startsWith('Remove the output to ') && title.endsWith('?'), title);
    await page.click('.alert-card button:has-text("Remove")');
    await engineAgrees((s) => !s.strips.some((x) => x.send_of === vox) &&
                             !s.connections.some((c) => toStrip(c, s2)), 'the send strip gone');
  }],
]);
await browser.close();
process.exit(status);
