// The web remote's page program over a link that fails and a link under load, in Chromium on a
// LAN peer (started by web_page_e2e): the peer's link down for 20 s shows it stalled (a Mute
// tapped then is not sent, and says so; PNGs at 1024 × 768 and 1280 × 800), then the engine
// lost, and once it is up again the page reconnects and mirrors the engine; ten fingers on ten
// faders at 120 Hz for 10 s (more continuous commands than the relay lets a browser send) never
// end the page's relay. Arguments: the page's address, the screenshot folder. Exit 77 without
// Chromium or playwright-core.
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import {engineState, holds, populate, settled, start} from './page_common.mjs';

const [url, shots] = process.argv.slice(2);
const LOST = 'Engine lost: reconnecting\u2026';
const STALLED = 'Link stalled: taps are not sent until it is back';
const NOT_SENT = 'Not sent: the link to the engine is stalled';
const MUTE = '.cv-console-main .cv-strips > .cv-strip:not(.empty) .cv-mute button';
const link = process.env.CV_LAN_LINK;
const t = await start();
const {browser, check, errors} = t;

// The page's own WebSockets' closes, as the page saw them.
const watchCloses = (page) => page.addInitScript(() => {
  const Native = window.WebSocket;
  window._cvCloses = [];
  window._cvSent = 0;
  window._cvMoves = 0;
  document.addEventListener('pointermove', () => window._cvMoves++, true);
  window.WebSocket = class extends Native {
    constructor(...args) {
      super(...args);
      this.addEventListener('close', (e) => window._cvCloses.push(`${e.code} ${e.reason}`));
    }
    send(data) {
      window._cvSent++;
      super.send(data);
    }
  };
});
const mirrors = (page, names, timeout) => holds(page, (names) => {
  if (document.querySelector('.cv-container.offline')) return false;
  const got = [...document.querySelectorAll('.cv-page .cv-name-text')].map((e) => e.textContent);
  return got.length >= 8 && got.every((n, i) => n === names[i]);
}, names, timeout);
const wanted = (state) => (state.layers[0].slots || []).filter((id) => id !== null)
                              .map((id) => state.strips.find((s) => s.id === id).name);

try {
  if (!link) throw new Error('no LAN link to take down (CV_LAN_LINK): run this through ui_web_page_e2e_test');
  // Wide enough for ten faders' caps in view.
  const context = await browser.newContext({viewport: {width: 1440, height: 900}, hasTouch: true});
  const a = await t.open(context, url);
  await a.waitForSelector('.cv-container', {timeout: 20000});
  await populate(a, 16);
  const names = wanted(await settled(a));
  check(await mirrors(a, names, 20000), 'the page mirrors the engine');

  // The LAN link down for 20 s: no frame comes, the page shows the engine lost; up again, the
  // page reconnects by itself and mirrors the engine.
  // Before the engine is lost the link shows stalled (a second after the meters stop), and a
  // Mute tapped then is not sent, and says so: once the link is back the engine's mute is as
  // it was.
  const {pid, state: cutFrom} = await engineState(a);
  const mutes = (st) => st.strips.map((x) => `${x.id}:${x.mute}`).join();
  execFileSync('ip', ['link', 'set', link, 'down']);
  const downAt = Date.now();
  const stalled = await holds(a, (text) => document.querySelector('.cv-top .label.warn')?.textContent === text, STALLED, 8000);
  check(stalled, `with the link down the page shows "${STALLED}" before the engine is lost`);
  await a.locator(MUTE).first().click();
  const told = await holds(a, (text) => document.body.innerText.includes(text), NOT_SENT, 3000);
  check(told, `a Mute tapped into the stalled link says "${NOT_SENT}"`);
  if (shots) {
    fs.mkdirSync(shots, {recursive: true});
    for (const [w, h] of [[1024, 768], [1280, 800]]) {
      await a.setViewportSize({width: w, height: h});
      await a.screenshot({path: path.join(shots, `web_remote_stalled_${w}x${h}.png`)});
    }
    await a.setViewportSize({width: 1440, height: 900});
  }
  const lost = await holds(a, (text) => document.body.innerText.includes(text), LOST, 20000);
  await a.waitForTimeout(Math.max(0, 20000 - (Date.now() - downAt)));
  execFileSync('ip', ['link', 'set', link, 'up']);
  check(lost, `with the link down the page shows "${LOST}"`);
  const back = await mirrors(a, names, 30000);
  const now = await engineState(a);
  check(back && now.pid === pid, `with the link up again the page reconnected to the same engine (${back})`);
  check(mutes(now.state) === mutes(cutFrom), 'the Mute tapped into the stalled link never reached the engine');

  // Ten fingers on ten faders at 120 Hz for 10 s: a page of its own that watches its sockets.
  const f = await context.newPage();
  f.on('pageerror', (e) => errors.push(String(e)));
  await watchCloses(f);
  await f.goto(url);
  check(await mirrors(f, names, 20000), 'the touch page mirrors the engine');
  // The names show before the columns' faders are laid out on a loaded machine: wait for them.
  await f.waitForFunction(() => [...document.querySelectorAll('.cv-page .cv-fader-cap')].filter((e) => {
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  }).length >= 10, null, {timeout: 20000}).catch(() => {});
  const caps = await f.locator('.cv-page .cv-fader-cap').evaluateAll((els) => els.map((e) => {
    const r = e.getBoundingClientRect();
    return {x: r.x + r.width / 2, y: r.y + r.height / 2, shown: r.right <= innerWidth && r.bottom <= innerHeight};
  }).filter((c) => c.shown));
  check(caps.length >= 10, `ten faders' caps are in view (${caps.length})`);
  const fingers = caps.slice(0, 10);
  const readouts = () => f.evaluate(
      () => [...document.querySelectorAll('.cv-page .cv-fader-readout')].map((r) => r.textContent).join('|'));
  const before = await readouts();
  const cdp = await context.newCDPSession(f);
  const at = (step) => fingers.map((c, i) => ({x: c.x, y: c.y + 40 * Math.sin((step + i * 7) / 20) - 40, id: i}));
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: at(0)});
  // Sent on the clock, not after each is handled: the page takes them at its own pace, as it
  // does a touch screen's.
  const steps = 1200;
  const sent = [];
  const t0 = Date.now();
  for (let s = 1; s <= steps; s++) {
    const due = t0 + (s * 1000) / 120;
    if (due > Date.now()) await new Promise((r) => setTimeout(r, due - Date.now()));
    sent.push(cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: at(s)}));
  }
  const took = (Date.now() - t0) / 1000;
  await Promise.all(sent);
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  const moved = await holds(f, (was) => [...document.querySelectorAll('.cv-page .cv-fader-readout')]
                                            .map((r) => r.textContent).join('|') !== was, before, 5000);
  const closes = await f.evaluate(() => window._cvCloses);
  const {moves, frames} = await f.evaluate(() => ({moves: window._cvMoves, frames: window._cvSent}));
  const after = await settled(a);
  check(moved, `the fingers moved the faders (${await readouts()})`);
  check(closes.length === 0 && !(await f.isVisible('.cv-container.offline')),
        `ten fingers at 120 Hz for ${took.toFixed(1)} s (${moves} pointer moves, ${frames} frames sent) ` +
            `never ended the page's relay (${closes.join('; ')})`);
  check(after.strips.length >= 16, 'the engine still serves the session');
  await t.closing([a, f]);
} catch (e) {
  t.threw(e);
} finally {
  if (link) execFileSync('ip', ['link', 'set', link, 'up']);
  await t.finish();
}
