// The web remote's page program in Chromium against the real engine under its supervisor
// (started by web_page_e2e in a network namespace of its own): the snapshot renders, a fader
// drag on one page shows on a second, a strip named as markup renders as text, the clock's menu
// restarts the engine through the supervisor only once confirmed, the settings survive a reload
// (an unreadable record set aside), the page reloads once for an engine of another protocol
// when /version names another build, the page's content policy is never violated, and PNGs at
// 1024 × 768 of screens that fit it (nothing sideways, the bars over nothing): the console of
// 256 strips, a strip's editor, the sessions screen; the editor's patch card closed by a mouse
// click beside it; Settings › General › Web Remote at 1024 × 768, 1280 × 800 and 1600 × 1000,
// its QR code the desktop's SVG text for the page's address and read back by zbarimg, the
// address picked whole by a double click and nothing by Select All; at a phone's 390 × 844 the
// page keeps 1024's layout, scrolling, each tab and the clock's menu taking their own taps.
// Arguments: the page's address, the screenshot folder. Exit 77 without Chromium or
// playwright-core.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {MARKUP, populate, send, start} from './page_common.mjs';

const [url, shots] = process.argv.slice(2);
const STRIPS = 16;
const t = await start();
const {browser, check} = t;
const open = (context) => t.open(context, url);
const violated = t.violated;

// What keeps a screen from fitting its window: a page wider than the window, a part of it
// scrolled sideways, the layer rail or the soft keys cut by the window's edge or lying over an
// element of the screen's `content`; with `whole`, the content's own height beyond its box.
const unfit = (page, content, whole = false) => page.evaluate(({content, whole}) => {
  const faults = [];
  const root = document.documentElement;
  if (root.scrollWidth > innerWidth) faults.push(`the page is ${root.scrollWidth} px wide in ${innerWidth}`);
  for (const e of document.querySelectorAll('.cv-main, .cv-console, .cv-console-main, .cv-screen, .cv-edit-view'))
    if (e.scrollWidth > e.clientWidth + 1) faults.push(`.${e.classList[0]} scrolls sideways (${e.scrollWidth} in ${e.clientWidth})`);
  const c = document.querySelector(content);
  if (!c) return [...faults, `no ${content}`];
  if (whole && c.scrollHeight > c.clientHeight + 1) faults.push(`${content} is ${c.scrollHeight} px high in ${c.clientHeight}`);
  // Each element's box as far as the boxes that clip it leave it shown.
  const seen = (e) => {
    let {left, right, top, bottom} = e.getBoundingClientRect();
    for (let p = e.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflowX === 'visible') continue;
      const q = p.getBoundingClientRect();
      [left, right, top, bottom] = [Math.max(left, q.left), Math.min(right, q.right), Math.max(top, q.top), Math.min(bottom, q.bottom)];
    }
    return {left, right, top, bottom};
  };
  const shown = [c, ...c.querySelectorAll('*')].map((e) => ({e, r: seen(e)}))
                    .filter(({r}) => r.right > r.left && r.bottom > r.top);
  for (const bar of ['.cv-layers', '.cv-side .cv-soft-buttons']) {
    const b = document.querySelector(bar)?.getBoundingClientRect();
    if (!b) {
      faults.push(`no ${bar}`);
      continue;
    }
    if (b.left < 0 || b.right > innerWidth) faults.push(`${bar} is cut (${b.left}..${b.right})`);
    const under = shown.find(({r}) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom);
    if (under) faults.push(`${bar} (${b.left}..${b.right}) lies over ${content}'s ${under.e.tagName} ` +
                           `"${under.e.getAttribute('class')}" (${under.r.left}..${under.r.right})`);
  }
  return faults;
}, {content, whole});
const fits = async (page, content, what, whole) => {
  const faults = await unfit(page, content, whole);
  check(faults.length === 0, `${what} fits 1024 × 768 (${faults.join('; ')})`);
};

try {
  const context = await browser.newContext({viewport: {width: 1024, height: 768}});
  const a = await open(context);
  // The snapshot renders: the console's page with its strips' columns.
  await a.waitForSelector('.cv-container', {timeout: 20000});
  check(await a.isVisible('.cv-container'), 'the console program renders its root');
  await populate(a, STRIPS, {first: MARKUP});
  await a.waitForFunction((n) => document.querySelectorAll('.cv-fader').length >= n, 8, {timeout: 15000})
      .catch(() => {});
  const faders = await a.locator('.cv-fader').count();
  check(faders >= 8, `the console shows the engine's strips as faders (${faders})`);
  // The markup name is text.
  const named = await a.evaluate((m) => [...document.querySelectorAll('*')].some(
      (e) => e.childElementCount === 0 && e.textContent.includes(m)), MARKUP);
  check(named, 'a strip named as markup shows its name as text');
  check(await a.evaluate(() => !document.querySelector('img[src="x"]')), 'no element made from a strip name');

  // A fader drag on page A shows on page B: every fader's readout, before and after.
  const b = await open(context);
  await b.waitForFunction((n) => document.querySelectorAll('.cv-fader-readout').length >= n, faders,
                          {timeout: 20000});
  const readouts = (p) => p.evaluate(
      () => [...document.querySelectorAll('.cv-fader-readout')].map((r) => r.textContent).join('|'));
  const before = await readouts(b);
  const cap = a.locator('.cv-fader-cap:visible').first();
  const c = await cap.boundingBox();
  await a.mouse.move(c.x + c.width / 2, c.y + c.height / 2);
  await a.mouse.down();
  for (let i = 1; i <= 10; i++) await a.mouse.move(c.x + c.width / 2, c.y + c.height / 2 - i * 6);
  await a.mouse.up();
  const dragged = await readouts(a);
  check(dragged !== before, 'the dragged fader reads a new level on its own page');
  const moved = await b.waitForFunction(
      (want) => [...document.querySelectorAll('.cv-fader-readout')].map((r) => r.textContent).join('|') === want,
      dragged, {timeout: 10000}).then(() => true, () => false);
  check(moved, `the second page shows the dragged level (${await readouts(b)} for ${dragged})`);

  // The page's settings live in its storage: a theme change survives a reload, and an
  // unreadable record is set aside and the defaults used.
  await violated(a);
  await a.keyboard.press('Control+KeyV');
  const saved = await a.waitForFunction(
      () => /\blight\b/.test(document.body.className) &&
            (localStorage.getItem('cv-settings') || '').includes('dark_mode: false'),
      null, {timeout: 5000}).then(() => true, () => false);
  await a.reload();
  await a.waitForSelector('.cv-fader', {timeout: 20000});
  const kept = await a.waitForFunction(() => /\blight\b/.test(document.body.className), null, {timeout: 5000})
      .then(() => true, () => false);
  check(saved && kept, 'a theme change is saved in the page and survives a reload');
  await violated(a);
  // Written from the relay's test page on the same origin: a running program may save its own
  // record over it at any time.
  await a.goto(new URL('relay-test.html', url).href);
  await a.evaluate(() => localStorage.setItem('cv-settings', 'Settings(dark_mode: maybe)'));
  await a.goto(url);
  await a.waitForSelector('.cv-fader', {timeout: 20000});
  const aside = await a.waitForFunction(
      () => localStorage.getItem('cv-settings.bad') === 'Settings(dark_mode: maybe)' &&
            /\bdark\b/.test(document.body.className),
      null, {timeout: 5000}).then(() => true, () => false);
  check(aside, 'an unreadable settings record is kept as cv-settings.bad and the defaults used (' +
                   `${await a.evaluate(() => [localStorage.getItem('cv-settings.bad'), document.body.className])})`);

  // The clock's menu: no Start, Stop or Quit; Restart reaches the supervisor only once
  // confirmed, and the page comes back to the restarted engine.
  const posts = [];
  a.on('request', (r) => {
    if (r.method() === 'POST') posts.push(new URL(r.url()).pathname);
  });
  await a.locator('.cv-clock button').first().click();
  await a.waitForSelector('.cv-session-menu button', {timeout: 5000});
  const items = await a.evaluate(() => [...document.querySelectorAll('.cv-session-menu button')].map((e) => e.textContent));
  check(JSON.stringify(items) === JSON.stringify(['Lock', 'Mute All', 'Restart Engine', 'Shut Down Computer']),
        `the clock's menu of the page (${items.join(', ')})`);
  await a.locator('.cv-session-menu button', {hasText: 'Restart Engine'}).click();
  await a.waitForSelector('text=Restart the engine?', {timeout: 5000});
  check(posts.length === 0, 'nothing is asked of the supervisor before the confirmation');
  await a.locator('button', {hasText: /^Restart$/}).first().click();
  const offline = await a.waitForSelector('.cv-container.offline', {timeout: 10000}).then(() => true, () => false);
  const back = await a.waitForSelector('.cv-container:not(.offline)', {timeout: 20000}).then(() => true, () => false);
  check(posts.join() === '/restart' && offline && back,
        `the confirmed restart was asked by POST and the page reconnected (${posts.join()}, ${offline}, ${back})`);

  // PNGs at 1024 × 768, populated: the console of 256 strips, a strip's editor, the sessions.
  fs.mkdirSync(shots, {recursive: true});
  const shot = async (name) => {
    await a.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await a.screenshot({path: path.join(shots, name)});
  };
  await violated(b);
  await b.close();
  await populate(a, 256, {placed: STRIPS});
  await a.locator('.cv-top button', {hasText: /^Home$/}).first().click();
  const many = await a.waitForFunction(() => document.querySelectorAll('.cv-page .cv-fader').length >= 8 &&
                                           !document.querySelector('.cv-container.offline'),
                                       null, {timeout: 20000}).then(() => true, () => false);
  check(many, 'the console of 256 strips renders');
  const columns = await a.evaluate(() => [...document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip')]
                                             .filter((e) => e.getBoundingClientRect().right <= innerWidth).length);
  check(columns === 16, `all 16 columns of the layer are in view (${columns})`);
  await fits(a, '.cv-console-main', 'the console', true);
  await shot('web_remote_console.png');
  await a.locator('.cv-page .cv-name-text', {hasText: /^Ch 2$/}).first().click();
  await a.locator('.cv-top button', {hasText: /^Edit$/}).first().click();
  await a.locator('.cv-edit .cv-name').first().click();
  const editor = await a.waitForSelector('.cv-edit button:has-text("Copy Name")', {timeout: 10000})
                     .then(() => true, () => false);
  check(editor, 'the strip editor opens from the expanded strip\'s name');
  await fits(a, '.cv-edit-view', 'the strip editor');
  await shot('web_remote_strip_editor.png');
  // Its Input page's Primary opens the patch card, which a mouse click beside it closes.
  await a.locator('.cv-edit .cv-strip.expanded .cv-tile-caption', {hasText: 'Input'}).first().click();
  await a.locator('.cv-edit .cv-input-slot', {hasText: 'Primary'}).first().click();
  // ... once it has been up 300 ms, when the dimmed page takes a press.
  const card = await a.waitForSelector('.cv-strip-modal[data-cv-armed]', {timeout: 10000}).then(() => true, () => false);
  const beside = card && await a.evaluate(() => {
    const scrim = document.querySelector('.cv-strip-modal'), c = scrim.firstElementChild.getBoundingClientRect();
    const at = [Math.round(c.left / 2), Math.round((c.top + c.bottom) / 2)];
    return document.elementFromPoint(...at) === scrim ? at : null;
  });
  if (beside) await a.mouse.click(...beside);
  const closed = !!beside && await a.waitForFunction(() => !document.querySelector('.cv-strip-modal'), null, {timeout: 5000})
      .then(() => true, () => false);
  check(card && closed, `the patch card closes on a mouse click beside it (at ${beside})`);
  await send(a, [{NewFolder: 'Tour'}, {SaveSessionAs: 'Sunday Service'}, {SaveSessionAs: 'Tour/Saturday'},
                 {SaveSessionAs: 'Rehearsal'}]);
  // The screen opens in the folder of the session in force: the last save's, once the engine
  // has made it (a slower engine still held Tour/Saturday when the screen opened).
  await a.waitForFunction(() => document.querySelector('.cv-top .cv-session-name')?.textContent.includes('Rehearsal'),
      null, {timeout: 15000}).catch(() => {});
  await a.locator('.cv-top button', {hasText: /^Sessions$/}).first().click();
  const listed = await a.waitForFunction(
      () => ['Sunday Service', 'Rehearsal', 'Tour'].every((n) => document.body.innerText.includes(n)),
      null, {timeout: 15000}).then(() => true, () => false);
  check(listed, 'the sessions screen lists the saved sessions and the folder');
  await fits(a, '.cv-console > .cv-screen', 'the sessions screen');
  await shot('web_remote_sessions.png');

  // The Web Remote section through the page's own navigation: the address the page came from
  // as its QR code, drawn as the desktop draws it (the text its QR code test expects too).
  await a.locator('.cv-top button', {hasText: /^Settings$/}).first().click();
  await a.locator('.cv-screen .cv-nav button', {hasText: /^General$/}).first().click();
  await a.locator('.cv-device-scroll .cv-device-box', {hasText: 'Web Remote'}).first().click();
  const address = new URL(url).origin;
  const drawn = await a.waitForSelector('.cv-remote-qr svg', {timeout: 10000}).then(() => true, () => false);
  const svg = drawn ? await a.locator('.cv-remote-qr').innerHTML() : '';
  const want = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..',
                                         'testdata', 'qr', `http-198.18.2.1-27421.svg`), 'utf8').trim();
  check(address === 'http://198.18.2.1:27421' && svg === want,
        `the Web Remote's QR code of ${address} is the desktop's SVG (${svg.slice(0, 120)}…)`);
  // The address to copy and send: a double click takes it whole; Select All takes nothing.
  const picked = () => a.evaluate(() => String(getSelection()));
  const shownAddress = await a.locator('.cv-remote-address').dblclick({timeout: 5000}).then(picked, () => '');
  check(shownAddress === address, `a double click on the address picks it (${shownAddress})`);
  await a.keyboard.press('Control+a');
  const all = await picked();
  check(all === '', `Select All outside a field picks nothing (${all.slice(0, 40)})`);
  for (const [w, h] of [[1024, 768], [1280, 800], [1600, 1000]]) {
    await a.setViewportSize({width: w, height: h});
    await shot(`web_remote_qr_${w}x${h}.png`);
    const png = path.join(shots, `web_remote_qr_${w}x${h}_code.png`);
    let read = '';
    if (drawn) {
      await a.locator('.cv-remote-qr svg').screenshot({path: png});
      read = execFileSync('zbarimg', ['--raw', '-q', png], {stdio: ['ignore', 'pipe', 'ignore']}).toString().trim();
    }
    check(read === address, `at ${w} × ${h} the QR code reads back as ${address} (${read})`);
  }
  // A phone's width, under the 1024 px the page serves: it keeps that width's layout and
  // scrolls sideways, and every control shown takes its own tap (a click lands on what it aims
  // at, or Playwright waits for what covers it): the page tabs, the clock's menu, the QR code.
  await a.setViewportSize({width: 390, height: 844});
  const wide = await a.evaluate(() => [document.scrollingElement.scrollWidth, document.querySelector('.cv-top').getBoundingClientRect().width]);
  check(wide[0] >= 1024 && wide[1] >= 1024, `at 390 × 844 the page keeps 1024's layout and scrolls (${wide})`);
  const tapped = [];
  for (const tab of ['Edit', 'Layout', 'Sessions', 'Settings', 'Home']) {
    const took = await a.locator('.cv-top .cv-nav button', {hasText: new RegExp(`^${tab}$`)}).first().click({timeout: 5000})
      .then(() => a.waitForFunction((t) => document.querySelector('.cv-top .cv-nav button.toggled')?.textContent === t, tab, {timeout: 5000}))
      .then(() => true, () => false);
    if (took) tapped.push(tab);
  }
  check(tapped.length === 5, `at 390 × 844 each page tab takes its own tap (${tapped})`);
  await shot('web_remote_home_390x844.png');
  const clock = await a.locator('.cv-clock button').first().click({timeout: 5000})
    .then(() => a.waitForSelector('.cv-clock .cv-session-menu', {timeout: 5000})).then(() => true, () => false);
  check(clock, 'at 390 × 844 the clock\'s menu opens');
  await a.keyboard.press('Escape');
  await a.locator('.cv-top .cv-nav button', {hasText: /^Settings$/}).first().click();
  await a.locator('.cv-device-scroll .cv-device-box', {hasText: 'Web Remote'}).first().click();
  let phoneRead = '';
  if (drawn) {
    const png = path.join(shots, 'web_remote_qr_390x844_code.png');
    await a.locator('.cv-remote-qr svg').scrollIntoViewIfNeeded();
    await a.locator('.cv-remote-qr svg').screenshot({path: png});
    try {
      phoneRead = execFileSync('zbarimg', ['--raw', '-q', png], {stdio: ['ignore', 'pipe', 'ignore']}).toString().trim();
    } catch {
      phoneRead = 'unread';
    }
  }
  check(phoneRead === address, `at 390 × 844 the QR code reads back as ${address} (${phoneRead})`);
  await a.evaluate(() => document.scrollingElement.scrollTo(document.querySelector('.cv-remote-qr').getBoundingClientRect().left + scrollX - 160, 0));
  await shot('web_remote_qr_390x844.png');
  await a.evaluate(() => document.scrollingElement.scrollTo(0, 0));
  await a.setViewportSize({width: 1024, height: 768});

  // An engine of another protocol (a relay of the test's own that says only its hello): the
  // page asks /version and reloads once when that answers another build, marked in the
  // session's storage so that it never reloads again for it, and then shows the engine
  // incompatible; when /version answers the page's own build it shows that at once.
  for (const [answer, reloads] of [['224', 1], ['223', 0]]) {
    const context = await browser.newContext({viewport: {width: 1024, height: 768}});
    await context.routeWebSocket(/\/ws$/, (ws) => ws.send(JSON.stringify({Hello: {version: 224, exe_mtime: 0, pid: 1}})));
    await context.route(/\/version$/, (r) => r.fulfill({status: 200, contentType: 'text/plain', body: `${answer}\n`}));
    const p = await context.newPage();
    let loads = 0;
    p.on('framenavigated', (f) => {
      if (f === p.mainFrame()) loads++;
    });
    await p.goto(url);
    const said = 'Engine is incompatible (protocol 224, this UI 223)';
    const shown = await p.waitForFunction((said) => document.body.innerText.includes(said), said, {timeout: 20000})
                      .then(() => true, () => false);
    // Time for a reload that should not come: the link tries again and asks /version again.
    await p.waitForTimeout(3000);
    const mark = await p.evaluate(() => sessionStorage.getItem('cv-reloaded-for'));
    check(shown && loads === 1 + reloads && mark === (reloads ? answer : null),
          `/version answering ${answer} to an engine of another protocol: ${loads - 1} reloads (${reloads} wanted), ` +
              `the mark ${mark}, the page says the engine is incompatible (${shown})`);
    await context.close();
  }

  await t.closing([a], 'no script ran from a strip name');
} catch (e) {
  t.threw(e);
} finally {
  await t.finish();
}
