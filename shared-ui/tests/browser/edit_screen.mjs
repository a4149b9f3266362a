// The Edit screen in a real browser over a console a fake engine fills: PNGs of the strip's
// panel and of its insert's process controls; Back in the send-strip popup returns to the
// Console it was opened from.
// Usage: node edit_screen.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const armed = () => until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));

const status = await run([
  ['the Edit screen shows the strip, populated', async () => {
    await host.waitLine(/^reveal$/);
    host.send('edit 5 strip');
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick · Strip');
    await armed();
    assert((await page.locator('.cv-edit-head').getAttribute('class')).includes('group-color-4'), 'the strip colour');
    assert(await page.locator('.cv-edit .cv-strip.expanded .cv-insert').count() > 5, 'the rows that choose a section');
    await page.screenshot({path: path.join(shots, 'edit_strip.png')});
  }],

  ['a row chooses the section: the insert page with its process controls', async () => {
    await page.locator('.cv-edit .cv-strip.expanded .cv-insert', {has: page.locator('.cv-insert-no', {hasText: /^2$/})}).click();
    await until(() => document.querySelector('.cv-edit .cv-screen-title')?.textContent === 'Kick · Insert 2');
    host.send('edit 5 insert');
    await until(() => [...document.querySelectorAll('.cv-tile-caption')].some((e) => e.textContent === 'Strip Delay'));
    await armed();
    const values = await page.locator('.cv-pick-value').allTextContents();
    assert(values.includes('448 samples · 9.3 ms'), `readouts: ${values}`);
    assert(await page.locator('button', {hasText: /^Raise Main to/}).count() === 1, 'the raise button');
    await page.screenshot({path: path.join(shots, 'edit_process.png')});
  }],

  ['Back in the send-strip popup returns to the Console place it came from', async () => {
    host.send('edit 10 strip');
    await until(() => document.querySelector('.cv-send-popup .cv-strip-title')?.textContent === 'Kick to Wedges · Strip');
    await armed();
    eq(await page.locator('.cv-screen-title').first().textContent(), 'Kick · Outputs');
    await page.screenshot({path: path.join(shots, 'edit_send_popup.png')});
    await page.locator('.cv-send-popup button', {hasText: 'Back'}).click();
    await until(() => document.querySelector('.cv-page')?.getAttribute('data-cv-view') === 'Console');
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
