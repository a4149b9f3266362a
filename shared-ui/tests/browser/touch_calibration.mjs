// The touch calibration over the Settings screen in a real browser: touch taps counted, a
// mouse click not, the result after 27 taps, Apply moving the stored aim; a PNG of each state.
// Usage: node touch_calibration.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const W = 1280, H = 800;
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: W, height: H}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const TARGETS = [[0.1, 0.12], [0.5, 0.12], [0.9, 0.12], [0.1, 0.5], [0.5, 0.5], [0.9, 0.5], [0.1, 0.88], [0.5, 0.88], [0.9, 0.88]];
const help = () => page.locator('.cv-touch-cal-help').textContent();
const prompt = (target, tap) =>
  `Tap the centre of the cross the way you'd normally tap a control: target ${target} of 9, tap ${tap} of 3.`;
// A pointerdown as the touch player plays it; the page hears it like any pointer event.
const press = (x, y, pointerType) => page.evaluate(([x, y, pointerType]) => {
  document.querySelector('.cv-touch-cal').dispatchEvent(new PointerEvent('pointerdown', {
    bubbles: true, clientX: x, clientY: y, pointerType, pointerId: 2, isPrimary: true}));
}, [x, y, pointerType]);

const status = await run([
  ['Calibrate opens the surface from the Display & Touch section', async () => {
    await host.waitLine(/^reveal$/);
    host.send('settings');
    await until(() => document.querySelectorAll('.cv-device-scroll .cv-device-box').length === 8, null, 10000);
    await page.locator('.cv-device-scroll .cv-device-box', {hasText: 'Display & Touch'}).first().click();
    await page.locator('.cv-device-grid button', {hasText: 'Calibrate\u2026'}).click();
    await page.locator('.cv-touch-cal-target').waitFor({state: 'attached'});
    eq(await page.locator('.cv-touch-cal-target').getAttribute('style'), 'left: 10%; top: 12%');
    const box = await page.locator('.cv-touch-cal').boundingBox();
    eq([box.x, box.y, box.width, box.height], [0, 0, W, H], 'the surface starts at the top-left');
    eq(await help(), prompt(1, 1));
    await page.mouse.move(W / 2, H * 0.7);  // the Calibrate button's tooltip goes
    await until(() => document.querySelector('.tooltip')?.style.opacity !== '1');
    await page.screenshot({path: path.join(shots, 'touch_calibration_measuring.png'), animations: 'disabled'});
  }],

  ['a mouse click is ignored, touch taps count, 27 of them give the result', async () => {
    await page.mouse.click(W * 0.1, H * 0.12);
    await press(W * 0.1, H * 0.12, 'mouse');
    eq(await help(), prompt(1, 1));
    for (let n = 0; n < 27; ++n) {
      const [fx, fy] = TARGETS[Math.floor(n / 3)];
      await press(fx * W - 2, fy * H + 3, 'touch');
      if (n < 26) await until((want) => document.querySelector('.cv-touch-cal-help')?.textContent === want,
        prompt(Math.floor((n + 1) / 3) + 1, (n + 1) % 3 + 1));
    }
    await page.locator('.cv-touch-cal-result').waitFor();
    eq(await page.locator('.cv-touch-cal-result > span.label').textContent(),
      'Your taps land 2.0 pt left of and 3.0 pt below where you aim (spread 0.0 pt), with the current offset 0.0, 0.0 applied.');
    await page.screenshot({path: path.join(shots, 'touch_calibration_result.png')});
  }],

  ['Apply stores the mean error as the touch aim', async () => {
    await page.locator('.cv-touch-cal-result button', {hasText: 'Apply'}).click();
    await until(() => !document.querySelector('.cv-touch-cal'));
    await until(() => [...document.querySelectorAll('.cv-pick-field.readonly .cv-pick-value')]
      .some((e) => e.textContent === '2.0, -3.0 pt'));
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
