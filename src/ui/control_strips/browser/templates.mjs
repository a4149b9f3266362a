// The Templates tab in Chromium against HttpShell and a stand-in engine: reached through the
// top bar and the Layout screen's tab head; a template named as markup is text; the look
// popup closes on a mouse click on its backdrop, not on a touch tap nor on a press dragged
// out of the card. PNG of the page with a template selected.
// Usage: node templates.mjs <ui_layout_tabs_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1400, height: 900}});
await page.goto(url);
const hostile = '<img src=x onerror=alert(1)>';
let alerted = false;
page.on('dialog', async (d) => { alerted = true; await d.dismiss(); });
const injected = () => page.evaluate(() => [...document.querySelectorAll('img')].some((i) => i.getAttribute('src') === 'x'));
const look = '.cv-look-popup';
const openLook = async () => {
  await page.click('.cv-opens >> nth=0');
  await page.waitForSelector(look);
};

const status = await run([
  ['the Templates tab is reached from the top bar and lists the templates', async () => {
    await page.waitForSelector('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-top .cv-nav button.cv-view-layout');
    await page.click('.cv-screen-head .cv-nav button:has-text("Templates")');
    await page.waitForSelector('.cv-devices .cv-device-box');
    eq(await page.locator('.cv-device-scroll .cv-device-box').count(), 4);
    eq(await page.locator('.cv-device-box.selected .cv-device-sub').textContent(), '4 strips');
    eq(await page.locator('.cv-pick-field.cv-span-3 .cv-pick-value').textContent(), 'EQ \u00b7 Compressor');
    eq(await page.locator('.cv-route').count(), 3);
    await page.screenshot({path: path.join(shots, 'templates_page.png')});
  }],

  ['a template named as markup is text', async () => {
    await page.click('.cv-device-scroll .cv-device-box >> nth=3');
    await page.waitForFunction((h) => document.querySelector('.cv-device-box.selected .cv-device-name')?.textContent === h, hostile);
    eq(await page.inputValue('.cv-device-head .cv-pick-field input'), hostile);
    eq(await page.locator('.cv-route .cv-device-name >> nth=0').textContent(), 'Drums');
    assert(!(await injected()), 'no image came of the name');
    await page.click('.cv-device-scroll .cv-device-box >> nth=0');
    // The look fields are the selected template's own: one clicked before the first template's
    // page arrives opens a popup that goes with the page it was on.
    await page.waitForFunction(() => document.querySelector('.cv-device-scroll .cv-device-box')?.classList.contains('selected'));
  }],

  ['the look popup: a touch tap and a press dragged out leave it, a mouse click closes it', async () => {
    await openLook();
    await page.touchscreen.tap(6, 890);
    await page.waitForTimeout(200);
    assert(await page.locator(look).count() === 1, 'a touch tap on the backdrop leaves it open');
    const card = await page.locator(look).boundingBox();
    await page.mouse.move(card.x + 20, card.y + 20);
    await page.mouse.down();
    await page.mouse.move(6, 890);
    await page.mouse.up();
    await page.waitForTimeout(200);
    assert(await page.locator(look).count() === 1, 'a press begun in the card leaves it open');
    await page.screenshot({path: path.join(shots, 'templates_look.png')});
    await page.mouse.click(6, 890);
    await page.waitForSelector(look, {state: 'detached'});
  }],

  ['no script ran from a name', async () => {
    assert(!alerted, 'no alert() came of the markup');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
