// The strip files menu in a real browser, reached from the root's top bar over a console a
// fake engine fills: a PNG of the Save, Load, Reset and Copy popups populated, the backdrop by
// mouse, touch tap and drag out, Escape closing the move popup and then the strip popup,
// markup in file and folder names shown as text, and a picked row kept in view.
// Usage: node strip_menu.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const shot = (name) => page.screenshot({path: path.join(shots, `strip_menu_${name}.png`)});
const gone = (sel) => until((s) => !document.querySelector(s), sel);
const tileButton = (label) => page.locator('.cv-strip-group button', {hasText: new RegExp(`^${label}$`)});
// The picked row's edge level with the list's; a look that finds no row picked yet (between the
// old pick and the new one) looks again.
const pickedAt = (edge) => until((e) => {
  const l = document.querySelector('.cv-strip-tiles');
  const t = document.querySelector('.cv-strip-tile.selected');
  return !!l && !!t && Math.abs(t.getBoundingClientRect()[e] - l.getBoundingClientRect()[e]) < 2;
}, edge);
const open = async (label) => {
  await tileButton(label).click();
  await page.locator('.cv-strip-modal').waitFor();
};
const tile = (name) => page.locator('.cv-strip-tile', {has: page.locator('.cv-strip-tile-name', {hasText: name})}).first();
const enter = async (name) => {
  await tile(name).dblclick();
  await until((n) => [...document.querySelectorAll('.cv-strip-path button')].some((b) => b.textContent === n), name);
};
const markup = '<img src=x onerror=alert(1)>';

const status = await run([
  ["the top bar's Strip place shows the tile for the selected strip on the Home page", async () => {
    await host.waitLine(/^reveal$/);
    host.send('strips');
    await until(() => document.querySelectorAll('.cv-strips .cv-strip:not(.empty)').length === 5, null, 10000);
    await page.locator('.cv-top button.cv-view-console').click();
    await until(() => document.querySelector('.cv-strip-group-name')?.textContent === 'Kick');
    eq(await page.locator('.cv-strip-group button').allTextContents(), ['Save', 'Load', 'Reset', 'Copy', 'Move']);
  }],

  ['Save: a PNG populated, a picked file gives its name', async () => {
    await open('Save');
    await enter('Drums');
    await tile('Snare').click();
    await page.locator('.cv-strip-tile.selected').waitFor();
    eq(await page.locator('.cv-strip-preview-row').count(), 21);
    await shot('save');
  }],

  ['the backdrop: a touch tap and a drag out leave it, a mouse click closes it', async () => {
    await page.touchscreen.tap(8, 780);
    await host.sync();
    eq(await page.locator('.cv-strip-modal').count(), 1, 'a tap leaves it open');
    const inside = await page.locator('.cv-strip-side').boundingBox();
    await page.mouse.move(inside.x + 10, inside.y + 10);
    await page.mouse.down();
    await page.mouse.move(8, 780);
    await page.mouse.up();
    await host.sync();
    eq(await page.locator('.cv-strip-modal').count(), 1, 'a press begun inside leaves it open');
    // The dimmed page takes a press once the card has been up 300 ms.
    await page.waitForSelector('.cv-strip-modal[data-cv-armed]');
    await page.mouse.click(8, 780);
    await gone('.cv-strip-modal');
  }],

  ['markup in a folder and a file name is text', async () => {
    await open('Load');
    await page.locator('.cv-strip-path button', {hasText: 'The top folder'}).click();
    await until((m) => [...document.querySelectorAll('.cv-strip-tile-name')].some((n) => n.textContent === m), markup);
    await enter(markup);
    eq(await page.locator('.cv-strip-tile-name').allTextContents(), [markup]);
    eq(await page.locator('.cv-strip-modal img[src="x"]').count(), 0);
  }],

  ['Load: a PNG populated with the checklist of the picked file', async () => {
    await page.locator('.cv-strip-path button', {hasText: 'The top folder'}).click();
    await enter('Drums');
    await tile('Kick').click();
    await page.locator('.cv-strip-side .cv-strip-parts').waitFor();
    eq(await page.locator('.cv-strip-side .cv-strip-go').getAttribute('disabled'), null);
    await shot('load');
  }],

  ['a picked row below the list comes in at the bottom, one above at the top; a visible one stays', async () => {
    await page.locator('.cv-strip-path button', {hasText: 'The top folder'}).click();
    await enter('Many');
    const list = page.locator('.cv-strip-tiles');
    await list.evaluate((e) => { e.scrollTop = 0; });
    await tile('Take 2').click();
    await host.sync();
    eq(await list.evaluate((e) => e.scrollTop), 0, 'a visible pick does not scroll');
    // A pick made elsewhere (the name prompt's rename, say) reaches the list as a new pick.
    await page.locator('.cv-strip-tiles').evaluate((e) => { e.scrollTop = 0; });
    const last = tile('Take 60');
    await last.evaluate((e) => e.click());
    await pickedAt('bottom');
    // One above the shown rows comes in at the top.
    await tile('Take 1').evaluate((e) => e.click());
    await pickedAt('top');
  }],

  ['Escape closes the move popup, then the strip popup', async () => {
    await page.locator('.cv-pick-actions button', {hasText: 'Move…'}).click();
    await until(() => document.querySelectorAll('.cv-strip-modal').length === 2);
    await page.keyboard.press('Escape');
    await until(() => document.querySelectorAll('.cv-strip-modal').length === 1);
    await page.keyboard.press('Escape');
    await gone('.cv-strip-modal');
  }],

  ['Reset: a PNG populated with the count picker and the send rows', async () => {
    await open('Reset');
    eq(await page.locator('.cv-strip-title').first().textContent(), 'Reset Kick');
    await page.locator('.cv-copy-count button', {hasText: /^2$/}).click();
    await until(() => document.querySelector('.cv-copy-count button.toggled')?.textContent === '2');
    await shot('reset');
    await page.locator('.cv-strip-path .cv-strip-go').click();
    await until(() => document.querySelector('.alert-card .alert-title')?.textContent === 'Reset 2 channels?');
    await page.keyboard.press('Escape');
    await gone('.alert-card');
    eq(await page.locator('.cv-strip-modal').count(), 1, 'a cancelled reset stays open');
    await page.keyboard.press('Escape');
    await gone('.cv-strip-modal');
  }],

  ['Copy: the pending copy\'s parts, a PNG populated', async () => {
    await tileButton('Copy').click();
    host.send('scope');
    await until(() => document.querySelector('.cv-strip-title')?.textContent === 'What to copy from Kick');
    await shot('copy');
    await page.locator('.cv-strip-path .cv-strip-go').click();
    await gone('.cv-strip-modal');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
