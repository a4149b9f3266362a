// The page touch program on the real console page in Chromium: frames handed to
// window._cvTouch on the page's own clock, over a console a fake engine fills. The Home tab and
// a strip's Mute tapped by a finger, a strip named as markup shown as text; taps with a trusted
// press swallowed meanwhile, double taps, the snap onto a button, press-drag-release onto a
// dropdown row, keyboard requests and the hardware key that withdraws them, glides after
// flicks, the bounce at a list's end and the rubber band past its top.
// Usage: node touch_page.mjs <browser host executable> <screenshot folder>
import path from 'node:path';
import {loadPlaywright, run, assert, eq, echoed, openHost, shotFolder} from './harness.mjs';

const pw = await loadPlaywright();
const shots = shotFolder(process.argv[3]);
const {host, url, browser, page} = await openHost(pw, process.argv[2], [], {viewport: {width: 1280, height: 800}});
await page.clock.install({time: Date.now()});
await page.goto(url);
const until = (fn, arg, timeout = 5000) => page.waitForFunction(fn, arg, {timeout});
const frame = (f) => page.evaluate((f) => window._cvTouch(f), f);
const seen = () => page.evaluate(() => window._cvSeen.splice(0));
const reports = () => page.evaluate(() => window._cvReports.splice(0));
const pause = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
// A tap by finger `id` on the middle of what `sel` finds.
const tapOn = async (id, sel) => {
  const r = await page.locator(sel).first().boundingBox();
  const [x, y] = [r.x + r.width / 2, r.y + r.height / 2];
  await frame([[id, true, x, y, false]]);
  await frame([[id, false, x, y, false]]);
};
// What the page sent, carried out by the host as the engine would.
const echo = () => echoed(host);
// Animation frames come every 16 ms of the page's clock: this waits for the next one's time.
const toFrame = async () => {
  const t = await page.evaluate(() => performance.now());
  if (t % 16) await page.clock.runFor(16 - (t % 16));
};
const LIST = '#list';
const list = () => page.evaluate((s) => {
  const l = document.querySelector(s);
  return {top: l.scrollTop, end: l.scrollHeight - l.clientHeight, over: l._cvOver || 0};
}, LIST);
// A flick up the long list by finger `id`: down, a 24 pt start (more at high speed) that makes
// it a scroll, then nine moves 12 ms apart at `speed` pt/ms, lifted at the next frame's time.
async function flick(id, speed) {
  await toFrame();
  const x = 1000;
  let y = 450;
  await frame([[id, true, x, y, false]]);
  y -= 12 * Math.max(speed, 2);
  await frame([[id, true, x, y, false]]);
  for (let i = 0; i < 9; ++i) {
    await page.clock.runFor(12);
    y -= 12 * speed;
    await frame([[id, true, x, y, false]]);
  }
  await toFrame();
  await frame([[id, false, x, y, false]]);
}

// A fixture over the console, which shows through it: buttons, a bare strip beside a button, a
// dropdown, a field, a long list that scrolls. Every event of interest is written down with
// its detail and trust.
async function fixture() {
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.className = 'cv-touch-fixture';
    box.style.cssText = 'position: fixed; left: 0; top: 0; width: 1280px; height: 800px; z-index: 9999;';
    box.innerHTML = `
      <button id="b1" style="position: absolute; left: 100px; top: 100px; width: 80px; height: 40px">One</button>
      <div class="cv-strip" style="position: absolute; left: 300px; top: 100px; width: 60px; height: 200px"></div>
      <button id="b2" style="position: absolute; left: 380px; top: 150px; width: 60px; height: 40px">Two</button>
      <div class="dropdown-container" style="position: absolute; left: 600px; top: 100px">
        <div class="button" id="trig" style="width: 120px; height: 40px">Pick</div>
      </div>
      <input id="f1" type="text" aria-label="Strip name" maxlength="-1" style="position: absolute; left: 100px; top: 400px; width: 200px; height: 30px">
      <div id="list" style="position: absolute; left: 900px; top: 100px; width: 200px; height: 400px; overflow-y: auto; background: #333">
        <div style="height: 20000px">rows</div>
      </div>`;
    document.body.append(box);
    window._cvSeen = [];
    for (const t of ['pointerdown', 'pointerup', 'pointercancel', 'mousedown', 'mouseup', 'click', 'dblclick'])
      box.addEventListener(t, (e) => window._cvSeen.push(`${t} ${e.target.id || e.target.className} ${e.detail ?? ''}${e.isTrusted ? ' trusted' : ''}`));
    // The dropdown opens on a click with three rows and its overlay.
    document.getElementById('trig').addEventListener('click', () => {
      if (document.querySelector('.dropdown-global')) return;
      const overlay = document.createElement('div');
      overlay.className = 'dropdown-global-overlay';
      overlay.style.cssText = 'position: fixed; inset: 0; z-index: 10000;';
      const menu = document.createElement('div');
      menu.className = 'dropdown-global';
      menu.style.cssText = 'position: fixed; left: 600px; top: 140px; width: 120px; z-index: 10001; background: #444;';
      for (let i = 1; i <= 3; ++i) {
        const row = document.createElement('div');
        row.className = 'dropdown-link';
        row.id = 'row' + i;
        row.style.height = '40px';
        row.textContent = 'Row ' + i;
        row.addEventListener('click', () => { window._cvPicked = i; overlay.remove(); menu.remove(); });
        menu.append(row);
      }
      overlay.addEventListener('click', () => { window._cvPicked = 0; overlay.remove(); menu.remove(); });
      document.body.append(overlay, menu);
    });
    window._cvReports = [];
    const send = window._cvTouchReport;
    window._cvTouchReport = (m) => { window._cvReports.push(m); send(m); };
  });
}

const markup = '<img src=x onerror=alert(1)>';
const status = await run([
  ['a finger on the Home tab opens the console page, populated; a tap on a strip\'s Mute mutes it', async () => {
    await host.waitLine(/^reveal$/);
    await until(() => typeof window._cvTouch === 'function' && typeof window._cvTouchReport === 'function');
    host.send('console');
    await page.locator('.cv-top button.cv-view-console').waitFor();
    await until(() => !document.querySelector('.cv-console-main'));
    await tapOn(1, '.cv-top button.cv-view-console');
    await until(() => document.querySelectorAll('.cv-console-main .cv-strips > .cv-strip:not(.empty)').length === 16);
    eq(await page.locator('[data-cv-strip="3"] .cv-name-text').first().textContent(), markup);
    eq(await page.locator('img[src="x"]').count(), 0, 'names stay text');
    await page.clock.runFor(1000);
    await tapOn(2, '[data-cv-strip="3"] .cv-mute');
    // The command reaches the host some time after the tap: asked again until it has.
    let sent = [];
    for (const end = Date.now() + 10000; !sent.length && Date.now() < end;) sent = await echo();
    eq(sent, [{SetLevels: {strip: 3, fader_db: null, mute: true, pan: null}}]);
    await until(() => document.querySelector('[data-cv-strip="3"] .cv-mute').classList.contains('mode-off'));
    await page.clock.runFor(1000);
  }],

  ['the console page has the touch program; a tap clicks and a trusted press meanwhile is swallowed', async () => {
    await fixture();
    await pause();
    await frame([[1, true, 140, 120, false]]);
    await page.clock.runFor(40);
    await page.mouse.move(140, 120);
    await page.mouse.down();
    await page.mouse.up();
    await frame([[1, false, 140, 120, false]]);
    // Chromium makes no mousedown of a pointerdown whose default was prevented, so the
    // swallowed press leaves no report here; nothing of it reaches the page.
    eq(await seen(), ['pointerdown b1 0', 'pointerup b1 0', 'mousedown b1 1', 'mouseup b1 1', 'click b1 1']);
    eq(await reports(), []);
    await page.clock.runFor(1000);
  }],

  ['a second tap 250 ms later is a double tap; a third one is single again', async () => {
    const tap = async (id) => { await frame([[id, true, 140, 120, false]]); await frame([[id, false, 140, 120, false]]); };
    await tap(2);
    await page.clock.runFor(250);
    await tap(3);
    await page.clock.runFor(250);
    await tap(4);
    const clicks = (await seen()).filter((s) => s.startsWith('click') || s.startsWith('dblclick'));
    eq(clicks, ['click b1 1', 'click b1 2', 'dblclick b1 2', 'click b1 1']);
    await page.clock.runFor(1000);
  }],

  ['a tap on bare strip space 20 pt left of a button snaps 24 pt right and keeps the shift', async () => {
    await frame([[5, true, 359, 170, false]]);
    await frame([[5, false, 361, 170, false]]);
    eq(await reports(), ['snapped 24 pt from cv-strip']);
    eq((await seen()).filter((s) => s.startsWith('click')), ['click b2 1']);
    await page.clock.runFor(1000);
  }],

  ['press-drag-release from the dropdown opener onto its third row picks it', async () => {
    await frame([[6, true, 660, 120, false]]);
    assert(await page.evaluate(() => !!document.querySelector('.dropdown-global')), 'the menu opens on the down');
    for (const y of [140, 180, 220, 240]) { await page.clock.runFor(12); await frame([[6, true, 660, y, false]]); }
    eq(await page.evaluate(() => document.getElementById('row3').classList.contains('cv-pressed')), true);
    await frame([[6, false, 660, 240, false]]);
    eq(await page.evaluate(() => window._cvPicked), 3);
    await page.clock.runFor(1000);
  }],

  ['a finger that gives a menu up for its list closes it at the lift and again 150 ms later', async () => {
    // An opener inside the long list at 920, 200; its menu, above the finger, is the first one's.
    await page.evaluate((s) => {
      const l = document.querySelector(s);
      l.scrollTop = 0;
      const c = document.createElement('div');
      c.className = 'dropdown-container';
      c.style.cssText = 'position: absolute; left: 20px; top: 100px';
      c.innerHTML = '<div class="button" id="trig2" style="width: 120px; height: 40px">Pick</div>';
      c.firstElementChild.addEventListener('click', () => document.getElementById('trig').click());
      l.firstElementChild.style.position = 'relative';
      l.firstElementChild.append(c);
    }, LIST);
    const open = () => page.evaluate(() => !!document.querySelector('.dropdown-global'));
    const reopen = () => page.evaluate(() => document.getElementById('trig').click());
    await frame([[10, true, 980, 220, false]]);
    assert(await open(), 'the menu opens on the down');
    // Down the list, away from the menu: the finger scrolls and the menu closes.
    for (const y of [240, 260]) { await page.clock.runFor(12); await frame([[10, true, 980, y, false]]); }
    assert(!(await open()), 'given up for the list');
    // The opener's menu shows once more (a late answer): the lift closes it, and 150 ms later
    // it is closed again.
    await reopen();
    await page.clock.runFor(12);
    await frame([[10, false, 980, 260, false]]);
    assert(!(await open()), 'closed at the lift');
    await reopen();
    await page.clock.runFor(160);
    assert(!(await open()), 'closed 150 ms after the lift');
    await page.evaluate(() => document.getElementById('trig2').parentElement.remove());
    await page.clock.runFor(5000);
    await reports();
    await seen();
  }],

  ['tapping a field asks for the keyboard, again with token 2; a hardware key withdraws it once', async () => {
    await frame([[7, true, 150, 415, false]]);
    await frame([[7, false, 150, 415, false]]);
    await page.clock.runFor(400);
    await frame([[8, true, 150, 415, false]]);
    await frame([[8, false, 150, 415, false]]);
    await page.clock.runFor(400);
    await page.keyboard.press('KeyA');
    await page.keyboard.press('KeyB');
    eq(await reports(), [
      'keyboard for a field (focused, token 1)',
      {kb: '1', value: '', mode: 'text', next: false, prev: false, max: 0, label: 'Strip name'},
      'keyboard for a field (tapped again, token 2)',
      {kb: '2', value: '', mode: 'text', next: false, prev: false, max: 0, label: 'Strip name'},
      {kbHide: true}]);
    await page.evaluate(() => document.activeElement.blur());
  }],

  ['flicks of 2, 20 and 0.05 pt/ms glide at 2.6, 15 and not at all, slowed by friction', async () => {
    // Ten frames of a glide at u travel 16 u (r + r² + … + r¹⁰), r = 0.998¹⁶, on whole pixels.
    const r = Math.pow(0.998, 16);
    let sum = 0;
    for (let k = 1; k <= 10; ++k) sum += Math.pow(r, k);
    for (const [id, speed, glide] of [[20, 2, 2.6], [21, 20, 15], [22, 0.05, 0]]) {
      await page.evaluate((s) => { document.querySelector(s).scrollTop = 0; }, LIST);
      await flick(id, speed);
      const from = (await list()).top;
      await page.clock.runFor(160);
      eq((await list()).top - from, Math.round(from + 16 * glide * sum) - from, `a flick at ${speed} pt/ms`);
      await page.clock.runFor(5000);  // the glide ends on its own: the next flick catches none
    }
  }],

  ['a glide of 1 pt/ms reaching the end bounces out to 18 pt at 48 ms and back, the list kept at its end', async () => {
    const {end} = await list();
    // The flick leaves the list 8 pt before its end: 24 + 8 · 12 pt from here, 16 ms late.
    await page.evaluate(([s, top]) => { document.querySelector(s).scrollTop = top; }, [LIST, end - 128]);
    await flick(23, 1);
    eq(await list(), {top: end - 8, end, over: 0});
    await page.clock.runFor(16);  // the first step of the glide crosses the end
    const shown = [];
    for (let i = 0; i < 40; ++i) {
      await page.clock.runFor(16);
      const l = await list();
      eq(l.top, end, 'the list stays at its end');
      shown.push(l.over);
    }
    // o(t) = hit · t · e^(−0.02 t), largest at 50 ms: 18.4 pt at 1 pt/ms, on whole pixels.
    eq(shown.slice(0, 4), [11, 16, 18, 17]);
    eq(Math.max(...shown), 18);
    eq(shown.at(-1), 0, `back at rest: ${shown}`);
  }],

  ['dragging 100 pt past the top of a 400 pt list stretches it by rubber(-100, 400) and keeps it at 0', async () => {
    await page.evaluate((s) => { document.querySelector(s).scrollTop = 0; }, LIST);
    await frame([[9, true, 1000, 200, false]]);
    for (const y of [215, 250, 300]) { await page.clock.runFor(12); await frame([[9, true, 1000, y, false]]); }
    await page.clock.runFor(100);  // the list follows the finger 16 ms late, once per frame
    const shown = await page.evaluate(() => {
      const list = document.getElementById('list');
      return [list.scrollTop, list._cvOver, list.firstElementChild.style.transform];
    });
    // rubber(-100, 400) = -(1 - 1 / (100 · 0.55 / 400 + 1)) · 400 ≈ -48.35, on whole pixels.
    eq(shown, [0, -48, 'translateY(48px)']);
    await page.screenshot({path: path.join(shots, 'touch_page.png'), animations: 'disabled'});
    await frame([[9, false, 1000, 300, false]]);
    await page.clock.runFor(2000);
    eq(await page.evaluate(() => document.getElementById('list')._cvOver), 0, 'it springs back');
    await page.clock.resume();
  }],
]);
await browser.close();
host.proc.stdin.end();
await host.exited;
process.exit(status);
