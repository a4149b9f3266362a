// The Devices and Delay Groups tabs in Chromium against HttpShell, reached from the root's
// own navigation: a follower and an AES67 endpoint added in the popup (a touch tap outside
// keeps it), a device name that is markup shown as text, a range of outputs in one command,
// a second limiter pick that carries the first before the engine answered, a PNG of each tab.
// Usage: node devices.mjs <ui_devices_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1200, height: 800}});
const dialogs = [];
page.on('dialog', (d) => {
  dialogs.push(d.message());
  d.dismiss();
});
await page.goto(url);
await page.waitForSelector('.cv-view-settings');
await page.click('.cv-view-settings');
await page.click('.cv-nav button:has-text("Devices")');
await page.waitForSelector('.cv-devices .cv-device-status');

// The commands the stand-in received after `mark` of one kind.
const sentOf = (mark, kind) =>
    host.since(mark).filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c[kind] !== undefined).map((c) => c[kind]);
const pick = async (caption, label) => {
  const at = `[style="--cv-caption: '${caption}'"]`;
  await page.click(`${at} button`);
  await page.click(`${at} .cv-session-menu button:has-text("${label}")`);
};
const names = () => page.locator('.cv-device-scroll .cv-device-name').allTextContents();

const status = await run([
  ['a device named with markup reads as text', async () => {
    eq((await names())[0], '<img src=x onerror=alert(1)>');
    eq(await page.locator('.cv-devices img').count(), 0);
    eq(dialogs.length, 0);
  }],
  ['a follower added from the popup', async () => {
    const m = host.mark();
    await page.click('button:has-text("+ Add device")');
    await page.click('.cv-strip-tile:has-text("Spare")');
    await host.waitLine(/^sent .*SetSecondaries/, 5000, m);
    await page.waitForSelector('.cv-strip-modal', {state: 'detached'});
    await page.waitForSelector('.cv-device-box.selected:has-text("Spare")');
  }],
  ['a touch tap outside keeps the popup; an AES67 endpoint joins', async () => {
    await page.click('button:has-text("+ Add device")');
    await page.waitForSelector('.cv-strip-modal');
    await page.touchscreen.tap(8, 790);
    await page.waitForTimeout(150);
    eq(await page.locator('.cv-strip-modal').count(), 1);
    const m = host.mark();
    await page.click('.cv-strip-tile:has-text("AES67")');
    await host.waitLine(/^sent .*SetAoip/, 5000, m);
    await host.waitLine(/^sent .*SetSecondaries/, 5000, m);
    await page.waitForSelector('.cv-strip-modal', {state: 'detached'});
    await page.waitForFunction(() => document.querySelectorAll('.cv-device-scroll .cv-device-box').length === 4);
    eq((await page.locator('.cv-device-box.selected .cv-device-sub').textContent()), 'Follower \u00b7 AES67');
    const aoip = sentOf(m, 'SetAoip');
    eq(aoip.length, 1);
    eq(aoip[0][0].transmits[0].group, '239.69.1.20');
  }],
  ['a PNG of the Devices tab', async () => {
    await page.click('.cv-device-box:has-text("Stage Box")');
    await page.waitForSelector('.cv-device-pane .cv-device-name:has-text("Stage Box")');
    await page.screenshot({path: path.join(shots, 'settings-devices.png')});
  }],
  ['a range of outputs goes in one command', async () => {
    await page.click('.cv-nav button:has-text("Delay")');
    await page.click('.cv-device-box:has-text("Wedges")');
    await page.waitForSelector('.cv-group-grid .cv-cell');
    const m = host.mark();
    await page.click('button:has-text("Range")');
    await page.locator('.cv-group-grid .cv-cell').nth(2).click();
    await page.locator('.cv-group-grid .cv-cell').nth(5).click();
    await host.waitLine(/^sent .*SetGroups/, 5000, m);
    await host.sync();
    const groups = sentOf(m, 'SetGroups');
    eq(groups.length, 1);
    eq(JSON.stringify(groups[0][0].outputs),
       JSON.stringify([['desk', 0], ['desk', 1], ['desk', 2], ['desk', 3], ['desk', 4], ['desk', 5]]));
    await page.waitForFunction(() => document.querySelectorAll('.cv-group-grid .cv-cell.lit').length === 6);
  }],
  ['a second limiter pick within half a second carries the first', async () => {
    host.send('hold');
    await host.sync();
    const m = host.mark();
    // Nothing comes back meanwhile: the second pick starts from the first one's edit.
    await pick('Link', 'Pairs');
    await pick('Release', '200 ms');
    const first = await host.waitLine(/^sent .*SetLimiter/, 5000, m);
    await host.waitLine(/^sent .*SetLimiter/, 5000, host.since(m).indexOf(first) + m + 1);
    const limiters = sentOf(m, 'SetLimiter');
    eq(limiters.length, 2);
    eq(limiters[1][1].link, 'Pairs');
    eq(limiters[1][1].release_ms, 200);
    host.send('release');
    await host.sync();
  }],
  ['a PNG of the Delay Groups tab', async () => {
    await page.waitForTimeout(100);
    await page.screenshot({path: path.join(shots, 'settings-groups.png')});
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
