// The Recorder view in a real browser over a console a fake engine fills: a take recording
// and another playing, names in markup shown as text, a drag on the waveform seeking on
// release, a touch press seeking too, and PNGs of the Record tab and the player.
// Usage: node recorder.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 900}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const markup = '<img src=x onerror=alert(1)>';
// The commands the page sent since the last look.
const sent = async () => {
  const mark = host.mark();
  host.send('sent?');
  await host.waitLine(/^sent done$/, 5000, mark);
  return host.lines.slice(mark).filter((l) => l.startsWith('sent {') || l.startsWith('sent "'));
};
const box = async (sel) => page.locator(sel).first().boundingBox();

const status = await run([
  ['the Recorder view shows the take recording and the one playing', async () => {
    await host.waitLine(/^reveal$/);
    host.send('recorder');
    await until(() => document.querySelector('.cv-recorder-screen .cv-rec-clock.on')?.textContent === '00:01:15',
                null, 10000);
    eq(await page.locator('.cv-rec-player-what .cv-device-name').textContent(), 'Soundcheck');
    eq(await page.locator('.cv-rec-player-what .cv-device-sub').textContent(), 'Verse \u00b7 1:30 in');
  }],

  ['names in markup show as text', async () => {
    eq(await page.locator('.cv-rec-marker .cv-device-name').first().textContent(), markup);
    eq(await page.locator('.cv-wave-marker').nth(1).getAttribute('title'), markup);
    eq(await page.locator('img[src="x"]').count(), 0);
  }],

  ['PNGs of the Record tab during a take and of the player', async () => {
    await page.screenshot({path: path.join(shots, 'recorder_record_tab.png')});
    await page.locator('.cv-rec-player').screenshot({path: path.join(shots, 'recorder_player.png')});
  }],

  ['a mouse drag seeks once, on release, where it ends', async () => {
    await sent();
    const b = await box('.cv-wave');
    const y = b.y + b.height / 2;
    await page.mouse.move(b.x + b.width * 0.25, y);
    await page.mouse.down();
    await page.mouse.move(b.x + b.width * 0.5, y, {steps: 4});
    await page.mouse.move(b.x + b.width * 0.75, y, {steps: 4});
    // Whatever else the page asks meanwhile (peaks, meters), a move sends no seek.
    eq((await sent()).filter((l) => l.includes('Seek')).length, 0, 'moves only draw');
    await page.mouse.up();
    await until(() => true);
    let seeks = [];
    for (let i = 0; i < 50 && !seeks.length; ++i) seeks = (await sent()).filter((l) => l.includes('Seek'));
    eq(seeks.length, 1);
    const frame = Number(/(\d+)/.exec(seeks[0].slice(seeks[0].indexOf('Seek')))[1]);
    const len = 48000 * 600;
    assert(Math.abs(frame - 0.75 * len) <= len / b.width + 1, `seek to ${frame}, not about ${0.75 * len}`);
  }],

  ['a touch press seeks, uncaptured', async () => {
    const b = await box('.cv-wave');
    await page.touchscreen.tap(b.x + b.width * 0.5, b.y + b.height / 2);
    let seeks = [];
    for (let i = 0; i < 50 && !seeks.length; ++i) seeks = (await sent()).filter((l) => l.includes('Seek'));
    eq(seeks.length, 1);
  }],
]);
await browser.close();
await host.stop();
process.exit(status);
