// The Strip page in Chromium against HttpShell and a stand-in engine that answers 150 ms
// late: 30 characters typed fast end as typed; Tab moves to the next strip's page and the
// typing goes on there, with and without an on-screen keyboard hook; a Tab whose new field
// never appears closes that keyboard after 60 frames; Tab on the last strip keeps the focus.
// PNGs of the populated page and of the Copy Template popup.
// Usage: node strip_page.mjs <ui_strip_page_test_host> <screenshot folder>
import path from 'node:path';
import {fileURLToPath} from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const {loadPlaywright, run, assert, eq, openHost, shotFolder} =
    await import(path.join(here, '../../../../shared-ui/tests/browser/harness.mjs'));

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 8000) => page.waitForFunction(fn, arg, {timeout});
const field = '.cv-flat-pane .cv-pick-field.cv-span-4 input';
const title = () => page.locator('.cv-edit .cv-screen-title').textContent();
const onPage = (t) => until((t) => document.querySelector('.cv-edit .cv-screen-title')?.textContent === t, t);
// The engine's name of a strip.
const engineName = async (id) => {
  const m = host.mark();
  host.send(`name ${id}`);
  return JSON.parse((await host.waitLine(new RegExp(`^name ${id} `), 5000, m)).slice(`name ${id} `.length));
};
const engineNameIs = async (id, want) => {
  for (let i = 0; i < 50; ++i) {
    if ((await engineName(id)) === want) return;
    await page.waitForTimeout(100);
  }
  eq(await engineName(id), want, `the engine's name of strip ${id}`);
};
const typed = 'Kick In Beta 91 Sub boom check';
const focused = () => page.evaluate((sel) => document.activeElement === document.querySelector(sel), field);

const status = await run([
  ['the Strip page shows Kick, populated', async () => {
    await page.waitForSelector('.cv-top-bar, .cv-page');
    host.send('strip');
    await onPage('Kick · Strip');
    await until(() => !!document.querySelector('.cv-edit-view')?.closest('[data-cv-card]')?.hasAttribute('data-cv-armed'));
    assert(await page.locator('.cv-suggest .cv-icon-tile').count() > 0, 'icons suggested for "Kick"');
    assert(await page.locator('.cv-colours .cv-colour.on').count() === 1, 'its colour marked');
    await page.screenshot({path: path.join(shots, 'strip_page.png')});
  }],

  ['30 characters typed fast end exactly as typed', async () => {
    eq(typed.length, 30);
    await page.click(field);
    await page.keyboard.press('Control+A');
    await page.keyboard.type(typed, {delay: 0});
    await engineNameIs(1, typed);
    // Past the echoes and the field's quiet time: still what was typed.
    await page.waitForTimeout(1800);
    eq(await page.inputValue(field), typed);
    assert(await focused(), 'the focus stays in the field');
  }],

  ['Tab moves to the next strip and the typing goes on there', async () => {
    await page.keyboard.press('Tab');
    await onPage('Snare · Strip');
    await until((sel) => document.activeElement === document.querySelector(sel), field);
    await page.keyboard.type('Snare Top', {delay: 0});
    await engineNameIs(2, 'Snare Top');
  }],

  ['with the on-screen keyboard hook, Tab hands it the new field', async () => {
    await page.evaluate(() => {
      window._cvFieldNext = (f) => { window.__handed = f.closest('[data-cv-next]') !== null; f.focus(); f.select(); };
    });
    await page.keyboard.press('Tab');
    await onPage('Tom 1 · Strip');
    await until(() => window.__handed === true);
    await page.keyboard.type('Rack Tom', {delay: 0});
    await engineNameIs(3, 'Rack Tom');
  }],

  ['no new field within 60 frames: the keyboard is told to close', async () => {
    await page.evaluate(() => {
      window._cvTouchReport = (m) => { window.__report = m; };
      // The next page's name box loses its mark, so the script never finds a new field.
      window.__hide = new MutationObserver(() => {
        for (const e of document.querySelectorAll('[data-cv-next]'))
          if (!e.contains(document.activeElement)) e.removeAttribute('data-cv-next');
      });
      window.__hide.observe(document.body, {subtree: true, childList: true, attributes: true});
    });
    await page.keyboard.press('Tab');
    await onPage('Hat · Strip');
    await until(() => window.__report?.kbHide === true);
    await page.evaluate(() => { window.__hide.disconnect(); delete window._cvFieldNext; });
  }],

  ['Tab on the last strip keeps the focus in its field', async () => {
    await page.waitForSelector(field);
    await page.click(field);
    await page.keyboard.press('Tab');
    await onPage('Lead Vox · Strip');
    await until((sel) => document.activeElement === document.querySelector(sel), field);
    await page.keyboard.press('Tab');
    await page.waitForTimeout(300);
    eq(await title(), 'Lead Vox · Strip');
    assert(await focused(), 'the focus stays in the name field');
  }],

  ['the Copy Template popup, populated', async () => {
    host.send('strip');
    await onPage(`${typed} · Strip`);
    await page.click('button:has-text("Copy Template")');
    await page.waitForSelector('.cv-strip-modal .cv-name-results .cv-pick-field');
    const sentence = await page.locator('.cv-strip-modal .cv-device-sub').first().textContent();
    assert(sentence.startsWith('Settings stay as they are'), sentence);
    await page.screenshot({path: path.join(shots, 'strip_copy_template.png')});
    await page.click('.cv-strip-modal button:has-text("Cancel")');
    await page.waitForSelector('.cv-strip-modal', {state: 'detached'});
  }],
]);

await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
