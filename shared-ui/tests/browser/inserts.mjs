// The insert pages in a real browser over a console a fake engine fills: typing in the picker
// over 2,100 entries, a plug-in named as markup shown as text in the picker, the page's head
// and the settings popup, and PNGs of the picker, the settings popup and the empty-slot panel.
// Usage: node inserts.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const armed = () => until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
const markup = '<img src=x onerror=alert(1)>';
const rows = () => page.locator('.cv-pane-rows .cv-device-grid .cv-device-name').allTextContents();
const noInjectedImage = async () =>
  eq(await page.evaluate(() => [...document.querySelectorAll('img')].filter((i) => i.getAttribute('src') === 'x').length), 0,
     'markup stayed text');
const insertRow = (n) => page.locator('.cv-edit .cv-strip.expanded .cv-insert',
                                      {has: page.locator('.cv-insert-no', {hasText: new RegExp(`^${n}$`)})});

const status = await run([
  ['a person opens an empty insert slot from the Edit tab: the picker with every scanned plug-in', async () => {
    await host.waitLine(/^reveal$/);
    host.send('inserts');
    await until(() => document.body.innerText.includes('Connected to engine pid 4242'), null, 15000);
    // The host opened the slot in the Edit view already: the console first, seen to be shown,
    // so that what comes after is the Edit tab's doing and not the page before the clicks.
    await page.locator('.cv-view-console').click();
    await until(() => !document.querySelector('.cv-edit-view'));
    await page.locator('.cv-view-edit').click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick · Insert 2');
    await armed();
    await insertRow(3).click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick · Insert 3');
    await until(() => document.querySelectorAll('.cv-pane-rows .cv-device-grid .cv-device-box').length === 2103);
    const cells = await page.locator('.cv-device-head .cv-device-box').allTextContents();
    eq(cells.join('|'), 'All|Delay|Dynamics|EQ|Modulation|Other|Reverb');
    assert((await rows()).includes(markup), 'the markup plug-in is listed by its name');
    assert((await rows()).some((r) => r.endsWith(' · aarch64')), 'the Intel bundle is marked');
    await noInjectedImage();
    await page.screenshot({path: path.join(shots, 'inserts_picker.png')});
  }],

  ['typing narrows the list key by key', async () => {
    const field = page.locator('.cv-device-head input');
    await field.click();
    await field.pressSequentially('comp fab', {delay: 20});
    await until(() => document.querySelector('.cv-pane-rows .cv-device-grid .cv-device-name')?.textContent === 'Fab Compressor');
    const got = await rows();
    assert(!got.includes('Test delay'), 'typing drops the test delay');
    await field.fill('');
    await until(() => document.querySelectorAll('.cv-pane-rows .cv-device-grid .cv-device-box').length === 2103);
    await field.pressSequentially('zzzz', {delay: 20});
    await until(() => [...document.querySelectorAll('.cv-device-lines .label')].some((e) => e.textContent === 'No plugin matches'));
    eq((await rows()).length, 0);
    await field.fill('');
  }],

  ['the filled slot: its head, its name as text, the settings popup', async () => {
    await insertRow(1).click();
    await until(() => document.querySelector('.cv-insert-bar'));
    await armed();
    eq(await page.locator('.cv-edit .cv-screen-title').textContent(), markup);
    assert((await page.locator('.cv-insert-bar button.cv-square').first().getAttribute('class')).includes('toggled'),
           'the floating editor lights the window button');
    await page.locator('.cv-insert-bar button.cv-square').nth(1).click();
    await until(() => document.querySelector('.cv-insert-settings'));
    eq(await page.locator('.cv-insert-settings .cv-strip-title').textContent(), markup);
    const values = await page.locator('.cv-insert-settings .cv-pick-value').allTextContents();
    assert(values.includes('64 samples'), `readouts: ${values}`);
    eq((await page.locator('.cv-insert-settings .cv-pane-apart button').allTextContents()).filter((t) => /Match|Restart|Remove/.test(t)).join('|'),
       'Match Gain|Restart|Remove');
    await noInjectedImage();
    await page.screenshot({path: path.join(shots, 'inserts_settings.png')});
    // A mouse press on the backdrop closes it, once the card has been up 300 ms.
    await page.waitForSelector('.cv-strip-modal[data-cv-armed]');
    await page.mouse.click(20, 780);
    await until(() => !document.querySelector('.cv-insert-settings'));
  }],

  ['the empty-slot panel, populated', async () => {
    host.send('empty 0 5');
    await until(() => document.querySelector('.content-panel .cv-screen-title')?.textContent === 'Band · Slot 6');
    assert(await page.locator('.content-panel .cv-device-box').count() >= 5, 'the existing strips');
    await page.screenshot({path: path.join(shots, 'inserts_empty_slot.png')});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
