// The soft controls in Chromium against HttpShell: the column's count by its height, a touch
// press on a momentary Solo and its release when the finger lifts, a cancelled pointer let go
// through the window's handler, a custom fader knob dragged and typed, a double click running
// the push binding, names that stay text; PNGs of the console's button column and of the
// mapping page.
// Usage: node soft.mjs <ui_soft_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 1000}});
await page.goto(url);
await page.waitForFunction(() => [...document.querySelectorAll('link[rel=stylesheet]')].every((l) => l.sheet));
const cdp = await browser.context.newCDPSession(page);

async function commands(mark) {
  await host.sync();
  return host.since(mark).filter((l) => l.startsWith('cmd ')).map((l) => JSON.parse(l.slice(4)));
}
async function waitCommand(re, mark) { await host.waitLine(re, 5000, mark); }
const soft = (i) => page.locator('.cv-soft-buttons .cv-soft').nth(i);
const centre = async (loc) => {
  const b = await loc.boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2};
};
const column = async (px) => {
  await page.evaluate((h) => {
    const c = document.querySelector('.cv-soft-buttons');
    c.style.flex = 'none';
    c.style.height = `${h}px`;
  }, px);
};

host.send('console');
await page.waitForSelector('.cv-soft-buttons');

const status = await run([
  ['the column at 52, 106, 51 and 862 px shows 1, 2, 0 and 16 buttons', async () => {
    for (const [px, n] of [[52, 1], [106, 2], [51, 0], [862, 16]]) {
      await column(px);
      await page.waitForFunction((want) => document.querySelectorAll('.cv-soft-buttons .cv-soft').length === want, n,
                                 {timeout: 5000});
    }
  }],
  ['a touch press on a momentary Solo turns it on; lifting the finger puts it back', async () => {
    await column(106);
    await page.waitForFunction(() => document.querySelectorAll('.cv-soft-buttons .cv-soft').length === 2);
    const at = await centre(soft(0));
    const m = host.mark();
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x: at.x, y: at.y, id: 1}]});
    await waitCommand(/^cmd \{"Solo":\{"strip":1,"on":true\}\}/, m);
    await page.waitForSelector('.cv-soft-buttons .cv-soft:nth-child(1) button.toggled');
    const m2 = host.mark();
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    await waitCommand(/^cmd \{"Solo":\{"strip":1,"on":false\}\}/, m2);
  }],
  ['a pointer cancelled outside the button is let go by the window', async () => {
    const m = host.mark();
    await soft(0).evaluate((el) => el.dispatchEvent(new PointerEvent('pointerdown', {pointerId: 77, pointerType: 'touch', bubbles: true})));
    await waitCommand(/^cmd \{"Solo":\{"strip":1,"on":true\}\}/, m);
    const m2 = host.mark();
    await page.evaluate(() => document.querySelector('.cv-main').dispatchEvent(
        new PointerEvent('pointercancel', {pointerId: 77, pointerType: 'touch', bubbles: true})));
    await waitCommand(/^cmd \{"Solo":\{"strip":1,"on":false\}\}/, m2);
  }],
  ['a custom fader knob: a drag moves the fader, "0,5" types −10 dB, "−10" is out of range', async () => {
    const knob = page.locator('.cv-custom').first();
    await knob.waitFor();
    const face = await centre(knob.locator('.cv-rotary-knob'));
    let m = host.mark();
    await page.mouse.move(face.x, face.y);
    await page.mouse.down();
    await page.mouse.move(face.x, face.y - 20, {steps: 4});
    await page.mouse.up();
    await waitCommand(/^cmd \{"SetLevels":\{"strip":1,"fader_db":/, m);
    await knob.locator('.cv-rotary-value').click();
    const input = knob.locator('.cv-rotary-value input');
    await input.waitFor();
    m = host.mark();
    await input.fill('0,5');
    await waitCommand(/^cmd \{"SetLevels":\{"strip":1,"fader_db":-10(\.0)?[,}]/, m);
    m = host.mark();
    await input.fill('\u221210');
    await page.waitForTimeout(200);
    eq((await commands(m)).filter((c) => c.SetLevels).length, 0, 'a level in dB is no position');
    await page.keyboard.press('Escape');
  }],
  ['a double click on a custom rotary runs its push binding', async () => {
    const m = host.mark();
    await page.locator('.cv-custom').first().dblclick({position: {x: 4, y: 4}});
    await waitCommand(/^cmd \{"SetLevels":\{"strip":1,.*"mute":true/, m);
  }],
  ['names from the state stay text; a PNG of the console with its column', async () => {
    // The column back at its own height, as many buttons as fit.
    await page.evaluate(() => document.querySelector('.cv-soft-buttons').removeAttribute('style'));
    await page.waitForFunction(() => document.querySelectorAll('.cv-soft-buttons .cv-soft').length >= 5, null, {timeout: 5000});
    const caps = await page.evaluate(() => [...document.querySelectorAll('.cv-soft-buttons .cv-soft button')].map((b) => b.textContent));
    assert(caps.some((c) => c.includes('<img src=x onerror=alert(1)>')), `a strip name: ${JSON.stringify(caps)}`);
    const titles = await page.evaluate(() => [...document.querySelectorAll('.cv-custom, .cv-rotary.idle')].map((r) => r.getAttribute('title') || r.textContent));
    assert(titles.some((x) => x.includes('<img src=x onerror=alert(1)>')), `a parameter title: ${JSON.stringify(titles)}`);
    eq(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, 'no markup made');
    await page.screenshot({path: path.join(shots, 'soft-buttons-column.png')});
  }],
  ['the mapping page with bindings', async () => {
    host.send('mapping');
    await page.waitForSelector('.cv-soft-page');
    await page.waitForSelector('.cv-soft-buttons.picking');
    await page.waitForFunction(() => document.querySelector('.cv-device-head .cv-device-sub')?.textContent === 'Mute \u00b7 <img src=x onerror=alert(1)>',
                               null, {timeout: 5000});
    const names = await page.evaluate(() => [...document.querySelectorAll('.cv-soft-page .cv-device-name')].map((n) => n.textContent));
    assert(names.includes('<img src=x onerror=alert(1)>'), `the picked strip and its parameter: ${JSON.stringify(names)}`);
    eq(await page.evaluate(() => document.querySelectorAll('img[src="x"]').length), 0, 'no markup made');
    await page.screenshot({path: path.join(shots, 'soft-controls-mapping.png')});
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
