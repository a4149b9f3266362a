// The Layout screen's Strips tab in Chromium against HttpShell and a stand-in engine: reached
// through the top bar's Layout tab; a mouse drag of a row's grip onto the fifth slot; a release
// outside the window ends the drag at the next move; a cancelled pointer and a second pointer;
// a touch tap; Tab and Shift+Tab to the next name field; names that are markup stay text. A PNG
// with 40 strips, 3 templates and a drag under way.
// Usage: node strips.mjs <ui_layout_strips_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], [], {viewport: {width: 1500, height: 900}, hasTouch: true});
await page.goto(url);
const until = (fn, arg, timeout = 8000) => page.waitForFunction(fn, arg, {timeout});
const names = ['<img src=x onerror=alert(1)>', "'); alert(1)//", 'line\u2028break'];
let alerted = false;
page.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
const injected = () => page.evaluate(() => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === 'x'));
const grip = (n) => page.locator('.cv-channel-row .cv-channel-grip').nth(n);
const gripBox = async (n) => {
  await grip(n).scrollIntoViewIfNeeded();
  return grip(n).boundingBox();
};
const slotBox = (n) => page.locator('.cv-name-row > .cv-strip').nth(n).boundingBox();
const pointer = (type, init) => page.evaluate(([t, i]) => {
  document.querySelector('.cv-edit-view').dispatchEvent(new PointerEvent(t, {bubbles: true, ...i}));
}, [type, init]);

const status = await run([
  ['the Strips tab is reached from the top bar\'s Layout tab', async () => {
    await page.waitForSelector('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-screen-head .cv-nav button:has-text("Strips")');
    await page.waitForSelector('#cv-strip-list .cv-channel-row');
    eq(await page.locator('#cv-strip-list .cv-channel-row').count(), 40);
    eq(await page.locator('#cv-strip-list .cv-channel-section').count(), 4, 'three templates and none');
    eq(await page.locator('.cv-name-row > .cv-strip').count(), 16);
  }],

  ['names that are markup stay text in rows, titles and the question', async () => {
    const shown = await page.$$eval('#cv-strip-list .cv-name-text', (es) => es.slice(0, 3).map((e) => e.textContent));
    eq(JSON.stringify(shown), JSON.stringify(names));
    await grip(0).click();
    await until((h) => document.querySelector('.cv-strips-bar [data-cv-next] input')?.value === h, names[0]);
    await page.click('.cv-strips-bar button:has-text("Delete")');
    await page.waitForSelector('button:has-text("Cancel")');
    const title = await page.locator('text=Delete <img').count();
    assert(title >= 1, 'the question names the strip as text');
    await page.click('button:has-text("Cancel")');
    await page.waitForSelector('button:has-text("Cancel")', {state: 'detached'});
    assert(!(await injected()), 'no image came of a name');
  }],

  ['Tab and Shift+Tab focus the next name field', async () => {
    await page.click('.cv-strips-bar [data-cv-next] input');
    await page.keyboard.press('Tab');
    await until((h) => document.activeElement?.value === h && document.activeElement.closest('[data-cv-next]'), names[1]);
    await page.keyboard.press('Tab');
    await until((h) => document.activeElement?.value === h, names[2]);
    await page.keyboard.press('Shift+Tab');
    await until((h) => document.activeElement?.value === h, names[1]);
  }],

  ['a mouse drag of a row grip onto the fifth slot sends SetSlot 4, with a PNG', async () => {
    const from = await gripBox(20);
    const to = await slotBox(4);
    const m = host.mark();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + 40, from.y + 40, {steps: 4});
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, {steps: 8});
    await page.waitForSelector('.cv-edit-view.dragging .cv-drag-ghost');
    await page.waitForSelector('.cv-name-row > .cv-strip.selected');
    await page.screenshot({path: path.join(shots, 'layout_strips_drag.png')});
    await page.mouse.up();
    eq(await host.waitLine(/^slot /, 5000, m), 'slot 0 4 21');
    await page.waitForSelector('.cv-drag-ghost', {state: 'detached'});
  }],

  ['a release outside the window ends the drag at the next move', async () => {
    const from = await gripBox(22);
    const m = host.mark();
    await page.mouse.move(from.x + 5, from.y + 5);
    await page.mouse.down();
    await page.mouse.move(from.x + 5, from.y + 60, {steps: 4});
    await page.waitForSelector('.cv-drag-ghost');
    await pointer('pointermove', {pointerId: 1, pointerType: 'mouse', buttons: 0, clientX: from.x, clientY: from.y + 80});
    await page.waitForSelector('.cv-drag-ghost', {state: 'detached'});
    await page.mouse.up();
    await page.waitForTimeout(200);
    eq(host.since(m).filter((l) => l.startsWith('slot ')).length, 0);
  }],

  ['a cancelled pointer ends the drag; a second pointer is ignored', async () => {
    const from = await gripBox(23);
    const to = await slotBox(6);
    const m = host.mark();
    const x = from.x + 5, y = from.y + 5;
    await page.locator('.cv-channel-row .cv-channel-grip').nth(23).dispatchEvent('pointerdown',
        {pointerId: 7, pointerType: 'touch', clientX: x, clientY: y, isPrimary: true});
    await pointer('pointermove', {pointerId: 7, pointerType: 'touch', clientX: x, clientY: y + 60});
    await page.waitForSelector('.cv-drag-ghost');
    await pointer('pointerup', {pointerId: 8, pointerType: 'touch', clientX: to.x + 5, clientY: to.y + 5});
    await page.waitForTimeout(100);
    assert(await page.locator('.cv-drag-ghost').count() === 1, 'another pointer does not end it');
    await pointer('pointercancel', {pointerId: 7, pointerType: 'touch', clientX: to.x + 5, clientY: to.y + 5});
    await page.waitForSelector('.cv-drag-ghost', {state: 'detached'});
    await page.waitForTimeout(200);
    eq(host.since(m).filter((l) => l.startsWith('slot ')).length, 0);
  }],

  ['a touch tap on a grip picks the row and places nothing', async () => {
    const b = await gripBox(30);
    const m = host.mark();
    await page.touchscreen.tap(b.x + b.width / 2, b.y + b.height / 2);
    await until(() => document.querySelectorAll('.cv-channel-row')[30]?.classList.contains('anchor'));
    await page.waitForTimeout(200);
    eq(host.since(m).filter((l) => l.startsWith('slot ')).length, 0);
  }],

  ['no script ran from a name', async () => {
    assert(!alerted, 'no alert() came of the markup');
    assert(!(await injected()), 'no image came of a name');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
