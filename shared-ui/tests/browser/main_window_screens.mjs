// The main window's alert card, bell, lock screen and permission screen in a real browser
// (the card and the lock in the main window: this host has no overlay window), over a console
// a fake engine fills, with PNGs of each populated screen.
// Usage: node main_window_screens.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {Program, loadPlaywright, run, assert, eq, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {hasTouch: true, viewport: {width: 1280, height: 800}});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const cdp = await browser.context.newCDPSession(page);
const shot = (name) => page.screenshot({path: path.join(shots, `main_window_${name}.png`)});
const alert = (title, content, yes, no, cancel) =>
  host.send('alert ' + JSON.stringify([title, content, yes, no, cancel ? '1' : '0']));
const answered = async (n) => { await host.waitLine(new RegExp(`^answer ${n}$`), 5000, mark); };
let mark = 0;
const gone = (sel, timeout) => until((s) => !document.querySelector(s), sel, timeout);
// Shows an alert once the card before it is gone, and waits for its card.
const ask = async (...a) => {
  await gone('.alert-card');
  mark = host.mark();
  alert(...a);
  await until((t) => document.querySelector('.alert-card .alert-title')?.textContent === t, a[0]);
};
const center = async (sel) => {
  const b = await page.locator(sel).first().boundingBox();
  return {x: b.x + b.width / 2, y: b.y + b.height / 2};
};
const touch = (type, at) => cdp.send('Input.dispatchTouchEvent',
                                     {type, touchPoints: type === 'touchEnd' ? [] : [{x: at.x, y: at.y}]});

const status = await run([
  ['a fake engine fills the console', async () => {
    await host.waitLine(/^reveal$/);
    host.send('populate');
    await until(() => document.querySelectorAll('.cv-strips .cv-strip:not(.empty)').length === 5, null, 10000);
  }],

  ['Enter and the keypad\'s Enter answer Yes, Escape answers Cancel', async () => {
    await ask('Replace the session?', 'The open session is replaced.\nIts changes are lost.', 'Replace', 'Keep Both', true);
    eq(await page.locator('.alert-actions button').allTextContents(), ['Keep Both', 'Cancel', 'Replace']);
    eq(await page.evaluate(() => getComputedStyle(document.querySelector('.alert-content')).whiteSpace), 'pre-line');
    await shot('alert');
    await page.keyboard.press('Enter');
    await answered(0);
    await gone('.alert-card');
    await ask('Again?', '', 'Yes', '', true);
    await page.keyboard.press('NumpadEnter');
    await answered(0);
    await ask('Again?', '', 'Yes', '', false);
    await page.keyboard.press('Escape');
    await answered(2);
  }],

  ['a primary click outside cancels only an alert with Cancel; a press inside never closes', async () => {
    // (once it takes presses: shown 300 ms)
    await ask('With Cancel', '', 'Yes', '', true);
    await page.waitForSelector('.alert-background[data-cv-armed]');
    const inside = await center('.alert-title');
    await page.mouse.click(inside.x, inside.y);
    await host.sync();
    assert(await page.locator('.alert-card').count() === 1, 'a press inside leaves it up');
    await page.mouse.click(8, 400);
    await answered(2);
    await ask('Without Cancel', '', 'OK', '', false);
    await page.waitForSelector('.alert-background[data-cv-armed]');
    await page.mouse.click(8, 400);
    await host.sync();
    assert(await page.locator('.alert-card').count() === 1, 'no Cancel: it stays');
    await page.keyboard.press('Enter');
    await answered(0);
  }],

  ['a touch outside never cancels, though a compatibility mouse-down follows', async () => {
    await ask('With Cancel', '', 'Yes', '', true);
    await page.waitForSelector('.alert-background[data-cv-armed]');
    await page.evaluate(() => {
      window._cvMouseDowns = 0;
      document.addEventListener('mousedown', () => window._cvMouseDowns++, true);
    });
    await page.touchscreen.tap(8, 400);
    await until(() => window._cvMouseDowns > 0);
    await host.sync();
    assert(await page.locator('.alert-card').count() === 1, 'the touch left it up');
    await page.keyboard.press('Escape');
    await answered(2);
  }],

  ['a toast comes and goes, its text literal', async () => {
    host.send('notice <img src=x onerror=alert(1)>');
    await until(() => document.querySelector('.notification-toast .label')?.textContent ===
                      '<img src=x onerror=alert(1)>');
    eq(await page.locator('.notification-toast img').count(), 0);
    await gone('.notification-toast', 8000);
  }],

  ['the bell lists an engine offer with its buttons', async () => {
    host.send('offer Kick and Snare arrive late for the link');
    await page.waitForSelector('.notification-badge');
    await page.locator('.notification-bell .button').first().click();
    await page.waitForSelector('.cv-notices-list .cv-notice-offer .button');
    eq(await page.locator('.cv-notices-list .cv-notice-offer .button').allTextContents(),
       ['Raise Main to 40 ms', 'Run Kick, Snare 12.5 ms late']);
    await gone('.notification-toast', 8000);
    await shot('notices');
    await page.mouse.click(8, 400);  // on the popup's overlay: it closes
    await gone('.cv-notices');
  }],

  ['the lock: a tap does not unlock, a mouse click does, a 2.5 s touch hold does', async () => {
    host.send('lock');
    await page.waitForSelector('.cv-lock .cv-lock-hold');
    await shot('lock');
    const hold = await center('.cv-lock-hold');
    await page.touchscreen.tap(hold.x, hold.y);
    await host.sync();
    let m = host.mark();
    host.send('locked?');
    await host.waitLine(/^locked 1$/, 5000, m);
    await page.mouse.click(hold.x, hold.y);
    await gone('.cv-lock');
    host.send('lock');
    await page.waitForSelector('.cv-lock .cv-lock-hold');
    await touch('touchStart', hold);
    await page.waitForSelector('.cv-lock-hold.holding');
    await page.waitForTimeout(2500);
    await touch('touchEnd', hold);
    await gone('.cv-lock');
  }],
  ['locked, clicks, wheels, taps and keys across the whole window reach nothing under the card', async () => {
    // What reaches the console under the card, and the console's shape (its text aside: the clock ticks).
    const shape = () => page.evaluate(() => [...document.querySelectorAll('.cv-container *')]
        .map((e) => e.tagName + '.' + e.getAttribute('class')).join(' ') + '|' + document.body.className);
    await page.evaluate(() => {
      window._cvUnder = [];
      for (const t of ['pointerdown', 'mousedown', 'click', 'contextmenu', 'wheel', 'keydown', 'focusin', 'touchstart'])
        window.addEventListener(t, (e) => {
          if (e.target instanceof Element && e.target.closest('.cv-container')) window._cvUnder.push(t);
        }, {capture: true});
    });
    host.send('lock');
    await page.waitForSelector('.cv-lock .cv-lock-hold');
    const before = await shape();
    const hold = await page.locator('.cv-lock-hold').boundingBox();
    const {width, height} = page.viewportSize();
    for (let y = 4; y < height; y += y < 90 || y > height - 90 ? 16 : 48)
      for (let x = 4; x < width; x += 48) {
        if (x > hold.x - 12 && x < hold.x + hold.width + 12 && y > hold.y - 12 && y < hold.y + hold.height + 12) continue;
        await page.mouse.click(x, y);
        await page.mouse.click(x, y, {button: 'right'});
        await page.mouse.move(x, y);
        await page.mouse.wheel(0, 120);
        await page.touchscreen.tap(x, y);
      }
    const afterPointer = await shape();
    eq(afterPointer === before, true);
    for (const k of ['Escape', 'Control+v', 'Control+s', 'Tab', 'Tab', 'Enter', 'Space', 'ArrowLeft', 'ArrowRight', 'a'])
      await page.keyboard.press(k);
    await host.sync();
    let m = host.mark();
    host.send('locked?');
    await host.waitLine(/^locked 1$/, 5000, m);
    eq(await page.evaluate(() => window._cvUnder), []);
    eq(await page.evaluate(() => !!document.activeElement?.closest('.cv-container')), false);
    eq(await shape(), before);
    await shot('lock_after_input');
    await page.mouse.click(hold.x + hold.width / 2, hold.y + hold.height / 2);
    await gone('.cv-lock');
    // Unlocked, the same press reaches the console again.
    await page.mouse.click(8, 400);
    assert((await page.evaluate(() => window._cvUnder)).includes('pointerdown'), 'unlocked, the console hears a press');
    // A hold unlocks under the finger: its release and the click made of it reach nothing.
    await host.sync();
    const unlocked = await shape();
    host.send('lock');
    await page.waitForSelector('.cv-lock .cv-lock-hold');
    const at = await center('.cv-lock-hold');
    await page.evaluate(() => { window._cvUnder = []; });
    await touch('touchStart', at);
    await page.waitForSelector('.cv-lock-hold.holding');
    await gone('.cv-lock');
    await touch('touchEnd', at);
    await host.sync();
    eq(await page.evaluate(() => window._cvUnder), []);
    eq(await shape(), unlocked);
  }],
]);

// The permission screen: a second host whose accessibility trust is missing.
let permissions = 1;
{
  const second = new Program(process.argv[2], ['--untrusted']);
  const url2 = await second.address();
  const p2 = await browser.context.newPage();
  await p2.goto(url2);
  permissions = await run([
    ['the permission screen lists both permissions', async () => {
      await second.waitLine(/^reveal$/);
      second.send('populate');
      await p2.waitForSelector('.cv-permissions .alert-card');
      eq(await p2.locator('.cv-permissions .alert-title').textContent(), 'Corvalune needs your permission');
      eq(await p2.locator('.cv-permissions .button').allTextContents(), ['Allow…', 'Quit']);
      await p2.screenshot({path: path.join(shots, 'main_window_permissions.png')});
    }],
  ]);
  await second.stop();
}

await browser.close();
await host.stop();
process.exit(status || permissions);
