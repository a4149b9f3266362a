// The top and bottom bars in a real browser around a console a fake engine fills: the frame
// with a swap panel open and its Cancel, every page by its tab and the Recorder by the recorder's tag, the
// session menu and the Save Session As dialog by clicks and typing, markup in names shown as
// text; PNGs of the populated bars.
// Usage: node top_bar.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {run, assert, eq, loadPlaywright, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1400, height: 800}});
let alerted = false;
page.on('dialog', (d) => { alerted = true; d.dismiss(); });
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const shot = (name) => page.screenshot({path: path.join(shots, `top_bar_${name}.png`)});
const markup = '<img src=x onerror=alert(1)>';

const status = await run([
  ['the frame around a populated console, a swap panel open', async () => {
    await host.waitLine(/^reveal$/);
    host.send('frame');
    await until(() => document.querySelector('.cv-top .cv-copy-panel .cv-copy-title')?.textContent === 'Tap a slot to move Kick', null, 10000);
    await until(() => document.querySelectorAll('.cv-bottom .cv-latency').length === 2);
    eq(await page.locator('.cv-session-name button').first().textContent(), '\u2022 ' + markup);
    eq(await page.locator('.cv-bottom .cv-mute-all-label').textContent(), 'MUTE ALL');
    eq(await page.locator('.cv-bottom > span.label.warn').last().textContent(), 'This computer is throttling');
    const hints = await page.locator('.cv-copy-panel button.cv-copy-side').evaluateAll((bs) => bs.map((b) => b.title || b.getAttribute('class')));
    assert(hints.length === 4, 'four swap buttons');
    eq(await page.locator('.cv-top img[src="x"]').count(), 0, 'no markup became an element');
    await shot('frame');
  }],

  ['every page by its tab', async () => {
    // The swap's panel takes the bar's row at this width (under 1600 px): the tabs stand aside
    // in their place until Cancel ends the swap.
    eq(await page.locator('.cv-top .cv-nav').isVisible(), false, 'the tabs stand aside');
    await page.locator('.cv-copy-panel button', {hasText: 'Cancel'}).click();
    await until(() => !document.querySelector('.cv-top .cv-copy-panel'));
    const views = {Home: 'Console', Edit: 'Edit', Layout: 'Layout', Sessions: 'Sessions', Settings: 'Settings'};
    for (const [tab, view] of Object.entries(views)) {
      await page.locator('.cv-top .cv-nav button', {hasText: tab}).first().click();
      await until((t) => [...document.querySelectorAll('.cv-top .cv-nav button.toggled')].map((b) => b.textContent).join() === t, tab);
      if (view === 'Settings') await until(() => document.querySelector('.cv-screen'));
      else if (view === 'Edit') await until(() => document.querySelector('.cv-edit-view'));
      else if (view === 'Layout') await until(() => document.querySelector('[data-cv-view="Layout"]'));
      else await until((v) => document.querySelector(`[data-cv-view="${v}"]`), view);
    }
    // The Recorder by the recorder's tag before Settings: the tag toggled, no tab.
    await page.locator('.cv-top .cv-nav button.cv-view-recorder').click();
    await until(() => document.querySelector('[data-cv-view="Recorder"]'));
    eq(await page.locator('.cv-top .cv-nav button.toggled').evaluateAll((bs) => bs.map((b) => b.textContent)), ['Record']);
    // The mouse still rests on the tag it clicked: it keeps the toggled look.
    eq(await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.background = 'var(--accent)';
      document.body.append(probe);
      const accent = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return getComputedStyle(document.querySelector('.cv-top button.cv-view-recorder')).backgroundColor === accent;
    }), true, 'the hovered, toggled tag is lit');
    await page.locator('.cv-top .cv-nav button', {hasText: 'Home'}).first().click();
  }],

  ['the session menu and the dialog, typing a name and Enter saving', async () => {
    await page.locator('.cv-session-name button').first().click();
    await until(() => document.querySelector('.cv-session-menu'));
    await shot('session_menu');
    await page.locator('.cv-session-menu button', {hasText: 'Save As'}).click();
    await until(() => document.querySelector('.cv-strip-modal .cv-strip-browser'));
    // It starts in the open session's folder, with its name and the "open" tag.
    await until(() => [...document.querySelectorAll('.cv-strip-tile-name')].map((t) => t.textContent).join('|') === 'Friday|<img src=x onerror=alert(1)>');
    eq(await page.locator('.cv-strip-tile-sub').allTextContents(), ['open']);
    const field = page.locator('.cv-pick-field input');
    eq(await field.inputValue(), markup);
    await shot('save_as');
    await field.fill('Saturday');
    await field.press('Enter');
    await until(() => !document.querySelector('.cv-strip-modal'));
    const mark = host.mark();
    host.send('sent?');
    eq(await host.waitLine(/^sent \{"SaveSessionAs"/, 5000, mark), 'sent {"SaveSessionAs":"Shows/Saturday"}');
    assert(!alerted, 'no script ran from a name');
  }],
]);
process.exit(status);
