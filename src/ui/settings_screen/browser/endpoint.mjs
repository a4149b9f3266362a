// A network endpoint's pane and its aliases in Chromium against HttpShell, reached from the
// top bar's Settings tab and the Devices page: a name sent at every key, an address once
// typing pauses and at once on Tab, the range editor's taps and question, a mouse click
// beside it that closes it and a touch tap that does not, a stream and a console named with
// markup shown as text, PNGs of the pane and of the aliases.
// Usage: node endpoint.mjs <ui_devices_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} =
    await openHost(pw, process.argv[2], ['endpoint'], {hasTouch: true, viewport: {width: 1200, height: 900}});
const dialogs = [];
page.on('dialog', (d) => {
  dialogs.push(d.message());
  d.dismiss();
});
await page.goto(url);
await page.waitForSelector('.cv-view-settings');
await page.click('.cv-view-settings');
await page.click('.cv-nav button:has-text("Devices")');
await page.waitForSelector('.cv-device-pane .cv-pick-field input');

const sentOf = (mark, kind) =>
    host.since(mark).filter((l) => l.startsWith('sent ')).map((l) => JSON.parse(l.slice(5)))
        .filter((c) => c[kind] !== undefined).map((c) => c[kind]);
const fields = () => page.locator('.cv-device-pane .fill.cv-cells input');
const markup = '<img src=x onerror=alert(1)>';

const status = await run([
  ['a stream and a console named with markup read as text', async () => {
    await page.locator('.settings-grid .dropdown-container button:has-text("+ Receive")').click();
    await page.waitForSelector('.dropdown-global .dropdown-link');
    const labels = await page.locator('.dropdown-global .dropdown-link').allTextContents();
    eq(labels[0], '+ Receive\u2026');
    eq(labels[1], `${markup} \u00b7 2 ch \u00b7 48 kHz \u00b7 239.69.0.30:5004`);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dropdown-global', {state: 'detached'});
    const at = `[style="--cv-caption: 'Console'"]`;
    await page.locator(`${at} button`).first().click();
    await page.waitForSelector(`${at} .cv-session-menu button`);
    const consoles = await page.locator(`${at} .cv-session-menu button`).allTextContents();
    eq(consoles.includes(markup), true);
    await page.keyboard.press('Escape');
    await page.waitForSelector(`${at} .cv-session-menu`, {state: 'detached'});
    eq(await page.locator('.cv-device-pane img[src="x"]').count(), 0);
    eq(dialogs.length, 0);
  }],
  ['the range editor: 7 then 3 asks to move B aside', async () => {
    await page.locator(`[style="--cv-caption: 'Inputs'"] .popup-button-container button`).first().click();
    await page.waitForSelector('.cv-alias-range .cv-cell');
    await page.locator('.cv-alias-grid .cv-cell').nth(6).click();
    await page.locator('.cv-alias-grid .cv-cell').nth(2).click();
    await page.waitForSelector('text=Move A\'s inputs from 1\u20134 to 3\u20137?');
    await page.waitForSelector('text=1 patch can go with it. B moves to 8\u201311.');
    await page.screenshot({path: path.join(shots, 'settings-alias-range.png')});
    await page.keyboard.press('Escape');
    await page.waitForSelector('text=Move A\'s inputs', {state: 'detached'});
    eq(await page.locator('.cv-alias-range').count(), 1);
  }],
  ['a touch tap beside the editor keeps it; a mouse click closes it', async () => {
    await page.touchscreen.tap(6, 890);
    await page.waitForTimeout(150);
    eq(await page.locator('.cv-alias-range').count(), 1);
    await page.mouse.click(6, 890);
    await page.waitForSelector('.cv-alias-range', {state: 'detached'});
  }],
  ['a PNG of the aliases', async () => {
    await page.locator('.cv-alias-head').scrollIntoViewIfNeeded();
    await page.screenshot({path: path.join(shots, 'settings-aliases.png')});
  }],
  ['a name goes out at every key', async () => {
    const m = host.mark();
    await fields().nth(0).click();
    await page.keyboard.press('End');
    await page.keyboard.type('XY');
    await host.waitLine(/^sent .*"name":"StageXY"/, 5000, m);
    await host.sync();
    const names = sentOf(m, 'SetAoip').map((e) => e[0].name);
    eq(JSON.stringify(names), JSON.stringify(['StageX', 'StageXY']));
  }],
  ['an address goes out once after the typing, and at once on Tab', async () => {
    let m = host.mark();
    await fields().nth(1).fill('');
    await fields().nth(1).pressSequentially('239.69.0.21:5004');
    await host.waitLine(/^sent .*239\.69\.0\.21/, 5000, m);
    await host.sync();
    eq(sentOf(m, 'SetAoip').length, 1);
    m = host.mark();
    await fields().nth(4).fill('239.69.1.7:5004');
    await page.keyboard.press('Tab');
    await host.waitLine(/^sent .*239\.69\.1\.7/, 5000, m);
    await host.sync();
    eq(sentOf(m, 'SetAoip').length, 1);
  }],
  ['a PNG of the endpoint pane', async () => {
    await page.waitForFunction(() => [...document.querySelectorAll('.settings-grid .label')]
                                         .some((e) => e.textContent.includes('pkts/s \u00b7 3 concealed')));
    await page.locator('.cv-device-pane').screenshot({path: path.join(shots, 'settings-endpoint.png')});
  }],
]);
await host.stop();
await browser.close();
process.exit(status);
